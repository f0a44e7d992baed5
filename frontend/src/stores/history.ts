// The answer history of finished sessions: a local queue uploaded to Firestore in revisioned chunks.
import { firestoreError, isUnavailable } from '../cloud';
import {
  collection,
  doc,
  enableNetwork,
  getDoc,
  getDocs,
  limit,
  orderBy,
  query,
  serverTimestamp,
  setDoc,
  Timestamp,
  where,
  writeBatch,
  type DocumentData,
} from '../cloud/firestore';
import type { StoreDeps } from './deps';
import { keys } from './keys';
import { BATCH_LIMIT } from './meetings';
import { splitPieces } from './text';

export const LEGACY_PENDING_KEY = 'korvel_pending_session_history_v1';
export const HISTORY_ITEM_LIMIT = 2000;
export const HISTORY_LIST_SIZE = 20;
export const UPLOAD_RETRY_WAITS_MS = [1000, 2000, 4000] as const;

export const HISTORY_MESSAGES = {
  tooLong: 'This session exceeds the 2,000-answer history limit. Export it before closing.',
  ownerChanged: 'History owner changed.',
  disabled: 'History saving is disabled.',
} as const;

/** What the answer view hands over: a content item, of which only the stored fields are kept. */
export interface ContentItemLike {
  id: string;
  type: string;
  question?: string;
  answer?: string;
  timestamp: number;
  status?: string;
  thoughts?: string[];
  timeComplexity?: string;
  spaceComplexity?: string;
  detectedType?: string;
  [other: string]: unknown;
}

export interface HistoryItem {
  id: string;
  type: string;
  question?: string;
  answer: string;
  timestamp: number;
  status?: string;
  thoughts?: string[];
  timeComplexity?: string;
  spaceComplexity?: string;
  detectedType?: string;
}

export interface HistoryMeta {
  /** ISO 8601 text. */
  startedAt: string;
  durationSeconds: number;
  contextName?: string;
  interviewRole?: string;
  interviewCompany?: string;
}

export interface PendingHistory {
  userId: string;
  sessionId: string;
  items: HistoryItem[];
  revision?: string;
  meta: HistoryMeta;
}

export interface HistoryEntry {
  id: string;
  startedAt: Date;
  durationSeconds: number;
  contextName?: string;
  interviewRole?: string;
  interviewCompany?: string;
  qaCount: number;
}

const present = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function toHistoryItem(item: ContentItemLike): HistoryItem {
  const out: HistoryItem = { id: item.id, type: item.type, answer: item.answer ?? '', timestamp: item.timestamp };
  if (item.question !== undefined) out.question = item.question;
  if (item.status !== undefined) out.status = item.status;
  if (Array.isArray(item.thoughts) && item.thoughts.length > 0) out.thoughts = item.thoughts;
  if (present(item.timeComplexity)) out.timeComplexity = item.timeComplexity;
  if (present(item.spaceComplexity)) out.spaceComplexity = item.spaceComplexity;
  if (present(item.detectedType)) out.detectedType = item.detectedType;
  return out;
}

