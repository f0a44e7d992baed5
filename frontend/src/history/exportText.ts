// Saving a text file: the shell's save dialog, or a download in a browser.
import { getDesktopAPI, type DesktopAPI } from '../bridge';
import type { ToastInput } from '../ui/toasts';

const URL_RELEASE_DELAY_MS = 1000;
/** The shell's answer when the user closed the save dialog without saving. */
export const SAVE_CANCELLED = 'Save cancelled';

export type ExportOutcome = { status: 'saved'; path: string } | { status: 'downloaded' } | { status: 'cancelled' };

const isCancel = (error: unknown) => (error instanceof Error ? error.message : String(error)) === SAVE_CANCELLED;

/** Inside the shell: the save dialog; in a browser: a Markdown download. A closed dialog is `cancelled`. */
export async function exportText(filename: string, text: string, api: DesktopAPI | undefined = getDesktopAPI()): Promise<ExportOutcome> {
  if (api) {
    try {
      return { status: 'saved', path: await api.saveTextExport(filename, text) };
    } catch (error) {
      if (isCancel(error)) return { status: 'cancelled' };
      throw error;
    }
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
  return { status: 'downloaded' };
}

/** What to tell the user after an export: where it went, with "Show in folder"; nothing after a cancel. */
export function exportToast(outcome: ExportOutcome, showInFolder?: (path: string) => void): ToastInput | null {
  if (outcome.status === 'cancelled') return null;
  if (outcome.status === 'downloaded') return { title: 'Downloaded', description: 'Look in your downloads folder.', variant: 'success' };
  return {
    title: 'Saved',
    description: outcome.path,
    variant: 'success',
    action: showInFolder && outcome.path ? { label: 'Show in folder', handler: () => showInFolder(outcome.path) } : undefined,
  };
}
