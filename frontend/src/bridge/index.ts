// The bridge's public face: the rest of the page imports from here only.
import type { DesktopAPI } from './desktopApi';

export type { DesktopAPI, UpdateSource } from './desktopApi';
export { MAX_SCREENSHOTS, browserPlatform } from './desktopApi';
export { BridgeError, errorKindOf } from './transport';
export type { ErrorKind } from './transport';
export { installDesktopAPI } from './install';
export type * from './types';

/** The bridge when running inside the desktop shell, else undefined. */
export function getDesktopAPI(): DesktopAPI | undefined {
  return typeof window === 'undefined' ? undefined : window.desktopAPI;
}
