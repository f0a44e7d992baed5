import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dateTitle } from '../stores/meetingNames';
import { Meeting, MEETING_TEXTS, type MeetingPorts, type MeetingPreferences, type MeetingRecord, type MeetingView } from './meeting';
import { ScriptedCapture } from './testing/scriptedCapture';
import { nodeSocket, startScriptedLiveServer, until, type ScriptedLiveServer } from './testing/scriptedLiveServer';

class RecordingStore {
  records = new Map<string, MeetingRecord>();
  log: string[] = [];
  failLocal = false;
  failGet = false;
  syncError: unknown = null;
  getLocal = async (uid: string, id: string) => {
    if (this.failGet) throw new Error('QuotaExceededError');
    const record = this.records.get(`${uid}/${id}`);
    return record && structuredClone(record);
  };
  saveLocally = async (record: MeetingRecord) => {
    this.log.push(`local:${record.segments.map((s) => s.text).join('|')}:${record.ended}`);
    if (this.failLocal) throw new Error('disk full');
    this.records.set(`${record.owner}/${record.id}`, structuredClone(record));
  };
  synchronise = async (record: MeetingRecord) => {
    this.log.push(`sync:${record.id}`);
    if (this.syncError) throw this.syncError;
    return record;
  };
}

let server: ScriptedLiveServer;
let capture: ScriptedCapture;
let store: RecordingStore;
let preferences: MeetingPreferences;
let views: MeetingView[];
const view = () => views[views.length - 1]!;

function openMeeting(sessionId = 's1', uid = 'u1', extra: Partial<MeetingPorts> = {}) {
  const { meeting, ready } = Meeting.open(
    {
      store,
      capture: { start: capture.start, cancel: capture.cancel, readChunks: capture.read },
      tokens: { create: async () => ({ token: 't', model: 'm', leaseId: 'l' }), release: async () => undefined },
      liveUrl: () => server.url,
      preferences: () => preferences,
      isCurrent: () => true,
      onChange: (next) => views.push(next),
      createSocket: nodeSocket,
      ...extra,
    },
    { uid, sessionId, startedAt: 1000 },
  );
  return { meeting, ready };
}

beforeEach(async () => {
  server = await startScriptedLiveServer();
  capture = new ScriptedCapture();
  store = new RecordingStore();
  preferences = { saveHistory: true, microphoneDevice: null, transcriptionLanguage: 'auto' };
  views = [];
});
afterEach(async () => {
  vi.useRealTimers();
  await server.stop();
});

const fakeClock = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });

describe('meeting', () => {
  it('creates a new record, saves changes each second, synchronises every 30 s and marks it ended on close', async () => {
    fakeClock();
    const { meeting, ready } = openMeeting();
    await ready;
    expect(view().record).toMatchObject({ id: 's1', owner: 'u1', title: dateTitle(1000), startedAt: 1000, notes: '', ended: false });
    meeting.toggle();
    await until(() => view().phase === 'listening', 'listening');
    server.peers[0]!.fragment('Hello team.');
    await until(() => view().segments.length === 1, 'segment');
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.log).toEqual(['local:Hello team.:false']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.log).toHaveLength(1); // unchanged: nothing written
    await vi.advanceTimersByTimeAsync(28000);
    expect(store.log.slice(1)).toEqual(['local:Hello team.:false', 'sync:s1']);
    await meeting.end(true);
    expect(store.log.slice(-2)).toEqual(['local:Hello team.:true', 'sync:s1']);
    expect(capture.running).toBe(false);
  });

  it.each<[string, string | null, string[], string]>([
    ['the context preset names it', 'Team standup', ['Where are we on the launch?'], 'Team standup'],
    ['else the first question asked', null, ['Morning.', 'Where are we on the launch?'], 'Where are we on the launch?'],
    ['else its date', null, ['Morning all.'], dateTitle(1000)],
  ])('titles an ended meeting: %s, and tells the workspace', async (_name, contextName, spoken, title) => {
    const announced: string[] = [];
    const { meeting, ready } = openMeeting('s1', 'u1', { contextName: () => contextName, announce: (uid) => announced.push(`${uid}:${store.log.length}`) });
    await ready;
    meeting.toggle();
    await until(() => view().phase === 'listening', 'listening');
    for (const text of spoken) server.peers[0]!.fragment(text);
    await until(() => view().segments.map((s) => s.text).join(' ').includes(spoken.at(-1)!), 'segments');
    await meeting.end(true);
    expect(store.records.get('u1/s1')).toMatchObject({ title, ended: true });
    // After the local save (the workspace reads the local store), before the cloud one.
    expect(store.log.at(-1)).toBe('sync:s1');
    expect(announced).toEqual([`u1:${store.log.length - 1}`]);
  });

  it('labels the local service\'s two streams "You" and "Them", drops the call heard again by the microphone and stores the labels', async () => {
    const { meeting, ready } = openMeeting('s1', 'u1', {
      speakers: () => true,
      capture: { start: capture.start, cancel: capture.cancel, readChunks: capture.read, readStreams: capture.readStreams },
    });
    await ready;
    meeting.toggle();
    await until(() => view().phase === 'listening', 'listening');
    capture.pendingStreams.microphone.push('MIC=');
    capture.pendingStreams.system.push('SYS=');
    const peer = server.peers[0]!;
    await until(() => peer.received.some((m) => (m.realtimeInput as { stream?: string } | undefined)?.stream === 'microphone'), 'tagged audio');
    peer.fragment('What is your', 'system');
    peer.fragment('what is your', 'microphone');
    peer.fragment('biggest strength?', 'system');
    peer.fragment('biggest strength.', 'microphone');
    await until(() => view().segments.some((s) => s.text.endsWith('strength?')), 'the question');
    peer.fragment('Staying calm.', 'microphone');
    await until(() => view().segments.some((s) => s.text === 'Staying calm.'), 'the answer');
    await meeting.end(true);
    const stored = store.records.get('u1/s1')!.segments.map(({ speaker, text }) => ({ speaker, text }));
    expect(stored).toEqual([
      { speaker: 'them', text: 'What is your biggest strength?' },
      { speaker: 'you', text: 'Staying calm.' },
    ]);
  });

  it('keeps a title the user typed', async () => {
    await store.saveLocally({ id: 's1', owner: 'u1', title: 'Budget review', startedAt: 1000, updatedAt: 1000, segments: [], notes: '', ended: false });
    const { meeting, ready } = openMeeting('s1', 'u1', { contextName: () => 'Team standup' });
    await ready;
    await meeting.end(true);
    expect(store.records.get('u1/s1')?.title).toBe('Budget review');
  });

  it('with saveHistory off nothing is written locally or to the cloud', async () => {
    preferences.saveHistory = false;
    fakeClock();
    const { meeting, ready } = openMeeting();
    await ready;
    meeting.toggle();
    await until(() => view().phase === 'listening', 'listening');
    server.peers[0]!.fragment('Private words.');
    await until(() => view().segments.length === 1, 'segment');
    await vi.advanceTimersByTimeAsync(31000);
    await meeting.end(true);
    expect(store.log).toEqual([]);
  });

  it('warns after 8 s without audio while listening and clears the warning on the next chunk', async () => {
    fakeClock();
    const { meeting, ready } = openMeeting();
    await ready;
    meeting.toggle();
    await until(() => view().phase === 'listening', 'listening');
    await vi.advanceTimersByTimeAsync(8000);
    expect(view().audioWarning).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(view().audioWarning).toBe(MEETING_TEXTS.noAudio);
    capture.pending.push('AAAA');
    await vi.advanceTimersByTimeAsync(40);
    expect(view().audioWarning).toBeNull();
    await meeting.end(false);
  });

  it.each([
    ['permission-denied', { code: 'permission-denied' }, MEETING_TEXTS.syncNotPermitted],
    ['any other failure', { code: 'unavailable' }, MEETING_TEXTS.syncUnavailable],
  ])('a cloud sync failure (%s) shows its save warning, cleared by the next success', async (_name, error, text) => {
    fakeClock();
    store.syncError = error;
    const { meeting, ready } = openMeeting();
    await ready;
    await vi.advanceTimersByTimeAsync(30000);
    expect(view().saveWarning).toBe(text);
    store.syncError = null;
    await vi.advanceTimersByTimeAsync(30000);
    expect(view().saveWarning).toBeNull();
    await meeting.end(false);
  });

  it('a failing local write shows its warning and is retried on the next tick', async () => {
    fakeClock();
    store.failLocal = true;
    const { meeting, ready } = openMeeting();
    await ready;
    meeting.toggle();
    await until(() => view().phase === 'listening', 'listening');
    await vi.advanceTimersByTimeAsync(1000);
    expect(view().saveWarning).toBe(MEETING_TEXTS.localSaveFailed);
    store.failLocal = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(view().saveWarning).toBeNull();
    expect(store.records.size).toBe(1);
    await meeting.end(false);
  });

  it('resumes a stored meeting with its transcript, and the next meeting opens only after the previous closed', async () => {
    store.records.set('u1/s1', {
      id: 's1', owner: 'u1', title: 'Weekly', startedAt: 5, updatedAt: 6, notes: 'n', ended: false,
      segments: [{ id: 'a', at: 5, text: 'Earlier.' }],
    });
    const first = openMeeting('s1');
    await first.ready;
    expect(view().segments.map((s) => s.text)).toEqual(['Earlier.']);
    first.meeting.toggle();
    await until(() => view().phase === 'listening', 'listening');
    const ending = first.meeting.end(true);
    const second = openMeeting('s2');
    let secondReady = false;
    void second.ready.then(() => (secondReady = true));
    await ending;
    expect(capture.running).toBe(false);
    await second.ready;
    expect(secondReady).toBe(true);
    expect(store.records.get('u1/s1')).toMatchObject({ title: 'Weekly', ended: true });
    expect(view().record?.id).toBe('s2');
    await second.meeting.end(false);
  });

  it('unreadable local storage shows its error and offers no listening', async () => {
    store.failGet = true;
    const { meeting, ready } = openMeeting();
    await ready;
    expect(view().error).toBe(MEETING_TEXTS.storageUnavailable);
    expect(() => meeting.toggle()).toThrow(MEETING_TEXTS.startFirst);
    await meeting.end(false);
  });
});