/** The older pending list in web storage; anything unreadable counts as empty. */
function readLegacy(storage: Storage | undefined): PendingHistory[] {
  if (!storage) return [];
  try {
    const parsed: unknown = JSON.parse(storage.getItem(LEGACY_PENDING_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((e): e is PendingHistory => !!e && typeof e === 'object') : [];
  } catch {
    return [];
  }
}

function writeLegacy(storage: Storage | undefined, keep: (entry: PendingHistory) => boolean): void {
  if (!storage) return;
  const entries = readLegacy(storage);
  const kept = entries.filter(keep);
  if (kept.length === entries.length) return;
  if (kept.length === 0) storage.removeItem(LEGACY_PENDING_KEY);
  else storage.setItem(LEGACY_PENDING_KEY, JSON.stringify(kept));
}

const toDate = (value: unknown): Date => {
  if (value instanceof Timestamp) return value.toDate();
  if (value && typeof value === 'object' && typeof (value as { toDate?: unknown }).toDate === 'function') {
    return (value as { toDate(): Date }).toDate();
  }
  if (typeof value === 'string' || typeof value === 'number') {
    const date = new Date(value);
    if (!Number.isNaN(date.getTime())) return date;
  }
  return new Date();
};

export interface HistoryStore {
  enqueue(uid: string, sessionId: string, items: readonly ContentItemLike[], meta: HistoryMeta): Promise<void>;
  flush(uid: string): Promise<void>;
  list(uid: string): Promise<HistoryEntry[]>;
  load(uid: string, sessionId: string): Promise<HistoryItem[]>;
  forgetPending(uid: string): void;
}

export function createHistoryStore(deps: StoreDeps): HistoryStore {
  const running = new Map<string, Promise<void>>();

  async function withRetry<T>(work: () => Promise<T>): Promise<T> {
    for (let attempt = 0; ; attempt += 1) {
      try {
        return await work();
      } catch (error) {
        const mapped = firestoreError(error);
        const wait = UPLOAD_RETRY_WAITS_MS[attempt];
        if (!isUnavailable(mapped) || wait === undefined) throw mapped;
        await enableNetwork(deps.db()).catch(() => undefined);
        await deps.sleep(wait);
      }
    }
  }

  async function upload(record: PendingHistory): Promise<void> {
    if (deps.currentUid() !== record.userId) throw new Error(HISTORY_MESSAGES.ownerChanged);
    const uid = record.userId;
    if (await deps.local.get(keys.tombstone(uid, record.sessionId))) return;
    const preferences = await deps.local.get<{ saveHistory?: unknown }>(keys.preferences(uid));
    if (preferences?.saveHistory === false) throw new Error(HISTORY_MESSAGES.disabled);

    const revision = record.revision ?? 'legacy';
    const items = Array.isArray(record.items) ? record.items : [];
    const db = deps.db();
    const header = doc(db, 'users', uid, 'sessionHistory', record.sessionId);
    let batch = writeBatch(db);
    let writes = 0;
    for (const [index, item] of items.entries()) {
      const { answer, ...fields } = item;
      const pieces = splitPieces(answer ?? '');
      for (const piece of pieces.length > 0 ? pieces : [{ offset: 0, text: '' }]) {
        batch.set(doc(header, 'chunks', `${revision}-${index}-${piece.offset}`), {
          ...definedOnly(fields),
          index,
          offset: piece.offset,
          revision,
          answer: piece.text,
        });
        writes += 1;
        if (writes === BATCH_LIMIT) {
          if (deps.currentUid() !== uid) throw new Error(HISTORY_MESSAGES.ownerChanged);
          await batch.commit();
          batch = writeBatch(db);
          writes = 0;
        }
      }
    }
    if (writes > 0) await batch.commit();

    const meta = record.meta ?? ({} as HistoryMeta);
    const fields: DocumentData = {
      id: record.sessionId,
      startedAt: Timestamp.fromDate(toDate(meta.startedAt)),
      durationSeconds: typeof meta.durationSeconds === 'number' ? Math.round(meta.durationSeconds) : 0,
      qaItems: [],
      formatVersion: 2,
      revision,
      qaCount: items.length,
      savedAt: serverTimestamp(),
    };
    for (const name of ['contextName', 'interviewRole', 'interviewCompany'] as const) {
      if (present(meta[name])) fields[name] = meta[name];
    }
    if (deps.currentUid() !== uid) throw new Error(HISTORY_MESSAGES.ownerChanged);
    await withRetry(() => setDoc(header, fields));
  }

  async function runFlush(uid: string): Promise<void> {
    const local = await deps.local.list<PendingHistory>(keys.pendingHistories(uid));
    const bySession = new Map<string, PendingHistory>();
    for (const entry of readLegacy(deps.webStorage())) {
      if (entry.userId === uid && present(entry.sessionId)) bySession.set(entry.sessionId, entry);
    }
    for (const { value } of local) bySession.set(value.sessionId, value);

    const failures: unknown[] = [];
    for (const record of bySession.values()) {
      try {
        await upload(record);
        writeLegacy(deps.webStorage(), (e) => !(e.userId === uid && e.sessionId === record.sessionId));
        if (record.revision !== undefined) {
          await deps.local.deleteIfRevision(keys.pendingHistory(uid, record.sessionId), record.revision);
        }
      } catch (error) {
        failures.push(error);
      }
    }
    if (failures.length > 0) throw failures[0];
  }

  function flush(uid: string): Promise<void> {
    const current = running.get(uid);
    if (current) return current;
    const started = runFlush(uid).finally(() => {
      if (running.get(uid) === started) running.delete(uid);
    });
    running.set(uid, started);
    return started;
  }

  async function enqueue(uid: string, sessionId: string, items: readonly ContentItemLike[], meta: HistoryMeta) {
    if (!uid || !sessionId || !items || items.length === 0) return;
    const converted = items.filter((item) => item.status !== 'failed').map(toHistoryItem);
    if (converted.length > HISTORY_ITEM_LIMIT) throw new Error(HISTORY_MESSAGES.tooLong);
    const key = keys.pendingHistory(uid, sessionId);
    const record: PendingHistory = { userId: uid, sessionId, items: converted, revision: crypto.randomUUID(), meta };
    await deps.local.put(key, record);
    let firstFailure: unknown;
    try {
      await flush(uid);
    } catch (error) {
      firstFailure = error;
    }
    // A flush that was already running may have gathered its records before this one was written.
    if (await deps.local.get(key)) await flush(uid);
    else if (firstFailure !== undefined) throw firstFailure;
  }

  async function list(uid: string): Promise<HistoryEntry[]> {
    const snapshot = await getDocs(
      query(collection(deps.db(), 'users', uid, 'sessionHistory'), orderBy('startedAt', 'desc'), limit(HISTORY_LIST_SIZE)),
    );
    return snapshot.docs.map((d) => {
      const data = d.data();
      const entry: HistoryEntry = {
        id: d.id,
        startedAt: toDate(data.startedAt),
        durationSeconds: typeof data.durationSeconds === 'number' ? data.durationSeconds : 0,
        qaCount: typeof data.qaCount === 'number' ? data.qaCount : 0,
      };
      for (const name of ['contextName', 'interviewRole', 'interviewCompany'] as const) {
        if (typeof data[name] === 'string') entry[name] = data[name];
      }
      return entry;
    });
  }

  async function load(uid: string, sessionId: string): Promise<HistoryItem[]> {
    const header = doc(deps.db(), 'users', uid, 'sessionHistory', sessionId);
    const snapshot = await getDoc(header);
    if (!snapshot.exists()) return [];
    const data = snapshot.data();
    if (data.formatVersion !== 2) {
      const items: unknown = data.qaItems;
      if (!Array.isArray(items)) return [];
      return items.map((item: HistoryItem) => (item?.type === 'audio' ? { ...item, type: 'transcript' } : item));
    }
    const chunks = await getDocs(query(collection(header, 'chunks'), where('revision', '==', data.revision)));
    const sorted = chunks.docs
      .map((c) => c.data())
      .sort((a, b) => Number(a.index) - Number(b.index) || Number(a.offset) - Number(b.offset));
    const byIndex = new Map<number, HistoryItem>();
    for (const chunk of sorted) {
      const index = Number(chunk.index);
      const current = byIndex.get(index);
      if (current) {
        current.answer += typeof chunk.answer === 'string' ? chunk.answer : '';
        continue;
      }
      const { index: _i, offset: _o, revision: _r, answer, ...fields } = chunk;
      byIndex.set(index, { ...(fields as Omit<HistoryItem, 'answer'>), answer: typeof answer === 'string' ? answer : '' });
    }
    return [...byIndex.values()];
  }

  return {
    enqueue,
    flush,
    list,
    load,
    forgetPending: (uid) => writeLegacy(deps.webStorage(), (e) => e.userId !== uid),
  };
}

function definedOnly(fields: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined));
}
