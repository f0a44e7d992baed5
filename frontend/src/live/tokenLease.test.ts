import { afterEach, describe, expect, it, vi } from 'vitest';
import { INCOMPLETE_TOKEN, TOKEN_RELEASE_TIMEOUT_MS, leaseLiveToken, type LiveTokenCalls } from './tokenLease';

function calls(reply: unknown, releaseOutcomes: ('ok' | 'fail')[] = []) {
  const released: { leaseId: string; timeoutMs: number }[] = [];
  const api: LiveTokenCalls = {
    create: vi.fn(async () => reply),
    release: vi.fn(async ({ leaseId }, timeoutMs) => {
      released.push({ leaseId, timeoutMs });
      if ((releaseOutcomes.shift() ?? 'ok') === 'fail') throw new Error('deadline-exceeded');
    }),
  };
  return { api, released };
}

describe('live token lease', () => {
  afterEach(() => vi.useRealTimers());

  it('passes the language and releases exactly once however often it is asked', async () => {
    const { api, released } = calls({ token: 't', model: 'm', leaseId: 'L1' });
    const lease = await leaseLiveToken(api, 'auto');
    expect(api.create).toHaveBeenCalledWith({ language: 'auto' });
    expect([lease.token, lease.model, lease.leaseId]).toEqual(['t', 'm', 'L1']);
    await Promise.all([lease.release(), lease.release()]);
    await lease.release();
    expect(released).toEqual([{ leaseId: 'L1', timeoutMs: TOKEN_RELEASE_TIMEOUT_MS }]);
  });

  it.each([
    ['one failure is retried after 500 ms', ['fail', 'ok'] as const, 2],
    ['a second failure is ignored', ['fail', 'fail'] as const, 2],
  ])('%s', async (_name, outcomes, expectedCalls) => {
    vi.useFakeTimers();
    const { api, released } = calls({ token: 't', model: 'm', leaseId: 'L2' }, [...outcomes]);
    const lease = await leaseLiveToken(api, 'en');
    const done = lease.release();
    await vi.advanceTimersByTimeAsync(499);
    expect(released).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(done).resolves.toBeUndefined();
    expect(released).toHaveLength(expectedCalls);
  });

  it('a reply without leaseId skips the release', async () => {
    const { api, released } = calls({ token: 't', model: 'm' });
    await (await leaseLiveToken(api, 'auto')).release();
    expect(released).toEqual([]);
  });

  it.each([{ model: 'm', leaseId: 'L3' }, { token: 't', leaseId: 'L3' }, null])('an incomplete reply %j fails', async (reply) => {
    const { api, released } = calls(reply);
    await expect(leaseLiveToken(api, 'auto')).rejects.toThrow(INCOMPLETE_TOKEN);
    // The counted lease is handed back rather than left to expire.
    if (reply) await vi.waitFor(() => expect(released).toEqual([{ leaseId: 'L3', timeoutMs: TOKEN_RELEASE_TIMEOUT_MS }]));
  });
});
