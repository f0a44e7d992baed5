// @vitest-environment node
// Meeting sync and the history queue through the real Firebase SDK against the real local services.
import 'fake-indexeddb/auto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { collection, doc, getDoc, getDocs, setDoc, Timestamp, writeBatch } from '../cloud/firestore';
import { device, recordCommits } from './testing/devices';
import { startLocalCloud, type LocalCloudProcess } from '../cloud/testing/localCloud';
import { createHistoryStore, HISTORY_MESSAGES } from './history';
import { keys } from './keys';
import { MEETING_MESSAGES, type MeetingRecord } from './meetings';

let cloud: LocalCloudProcess;
beforeAll(async () => {
  cloud = await startLocalCloud();
}, 30000);
afterAll(async () => {
  await cloud?.stop();
});

let people = 0;
const someone = () => `person${++people}-${Date.now()}@example.com`;

const record = (owner: string, patch: Partial<MeetingRecord> = {}): MeetingRecord => ({
  id: `m-${Math.random().toString(36).slice(2)}`,
  owner,
  title: 'Meeting',
  startedAt: 1_700_000_000_000,
  updatedAt: 1_700_000_000_000,
  segments: [],
  notes: '',
  ended: false,
  ...patch,
});

describe('meeting sync', () => {
  it('refuses the second device that edited notes from the same revision, keeps its text, and drafts it on pull', async () => {
    const email = someone();
    const a = await device(cloud, email);
    const b = await device(cloud, email);
    let meeting = record(a.uid, { notes: 'first notes' });
    await a.meetings.saveLocally(meeting, false);
    meeting = await a.meetings.synchronise(meeting, false);
    expect(meeting.notesRevision).toBe(0);
    await b.meetings.pull(b.uid);

    const onA = { ...meeting, notes: 'edited on A', updatedAt: meeting.updatedAt + 10 };
    await a.meetings.saveLocally(onA, false);
    expect((await a.meetings.synchronise(onA, false)).notesRevision).toBe(1);

    const fromB = { ...(await b.meetings.getLocal(b.uid, meeting.id))!, notes: 'edited on B', updatedAt: meeting.updatedAt + 20 };
    await b.meetings.saveLocally(fromB, false);
    await expect(b.meetings.synchronise(fromB, false)).rejects.toThrow(MEETING_MESSAGES.conflict);
    expect(await b.meetings.getLocal(b.uid, meeting.id)).toMatchObject({ notes: 'edited on B', notesRevision: 0 });
    const cloudCopy = await getDoc(doc(a.services.db, 'users', a.uid, 'meetings', meeting.id));
    expect(cloudCopy.data()).toMatchObject({ notes: 'edited on A', notesRevision: 1 });

    // The next pull keeps B's text as a draft, then takes the newer cloud version.
    await b.meetings.pull(b.uid);
    const drafts = await b.local.list<MeetingRecord>(keys.drafts(b.uid));
    expect(drafts.map((d) => d.value.notes)).toEqual(['edited on B']);
    expect(await b.meetings.getLocal(b.uid, meeting.id)).toMatchObject({ notes: 'edited on A', notesRevision: 1 });

    // Unchanged notes do not raise the revision.
    const again = await a.meetings.synchronise({ ...onA, updatedAt: onA.updatedAt + 5 }, false);
    expect(again.notesRevision).toBe(1);
    expect((await getDoc(doc(a.services.db, 'users', a.uid, 'meetings', meeting.id))).data()?.notesRevision).toBe(1);
  });

  // B edits and cannot sync yet; meanwhile the cloud moves on. Whatever the clocks say, B's edit
  // must survive B's next Sync: kept in place when the cloud took no other edit, else as a draft.
  it.each([
    { name: 'B edited before A (older than the cloud)', bAt: 10, cloud: 'edit by A' as const, cloudAt: 20 },
    { name: 'B edited after A (newer than the cloud)', bAt: 30, cloud: 'edit by A' as const, cloudAt: 20 },
    { name: 'only the live sync moved the cloud', bAt: 10, cloud: 'live tick' as const, cloudAt: 40 },
  ])('keeps an edit the cloud has not accepted: $name', async ({ bAt, cloud: change, cloudAt }) => {
    const email = someone();
    const a = await device(cloud, email);
    const b = await device(cloud, email);
    const meeting = await a.meetings.synchronise(record(a.uid, { notes: 'first notes', segments: [{ id: 's', at: 1, text: 'hi' }] }), false);
    await b.meetings.pull(b.uid);

    const fromB = { ...(await b.meetings.getLocal(b.uid, meeting.id))!, notes: 'edited on B', updatedAt: meeting.updatedAt + bAt };
    await b.meetings.saveLocally(fromB, false);
    expect(await b.meetings.getLocal(b.uid, meeting.id)).toMatchObject({ notesDirty: true });

    if (change === 'edit by A') {
      await a.meetings.synchronise({ ...meeting, notes: 'edited on A', updatedAt: meeting.updatedAt + cloudAt }, false);
      await expect(b.meetings.synchronise(fromB, false)).rejects.toThrow(MEETING_MESSAGES.conflict);
    } else {
      const grown = { ...meeting, updatedAt: meeting.updatedAt + cloudAt, segments: [...meeting.segments, { id: 't', at: 2, text: 'more' }] };
      await a.meetings.synchronise(grown, true);
    }

    await b.meetings.pull(b.uid);
    const drafts = (await b.local.list<MeetingRecord>(keys.drafts(b.uid))).map((d) => d.value.notes);
    const onB = await b.meetings.getLocal(b.uid, meeting.id);
    if (change === 'edit by A') {
      expect(drafts).toEqual(['edited on B']);
      expect(onB).toMatchObject({ notes: 'edited on A', notesRevision: 1 });
      expect(onB?.notesDirty).toBeUndefined();
    } else {
      expect(onB).toMatchObject({ notes: 'edited on B', notesDirty: true });
      expect(onB?.segments.map((s) => s.id)).toEqual(['s', 't']);
      const synced = await b.meetings.synchronise(onB!, false);
      expect(synced).toMatchObject({ notes: 'edited on B', notesRevision: 1 });
      expect((await b.meetings.getLocal(b.uid, meeting.id))?.notesDirty).toBeUndefined();
      expect((await getDoc(doc(a.services.db, 'users', a.uid, 'meetings', meeting.id))).data()).toMatchObject({ notes: 'edited on B' });
    }
  });

  it('keeps a meeting ended on one device ended when another device edits its notes', async () => {
    const email = someone();
    const a = await device(cloud, email);
    const b = await device(cloud, email);
    const meeting = record(a.uid, { segments: [{ id: 's', at: 1, text: 'hello' }] });
    await a.meetings.synchronise(meeting, true);
    await b.meetings.pull(b.uid);
    await a.meetings.synchronise({ ...meeting, ended: true, updatedAt: meeting.updatedAt + 1 }, true);

    const edit = { ...(await b.meetings.getLocal(b.uid, meeting.id))!, notes: 'follow-ups', updatedAt: meeting.updatedAt + 2 };
    expect(edit.ended).toBe(false);
    await b.meetings.saveLocally(edit, false);
    expect((await b.meetings.synchronise(edit, false)).notesRevision).toBe(1);
    const header = (await getDoc(doc(a.services.db, 'users', a.uid, 'meetings', meeting.id))).data();
    expect(header).toMatchObject({ notes: 'follow-ups', ended: true, notesRevision: 1 });
  });

  it('stores a 20000-character segment as pieces at 0, 8000 and 16000 and rebuilds it and the speakers exactly on another device', async () => {
    const email = someone();
    const a = await device(cloud, email);
    const b = await device(cloud, email);
    // Astral characters make characters and UTF-16 units differ.
    const text = Array.from({ length: 20000 }, (_, i) => (i % 997 === 0 ? '😀' : String.fromCharCode(97 + (i % 26)))).join('');
    const meeting = record(a.uid, {
      segments: [
        { id: 'seg-a', at: 5, text },
        { id: 'gap-1', at: 9, text: 'Audio was interrupted.', gap: true },
        { id: 'them-1', at: 10, text: 'Shall we start?', speaker: 'them' },
        { id: 'empty', at: 12, text: '' },
      ],
    });
    await a.meetings.saveLocally(meeting, true);
    await a.meetings.synchronise(meeting, true);
    const pieces = await getDocs(collection(a.services.db, 'users', a.uid, 'meetings', meeting.id, 'segments'));
    expect(pieces.docs.map((d) => d.id).sort()).toEqual(['gap-1-0', 'seg-a-0', 'seg-a-16000', 'seg-a-8000', 'them-1-0']);
    expect([...(pieces.docs.find((d) => d.id === 'seg-a-8000')!.data().text as string)]).toHaveLength(8000);

    const pulled = await b.meetings.pull(b.uid);
    expect(pulled).toMatchObject({ pages: 1, saved: 1 });
    const copy = await b.meetings.getLocal(b.uid, meeting.id);
    expect(copy?.segments).toEqual([
      { id: 'seg-a', at: 5, text },
      { id: 'gap-1', at: 9, text: 'Audio was interrupted.', gap: true },
      { id: 'them-1', at: 10, text: 'Shall we start?', speaker: 'them' },
    ]);
  });

  it('pulls 250 meetings in three pages', async () => {
    const a = await device(cloud, someone());
    const batch = writeBatch(a.services.db);
    for (let i = 0; i < 250; i += 1) {
      const id = `bulk-${String(i).padStart(3, '0')}`;
      const { segments: _none, ...header } = record(a.uid, { id, startedAt: 1_600_000_000_000 + i, updatedAt: 1_600_000_000_000 + i });
      batch.set(doc(a.services.db, 'users', a.uid, 'meetings', id), header);
    }
    await batch.commit();
    const b = await device(cloud, (a.services.auth.currentUser!.email)!);
    expect(await b.meetings.pull(b.uid)).toEqual({ pages: 3, saved: 250, stopped: false });
    const listed = await b.meetings.listLocal(b.uid);
    expect(listed).toHaveLength(250);
    expect(listed[0]!.id).toBe('bulk-249');
    // A second pull finds nothing newer.
    expect(await b.meetings.pull(b.uid)).toEqual({ pages: 3, saved: 0, stopped: false });
  }, 30000);

  it('uploads only the growing last piece in the 30-second live sync', async () => {
    const a = await device(cloud, someone());
    const meeting = record(a.uid, {
      segments: [
        { id: 'first', at: 1, text: 'a'.repeat(10000) },
        { id: 'live', at: 2, text: 'b'.repeat(9000) },
      ],
    });
    const recorder = recordCommits();
    try {
      await a.meetings.synchronise(meeting, true);
      const pieceWrites = () => recorder.commits.flat().filter((name) => name.includes('/segments/'));
      expect(pieceWrites()).toHaveLength(4);
      recorder.commits.length = 0;
      const grown = { ...meeting, updatedAt: meeting.updatedAt + 30000, segments: [meeting.segments[0]!, { id: 'live', at: 2, text: 'b'.repeat(9500) }] };
      await a.meetings.synchronise(grown, true);
      expect(pieceWrites()).toEqual([`users/${a.uid}/meetings/${meeting.id}/segments/live-8000`]);
      // The header took one write of its own, inside the transaction's commit.
      expect(recorder.commits.flat()).toHaveLength(2);
    } finally {
      recorder.restore();
    }
    const header = (await getDoc(doc(a.services.db, 'users', a.uid, 'meetings', meeting.id))).data();
    expect(header).toMatchObject({ updatedAt: meeting.updatedAt + 30000, ended: false, title: 'Meeting' });
    expect(header).not.toHaveProperty('segments');
  });

  it('never brings back or uploads a meeting deleted on this device, nor its history', async () => {
    const email = someone();
    const a = await device(cloud, email);
    const b = await device(cloud, email);
    const meeting = record(a.uid, { notes: 'keep out', segments: [{ id: 's', at: 1, text: 'words' }] });
    await a.meetings.synchronise(meeting, true);
    await b.meetings.pull(b.uid);
    expect(await b.meetings.getLocal(b.uid, meeting.id)).toBeDefined();

    await b.local.put(keys.tombstone(b.uid, meeting.id), true); // deleted locally, cloud call not yet made
    await b.local.remove(keys.meeting(b.uid, meeting.id));
    expect((await b.meetings.pull(b.uid)).saved).toBe(0);
    expect(await b.meetings.getLocal(b.uid, meeting.id)).toBeUndefined();
    await expect(b.meetings.synchronise(meeting, true)).rejects.toThrow(MEETING_MESSAGES.deleted);

    await b.history.enqueue(b.uid, meeting.id, [{ id: 'q', type: 'chat', question: 'Q', answer: 'A', timestamp: 1 }], {
      startedAt: new Date(meeting.startedAt).toISOString(),
      durationSeconds: 10,
    });
    expect(await b.local.list(keys.pendingHistories(b.uid))).toEqual([]);
    expect((await getDoc(doc(b.services.db, 'users', b.uid, 'sessionHistory', meeting.id))).exists()).toBe(false);

    await b.meetings.deleteMeeting(b.uid, meeting.id);
    expect((await getDoc(doc(a.services.db, 'users', a.uid, 'meetings', meeting.id))).exists()).toBe(false);
  });
});

