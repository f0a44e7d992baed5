// The local database both windows share: one object store of {key, value} entries.
import { wrap, unwrap, type DBSchema, type IDBPDatabase, type IDBPTransaction } from 'idb';

export const DATABASE_NAME = 'korvel-meetings';
export const DATABASE_VERSION = 1;
export const STORE = 'records';

export interface Entry<T = unknown> {
  key: string;
  value: T;
}

interface Schema extends DBSchema {
  records: { key: string; value: Entry };
}

export type LocalDatabase = IDBPDatabase<Schema>;
export type RecordsTransaction = IDBPTransaction<Schema, ['records'], 'readwrite'>;

export const ABORT_MESSAGES = {
  put: 'Local save aborted.',
  deletePrefix: 'Local deletion aborted.',
  deleteIfRevision: 'Local acknowledgement aborted.',
  meetingSave: 'Save aborted.',
} as const;

/**
 * Settles when the transaction commits. An abort with no error of its own (another tab's
 * version change, a quota the browser did not explain) gets the caller's message.
 */
export function completion(tx: IDBPTransaction<Schema, ['records'], IDBTransactionMode>, abortMessage: string): Promise<void> {
  const raw = unwrap(tx);
  return tx.done.catch(() => {
    throw raw.error ?? new Error(abortMessage);
  });
}

/**
 * After a request inside `tx` failed: the transaction's own outcome wins (an abort without an
 * error gives the operation's message); otherwise the transaction is aborted and left to the caller.
 */
export async function settleFailed(tx: IDBPTransaction<Schema, ['records'], IDBTransactionMode>, done: Promise<void>): Promise<void> {
  try {
    tx.abort();
  } catch {
    // already finished
  }
  await done.catch((error: unknown) => {
    if (error instanceof Error && !(error instanceof DOMException && error.name === 'AbortError')) throw error;
  });
}

export interface LocalStore {
  /** The open database (one shared opening; a failed opening is retried by the next call). */
  open(): Promise<LocalDatabase>;
  put(key: string, value: unknown): Promise<void>;
  get<T = unknown>(key: string): Promise<T | undefined>;
  /** Every entry whose key starts with `prefix`, in key order. */
  list<T = unknown>(prefix: string): Promise<Entry<T>[]>;
  /** Removes every key from `prefix` up to `prefix` + U+FFFF. */
  deletePrefix(prefix: string): Promise<void>;
  /** Removes exactly one key. */
  remove(key: string): Promise<void>;
  /** Removes the entry only while its value's `revision` is `revision`; true when removed. */
  deleteIfRevision(key: string, revision: string): Promise<boolean>;
  close(): void;
}

const prefixRange = (prefix: string) => IDBKeyRange.bound(prefix, `${prefix}\uffff`);

function openDatabase(factory: IDBFactory): Promise<LocalDatabase> {
  const request = factory.open(DATABASE_NAME, DATABASE_VERSION);
  request.onupgradeneeded = () => {
    const db = request.result;
    if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE, { keyPath: 'key' });
  };
  return wrap(request) as unknown as Promise<LocalDatabase>;
}

export function createLocalStore(factory: () => IDBFactory = () => indexedDB): LocalStore {
  let opening: Promise<LocalDatabase> | undefined;

  const open = (): Promise<LocalDatabase> => {
    if (!opening) {
      const attempt = openDatabase(factory()).then((db) => {
        const forget = () => {
          if (opening === attempt) opening = undefined;
        };
        // Another window upgrading, or the browser closing the connection: reopen on next use.
        unwrap(db).addEventListener('close', forget);
        db.addEventListener('versionchange', () => {
          forget();
          db.close();
        });
        return db;
      });
      opening = attempt;
      attempt.catch(() => {
        if (opening === attempt) opening = undefined;
      });
    }
    return opening;
  };

  return {
    open,
    async put(key, value) {
      const db = await open();
      const tx = db.transaction(STORE, 'readwrite');
      const done = completion(tx, ABORT_MESSAGES.put);
      void tx.store.put({ key, value }).catch(() => undefined);
      await done;
    },
    async get<T>(key: string) {
      const db = await open();
      const entry = await db.get(STORE, key);
      return entry?.value as T | undefined;
    },
    async list<T>(prefix: string) {
      const db = await open();
      return (await db.getAll(STORE, prefixRange(prefix))) as Entry<T>[];
    },
    async deletePrefix(prefix) {
      const db = await open();
      const tx = db.transaction(STORE, 'readwrite');
      const done = completion(tx, ABORT_MESSAGES.deletePrefix);
      void tx.store.delete(prefixRange(prefix)).catch(() => undefined);
      await done;
    },
    async remove(key) {
      const db = await open();
      const tx = db.transaction(STORE, 'readwrite');
      const done = completion(tx, ABORT_MESSAGES.deletePrefix);
      void tx.store.delete(key).catch(() => undefined);
      await done;
    },
    async deleteIfRevision(key, revision) {
      const db = await open();
      const tx = db.transaction(STORE, 'readwrite');
      const done = completion(tx, ABORT_MESSAGES.deleteIfRevision);
      let removed = false;
      try {
        const entry = await tx.store.get(key);
        const stored = entry?.value as { revision?: unknown } | undefined;
        if (stored && stored.revision === revision) {
          void tx.store.delete(key).catch(() => undefined);
          removed = true;
        }
      } catch (error) {
        await settleFailed(tx, done);
        throw error;
      }
      await done;
      return removed;
    },
    close() {
      const current = opening;
      opening = undefined;
      void current?.then((db) => db.close()).catch(() => undefined);
    },
  };
}

let shared: LocalStore | undefined;

/** The page's local database. */
export function localStore(): LocalStore {
  shared ??= createLocalStore();
  return shared;
}
