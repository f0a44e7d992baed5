// Meeting records: local saves with the segment merge, two-way sync with Firestore, transcript text.
import {
  collection,
  doc,
  getDocs,
  limit,
  orderBy,
  query,
  runTransaction,
  startAfter,
  writeBatch,
  type DocumentData,
  type QueryDocumentSnapshot,
} from '../cloud/firestore';
import type { StoreDeps } from './deps';
import { keys } from './keys';
import { ABORT_MESSAGES, completion, settleFailed, STORE } from './localDb';
import { splitPieces } from './text';

export interface TranscriptSegment {
  id: string;
  /** Epoch ms when the segment was created. */
  at: number;
  text: string;
  /** Present and true only for gap markers. */
  gap?: true;
  /** Who spoke, when the microphone and the call were transcribed apart; absent otherwise. */
  speaker?: Speaker;
}

export type Speaker = 'you' | 'them';
const SPEAKER_LABELS: Readonly<Record<Speaker, string>> = { you: 'You', them: 'Them' };
/** How a stored speaker is shown ("You", "Them"); undefined for none or an unknown one. */
export const speakerLabel = (speaker: string | undefined): string | undefined =>
  speaker === 'you' || speaker === 'them' ? SPEAKER_LABELS[speaker] : undefined;
const speakerField = (value: unknown): { speaker?: Speaker } =>
  value === 'you' || value === 'them' ? { speaker: value } : {};

export interface MeetingRecord {
  id: string;
  owner: string;
  title: string;
  startedAt: number;
  updatedAt: number;
  segments: TranscriptSegment[];
  notes: string;
  /** Counts accepted notes or title changes; absent until first synchronised (reads as 0). */
  notesRevision?: number;
  /** Set while the notes or title carry an edit the cloud has not accepted; only this device knows it. */
  notesDirty?: true;
  ended: boolean;
}

export const MEETING_MESSAGES = {
  ownerChanged: 'Meeting owner changed.',
  deleted: 'This meeting was deleted.',
  conflict:
    'These notes changed on another device. Your draft is still here. Export it, then sync to review the newer version.',
} as const;

export const BATCH_LIMIT = 400;
export const PULL_PAGE_SIZE = 100;
export const UPLOAD_CACHE_LIMIT = 2000;

const revisionOf = (record: { notesRevision?: unknown } | undefined): number =>
  typeof record?.notesRevision === 'number' && Number.isFinite(record.notesRevision) ? record.notesRevision : 0;

const sameText = (a: { notes: string; title: string }, b: { notes: string; title: string }) =>
  a.notes === b.notes && a.title === b.title;

/** How a local write treats the notes and title. */
type LocalWrite =
  /** The live transcript: the stored notes and title stay. */
  | 'live'
  /** A user's edit: marked until the cloud accepts it. */
  | 'edit'
  /** The cloud accepted these notes; an edit saved while the sync ran stays marked. */
  | 'accepted'
  /** The cloud's version replaces the local one (an unaccepted edit was kept as a draft first). */
  | 'cloud';

function withoutMark(meeting: MeetingRecord): MeetingRecord {
  const { notesDirty: _mark, ...rest } = meeting;
  return rest;
}

/** Longer text wins per segment id; the result is ordered by `at`, earliest first. */
export function mergeSegments(stored: readonly TranscriptSegment[], incoming: readonly TranscriptSegment[]): TranscriptSegment[] {
  const byId = new Map<string, TranscriptSegment>();
  for (const segment of stored) byId.set(segment.id, segment);
  for (const segment of incoming) {
    const current = byId.get(segment.id);
    if ((current?.text.length ?? 0) <= segment.text.length) byId.set(segment.id, segment);
  }
  return [...byId.values()].sort((a, b) => a.at - b.at);
}

interface PieceDoc {
  id: string;
  at: number;
  text: string;
  offset: number;
  gap?: boolean;
  speaker?: Speaker;
}

