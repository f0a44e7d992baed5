import { useEffect, type ReactNode } from 'react';
import { getDesktopAPI } from '../bridge';
import { scheduleShowMainWindow } from './showWindow';

/** Draws a spinner while loading; each time loading ends it draws the app and shows the window. */
export function LoadingGate({ loading, children }: { loading: boolean; children: ReactNode }) {
  useEffect(() => (loading ? undefined : scheduleShowMainWindow(getDesktopAPI())), [loading]);

  if (loading) {
    return (
      <div className="loading-gate" aria-busy="true">
        <div className="spinner" role="progressbar" aria-label="Loading" />
      </div>
    );
  }
  return <>{children}</>;
}
