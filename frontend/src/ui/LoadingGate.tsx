import { useEffect, type ReactNode } from 'react';
import { getDesktopAPI } from '../bridge';
import { scheduleShowMainWindow } from './showWindow';

export interface LoadingGateProps {
  /** The account is loading (sign-in or an account load). */
  loading: boolean;
  /** Draw the spinner instead of the app: only until the first load has ended. */
  blocking: boolean;
  /** Whether this window is shown by the page (the overlay) once loading ends. */
  showsWindow?: boolean;
  /** Said beside the spinner from the first frame ("Opening workspace…"); none in the overlay. */
  label?: string;
  children: ReactNode;
}

/** Draws a spinner while the account first loads; each time loading ends it shows the window. */
export function LoadingGate({ loading, blocking, showsWindow = true, label, children }: LoadingGateProps) {
  useEffect(() => (loading || !showsWindow ? undefined : scheduleShowMainWindow(getDesktopAPI())), [loading, showsWindow]);

  if (blocking) {
    return (
      <div className="loading-gate" aria-busy="true">
        <div className="spinner" role="progressbar" aria-label={label ?? 'Loading'} />
        {label && <p className="loading-gate-label">{label}</p>}
      </div>
    );
  }
  return <>{children}</>;
}
