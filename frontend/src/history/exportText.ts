// The two output helpers: save a text file and copy text to the clipboard.
import { getDesktopAPI, type DesktopAPI } from '../bridge';

export const CLIPBOARD_UNAVAILABLE = 'Clipboard is unavailable. Use Download instead.';
const URL_RELEASE_DELAY_MS = 1000;

/** Inside the shell: the save dialog; in a browser: a Markdown download. */
export async function exportText(filename: string, text: string, api: DesktopAPI | undefined = getDesktopAPI()): Promise<void> {
  if (api) {
    await api.saveTextExport(filename, text);
    return;
  }
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), URL_RELEASE_DELAY_MS);
}

export async function copyText(text: string, clipboard: Clipboard | null | undefined = globalThis.navigator?.clipboard): Promise<void> {
  if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error(CLIPBOARD_UNAVAILABLE);
  await clipboard.writeText(text);
}