/** Rebuilds segments from their piece documents. */
export function mergePieces(pieces: readonly PieceDoc[]): TranscriptSegment[] {
  const sorted = [...pieces].sort(
    (a, b) => a.at - b.at || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0) || a.offset - b.offset,
  );
  const byId = new Map<string, TranscriptSegment>();
  for (const piece of sorted) {
    const current = byId.get(piece.id);
    if (current) current.text += piece.text;
    else
      byId.set(piece.id, {
        id: piece.id,
        at: piece.at,
        text: piece.text,
        ...(piece.gap ? { gap: true as const } : {}),
        ...speakerField(piece.speaker),
      });
  }
  return [...byId.values()].sort((a, b) => a.at - b.at);
}

const CAPTURE_GAP = '[Capture gap] ';

/** Transcript for copy, export and summaries: "[time] Speaker: text" blocks separated by a blank line. */
export function transcriptText(segments: readonly TranscriptSegment[]): string {
  return segments
    .map((s) => {
      const label = s.speaker && !s.gap ? `${SPEAKER_LABELS[s.speaker]}: ` : '';
      return `[${new Date(s.at).toLocaleTimeString()}] ${s.gap ? CAPTURE_GAP : ''}${label}${s.text}`;
    })
    .join('\n\n');
}

/** The cloud header: the record without segments, and without the fields that have no value. */
function headerFields(meeting: MeetingRecord, notesRevision?: number): DocumentData {
  const header: DocumentData = {
    id: meeting.id,
    owner: meeting.owner,
    title: meeting.title,
    startedAt: meeting.startedAt,
    updatedAt: meeting.updatedAt,
    notes: meeting.notes,
    ended: meeting.ended,
  };
  const revision = notesRevision ?? meeting.notesRevision;
  if (revision !== undefined) header.notesRevision = revision;
  return header;
}

const asNumber = (value: unknown, fallback = 0): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const asText = (value: unknown, fallback = ''): string => (typeof value === 'string' ? value : fallback);

function pieceFromDoc(data: DocumentData, fallbackId: string): PieceDoc {
  return {
    id: asText(data.id, fallbackId),
    at: asNumber(data.at),
    text: asText(data.text),
    offset: asNumber(data.offset),
    ...(data.gap === true ? { gap: true } : {}),
    ...speakerField(data.speaker),
  };
}

export interface PullResult {
  /** Pages read from the cloud. */
  pages: number;
  /** Meetings written locally. */
  saved: number;
  /** True when the pull stopped because the signed-in user changed. */
  stopped: boolean;
}

export interface MeetingStore {
  saveLocally(meeting: MeetingRecord, live: boolean): Promise<void>;
  synchronise(meeting: MeetingRecord, live: boolean): Promise<MeetingRecord>;
  pull(uid: string): Promise<PullResult>;
  listLocal(uid: string): Promise<MeetingRecord[]>;
  getLocal(uid: string, meetingId: string): Promise<MeetingRecord | undefined>;
  deleteMeeting(uid: string, meetingId: string): Promise<void>;
}

