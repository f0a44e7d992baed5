import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectLive } from './liveConnection';
import {
  HANDOVER_QUIET_LIMIT_MS,
  HANDOVER_RETRY_MS,
  LiveSession,
  SUCCESSOR_START_LIMIT_MS,
  type LiveSessionState,
} from './liveSession';
import { leaseLiveToken } from './tokenLease';
import { GAP_INTERRUPTED, GAP_PAUSED, type TranscriptSegment } from './transcriptSegments';
import { ScriptedCapture } from './testing/scriptedCapture';
import { nodeSocket, startScriptedLiveServer, until, type ScriptedLiveServer } from './testing/scriptedLiveServer';

let server: ScriptedLiveServer;
let capture: ScriptedCapture;
let published: LiveSessionState[];
let leases: string[];
let released: string[];
let leaseFailure: string | null;

const last = () => published[published.length - 1]!;
const texts = (segments: TranscriptSegment[]) => segments.map((s) => (s.gap ? `[${s.text}]` : s.text));

let sessions: LiveSession[];

function makeSession(segments: TranscriptSegment[] = [], { streams = false } = {}) {
  let ids = 0;
  const session = new LiveSession(
    {
      leaseToken: () =>
        leaseLiveToken(
          {
            create: async () => {
              if (leaseFailure) throw new Error(leaseFailure);
              const leaseId = `lease-${leases.length + 1}`;
              leases.push(leaseId);
              return { token: `token-${leases.length}`, model: 'm', leaseId };
            },
            release: async ({ leaseId }) => void released.push(leaseId),
          },
          'auto',
        ),
      connect: ({ lease, ...callbacks }) =>
        connectLive({ url: server.url, token: lease.token, model: lease.model, language: 'auto', createSocket: nodeSocket, ...callbacks }),
      startCapture: capture.start,
      cancelCapture: capture.cancel,
      readChunks: capture.read,
      ...(streams ? { readStreams: capture.readStreams } : {}),
      publish: (state) => published.push(state),
      newId: () => `id-${++ids}`,
    },
    segments,
  );
  sessions.push(session);
  return session;
}

beforeEach(async () => {
  server = await startScriptedLiveServer();
  capture = new ScriptedCapture();
  published = [];
  leases = [];
  released = [];
  leaseFailure = null;
  sessions = [];
});
afterEach(async () => {
  vi.useRealTimers();
  await server.stop();
  // A failed test leaves its session running; it must not feed the next test's server.
  await Promise.all(sessions.map((session) => session.close().catch(() => undefined)));
});

const fakeClock = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });

describe('listening state machine', () => {
  it('opens, writes fragments into its segment, pauses with a marker and reuses the socket', async () => {
    const session = makeSession([{ id: 'old', at: 1, text: 'Earlier words.' }]);
    session.start();
    await until(() => last()?.phase === 'listening', 'listening');
    expect(capture.running).toBe(true);
    expect(published.map((s) => s.phase).slice(0, 2)).toEqual(['connecting', 'listening']);
    server.peers[0]!.fragment('Hello');
    server.peers[0]!.fragment('Hello');
    server.peers[0]!.fragment(', world');
    await until(() => texts(last().segments).includes('Hello, world'), 'segment text');

    session.pause();
    await until(() => last().phase === 'paused', 'paused');
    expect(capture.running).toBe(false);
    expect(texts(last().segments)).toEqual(['Earlier words.', 'Hello, world', `[${GAP_PAUSED}]`]);
    session.start();
    await until(() => last().phase === 'listening', 'listening again');
    expect(server.peers).toHaveLength(1);

    const final = await session.close();
    expect(texts(final)).toEqual(['Earlier words.', 'Hello, world', `[${GAP_PAUSED}]`]);
    expect(capture.running).toBe(false);
    await until(() => server.openPeers().length === 0, 'socket closed');
    expect(released).toEqual(['lease-1']);
  });

  it('backs off 2, 4, 8 s while set-up never completes, and resets after a success', async () => {
    server.confirmSetup = false;
    fakeClock();
    const session = makeSession();
    session.start();
    const attemptsAt: number[] = [];
    const waitForAttempt = async (n: number) => {
      await until(() => server.peers.length === n && server.peers[n - 1]!.received.length === 1, `attempt ${n}`);
      attemptsAt.push(Date.now());
    };
    await waitForAttempt(1);
    for (const [n, delay] of [
      [2, 2000],
      [3, 4000],
      [4, 8000],
    ] as const) {
      await vi.advanceTimersByTimeAsync(8000);
      await until(() => last().phase === 'recovering', 'recovering');
      expect(last().error).toBe('Live transcription connection timed out.');
      expect(capture.running).toBe(false);
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(server.peers).toHaveLength(n - 1);
      await vi.advanceTimersByTimeAsync(1);
      await waitForAttempt(n);
    }
    expect(released).toEqual(['lease-1', 'lease-2', 'lease-3']);
    server.confirmSetup = true;
    server.peers[3]!.send({ setupComplete: {} });
    await until(() => last().phase === 'listening', 'listening');
    // A later failure starts again from 2 s.
    server.peers[3]!.send({ goAway: {} });
    await until(() => last().phase === 'recovering', 'recovering after goAway');
    capture.failNextStart = 'Microphone busy';
    await vi.advanceTimersByTimeAsync(2000);
    await until(() => last().error === 'Microphone busy', 'capture failure');
    const before = server.peers.length;
    await vi.advanceTimersByTimeAsync(1999);
    expect(server.peers).toHaveLength(before);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => last().phase === 'listening', 'listening after reset back-off');
    await session.close();
  });

  it('a pause while connecting leaves no capture and no socket', async () => {
    server.confirmSetup = false;
    const session = makeSession();
    session.start();
    await until(() => server.peers[0]?.received.length === 1, 'set-up sent');
    session.pause();
    server.peers[0]!.send({ setupComplete: {} });
    await until(() => last().phase === 'paused', 'paused');
    await until(() => server.openPeers().length === 0, 'socket closed');
    expect(capture.running).toBe(false);
    expect(capture.starts).toBe(0);
    expect(texts(last().segments)).toEqual([]);
    expect(released).toEqual(['lease-1']);
    await session.close();
  });

  it('switches the microphone only while listening, naming the device', async () => {
    const session = makeSession();
    session.switchMicrophone('USB Mic');
    session.start();
    await until(() => last()?.phase === 'listening', 'listening');
    session.switchMicrophone('the system default');
    await until(() => capture.starts === 2 && capture.running, 'restarted capture');
    await until(() => last().segments.length === 1, 'marker');
    expect(texts(last().segments)).toEqual(['[Switched microphone to the system default; a brief capture gap is possible.]']);
    session.pause();
    session.switchMicrophone('USB Mic');
    await until(() => last().phase === 'paused', 'paused');
    const finalSegments = await session.close();
    expect(capture.starts).toBe(2);
    expect(texts(finalSegments)).toEqual([
      '[Switched microphone to the system default; a brief capture gap is possible.]',
      `[${GAP_PAUSED}]`,
    ]);
  });

  it('a goAway mid-meeting keeps the transcript, adds the interruption marker and reconnects after 2 s', async () => {
    fakeClock();
    const session = makeSession();
    session.start();
    await until(() => last()?.phase === 'listening', 'listening');
    server.peers[0]!.fragment('Before the drop');
    await until(() => texts(last().segments).includes('Before the drop'), 'text');
    server.peers[0]!.send({ goAway: { timeLeft: '0s' } });
    await until(() => last().phase === 'recovering', 'recovering');
    expect(last().error).toBe('Connection interrupted. Your transcript is preserved.');
    expect(texts(last().segments)).toEqual(['Before the drop', `[${GAP_INTERRUPTED}]`]);
    await vi.advanceTimersByTimeAsync(2000);
    await until(() => last().phase === 'listening', 'listening again');
    server.peers[1]!.fragment('After');
    await until(() => texts(last().segments).at(-1) === 'After', 'after');
    expect(texts(await session.close())).toEqual(['Before the drop', `[${GAP_INTERRUPTED}]`, 'After']);
  });

  it.each([
    ['the event before the failed read', true],
    ['the failed read before the event', false],
  ])('a lost audio capture shows why (%s) and listening resumes once capture starts again', async (_, eventFirst) => {
    fakeClock();
    const lost = 'Audio capture stopped: the sound server stopped the recording (Connection terminated).';
    const session = makeSession();
    session.start();
    await until(() => last()?.phase === 'listening', 'listening');
    capture.failNextStart = 'Could not connect to the sound server (PulseAudio or PipeWire): Connection refused';
    if (eventFirst) session.captureStopped(lost);
    capture.lose(lost);
    await vi.advanceTimersByTimeAsync(40); // the pump's next read
    await until(() => last().phase === 'recovering', 'recovering');
    if (!eventFirst) session.captureStopped(lost);
    expect(last().error).toBe(lost);
    expect(texts(last().segments)).toEqual([`[${GAP_INTERRUPTED}]`]);
    await vi.advanceTimersByTimeAsync(2000);
    await until(() => last().error?.startsWith('Could not connect to the sound server') ?? false, 'start refused');
    await vi.advanceTimersByTimeAsync(2000);
    await until(() => last().phase === 'listening', 'listening again');
    expect(last().error).toBeNull();
    await session.close();
  });

  it('close writes the final transcript and publishes nothing afterwards; a failing lease recovers', async () => {
    leaseFailure = 'permission denied';
    fakeClock();
    const session = makeSession();
    session.start();
    await until(() => last()?.phase === 'recovering', 'recovering');
    expect(last().error).toBe('permission denied');
    leaseFailure = null;
    await vi.advanceTimersByTimeAsync(2000);
    await until(() => last().phase === 'listening', 'listening');
    server.completeTurns = false;
    const closing = session.close();
    await until(() => server.peers[0]!.received.some((m) => (m.realtimeInput as { audioStreamEnd?: boolean })?.audioStreamEnd), 'end');
    const count = published.length;
    server.peers[0]!.fragment('Goodbye.');
    await new Promise((resolve) => setImmediate(resolve));
    await vi.advanceTimersByTimeAsync(750);
    expect(texts(await closing)).toEqual(['Goodbye.']);
    expect(published).toHaveLength(count);
    session.start();
    expect(published).toHaveLength(count);
  });
});