describe('answer history', () => {
  const item = (i: number, answer = `answer ${i}`) => ({ id: `i${i}`, type: 'chat', question: `question ${i}`, answer, timestamp: 1000 + i, status: 'complete' });
  const meta = { startedAt: '2026-12-01T10:00:00.000Z', durationSeconds: 95, contextName: 'Interview', interviewRole: '' };

  it('uploads in revisioned chunks and reads back the same items, dropping failed ones', async () => {
    const a = await device(cloud, someone());
    const longAnswer = 'z'.repeat(8000) + 'tail';
    await a.history.enqueue(a.uid, 'session-1', [item(0, longAnswer), { ...item(1), status: 'failed' }, item(2, ''), { ...item(3), thoughts: ['step'], detectedType: 'code' }], meta);
    expect(await a.local.list(keys.pendingHistories(a.uid))).toEqual([]);
    const loaded = await a.history.load(a.uid, 'session-1');
    expect(loaded).toEqual([
      { id: 'i0', type: 'chat', question: 'question 0', answer: longAnswer, timestamp: 1000, status: 'complete' },
      { id: 'i2', type: 'chat', question: 'question 2', answer: '', timestamp: 1002, status: 'complete' },
      { id: 'i3', type: 'chat', question: 'question 3', answer: 'answer 3', timestamp: 1003, status: 'complete', thoughts: ['step'], detectedType: 'code' },
    ]);
    const [entry] = await a.history.list(a.uid);
    expect(entry).toEqual({ id: 'session-1', startedAt: new Date(meta.startedAt), durationSeconds: 95, contextName: 'Interview', qaCount: 3 });
  });

  it('reads the older whole-item form and lists the newest 20', async () => {
    const a = await device(cloud, someone());
    const db = a.services.db;
    await setDoc(doc(db, 'users', a.uid, 'sessionHistory', 'old'), {
      id: 'old',
      startedAt: '2025-01-01T00:00:00Z',
      qaItems: [{ id: 'x', type: 'audio', answer: 'heard', timestamp: 1 }],
    });
    await setDoc(doc(db, 'users', a.uid, 'sessionHistory', 'broken'), { id: 'broken', startedAt: Timestamp.fromMillis(5), qaItems: 'nope' });
    expect(await a.history.load(a.uid, 'old')).toEqual([{ id: 'x', type: 'transcript', answer: 'heard', timestamp: 1 }]);
    expect(await a.history.load(a.uid, 'broken')).toEqual([]);
    expect(await a.history.load(a.uid, 'missing')).toEqual([]);
    expect(await a.history.list(a.uid)).toEqual([
      { id: 'old', startedAt: new Date('2025-01-01T00:00:00Z'), durationSeconds: 0, qaCount: 0 },
      { id: 'broken', startedAt: new Date(5), durationSeconds: 0, qaCount: 0 },
    ]);

    const b = await device(cloud, someone());
    const batch = writeBatch(b.services.db);
    for (let i = 0; i < 22; i += 1) {
      batch.set(doc(b.services.db, 'users', b.uid, 'sessionHistory', `s${i}`), { id: `s${i}`, startedAt: Timestamp.fromMillis(1_800_000_000_000 + i) });
    }
    await batch.commit();
    const listed = await b.history.list(b.uid);
    expect(listed.map((e) => e.id)).toEqual(Array.from({ length: 20 }, (_, i) => `s${21 - i}`));
    expect(listed[0]).toEqual({ id: 's21', startedAt: new Date(1_800_000_000_021), durationSeconds: 0, qaCount: 0 });
  });

  it('keeps only the newer revision pending when the same session is queued again during its upload', async () => {
    const a = await device(cloud, someone());
    const recorder = recordCommits();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let held = false;
    recorder.onCommit(async (_url, names) => {
      if (!held && names.some((n) => n.endsWith('/sessionHistory/dup'))) {
        held = true;
        await gate;
      }
    });
    try {
      const first = a.history.enqueue(a.uid, 'dup', [item(1)], meta);
      while (!held) await new Promise((r) => setTimeout(r, 5));
      const second = a.history.enqueue(a.uid, 'dup', [item(1), item(2)], meta);
      await new Promise((r) => setTimeout(r, 20));
      const pendingBefore = await a.local.get<{ revision: string }>(keys.pendingHistory(a.uid, 'dup'));
      release();
      await first;
      await second;
      const header = (await getDoc(doc(a.services.db, 'users', a.uid, 'sessionHistory', 'dup'))).data();
      expect(header?.revision).toBe(pendingBefore?.revision);
      expect(header?.qaCount).toBe(2);
      expect(await a.local.list(keys.pendingHistories(a.uid))).toEqual([]);
      expect((await a.history.load(a.uid, 'dup')).map((i) => i.id)).toEqual(['i1', 'i2']);
    } finally {
      recorder.restore();
    }
  });

  it('uploads the older web-storage list, refuses while saving is off, and refuses another user', async () => {
    const a = await device(cloud, someone());
    a.storage.setItem(
      'korvel_pending_session_history_v1',
      JSON.stringify([
        { userId: a.uid, sessionId: 'legacy', items: [item(7)], meta },
        { userId: 'someone-else', sessionId: 'theirs', items: [item(8)], meta },
      ]),
    );
    await a.history.flush(a.uid);
    expect((await getDoc(doc(a.services.db, 'users', a.uid, 'sessionHistory', 'legacy'))).data()?.revision).toBe('legacy');
    expect(JSON.parse(a.storage.getItem('korvel_pending_session_history_v1')!)).toEqual([expect.objectContaining({ sessionId: 'theirs' })]);

    await a.local.put(keys.preferences(a.uid), { saveHistory: false });
    await expect(a.history.enqueue(a.uid, 'off', [item(1)], meta)).rejects.toThrow(HISTORY_MESSAGES.disabled);
    expect(await a.local.get(keys.pendingHistory(a.uid, 'off'))).toBeDefined();

    await expect(a.history.enqueue('not-me', 's', [item(1)], meta)).rejects.toThrow(HISTORY_MESSAGES.ownerChanged);
    await expect(a.history.enqueue(a.uid, 'big', Array.from({ length: 2001 }, (_, i) => item(i)), meta)).rejects.toThrow(HISTORY_MESSAGES.tooLong);
  });
});

