import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopAPI } from '../bridge';
import { SAVE_CANCELLED, exportText } from './exportText';

afterEach(() => vi.useRealTimers());

describe('export', () => {
  it('inside the shell asks the save dialog through the bridge', async () => {
    const saveTextExport = vi.fn(async () => undefined);
    expect(await exportText('meeting-m1.md', '# Title', { saveTextExport } as unknown as DesktopAPI)).toBe(true);
    expect(saveTextExport).toHaveBeenCalledWith('meeting-m1.md', '# Title');
  });

  it('a cancelled save dialog is not an error; a failed write is', async () => {
    const cancelled = { saveTextExport: vi.fn(async () => Promise.reject(new Error(SAVE_CANCELLED))) } as unknown as DesktopAPI;
    expect(await exportText('m.md', 'x', cancelled)).toBe(false);
    const denied = { saveTextExport: vi.fn(async () => Promise.reject(new Error('Permission denied'))) } as unknown as DesktopAPI;
    await expect(exportText('m.md', 'x', denied)).rejects.toThrow('Permission denied');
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
