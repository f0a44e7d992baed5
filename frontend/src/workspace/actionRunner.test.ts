import { describe, expect, it } from 'vitest';
import { ActionRunner } from './actionRunner';

describe('ActionRunner', () => {
  it('ignores a second action while one runs', async () => {
    const runner = new ActionRunner();
    let finish!: () => void;
    const first = runner.run('Save notes', () => new Promise<void>((r) => (finish = r)));
    expect(runner.getSnapshot().busyLabel).toBe('Save notes');
    let secondRan = false;
    await expect(runner.run('Delete meeting', async () => void (secondRan = true))).resolves.toBe(false);
    expect(secondRan).toBe(false);
    finish();
    await expect(first).resolves.toBe(true);
    expect(runner.getSnapshot()).toEqual({ busyLabel: '', error: '', status: 'Save notes complete.' });
  });

  it('shows the failure text and clears it on the next action', async () => {
    const runner = new ActionRunner();
    await runner.run('Sync meetings', async () => {
      throw new Error('Cloud unreachable.');
    });
    expect(runner.getSnapshot()).toEqual({ busyLabel: '', error: 'Cloud unreachable.', status: '' });
    await runner.run('Refresh local meetings', async () => undefined);
    expect(runner.getSnapshot()).toEqual({ busyLabel: '', error: '', status: 'Refresh local meetings complete.' });
  });

  it('ends quietly when the work declines (a refused confirmation)', async () => {
    const runner = new ActionRunner();
    await expect(runner.run('Delete meeting', async () => false)).resolves.toBe(false);
    expect(runner.getSnapshot()).toEqual({ busyLabel: '', error: '', status: '' });
  });
});