describe('a sync cut off by the local services going down', () => {
  it('completes on the next sync after a restart with every piece once and the transcript whole', async () => {
    const email = someone();
    const a = await device(cloud, email);
    // 250 segments of two pieces each: 500 piece writes, so two batch commits.
    const segments = Array.from({ length: 250 }, (_, i) => ({ id: `seg-${String(i).padStart(3, '0')}`, at: 1000 + i, text: `${i}:`.padEnd(9000, 'w') }));
    const meeting = record(a.uid, { segments });
    await a.meetings.saveLocally(meeting, true);

    const recorder = recordCommits();
    let commitsWithPieces = 0;
    recorder.onCommit(async (_url, names) => {
      if (!names.some((n) => n.includes('/segments/'))) return;
      commitsWithPieces += 1;
      // Let the first batch through, then take the services down before the second lands.
      if (commitsWithPieces === 2) await cloud.kill(true);
    });
    try {
      await expect(a.meetings.synchronise(meeting, true)).rejects.toMatchObject({ code: 'unavailable' });
    } finally {
      recorder.restore();
    }
    await cloud.restart();

    const retry = recordCommits();
    try {
      await a.meetings.synchronise(meeting, true);
      const pieceWrites = retry.commits.flat().filter((n) => n.includes('/segments/'));
      // Only the batch that never landed is sent again.
      expect(pieceWrites).toHaveLength(100);
    } finally {
      retry.restore();
    }
    const pieces = await getDocs(collection(a.services.db, 'users', a.uid, 'meetings', meeting.id, 'segments'));
    expect(pieces.size).toBe(500);
    const b = await device(cloud, email);
    await b.meetings.pull(b.uid);
    const copy = await b.meetings.getLocal(b.uid, meeting.id);
    expect(copy?.segments).toHaveLength(250);
    expect(copy?.segments).toEqual(segments);
  }, 60000);
});

