// Every Copy in the page goes through here: inside the shell through the backend's system
// clipboard (the page's own clipboard access is refused there), in a plain browser through
// the page's clipboard, then the copy command.
import type { DesktopAPI } from '../bridge';

export const CLIPBOARD_UNAVAILABLE = 'The clipboard is unavailable here. Use Download instead.';

export interface CopyOptions {
  /** The text is Markdown: it is also offered as Markdown to apps that take it. */
  markdown?: boolean;
}

/** Resolves once the text is on the clipboard; rejects with the reason otherwise. `api`: the shell's bridge, if any. */
export async function copyText(
  text: string,
  { markdown = false }: CopyOptions,
  api: DesktopAPI | undefined,
  doc: Document = document,
): Promise<void> {
  if (api) {
    await api.copyToClipboard(text, markdown ? text : undefined);
    return;
  }
  try {
    const clipboard = doc.defaultView?.navigator.clipboard;
    if (clipboard && typeof clipboard.writeText === 'function') {
      await clipboard.writeText(text);
      return;
    }
  } catch {
    // Fall through: the async clipboard can be refused where the copy command is still allowed.
  }
  if (!copyWithCommand(text, doc)) throw new Error(CLIPBOARD_UNAVAILABLE);
}

function copyWithCommand(text: string, doc: Document): boolean {
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  doc.body.append(area);
  area.select();
  try {
    return typeof doc.execCommand === 'function' && doc.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}
