import { describe, expect, it } from 'vitest';
import { keys } from './keys';
import { createMeetingStore, mergePieces, mergeSegments, MEETING_MESSAGES, transcriptText, type MeetingRecord } from './meetings';
import { splitPieces } from './text';
import { freshLocalStore, localOnlyDeps } from './testing';

const UID = 'user-1';
const meeting = (patch: Partial<MeetingRecord> = {}): MeetingRecord => ({
  id: 'm1',
  owner: UID,
  title: 'Meeting',
  startedAt: 1000,
  updatedAt: 1000,
  segments: [],
  notes: '',
  ended: false,
  ...patch,
});

function setup() {
  const { local } = freshLocalStore();
  const deps = localOnlyDeps(local, UID);
  return { local, deps, store: createMeetingStore(deps) };
}

describe('segment merge', () => {
  it('keeps the longer text per segment and orders by start time', () => {
    const stored = [
      { id: 'a', at: 20, text: 'hello world' },
      { id: 'b', at: 10, text: 'short' },
    ];
    const incoming = [
      { id: 'a', at: 20, text: 'hello' },
      { id: 'b', at: 10, text: 'short but longer' },
      { id: 'c', at: 5, text: '', gap: true as const },
    ];
    expect(mergeSegments(stored, incoming)).toEqual([
      { id: 'c', at: 5, text: '', gap: true },
      { id: 'b', at: 10, text: 'short but longer' },
      { id: 'a', at: 20, text: 'hello world' },
    ]);
  });

  it('rebuilds segments from pieces in any order', () => {
    const pieces = [
      { id: 'b', at: 50, offset: 8000, text: 'B2' },
      { id: 'a', at: 10, offset: 0, text: 'A1', gap: true },
      { id: 'b', at: 50, offset: 0, text: 'B1' },
      { id: 'a', at: 10, offset: 8000, text: 'A2' },
      { id: 'c', at: 60, offset: 0, text: 'C', speaker: 'them' as const },
      { id: 'd', at: 70, offset: 0, text: 'D', speaker: 'nobody' as never },
    ];
    expect(mergePieces(pieces)).toEqual([
      { id: 'a', at: 10, text: 'A1A2', gap: true },
      { id: 'b', at: 50, text: 'B1B2' },
      { id: 'c', at: 60, text: 'C', speaker: 'them' },
      { id: 'd', at: 70, text: 'D' },
    ]);
  });

  it('splits text into pieces of whole characters', () => {
    expect(splitPieces('')).toEqual([]);
    const text = 'x'.repeat(20000);
    expect(splitPieces(text).map((p) => [p.offset, p.text.length])).toEqual([
      [0, 8000],
      [8000, 8000],
      [16000, 4000],
    ]);
    // Astral characters count once and are never cut in half.
    const emoji = '😀'.repeat(5);
    expect(splitPieces(emoji, 2)).toEqual([
      { offset: 0, text: '😀😀' },
      { offset: 2, text: '😀😀' },
      { offset: 4, text: '😀' },
    ]);
  });

  it('writes the transcript with times, speakers, gap markers and blank lines between segments', () => {
    const at = new Date(2026, 0, 1, 9, 5, 7).getTime();
    const time = new Date(at).toLocaleTimeString();
    expect(
      transcriptText([
        { id: 'a', at, text: 'Hello.' },
        { id: 'g', at, text: 'Audio stopped.', gap: true },
        { id: 'y', at, text: 'Hi, thanks.', speaker: 'you' },
        { id: 't', at, text: 'Shall we start?', speaker: 'them' },
      ]),
    ).toBe(`[${time}] Hello.\n\n[${time}] [Capture gap] Audio stopped.\n\n[${time}] You: Hi, thanks.\n\n[${time}] Them: Shall we start?`);
  });
});

describe('local meeting saves', () => {
  const live = meeting({ updatedAt: 2000, segments: [{ id: 's', at: 1, text: 'the longer live transcript' }] });
  const edit = meeting({ updatedAt: 1500, title: 'Design review', notes: 'new notes', notesRevision: 3, segments: [{ id: 's', at: 1, text: 'the' }] });

  it.each([
    ['live then edit', [live, true], [edit, false]],
    ['edit then live', [edit, false], [live, true]],
  ] as const)('keeps the longer transcript and the new notes (%s)', async (_order, first, second) => {
    const { store } = setup();
    await store.saveLocally(meeting({ segments: [{ id: 's', at: 1, text: 'th' }] }), false);
    await Promise.all([store.saveLocally(first[0], first[1]), store.saveLocally(second[0], second[1])]);
    const saved = await store.getLocal(UID, 'm1');
    expect(saved?.segments).toEqual([{ id: 's', at: 1, text: 'the longer live transcript' }]);
    expect(saved).toMatchObject({ title: 'Design review', notes: 'new notes', notesRevision: 3 });
  });

  it('keeps a meeting ended once either side says so', async () => {
    const { store } = setup();
    await store.saveLocally(meeting({ ended: true }), true);
    await store.saveLocally(meeting({ ended: false }), false);
    expect((await store.getLocal(UID, 'm1'))?.ended).toBe(true);
  });

  it('refuses another user and writes nothing under a tombstone', async () => {
    const { store, local, deps } = setup();
    await local.put(keys.tombstone(UID, 'm1'), true);
    await store.saveLocally(meeting({ notes: 'x' }), false);
    expect(await store.getLocal(UID, 'm1')).toBeUndefined();
    await expect(store.synchronise(meeting(), true)).rejects.toThrow(MEETING_MESSAGES.deleted);
    deps.setUid('someone-else');
    await expect(store.saveLocally(meeting({ id: 'm2' }), true)).rejects.toThrow(MEETING_MESSAGES.ownerChanged);
    await expect(store.synchronise(meeting({ id: 'm2' }), true)).rejects.toThrow(MEETING_MESSAGES.ownerChanged);
  });

  it('lists the local meetings of one user, newest first', async () => {
    const { store, local } = setup();
    await store.saveLocally(meeting({ id: 'old', startedAt: 1 }), true);
    await store.saveLocally(meeting({ id: 'new', startedAt: 3 }), true);
    await local.put(keys.meeting('user-2', 'theirs'), meeting({ id: 'theirs', owner: 'user-2', startedAt: 2 }));
    expect((await store.listLocal(UID)).map((m) => m.id)).toEqual(['new', 'old']);
  });
});
