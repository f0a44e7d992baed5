import { describe, expect, it, vi } from 'vitest';
import { startTokenHandOff, type TokenUser } from './tokenHandOff';

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function harness() {
  let notify: (user: TokenUser | null) => void = () => undefined;
  const sent: (string | null)[] = [];
  const setBackendToken = vi.fn(async (token: string | null) => void sent.push(token));
  const stop = startTokenHandOff({
    onIdTokenChange: (callback) => {
      notify = callback;
      return () => (notify = () => undefined);
    },
    setBackendToken,
  });
  return { notify: (user: TokenUser | null) => notify(user), sent, setBackendToken, stop };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('token hand-off', () => {
  it('sends only the newest token when two notifications overlap, and null when signed out', async () => {
    const { notify, sent } = harness();
    const slow = deferred<string>();
    notify({ getIdToken: () => slow.promise });
    notify({ getIdToken: async () => 'second' });
    await flush();
    slow.resolve('first');
    await flush();
    expect(sent).toEqual(['second']);

    notify(null);
    await flush();
    expect(sent).toEqual(['second', null]);
  });

  it('ignores a failed token fetch or hand-off and sends the next one', async () => {
    const { notify, sent, setBackendToken } = harness();
    notify({ getIdToken: () => Promise.reject(new Error('offline')) });
    setBackendToken.mockRejectedValueOnce(new Error('bridge down'));
    notify({ getIdToken: async () => 'lost' });
    await flush();
    notify({ getIdToken: async () => 'next' });
    await flush();
    expect(sent).toEqual(['next']);
  });

  it('sends nothing once stopped, even for a token still being fetched', async () => {
    const { notify, sent, stop } = harness();
    const pending = deferred<string>();
    notify({ getIdToken: () => pending.promise });
    stop();
    pending.resolve('late');
    await flush();
    expect(sent).toEqual([]);
  });
});
