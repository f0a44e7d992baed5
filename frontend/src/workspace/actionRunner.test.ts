import { describe, expect, it } from 'vitest';
import type { ToastInput } from '../ui/toasts';
import { ActionRunner, done } from './actionRunner';

function runner() {
  const toasts: ToastInput[] = [];
  return { runner: new ActionRunner((t) => toasts.push(t)), toasts };
}

describe('ActionRunner', () => {
  it('ignores a second action while one runs', async () => {
    const { runner: r } = runner();
    let finish!: () => void;
    const first = r.run('Save notes', () => new Promise<void>((res) => (finish = res)));
    expect(r.snapshot.busyLabel).toBe('Save notes');
    let secondRan = false;
    await expect(r.run('Delete meeting', async () => void (secondRan = true))).resolves.toBe(false);
    expect(secondRan).toBe(false);
    finish();
    await expect(first).resolves.toBe(true);
    expect(r.snapshot.busyLabel).toBe('');
  });

  it.each<[string, () => Promise<unknown>, boolean, ToastInput[]]>([
    ['a quiet success says nothing', async () => undefined, true, []],
    ['a declined question says nothing', async () => false, false, []],
    [
      'a success with news says it in plain words',
      async () => done('Notes saved', 'Your notes are saved on this device and in your account.'),
      true,
      [{ title: 'Notes saved', description: 'Your notes are saved on this device and in your account.', variant: 'success', action: undefined }],
    ],
    [
      'a failure names what could not be done and why',
      async () => Promise.reject(new Error('Cloud unreachable.')),
      false,
      [{ title: 'Could not save notes', description: 'Cloud unreachable.', variant: 'error' }],
    ],
  ])('%s', async (_name, work, result, toasts) => {
    const { runner: r, toasts: shown } = runner();
    await expect(r.run('Save notes', work)).resolves.toBe(result);
    expect(shown).toEqual(toasts);
    expect(r.snapshot.busyLabel).toBe('');
  });
});