export function createMeetingStore(deps: StoreDeps): MeetingStore {
  // Path → text of the last uploaded piece; insertion order doubles as age.
  const uploaded = new Map<string, string>();

  const remember = (path: string, text: string) => {
    uploaded.delete(path);
    uploaded.set(path, text);
    while (uploaded.size > UPLOAD_CACHE_LIMIT) {
      const oldest = uploaded.keys().next().value;
      if (oldest === undefined) break;
      uploaded.delete(oldest);
    }
  };

  const requireOwner = (owner: string) => {
    if (deps.currentUid() !== owner) throw new Error(MEETING_MESSAGES.ownerChanged);
  };

  async function writeLocal(meeting: MeetingRecord, mode: LocalWrite): Promise<void> {
    requireOwner(meeting.owner);
    const uid = meeting.owner;
    const db = await deps.local.open();
    const tx = db.transaction(STORE, 'readwrite');
    const done = completion(tx, ABORT_MESSAGES.meetingSave);
    try {
      const [storedEntry, tombstone] = await Promise.all([
        tx.store.get(keys.meeting(uid, meeting.id)),
        tx.store.get(keys.tombstone(uid, meeting.id)),
      ]);
      if (!tombstone) {
        const stored = storedEntry?.value as MeetingRecord | undefined;
        const segments = stored ? mergeSegments(stored.segments ?? [], meeting.segments) : meeting.segments;
        const ended = Boolean(stored?.ended) || meeting.ended;
        const next = { ...withoutMark(meeting), segments, ended };
        let value: MeetingRecord;
        if (mode === 'live') {
          value = stored
            ? {
                ...next,
                title: stored.title,
                notes: stored.notes,
                ...(stored.notesRevision !== undefined ? { notesRevision: stored.notesRevision } : {}),
                ...(stored.notesDirty ? { notesDirty: true as const } : {}),
              }
            : meeting;
        } else if (mode === 'edit') {
          const marked = !stored || Boolean(stored.notesDirty) || !sameText(stored, meeting);
          value = { ...next, ...(marked ? { notesDirty: true as const } : {}) };
        } else if (mode === 'accepted' && stored?.notesDirty && !sameText(stored, meeting)) {
          // Edited again while the sync ran: keep that edit, marked, on the accepted revision.
          value = { ...next, title: stored.title, notes: stored.notes, notesDirty: true };
        } else {
          value = next;
        }
        void tx.store.put({ key: keys.meeting(uid, meeting.id), value }).catch(() => undefined);
      }
    } catch (error) {
      await settleFailed(tx, done);
      throw error;
    }
    await done;
  }

  const saveLocally = (meeting: MeetingRecord, live: boolean) => writeLocal(meeting, live ? 'live' : 'edit');

  async function uploadPieces(meeting: MeetingRecord): Promise<void> {
    const db = deps.db();
    const header = doc(db, 'users', meeting.owner, 'meetings', meeting.id);
    let batch = writeBatch(db);
    let pending: { path: string; text: string }[] = [];
    const commit = async () => {
      if (pending.length === 0) return;
      requireOwner(meeting.owner);
      await batch.commit();
      for (const piece of pending) remember(piece.path, piece.text);
      batch = writeBatch(db);
      pending = [];
    };
    for (const segment of meeting.segments) {
      for (const piece of splitPieces(segment.text)) {
        const ref = doc(header, 'segments', `${segment.id}-${piece.offset}`);
        if (uploaded.get(ref.path) === piece.text) continue;
        batch.set(ref, {
          id: segment.id,
          at: segment.at,
          text: piece.text,
          offset: piece.offset,
          ...(segment.gap ? { gap: true } : {}),
          ...(segment.speaker ? { speaker: segment.speaker } : {}),
        });
        pending.push({ path: ref.path, text: piece.text });
        if (pending.length >= BATCH_LIMIT) await commit();
      }
    }
    await commit();
  }

  async function synchronise(incoming: MeetingRecord, live: boolean): Promise<MeetingRecord> {
    requireOwner(incoming.owner);
    const uid = incoming.owner;
    if (await deps.local.get(keys.tombstone(uid, incoming.id))) throw new Error(MEETING_MESSAGES.deleted);

    let meeting = incoming;
    if (!live) {
      const stored = await deps.local.get<MeetingRecord>(keys.meeting(uid, incoming.id));
      if (stored) meeting = { ...incoming, segments: stored.segments ?? [], ended: Boolean(stored.ended) || incoming.ended };
    }

    const db = deps.db();
    const ref = doc(db, 'users', uid, 'meetings', meeting.id);
    const revision = await runTransaction(db, async (transaction) => {
      const snapshot = await transaction.get(ref);
      const cloud = snapshot.exists() ? snapshot.data() : undefined;
      if (live) {
        if (cloud) transaction.set(ref, { updatedAt: meeting.updatedAt, ended: cloud.ended === true || meeting.ended }, { merge: true });
        else transaction.set(ref, headerFields(meeting), { merge: true });
        return meeting.notesRevision;
      }
      const changed = cloud !== undefined && (cloud.notes !== meeting.notes || cloud.title !== meeting.title);
      if (changed && revisionOf(cloud) !== revisionOf(meeting)) throw new Error(MEETING_MESSAGES.conflict);
      const next = revisionOf(cloud) + (changed ? 1 : 0);
      // An end recorded by another device stays: editing notes never reopens a meeting.
      const ended = cloud?.ended === true || meeting.ended;
      transaction.set(ref, { ...headerFields(meeting, next), ended }, { merge: true });
      return next;
    });

    if (!live) {
      meeting = { ...withoutMark(meeting), ...(revision !== undefined ? { notesRevision: revision } : {}) };
      await writeLocal(meeting, 'accepted');
    }
    await uploadPieces(meeting);
    return meeting;
  }

  async function pullOne(uid: string, snapshot: QueryDocumentSnapshot<DocumentData>): Promise<boolean> {
    const data = snapshot.data();
    const id = snapshot.id;
    if (await deps.local.get(keys.tombstone(uid, id))) return false;
    const local = await deps.local.get<MeetingRecord>(keys.meeting(uid, id));
    const cloudUpdatedAt = asNumber(data.updatedAt);
    if (local && local.updatedAt >= cloudUpdatedAt && revisionOf(local) >= revisionOf(data)) return false;
    // An edit the cloud has not accepted is never overwritten silently, whatever the clocks say:
    // on the same revision (the cloud moved only for the transcript) it stays in place, marked;
    // after another device's accepted edit it is kept as a draft.
    const unaccepted = local?.notesDirty === true && !sameText(local, { notes: asText(data.notes), title: asText(data.title, 'Meeting') });
    const keepEdit = unaccepted && revisionOf(local) === revisionOf(data);
    if (unaccepted && !keepEdit) await deps.local.put(keys.draft(uid, id, deps.now()), local);
    const pieces = await getDocs(collection(snapshot.ref, 'segments'));
    const segments = mergePieces(pieces.docs.map((piece) => pieceFromDoc(piece.data(), piece.id)));
    if (deps.currentUid() !== uid) return false;
    const record: MeetingRecord = {
      id,
      owner: uid,
      title: asText(data.title, 'Meeting'),
      startedAt: asNumber(data.startedAt),
      updatedAt: Math.max(cloudUpdatedAt, keepEdit ? local!.updatedAt : 0),
      notes: asText(data.notes),
      ended: data.ended === true,
      segments,
      ...(typeof data.notesRevision === 'number' ? { notesRevision: data.notesRevision } : {}),
    };
    await writeLocal(keepEdit ? { ...record, title: local!.title, notes: local!.notes, notesDirty: true } : record, keepEdit ? 'edit' : 'cloud');
    return true;
  }

  async function pull(uid: string): Promise<PullResult> {
    const result: PullResult = { pages: 0, saved: 0, stopped: false };
    const meetings = collection(deps.db(), 'users', uid, 'meetings');
    let cursor: QueryDocumentSnapshot<DocumentData> | undefined;
    for (;;) {
      if (deps.currentUid() !== uid) return { ...result, stopped: true };
      const page = await getDocs(
        cursor
          ? query(meetings, orderBy('startedAt', 'desc'), startAfter(cursor), limit(PULL_PAGE_SIZE))
          : query(meetings, orderBy('startedAt', 'desc'), limit(PULL_PAGE_SIZE)),
      );
      result.pages += 1;
      for (const snapshot of page.docs) {
        if (deps.currentUid() !== uid) return { ...result, stopped: true };
        if (await pullOne(uid, snapshot)) result.saved += 1;
      }
      if (page.docs.length < PULL_PAGE_SIZE) return result;
      cursor = page.docs[page.docs.length - 1];
    }
  }

  async function listLocal(uid: string): Promise<MeetingRecord[]> {
    const entries = await deps.local.list<MeetingRecord>(keys.meetings(uid));
    return entries.map((entry) => entry.value).sort((a, b) => b.startedAt - a.startedAt);
  }

  async function deleteMeeting(uid: string, meetingId: string): Promise<void> {
    requireOwner(uid);
    // The tombstone goes first so a sync or pull running meanwhile cannot bring the meeting back.
    await deps.local.put(keys.tombstone(uid, meetingId), true);
    await deps.functions().deleteMeeting({ meetingId });
    await deps.local.remove(keys.meeting(uid, meetingId));
  }

  return {
    saveLocally,
    synchronise,
    pull,
    listLocal,
    getLocal: (uid, meetingId) => deps.local.get<MeetingRecord>(keys.meeting(uid, meetingId)),
    deleteMeeting,
  };
}
