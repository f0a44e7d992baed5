import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopAPI } from '../bridge';
import { CLIPBOARD_UNAVAILABLE, copyText, exportText } from './exportText';

afterEach(() => vi.useRealTimers());

describe('export', () => {
  it('inside the shell asks the save dialog through the bridge', async () => {
    const saveTextExport = vi.fn(async () => undefined);
    await exportText('meeting-m1.md', '# Title', { saveTextExport } as unknown as DesktopAPI);
    expect(saveTextExport).toHaveBeenCalledWith('meeting-m1.md', '# Title');
  });

  it('in a browser downloads a Markdown file and releases its address after a second', async () => {
    vi.useFakeTimers();
    const blobs: Blob[] = [];
    const create = vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => (blobs.push(b as Blob), 'blob:x'));
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });

    await exportText('meeting-s1.md', 'text', undefined);
    expect(create).toHaveBeenCalledOnce();
    expect(blobs[0]!.type).toBe('text/markdown;charset=utf-8');
    expect(await blobs[0]!.text()).toBe('text');
    expect(clicked[0]!.download).toBe('meeting-s1.md');
    vi.advanceTimersByTime(999);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoke).toHaveBeenCalledWith('blob:x');
  });
});

describe('copy', () => {
  it('fails with the Download hint without a clipboard', async () => {
    await expect(copyText('x', null)).rejects.toThrow(CLIPBOARD_UNAVAILABLE);
  });

  it('writes the text to the clipboard', async () => {
    const writeText = vi.fn(async () => undefined);
    await copyText('notes', { writeText } as unknown as Clipboard);
    expect(writeText).toHaveBeenCalledWith('notes');
  });
});
