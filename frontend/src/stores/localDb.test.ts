import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { unwrap } from 'idb';
import { describe, expect, it } from 'vitest';
import { ABORT_MESSAGES, createLocalStore } from './localDb';
import { freshLocalStore } from './testing';

describe('local store', () => {
  it('puts, gets and lists by prefix in key order', async () => {
    const { local } = freshLocalStore();
    await local.put('u1/meeting/b', { n: 2 });
    await local.put('u1/meeting/a', { n: 1 });
    await local.put('u1/meetingX', 'not under the prefix');
    await local.put('u2/meeting/a', 'other user');
    expect(await local.get('u1/meeting/a')).toEqual({ n: 1 });
    expect(await local.get('missing')).toBeUndefined();
    expect((await local.list('u1/meeting/')).map((e) => e.key)).toEqual(['u1/meeting/a', 'u1/meeting/b']);
  });

  it('deletes a prefix, a single key, and an entry only while its revision matches', async () => {
    const { local } = freshLocalStore();
    for (const key of ['u1/a', 'u1/b/c', 'u1\uffff', 'u10/a', 'u2/a']) await local.put(key, key);
    await local.deletePrefix('u1/');
    expect((await local.list('u')).map((e) => e.key)).toEqual(['u10/a', 'u1\uffff', 'u2/a']);

    await local.put('p/1', { revision: 'r2' });
    expect(await local.deleteIfRevision('p/1', 'r1')).toBe(false);
    expect(await local.get('p/1')).toEqual({ revision: 'r2' });
    expect(await local.deleteIfRevision('p/1', 'r2')).toBe(true);
    expect(await local.get('p/1')).toBeUndefined();
    expect(await local.deleteIfRevision('p/1', 'r2')).toBe(false);

    await local.put('x/1', 1);
    await local.put('x/10', 10);
    await local.remove('x/1');
    expect((await local.list('x/')).map((e) => e.key)).toEqual(['x/10']);
  });

  it('shares one opening and tries again after a failed one', async () => {
    const real = new IDBFactory();
    let calls = 0;
    const local = createLocalStore(() => {
      calls += 1;
      if (calls === 1) throw new Error('disk unavailable');
      return real;
    });
    await expect(local.put('k', 1)).rejects.toThrow('disk unavailable');
    await Promise.all([local.put('k', 2), local.get('k'), local.list('')]);
    expect(await local.get('k')).toBe(2);
    expect(calls).toBe(2);
  });

  it('reports a transaction aborted without an error with the operation message', async () => {
    const { local } = freshLocalStore();
    const db = unwrap(await local.open());
    // Abort every transaction the store starts, the way a vanished connection would.
    const original = db.transaction.bind(db);
    db.transaction = ((...args: Parameters<IDBDatabase['transaction']>) => {
      const tx = original(...args);
      queueMicrotask(() => tx.abort());
      return tx;
    }) as IDBDatabase['transaction'];
    await expect(local.put('k', 1)).rejects.toThrow(ABORT_MESSAGES.put);
    await expect(local.deletePrefix('k')).rejects.toThrow(ABORT_MESSAGES.deletePrefix);
    await expect(local.deleteIfRevision('k', 'r')).rejects.toThrow(ABORT_MESSAGES.deleteIfRevision);
  });
});