describe('a history upload while the local services are down', () => {
  const items = [{ id: 'q', type: 'chat', question: 'Q', answer: 'A', timestamp: 1 }];
  const meta = { startedAt: '2026-12-02T09:00:00.000Z', durationSeconds: 30 };

  it.each([
    ['back after the second wait', 2, [1000, 2000], true],
    ['still down after three waits', Infinity, [1000, 2000, 4000], false],
  ])('retries the header write with waits of 1, 2 and 4 s: %s', async (_case, restartAtWait, expectedWaits, uploaded) => {
    const a = await device(cloud, someone());
    const waits: number[] = [];
    const history = createHistoryStore({
      ...a.deps,
      sleep: async (ms) => {
        waits.push(ms);
        if (waits.length === restartAtWait) await cloud.restart();
      },
    });
    const recorder = recordCommits();
    recorder.onCommit(async (_url, names) => {
      if (waits.length === 0 && names.some((n) => /\/sessionHistory\/[^/]+$/.test(n))) await cloud.kill(true);
    });
    try {
      const result = await history.enqueue(a.uid, `retry-${restartAtWait}`, items, meta).catch((e: unknown) => e);
      // Each enqueue flushes again while the record is still pending: count the first flush only.
      expect(waits.slice(0, expectedWaits.length)).toEqual(expectedWaits);
      if (uploaded) {
        expect(result).toBeUndefined();
        expect(await a.local.list(keys.pendingHistories(a.uid))).toEqual([]);
      } else {
        expect(result).toMatchObject({ code: 'unavailable' });
        expect(await a.local.list(keys.pendingHistories(a.uid))).toHaveLength(1);
      }
    } finally {
      recorder.restore();
      await cloud.restart();
    }
    if (uploaded) expect((await history.load(a.uid, `retry-${restartAtWait}`)).map((i) => i.answer)).toEqual(['A']);
  }, 60000);
});
