import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectLive } from './liveConnection';
import { LiveSession, type LiveSessionState } from './liveSession';
import { leaseLiveToken } from './tokenLease';
import { GAP_INTERRUPTED, GAP_PAUSED, GAP_RENEWED, type TranscriptSegment } from './transcriptSegments';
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

function makeSession(segments: TranscriptSegment[] = []) {
  let ids = 0;
  return new LiveSession(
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
      publish: (state) => published.push(state),
      newId: () => `id-${++ids}`,
    },
    segments,
  );
}

beforeEach(async () => {
  server = await startScriptedLiveServer();
  capture = new ScriptedCapture();
  published = [];
  leases = [];
  released = [];
  leaseFailure = null;
});
afterEach(async () => {
  vi.useRealTimers();
  await server.stop();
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

  it('renews the connection after 270 s: old segment keeps its final text, new words go to a new segment', async () => {
    fakeClock();
    const session = makeSession();
    session.start();
    await until(() => last()?.phase === 'listening', 'listening');
    server.peers[0]!.fragment('First connection');
    await until(() => texts(last().segments).includes('First connection'), 'text');
    server.completeTurns = false;
    await vi.advanceTimersByTimeAsync(270000);
    // The old connection still delivers its last words during the finish.
    await until(() => server.peers[0]!.received.some((m) => (m.realtimeInput as { audioStreamEnd?: boolean })?.audioStreamEnd), 'end');
    server.peers[0]!.fragment('last words.');
    await until(() => texts(last().segments).includes('First connection last words.'), 'last words');
    await vi.advanceTimersByTimeAsync(75);
    await until(() => server.peers.length === 2 && last().phase === 'listening', 'second connection');
    server.peers[1]!.fragment('Second connection');
    await until(() => texts(last().segments).includes('Second connection'), 'new segment');
    expect(texts(last().segments)).toEqual(['First connection last words.', `[${GAP_RENEWED}]`, 'Second connection']);
    expect(last().segments[0]!.id).not.toBe(last().segments[2]!.id);
    server.completeTurns = true;
    await session.close();
    expect(released).toEqual(['lease-1', 'lease-2']);
  }, 15000);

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
