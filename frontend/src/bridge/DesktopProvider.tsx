// The bridge handed to components: the root provides the one it installed (tests provide their
// own), so components never read it from a global.
import { createContext, useContext, type ReactNode } from 'react';
import type { DesktopAPI } from './desktopApi';

/** For class components (`static contextType`); function components use `useDesktopAPI`. */
export const DesktopContext = createContext<{ api: DesktopAPI | undefined } | null>(null);

export function DesktopProvider({ api, children }: { api: DesktopAPI | undefined; children?: ReactNode }) {
  return <DesktopContext.Provider value={{ api }}>{children}</DesktopContext.Provider>;
}

/** The bridge the nearest provider holds; undefined outside the desktop shell or without one. */
export function useDesktopAPI(): DesktopAPI | undefined {
  return useContext(DesktopContext)?.api;
}
