// One WebSocket to the live transcription service: set-up handshake, audio pump, transcript,
// and the finish that collects the last words before the socket closes.
import type { CaptureStreams } from '../bridge/types';
import { LIVE_STREAMS, type LiveStream } from './speakerTranscript';
import { TranscriptAccumulator } from './transcriptAccumulator';

export const CONNECT_TIMEOUT_MS = 8000;
export const PUMP_INTERVAL_MS = 20;
export const FINISH_WAIT_MS = 750;
export const FRAGMENT_SETTLE_MS = 75;
export const LIVE_PATH = '/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContentConstrained';

export const CONNECTION_FAILED = 'Live transcription connection failed.';
export const CONNECTION_TIMED_OUT = 'Live transcription connection timed out.';

/** The browser WebSocket surface used here (Node's `ws` offers the same in tests). */
export interface SocketLike {
  readonly readyState: number;
  binaryType: string;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}
export type SocketFactory = (url: string) => SocketLike;

const OPEN = 1;
const CONNECTING = 0;

export interface ConnectOptions {
  /** ws:// or wss:// origin plus path of the service; the token is added here. */
  url: string;
  token: string;
  model: string;
  language: string;
  readChunks: () => Promise<string[]>;
  onTranscript: (text: string) => void;
  onError: (message: string) => void;
  onClose: () => void;
  createSocket?: SocketFactory;
  /**
   * The local service only: the microphone and the call are sent as two named streams (read
   * here instead of `readChunks`), and each fragment comes back to `onFragment` with its stream.
   */
  streams?: {
    read: () => Promise<CaptureStreams>;
    onFragment: (stream: LiveStream, text: string) => void;
  };
}

export interface LiveConnection {
  startPump(): void;
  pausePump(): void;
  isConnected(): boolean;
  /**
   * Stops sending audio: waits for a read in flight, sends no more and tells the service the audio
   * ended. Resolves once nothing more is read through this connection (the next may read on).
   */
  endAudio(): Promise<void>;
  /**
   * The final transcript, or null when nothing was heard. The connection is closed afterwards.
   * Ends the audio first unless endAudio did; then waits up to `waitMs` for the service's last
   * words, ending early `settleMs` after a fragment (null: only the end of the turn ends it).
   */
  finish(waitMs?: number, settleMs?: number | null): Promise<string | null>;
  cancel(): void;
  snapshot(): string;
  /** Resolves once the socket has closed (the service has let go of the connection). */
  closed(): Promise<void>;
}

export function liveUrl(base: string, token: string): string {
  const separator = base.includes('?') ? '&' : '?';
  return `${base}${separator}access_token=${encodeURIComponent(token)}`;
}

export function setupMessage(model: string, language: string) {
  return {
    setup: {
      model,
      generationConfig: { responseModalities: ['TEXT'] },
      inputAudioTranscription: { languageCodes: language === 'auto' ? [] : [language], mode: 'SMART' },
    },
  };
}

const textDecoder = new TextDecoder();

async function messageText(data: unknown): Promise<string | null> {
  if (typeof data === 'string') return data;
  if (data instanceof ArrayBuffer) return textDecoder.decode(new Uint8Array(data));
  if (ArrayBuffer.isView(data)) return textDecoder.decode(data);
  if (typeof Blob !== 'undefined' && data instanceof Blob) return data.text();
  return null;
}

