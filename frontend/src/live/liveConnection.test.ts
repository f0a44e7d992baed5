import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONNECTION_TIMED_OUT, connectLive, type ConnectOptions } from './liveConnection';
import { joinFragments, TranscriptAccumulator } from './transcriptAccumulator';
import { nodeSocket, startScriptedLiveServer, until, type ScriptedLiveServer } from './testing/scriptedLiveServer';

describe('transcript accumulator', () => {
  it.each([
    ['drops a fragment repeated verbatim', ['Hello there.', 'Hello there.'], 'Hello there.'],
    ['joins a fragment that begins with a comma without a space', ['Well', ', then'], 'Well, then'],
    ['removes spaces before closing punctuation', ['Is it', '?', 'yes', '.'], 'Is it? yes.'],
    ['collapses white space and ignores empty fragments', ['  a \n b ', '   ', 'c'], 'a b c'],
  ])('%s', (_name, fragments, expected) => {
    const accumulator = new TranscriptAccumulator();
    for (const fragment of fragments) accumulator.add(fragment);
    expect(accumulator.text).toBe(expected);
  });

  it('reports a change only for an added fragment', () => {
    const accumulator = new TranscriptAccumulator();
    expect(accumulator.add('One')).toBe('One');
    expect(accumulator.add(' One ')).toBeNull();
    expect(accumulator.add('two')).toBe('One two');
    expect(joinFragments(['a', ';', 'b'])).toBe('a; b');
  });
});

