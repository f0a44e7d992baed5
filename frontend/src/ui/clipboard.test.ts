import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopAPI } from '../bridge';
import { CLIPBOARD_UNAVAILABLE, copyText } from './clipboard';

afterEach(() => vi.restoreAllMocks());

function pageWith(clipboard: Partial<Clipboard> | undefined, execCommand?: (command: string) => boolean): Document {
  const doc = document.implementation.createHTMLDocument('copy');
  Object.defineProperty(doc, 'defaultView', { value: { navigator: { clipboard } } });
  if (execCommand) Object.defineProperty(doc, 'execCommand', { value: execCommand });
  return doc;
}

describe('copyText', () => {
  it('inside the shell hands the text, and the Markdown when it is Markdown, to the backend', async () => {
    const copyToClipboard = vi.fn(async () => undefined);
    const api = { copyToClipboard } as unknown as DesktopAPI;
    const writeText = vi.fn();
    const doc = pageWith({ writeText });
    await copyText('def f(): pass', {}, api, doc);
    await copyText('# Notes', { markdown: true }, api, doc);
    expect(copyToClipboard.mock.calls).toEqual([['def f(): pass', undefined], ['# Notes', '# Notes']]);
    expect(writeText).not.toHaveBeenCalled();
  });

  it("passes the backend's refusal on", async () => {
    const api = { copyToClipboard: vi.fn(async () => Promise.reject(new Error('No clipboard is available.'))) } as unknown as DesktopAPI;
    await expect(copyText('x', {}, api, pageWith(undefined))).rejects.toThrow('No clipboard is available.');
  });

  const cases: [string, Partial<Clipboard> | undefined, ((command: string) => boolean) | undefined, boolean][] = [
    ['the page clipboard', { writeText: async () => undefined }, undefined, true],
    ['the copy command when the page clipboard refuses', { writeText: async () => Promise.reject(new Error('denied')) }, () => true, true],
    ['nothing: a clear error', undefined, () => false, false],
  ];
  it.each(cases)('in a browser uses %s', async (_name, clipboard, execCommand, copies) => {
    const doc = pageWith(clipboard, execCommand);
    const copying = copyText('notes', {}, undefined, doc);
    if (copies) await expect(copying).resolves.toBeUndefined();
    else await expect(copying).rejects.toThrow(CLIPBOARD_UNAVAILABLE);
    expect(doc.querySelector('textarea')).toBeNull();
  });
});
