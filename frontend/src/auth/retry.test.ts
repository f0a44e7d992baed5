import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudError } from '../cloud/errors';
import { withUnavailableRetry } from './retry';

const unavailable = () => new CloudError('unavailable', 'Failed to fetch');

describe('withUnavailableRetry', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('three "unavailable" errors then success yields the result after 1 s, 2 s and 4 s, reconnecting each time', async () => {
    const operation = vi
      .fn<() => Promise<string>>()
      .mockRejectedValueOnce(unavailable())
      .mockRejectedValueOnce(unavailable())
      .mockRejectedValueOnce(unavailable())
      .mockResolvedValue('record');
    const reenableNetwork = vi.fn().mockRejectedValue(new Error('ignored'));
    const settled = vi.fn();
    void withUnavailableRetry(operation, { reenableNetwork }).then(settled);

    for (const [waited, calls] of [[999, 1], [1, 2], [1999, 2], [1, 3], [3999, 3], [1, 4]] as const) {
      await vi.advanceTimersByTimeAsync(waited);
      expect(operation).toHaveBeenCalledTimes(calls);
    }
    expect(settled).toHaveBeenCalledWith('record');
    expect(reenableNetwork).toHaveBeenCalledTimes(3);
  });

  it('throws the fourth "unavailable" and any other error at once', async () => {
    const always = vi.fn<() => Promise<never>>().mockRejectedValue(unavailable());
    const outcome = withUnavailableRetry(always).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(7000);
    expect(await outcome).toMatchObject({ code: 'unavailable' });
    expect(always).toHaveBeenCalledTimes(4);

    const denied = Object.assign(new Error('no'), { code: 'permission-denied' });
    const once = vi.fn<() => Promise<never>>().mockRejectedValue(denied);
    await expect(withUnavailableRetry(once)).rejects.toBe(denied);
    expect(once).toHaveBeenCalledTimes(1);
  });
});