function parse(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const record = (value: unknown): Record<string, unknown> | null =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

const defaultSocket: SocketFactory = (url) => new WebSocket(url) as unknown as SocketLike;

/** Opens the connection; resolves once the service confirmed the set-up. */
export function connectLive(options: ConnectOptions): Promise<LiveConnection> {
  const socket = (options.createSocket ?? defaultSocket)(liveUrl(options.url, options.token));
  socket.binaryType = 'arraybuffer';
  const accumulator = new TranscriptAccumulator();

  let established = false;
  let failed = false;
  let cancelled = false;
  let finishing = false;
  let closeReported = false;
  let audioEnded = false;
  let turnEnded = false;
  let settleAfterFragmentMs: number | null = FRAGMENT_SETTLE_MS;

  let pumpOn = false;
  let pumpTimer: ReturnType<typeof setTimeout> | null = null;
  let reading: Promise<void> | null = null;

  let markClosed!: () => void;
  const socketClosed = new Promise<void>((resolve) => (markClosed = resolve));
  let finishWaiter: (() => void) | null = null;
  let settleTimer: ReturnType<typeof setTimeout> | null = null;
  let connectTimer: ReturnType<typeof setTimeout> | null = null;
  let settleConnect: ((error: Error | null) => void) | null = null;

  const send = (message: unknown) => {
    if (socket.readyState === OPEN) socket.send(JSON.stringify(message));
  };

  const stopPump = () => {
    pumpOn = false;
    if (pumpTimer !== null) clearTimeout(pumpTimer);
    pumpTimer = null;
  };

  const endFinish = () => {
    if (settleTimer !== null) clearTimeout(settleTimer);
    settleTimer = null;
    const waiter = finishWaiter;
    finishWaiter = null;
    waiter?.();
  };

  const cancel = () => {
    if (cancelled) return;
    cancelled = true;
    stopPump();
    if (connectTimer !== null) clearTimeout(connectTimer);
    connectTimer = null;
    if (socket.readyState === OPEN || socket.readyState === CONNECTING) {
      try {
        socket.close(1000);
      } catch {
        // a socket that cannot close is closed enough
      }
    }
    endFinish();
    settleConnect?.(new Error(CONNECTION_FAILED));
    if (!closeReported) {
      closeReported = true;
      options.onClose();
    }
  };

  const markFailed = (message: string) => {
    if (failed) return;
    failed = true;
    cancel();
    options.onError(message);
  };

  // One read at a time: the next starts only after this one sent its chunks.
  const readAndSend = (): Promise<void> => {
    if (reading) return reading;
    reading = (async () => {
      try {
        if (options.streams) {
          const streams = await options.streams.read();
          for (const stream of LIVE_STREAMS) {
            for (const chunk of streams[stream] ?? []) {
              if (socket.readyState !== OPEN) break;
              send({ realtimeInput: { audio: { data: chunk, mimeType: 'audio/pcm;rate=16000' }, stream } });
            }
          }
          return;
        }
        const chunks = await options.readChunks();
        for (const chunk of chunks) {
          if (socket.readyState !== OPEN) break;
          send({ realtimeInput: { audio: { data: chunk, mimeType: 'audio/pcm;rate=16000' } } });
        }
      } catch (error) {
        markFailed(error instanceof Error && error.message ? error.message : CONNECTION_FAILED);
      } finally {
        reading = null;
      }
    })();
    return reading;
  };

  const pumpStep = async () => {
    pumpTimer = null;
    if (!pumpOn) return;
    const started = Date.now();
    await readAndSend();
    if (!pumpOn) return;
    pumpTimer = setTimeout(() => void pumpStep(), Math.max(0, PUMP_INTERVAL_MS - (Date.now() - started)));
  };

  const onServerMessage = (message: Record<string, unknown>) => {
    if ('error' in message || 'goAway' in message) {
      markFailed(CONNECTION_FAILED);
      return;
    }
    const content = record(message.serverContent);
    if (!content) return;
    const transcription = record(content.inputTranscription);
    const text = transcription?.text;
    if (typeof text === 'string') {
      const stream = transcription?.stream;
      if (options.streams && (stream === 'microphone' || stream === 'system')) {
        options.streams.onFragment(stream, text);
      } else {
        const value = accumulator.add(text);
        if (value !== null) options.onTranscript(value);
      }
      if (finishWaiter && settleAfterFragmentMs !== null) {
        if (settleTimer !== null) clearTimeout(settleTimer);
        settleTimer = setTimeout(endFinish, settleAfterFragmentMs);
      }
    }
    if (content.turnComplete) {
      // The turn's end may come before finish() waits for it (audio ended earlier).
      if (audioEnded) turnEnded = true;
      endFinish();
    }
  };

  const sendAudioEnd = () => {
    audioEnded = true;
    send({ realtimeInput: { audioStreamEnd: true } });
  };

  const connection: LiveConnection = {
    startPump() {
      if (pumpOn || cancelled || failed) return;
      pumpOn = true;
      void pumpStep();
    },
    pausePump: stopPump,
    isConnected: () => !cancelled && !failed && socket.readyState === OPEN,
    snapshot: () => accumulator.text,
    closed: () => socketClosed,
    cancel,
    async endAudio() {
      finishing = true;
      stopPump();
      if (reading) await reading;
      if (!audioEnded) sendAudioEnd();
    },
    async finish(waitMs = FINISH_WAIT_MS, settleMs: number | null = FRAGMENT_SETTLE_MS) {
      finishing = true;
      settleAfterFragmentMs = settleMs;
      stopPump();
      if (reading) await reading;
      const drain = !audioEnded;
      if (drain && !cancelled && !failed) await readAndSend();
      if (socket.readyState === OPEN && !cancelled && !turnEnded) {
        const done = new Promise<void>((resolve) => {
          finishWaiter = resolve;
        });
        const limit = setTimeout(endFinish, waitMs);
        if (drain) sendAudioEnd();
        await done;
        clearTimeout(limit);
      }
      const text = accumulator.text;
      cancel();
      return text ? text : null;
    },
  };

  return new Promise<LiveConnection>((resolve, reject) => {
    settleConnect = (error) => {
      settleConnect = null;
      if (connectTimer !== null) clearTimeout(connectTimer);
      connectTimer = null;
      if (error) {
        reject(error);
      } else {
        resolve(connection);
      }
    };
    connectTimer = setTimeout(() => {
      connectTimer = null;
      const settle = settleConnect;
      settleConnect = null;
      cancel();
      settle?.(new Error(CONNECTION_TIMED_OUT));
    }, CONNECT_TIMEOUT_MS);

    socket.onopen = () => send(setupMessage(options.model, options.language));
    // Blob payloads decode asynchronously: a chain keeps messages in arrival order.
    let inbox: Promise<void> = Promise.resolve();
    socket.onmessage = (event) => {
      inbox = inbox.then(async () => {
        const text = await messageText(event.data).catch(() => null);
        try {
          const message = parse(text);
          if (!message || cancelled) return;
          if (!established) {
            if ('setupComplete' in message) {
              established = true;
              settleConnect?.(null);
            }
            return;
          }
          onServerMessage(message);
        } catch {
          // a broken message must not break the connection
        }
      });
    };
    socket.onerror = () => {
      if (!established) {
        cancel();
        return;
      }
      markFailed(CONNECTION_FAILED);
    };
    socket.onclose = () => {
      markClosed();
      if (!established) {
        cancel();
        return;
      }
      if (!finishing && !cancelled) markFailed(CONNECTION_FAILED);
    };
  });
}