// 20 ms chunks whose every sample holds one value, so each chunk names itself: values below 300
// are quiet (under -40 dBFS), from 3000 on they are speech.
const chunkOf = (value: number) => {
  const bytes = new Uint8Array(640);
  for (let i = 0; i < bytes.length; i += 2) {
    bytes[i] = value & 0xff;
    bytes[i + 1] = (value >> 8) & 0xff;
  }
  return Buffer.from(bytes).toString('base64');
};
const valueOf = (chunk: string) => Buffer.from(chunk, 'base64').readInt16LE(0);
const speech = (from: number, count: number) => Array.from({ length: count }, (_, i) => 3000 + from + i);
const quiet = (from: number, count: number) => Array.from({ length: count }, (_, i) => 1 + from + i);
const audioOf = (peer: { received: Record<string, unknown>[] }) =>
  peer.received.flatMap((m) => {
    const data = (m.realtimeInput as { audio?: { data: string } } | undefined)?.audio?.data;
    return data ? [valueOf(data)] : [];
  });
const endedAudio = (peer: { received: Record<string, unknown>[] }) =>
  peer.received.some((m) => (m.realtimeInput as { audioStreamEnd?: boolean } | undefined)?.audioStreamEnd);

describe('renewing the live connection without a gap', () => {
  // Plays chunks as the capture delivers them, one per pump interval.
  const play = async (values: number[]) => {
    for (const value of values) {
      capture.pending.push(chunkOf(value));
      await vi.advanceTimersByTimeAsync(20);
    }
  };
  // Listening until the renewal, the room's background heard on the way.
  const listeningFor270s = async (session: LiveSession) => {
    session.start();
    await until(() => last()?.phase === 'listening', 'listening');
    await play([...quiet(0, 10), ...speech(900, 10)]);
    await vi.advanceTimersByTimeAsync(270000 - 400);
    await until(() => server.peers.length === 2, 'the next connection');
  };

  it.each([
    ['at the first half second of quiet', [...speech(0, 40), ...quiet(0, 40), ...speech(100, 20)], speech(0, 40)],
    ['after 20 s of unbroken speech', speech(0, HANDOVER_QUIET_LIMIT_MS / 20 + 30), []],
  ])('hands the audio over %s: capture runs on, each chunk reaches one connection, in order', async (_, played, keptWhole) => {
    fakeClock();
    const session = makeSession();
    await listeningFor270s(session);
    const phases = published.length;
    await play(played);
    await until(() => endedAudio(server.peers[0]!), 'the old connection told the audio ended');
    await play(quiet(200, 5));
    await until(() => audioOf(server.peers[1]!).length > 0, 'the new connection reading');
    // It read only after the old one had closed.
    expect(server.peers[0]!.open).toBe(false);

    const old = audioOf(server.peers[0]!);
    const next = audioOf(server.peers[1]!);
    const prelude = 20;
    expect([...old.slice(prelude), ...next]).toEqual([...played, ...quiet(200, 5)]);
    expect(old.slice(-25).every((v) => v < 300) || old.length >= HANDOVER_QUIET_LIMIT_MS / 20).toBe(true);
    for (const value of keptWhole) expect(old).toContain(value);
    const received = server.peers[0]!.received;
    const end = received.findIndex((m) => endedAudio({ received: [m] }));
    expect(audioOf({ received: received.slice(end) })).toEqual([]);
    expect(capture.starts).toBe(1);
    expect(capture.cancels).toBe(0);
    expect(published.slice(phases).every((state) => state.phase === 'listening')).toBe(true);
    await session.close();
  }, 20000);

  it('keeps the old connection\'s late last words in its own segment, before the new one, and recovers a later drop', async () => {
    fakeClock();
    const session = makeSession();
    server.completeTurns = false;
    await listeningFor270s(session);
    await play([...speech(0, 10), ...quiet(0, 30)]);
    await until(() => endedAudio(server.peers[0]!), 'audio ended');
    await play(speech(50, 10));
    // The new connection waits for the old one to close (its recogniser is handed on), 3 s at most.
    expect(audioOf(server.peers[1]!)).toEqual([]);
    await vi.advanceTimersByTimeAsync(SUCCESSOR_START_LIMIT_MS);
    await until(() => audioOf(server.peers[1]!).includes(speech(50, 10)[9]!), 'the held audio sent on');
    expect([...audioOf(server.peers[0]!), ...audioOf(server.peers[1]!)].slice(-50)).toEqual([...speech(0, 10), ...quiet(0, 30), ...speech(50, 10)]);
    // The old recogniser is slow: the new connection's words come first, the old one's seconds later.
    server.peers[1]!.fragment('Third sentence.');
    await until(() => texts(last().segments).includes('Third sentence.'), 'new words');
    await vi.advanceTimersByTimeAsync(2000);
    server.peers[0]!.fragment('Second sentence.');
    await until(() => texts(last().segments).length === 2, 'late old words');
    expect(texts(last().segments)).toEqual(['Second sentence.', 'Third sentence.']);
    expect(released).toEqual([]);
    server.peers[0]!.send({ serverContent: { turnComplete: true } });
    await until(() => released.length === 1, 'old lease released');
    expect(released).toEqual(['lease-1']);

    // Failures of the connection that took over are handled like any other.
    server.peers[1]!.send({ goAway: {} });
    await until(() => last().phase === 'recovering', 'recovering');
    expect(texts(last().segments)).toEqual(['Second sentence.', 'Third sentence.', `[${GAP_INTERRUPTED}]`]);
    server.completeTurns = true;
    await session.close();
  }, 20000);

  it.each([
    ['cannot be leased', () => (leaseFailure = 'quota exceeded'), 2],
    ['drops before the handover', () => server.peers[1]!.send({ goAway: {} }), 3],
  ])('a replacement that %s leaves the current connection listening and is tried again', async (_, fail, retryPeer) => {
    fakeClock();
    const session = makeSession();
    session.start();
    await until(() => last()?.phase === 'listening', 'listening');
    if (retryPeer === 2) fail();
    await vi.advanceTimersByTimeAsync(270000);
    if (retryPeer === 3) {
      await until(() => server.peers[1]?.received.length === 1, 'the next connection set up');
      fail();
      await until(() => !server.peers[1]!.open, 'dropped');
    }
    leaseFailure = null;
    await play(speech(0, 5));
    await until(() => audioOf(server.peers[0]!).length === 5, 'old connection still fed');
    expect(last().phase).toBe('listening');
    expect(last().segments).toEqual([]);
    await vi.advanceTimersByTimeAsync(HANDOVER_RETRY_MS);
    await until(() => server.peers.length === retryPeer, 'tried again');
    await play(quiet(0, 30));
    await until(() => endedAudio(server.peers[0]!), 'handed over');
    expect(capture.starts).toBe(1);
    await session.close();
  }, 20000);

  it('with the microphone and the call apart, hands over when both are quiet and keeps the old connection\'s last words', async () => {
    fakeClock();
    const session = makeSession([], { streams: true });
    const streamAudio = (peer: { received: Record<string, unknown>[] }, stream: string) =>
      peer.received.flatMap((m) => {
        const input = m.realtimeInput as { audio?: { data: string }; stream?: string } | undefined;
        return input?.audio && input.stream === stream ? [valueOf(input.audio.data)] : [];
      });
    const playBoth = async (microphone: number[], system: number[]) => {
      for (let i = 0; i < microphone.length; i += 1) {
        capture.pendingStreams.microphone.push(chunkOf(microphone[i]!));
        capture.pendingStreams.system.push(chunkOf(system[i]!));
        await vi.advanceTimersByTimeAsync(20);
      }
    };
    session.start();
    await until(() => last()?.phase === 'listening', 'listening');
    await playBoth([...quiet(0, 10), ...quiet(0, 10)], [...quiet(0, 10), ...speech(900, 10)]);
    await vi.advanceTimersByTimeAsync(270000 - 400);
    await until(() => server.peers[1]?.received.length === 1, 'the next connection');
    server.completeTurns = false;
    // The call goes on talking while the microphone is quiet: no handover yet.
    await playBoth(quiet(100, 40), speech(0, 40));
    expect(endedAudio(server.peers[0]!)).toBe(false);
    await playBoth(quiet(200, 30), quiet(200, 30));
    await until(() => endedAudio(server.peers[0]!), 'handed over');
    server.peers[0]!.fragment('Last words from the call.', 'system');
    await until(() => texts(last().segments).includes('Last words from the call.'), 'old words');
    server.peers[0]!.send({ serverContent: { turnComplete: true } });
    await playBoth(speech(300, 5), speech(400, 5));
    await until(() => streamAudio(server.peers[1]!, 'system').includes(speech(400, 5)[4]!), 'new connection reading');
    for (const [stream, played] of [
      ['microphone', [...quiet(0, 10), ...quiet(0, 10), ...quiet(100, 40), ...quiet(200, 30), ...speech(300, 5)]],
      ['system', [...quiet(0, 10), ...speech(900, 10), ...speech(0, 40), ...quiet(200, 30), ...speech(400, 5)]],
    ] as const) {
      expect([...streamAudio(server.peers[0]!, stream), ...streamAudio(server.peers[1]!, stream)]).toEqual(played);
    }
    expect(streamAudio(server.peers[0]!, 'system')).toEqual(expect.arrayContaining(speech(0, 40)));
    server.peers[1]!.fragment('First words on the new one.', 'system');
    await until(() => texts(last().segments).includes('First words on the new one.'), 'new words');
    expect(last().segments.filter((s) => s.gap)).toEqual([]);
    expect(capture.starts).toBe(1);
    server.completeTurns = true;
    await session.close();
  }, 20000);

  it('with the streams apart, words that arrive while closing are kept', async () => {
    const session = makeSession([], { streams: true });
    session.start();
    await until(() => last()?.phase === 'listening', 'listening');
    server.completeTurns = false;
    const closing = session.close();
    await until(() => endedAudio(server.peers[0]!), 'end of audio');
    server.peers[0]!.fragment('Goodbye from the call.', 'system');
    server.peers[0]!.send({ serverContent: { turnComplete: true } });
    expect(texts(await closing)).toEqual(['Goodbye from the call.']);
  });

  it('a pause while the replacement waits hands over at the pause and listening resumes on it', async () => {
    fakeClock();
    const session = makeSession();
    await listeningFor270s(session);
    await play(speech(0, 5));
    session.pause();
    await until(() => last().phase === 'paused', 'paused');
    expect(endedAudio(server.peers[0]!)).toBe(true);
    expect(texts(last().segments)).toEqual([`[${GAP_PAUSED}]`]);
    session.start();
    await until(() => last().phase === 'listening', 'listening again');
    await play(speech(10, 5));
    await until(() => audioOf(server.peers[1]!).length === 5, 'resumed on the replacement');
    expect(server.peers).toHaveLength(2);
    expect(audioOf(server.peers[0]!).slice(20)).toEqual(speech(0, 5));
    await session.close();
    expect(released).toEqual(['lease-1', 'lease-2']);
  }, 20000);
});
