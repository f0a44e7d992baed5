import { browserPlatform, createDesktopAPI, type DesktopAPI } from './desktopApi';
import { BridgeTransport } from './transport';

declare global {
  interface Window {
    desktopAPI?: DesktopAPI;
  }
}

/**
 * Installs `window.desktopAPI` when the page runs inside the desktop shell (Qt's transport object
 * is present). Outside the shell nothing is installed and callers fall back.
 */
export function installDesktopAPI(win: Window = window): DesktopAPI | undefined {
  const webChannelTransport = win.qt?.webChannelTransport;
  if (!webChannelTransport) return undefined;
  if (typeof win.QWebChannel !== 'function') {
    console.error('[bridge] qwebchannel.js did not load; the desktop bridge is unavailable');
    return undefined;
  }
  const transport = BridgeTransport.overQWebChannel(win.QWebChannel, webChannelTransport);
  const api = createDesktopAPI(transport, browserPlatform(win.navigator.platform));
  win.desktopAPI = api;
  return api;
}