describe('live connection', () => {
  let server: ScriptedLiveServer;
  let chunks: string[][];
  let reads: number;
  const events: string[] = [];

  const options = (extra: Partial<ConnectOptions> = {}): ConnectOptions => ({
    url: server.url,
    token: 'tok/en+=',
    model: 'models/live',
    language: 'auto',
    readChunks: async () => {
      reads += 1;
      return chunks.shift() ?? [];
    },
    onTranscript: (text) => events.push(`text:${text}`),
    onError: (message) => events.push(`error:${message}`),
    onClose: () => events.push('close'),
    createSocket: nodeSocket,
    ...extra,
  });

  beforeEach(async () => {
    server = await startScriptedLiveServer();
    chunks = [];
    reads = 0;
    events.length = 0;
  });
  afterEach(async () => {
    vi.useRealTimers();
    await server.stop();
  });

  it('sends the microphone and the call as named streams and hands back each stream\'s fragments', async () => {
    const reads: { microphone: string[]; system: string[] }[] = [{ microphone: ['MIC1', 'MIC2'], system: ['SYS1', 'SYS2'] }];
    const heard: string[] = [];
    const connection = await connectLive(
      options({
        streams: { read: async () => reads.shift() ?? { microphone: [], system: [] }, onFragment: (stream, text) => heard.push(`${stream}:${text}`) },
      }),
    );
    const peer = server.peers[0]!;
    connection.startPump();
    await until(() => peer.received.length >= 5, 'four chunks');
    expect(peer.received.slice(1).map((m) => m.realtimeInput)).toEqual(
      ['MIC1', 'MIC2', 'SYS1', 'SYS2'].map((data) => ({
        audio: { data, mimeType: 'audio/pcm;rate=16000' },
        stream: data.startsWith('MIC') ? 'microphone' : 'system',
      })),
    );
    peer.fragment('Hello', 'system');
    peer.fragment('hi', 'microphone');
    peer.fragment('there.', 'system');
    await until(() => heard.length === 3, 'fragments');
    expect(heard).toEqual(['system:Hello', 'microphone:hi', 'system:there.']);
    expect(await connection.finish()).toBeNull();
    expect(events.filter((e) => e.startsWith('text:'))).toEqual([]);
  });

  it('sends the set-up with the encoded token, streams chunks in order and ends audio on finish', async () => {
    const connection = await connectLive(options({ language: 'de' }));
    const peer = server.peers[0]!;
    expect(peer.url).toBe('/ws/live?access_token=tok%2Fen%2B%3D');
    expect(peer.received[0]).toEqual({
      setup: {
        model: 'models/live',
        generationConfig: { responseModalities: ['TEXT'] },
        inputAudioTranscription: { languageCodes: ['de'], mode: 'SMART' },
      },
    });
    chunks.push(['AAA=', 'BBB='], [], ['CCC=']);
    connection.startPump();
    await until(() => peer.received.length >= 4, 'three chunks');
    peer.fragment('Hello');
    peer.fragment('world');
    await until(() => events.includes('text:Hello world'), 'transcript');
    chunks.push(['DDD=']);
    expect(await connection.finish()).toBe('Hello world');
    const audio = peer.received
      .map((message) => (message.realtimeInput as { audio?: { data: string; mimeType: string } } | undefined)?.audio)
      .filter(Boolean);
    expect(audio.map((a) => a!.data).slice(0, 4)).toEqual(['AAA=', 'BBB=', 'CCC=', 'DDD=']);
    expect(audio[0]!.mimeType).toBe('audio/pcm;rate=16000');
    expect(peer.received.at(-1)).toEqual({ realtimeInput: { audioStreamEnd: true } });
    expect(events.filter((e) => e === 'close')).toHaveLength(1);
    expect(connection.isConnected()).toBe(false);
  });

  it('never starts a read while one is still running', async () => {
    let running = 0;
    let overlapped = false;
    let release!: () => void;
    const connection = await connectLive(
      options({
        readChunks: async () => {
          running += 1;
          reads += 1;
          if (running > 1) overlapped = true;
          if (reads === 2) await new Promise<void>((resolve) => (release = resolve));
          running -= 1;
          return [];
        },
      }),
    );
    connection.startPump();
    await until(() => reads === 2, 'a slow read');
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(reads).toBe(2);
    release();
    await until(() => reads >= 4, 'the pump to go on');
    connection.cancel();
    expect(overlapped).toBe(false);
  });

  it('fails with a time-out when set-up is never confirmed, and reports close once', async () => {
    server.confirmSetup = false;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const pending = connectLive(options());
    const outcome = pending.then(
      () => 'connected',
      (error: Error) => error.message,
    );
    await until(() => server.peers[0]?.received.length === 1, 'set-up');
    await vi.advanceTimersByTimeAsync(7999);
    expect(events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(CONNECTION_TIMED_OUT);
    expect(events).toEqual(['close']);
    await until(() => server.openPeers().length === 0, 'socket closed');
  });

  it.each([
    ['goAway', (peer: { send(m: unknown): void }) => peer.send({ goAway: { timeLeft: '1s' } })],
    ['error', (peer: { send(m: unknown): void }) => peer.send({ error: { message: 'quota' } })],
    ['unexpected close', (peer: { close(): void }) => peer.close()],
  ])('a server %s marks the connection failed once and closes it', async (_name, act) => {
    const connection = await connectLive(options());
    connection.startPump();
    act(server.peers[0]!);
    await until(() => events.includes('close'), 'close');
    expect(events.filter((e) => e.startsWith('error:'))).toEqual(['error:Live transcription connection failed.']);
    expect(connection.isConnected()).toBe(false);
  });

  it('ignores messages that do not parse, before and after set-up', async () => {
    server.confirmSetup = false;
    const pending = connectLive(options());
    await until(() => server.peers.length === 1 && server.peers[0]!.received.length === 1, 'set-up');
    const peer = server.peers[0]!;
    peer.send('not json');
    peer.send({ setupComplete: {} });
    const connection = await pending;
    peer.send([1, 2]);
    peer.fragment('Still here');
    await until(() => events.includes('text:Still here'), 'fragment');
    expect(connection.isConnected()).toBe(true);
    connection.cancel();
  });

  it('finish waits 75 ms after the last fragment when no turnComplete comes, and at most 750 ms', async () => {
    server.completeTurns = false;
    const connection = await connectLive(options());
    const peer = server.peers[0]!;
    const started = performance.now();
    const finished = connection.finish();
    await until(() => peer.received.some((m) => (m.realtimeInput as { audioStreamEnd?: boolean })?.audioStreamEnd), 'end');
    peer.fragment('last words');
    expect(await finished).toBe('last words');
    const settled = performance.now() - started;
    expect(settled).toBeLessThan(600);

    const second = await connectLive(options());
    const quietStart = performance.now();
    expect(await second.finish()).toBeNull();
    expect(performance.now() - quietStart).toBeGreaterThanOrEqual(740);
  });

  it('endAudio stops reading and ends the audio once; a finish without settling waits for the end of the turn', async () => {
    server.completeTurns = false;
    const streamEnds = (peer: { received: Record<string, unknown>[] }) =>
      peer.received.filter((m) => (m.realtimeInput as { audioStreamEnd?: boolean } | undefined)?.audioStreamEnd).length;
    const connection = await connectLive(options());
    const peer = server.peers[0]!;
    chunks.push(['AAA=']);
    connection.startPump();
    await until(() => peer.received.length === 2, 'a chunk');
    await connection.endAudio();
    const readsAtEnd = reads;
    chunks.push(['BBB=']);
    let result: string | null | undefined;
    void connection.finish(5000, null).then((text) => (result = text));
    await until(() => streamEnds(peer) === 1, 'end of audio');
    peer.fragment('slow');
    await new Promise((resolve) => setTimeout(resolve, 300));
    peer.fragment('words');
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(result).toBeUndefined();
    peer.send({ serverContent: { turnComplete: true } });
    await until(() => result !== undefined, 'finished');
    expect(result).toBe('slow words');
    expect(reads).toBe(readsAtEnd);
    expect(streamEnds(peer)).toBe(1);

    // The turn may end before finish asks for it.
    const second = await connectLive(options());
    await second.endAudio();
    server.peers[1]!.send({ serverContent: { turnComplete: true } });
    server.peers[1]!.fragment('after');
    await until(() => events.includes('text:after'), 'the turn end read');
    const started = performance.now();
    expect(await second.finish(5000, null)).toBe('after');
    expect(performance.now() - started).toBeLessThan(1000);
  });

  it('a failing read marks the connection failed', async () => {
    const connection = await connectLive(
      options({
        readChunks: async () => {
          throw new Error('No capture is running.');
        },
      }),
    );
    connection.startPump();
    await until(() => events.includes('close'), 'close');
    expect(events).toContain('error:No capture is running.');
  });
});
