import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopAPI } from '../bridge';
import { exportText, exportToast } from './exportText';

afterEach(() => vi.useRealTimers());

describe('export', () => {
  it('inside the shell asks the save dialog and tells saved, cancelled and failed apart', async () => {
    const cases: [string, () => Promise<string>, unknown][] = [
      ['saved', async () => '/home/u/2026-12-18 14-05 Standup.md', { status: 'saved', path: '/home/u/2026-12-18 14-05 Standup.md' }],
      ['cancelled', async () => Promise.reject(new Error('Save cancelled')), { status: 'cancelled' }],
      ['failed', async () => Promise.reject(new Error('Permission denied')), new Error('Permission denied')],
    ];
    for (const [name, answer, expected] of cases) {
      const saveTextExport = vi.fn(answer);
      const outcome = exportText('a.md', '# Title', { saveTextExport } as unknown as DesktopAPI);
      if (expected instanceof Error) await expect(outcome, name).rejects.toThrow(expected.message);
      else await expect(outcome, name).resolves.toEqual(expected);
      expect(saveTextExport).toHaveBeenCalledWith('a.md', '# Title');
    }
  });

  it('names the saved path with "Show in folder" and says nothing after a cancel', () => {
    const shown: string[] = [];
    const saved = exportToast({ status: 'saved', path: '/tmp/x.md' }, (p) => shown.push(p));
    expect(saved).toMatchObject({ title: 'Saved', description: '/tmp/x.md', variant: 'success', action: { label: 'Show in folder' } });
    saved!.action!.handler();
    expect(shown).toEqual(['/tmp/x.md']);
    expect(exportToast({ status: 'cancelled' })).toBeNull();
    expect(exportToast({ status: 'downloaded' })).toMatchObject({ title: 'Downloaded', variant: 'success' });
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

    await expect(exportText('meeting-s1.md', 'text', undefined)).resolves.toEqual({ status: 'downloaded' });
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
