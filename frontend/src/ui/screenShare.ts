// Whether other people on a call can see the overlay when the screen is shared.
import type { DesktopAPI } from '../bridge';

export const VISIBLE_TO_SCREEN_SHARING = 'Visible to screen sharing on this system';

/**
 * The shell says so in its page configuration (`screenShareHidden`); a shell that does not
 * say is judged by its platform: X11 has no way to leave a window out of a capture.
 */
export function visibleToScreenSharing(api: Pick<DesktopAPI, 'config' | 'platform'> | undefined): boolean {
  if (!api) return false;
  const hidden = api.config.screenShareHidden;
  if (typeof hidden === 'boolean') return !hidden;
  return api.platform === 'linux';
}
