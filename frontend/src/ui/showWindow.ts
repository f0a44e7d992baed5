// The overlay stays hidden until the page has something to draw; then the shell shows it.
import type { DesktopAPI } from '../bridge';
import { errorText } from './errorText';

export const SHOW_WINDOW_DELAY_MS = 100;

/** Invokes `show_main_window` after the delay; the returned function cancels a pending show. */
export function scheduleShowMainWindow(api: DesktopAPI | undefined, delayMs = SHOW_WINDOW_DELAY_MS): () => void {
  if (!api) return () => undefined;
  const timer = setTimeout(() => {
    api.showMainWindow().catch((error: unknown) => {
      const message = `[window] show_main_window failed: ${errorText(error, 'unknown error')}`;
      console.warn(message);
      api.log('warn', message);
    });
  }, delayMs);
  return () => clearTimeout(timer);
}
