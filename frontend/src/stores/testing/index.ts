// Test doors for the stores: a fresh in-memory IndexedDB per test and hand-driven dependencies.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import type { StoreDeps } from '../deps';
import { createLocalStore, type LocalStore } from '../localDb';

export function freshLocalStore(): { local: LocalStore; factory: IDBFactory } {
  const factory = new IDBFactory();
  return { local: createLocalStore(() => factory), factory };
}

export function localOnlyDeps(local: LocalStore, uid: string | null): StoreDeps & { setUid(uid: string | null): void } {
  let current = uid;
  return {
    local,
    currentUid: () => current,
    setUid: (next) => {
      current = next;
    },
    db: () => {
      throw new Error('no cloud in this test');
    },
    functions: () => {
      throw new Error('no cloud in this test');
    },
    webStorage: () => undefined,
    now: () => Date.now(),
    sleep: () => Promise.resolve(),
  };
}
