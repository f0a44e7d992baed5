// Saving a text file: the shell's save dialog, or a download in a browser.
import { getDesktopAPI, type DesktopAPI } from '../bridge';

const URL_RELEASE_DELAY_MS = 1000;
/** The shell's answer when the user closed the save dialog without saving. */
export const SAVE_CANCELLED = 'Save cancelled';

/** Inside the shell: the save dialog; in a browser: a Markdown download. False when the user cancelled. */
export async function exportText(filename: string, text: string, api: DesktopAPI | undefined = getDesktopAPI()): Promise<boolean> {
  if (api) {
    try {
      await api.saveTextExport(filename, text);
    } catch (error) {
      if (error instanceof Error && error.message === SAVE_CANCELLED) return false;
      throw error;
    }
    return true;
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
  return true;
}
