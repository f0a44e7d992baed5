// The listening state machine: opens, pauses, rotates and recovers live connections, one
// operation at a time, and keeps the meeting's transcript segments with their gap markers.
import type { CaptureStatus, CaptureStreams } from '../bridge/types';
import type { LiveConnection } from './liveConnection';
import { placeUtterances, SpeakerTranscript, type LiveStream } from './speakerTranscript';
import type { LiveTokenLease } from './tokenLease';
import {
  GAP_INTERRUPTED,
  GAP_PAUSED,
  GAP_RENEWED,
  copySegments,
  gapSwitchedMicrophone,
  writeSegment,
  type TranscriptSegment,
} from './transcriptSegments';

export type LivePhase = 'idle' | 'connecting' | 'listening' | 'paused' | 'recovering';

export const ROTATION_MS = 270000;
export const RETRY_AFTER_INTERRUPTION_MS = 2000;
export const MAX_RETRY_MS = 60000;
export const retryDelay = (attempts: number) => Math.min(MAX_RETRY_MS, 2000 * 2 ** attempts);

export const CLOSED_BEFORE_LISTENING = 'Live connection closed before listening started.';
export const INTERRUPTED_ERROR = 'Connection interrupted. Your transcript is preserved.';
export const RECONNECTING_ERROR = 'Reconnecting. Captured text is safe.';

export interface LiveSessionState {
  phase: LivePhase;
  segments: TranscriptSegment[];
  error: string | null;
  microphone: boolean;
}

export interface OpenConnection {
  lease: LiveTokenLease;
  readChunks: () => Promise<string[]>;
  onTranscript: (text: string) => void;
  onError: (message: string) => void;
  onClose: () => void;
  /** The microphone and the call as two streams, when the service recognises them apart. */
  streams?: { read: () => Promise<CaptureStreams>; onFragment: (stream: LiveStream, text: string) => void };
}

export interface LiveSessionDeps {
  leaseToken(): Promise<LiveTokenLease>;
  connect(options: OpenConnection): Promise<LiveConnection>;
  startCapture(): Promise<CaptureStatus>;
  cancelCapture(): Promise<void>;
  readChunks(): Promise<string[]>;
  /** Present when the service recognises the microphone and the call apart ("You" and "Them"). */
  readStreams?(): Promise<CaptureStreams>;
  publish(state: LiveSessionState): void;
  newId?: () => string;
  now?: () => number;
}

const errorText = (error: unknown): string =>
  error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : 'Listening failed.';

export class LiveSession {
  private phase: LivePhase = 'idle';
  private connection: LiveConnection | null = null;
  private segments: TranscriptSegment[];
  private segmentId: string | null = null;
  // The open connection's utterances by speaker, when the streams are recognised apart.
  private speakers: SpeakerTranscript | null = null;
  private generation = 0;
  private error: string | null = null;
  // Why the backend's audio capture died, shown instead of the connection text by the recovery it causes.
  private captureStoppedText: string | null = null;
  private microphone = false;
  private desired = false;
  private closed = false;
  private queue: Promise<void> = Promise.resolve();
  private rotationTimer: ReturnType<typeof setTimeout> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private attempts = 0;
  private readonly newId: () => string;
  private readonly now: () => number;

  constructor(
    private readonly deps: LiveSessionDeps,
    segments: readonly TranscriptSegment[] = [],
  ) {
    this.segments = copySegments(segments);
    this.newId = deps.newId ?? (() => crypto.randomUUID());
    this.now = deps.now ?? Date.now;
  }

  get state(): LiveSessionState {
    return { phase: this.phase, segments: copySegments(this.segments), error: this.error, microphone: this.microphone };
  }

  start(): void {
    if (this.closed) return;
    this.desired = true;
    this.clearRetry();
    this.enqueue(() => this.open());
  }

  pause(): void {
    this.desired = false;
    this.clearRetry();
    this.enqueue(async () => {
      this.connection?.pausePump();
      await this.deps.cancelCapture();
      if (this.phase === 'listening') this.addGap(GAP_PAUSED);
      this.phase = 'paused';
      this.publish();
    });
  }

  /** The backend's audio capture died (its reads fail too, which starts the recovery). */
  captureStopped(message: string): void {
    if (this.closed) return;
    if (this.phase === 'recovering') {
      this.error = message;
      this.publish();
    } else {
      this.captureStoppedText = message;
    }
  }

  /** The microphone preference changed; `name` is the device or "the system default". */
  switchMicrophone(name: string): void {
    this.enqueue(async () => {
      const connection = this.connection;
      if (this.phase !== 'listening' || !connection?.isConnected()) return;
      try {
        connection.pausePump();
        await this.deps.cancelCapture();
        this.addGap(gapSwitchedMicrophone(name));
        const status = await this.deps.startCapture();
        if (this.closed || !this.desired) {
          await this.deps.cancelCapture();
          return;
        }
        this.applyCapture(status);
        connection.startPump();
        this.publish();
      } catch (error) {
        await this.failOpen(error);
      }
    });
  }

  /** Ends listening for good; the final segments. Nothing is published afterwards. */
  async close(): Promise<TranscriptSegment[]> {
    this.desired = false;
    this.closed = true;
    this.clearRetry();
    this.clearRotation();
    this.generation += 1;
    await this.queue;
    const connection = this.connection;
    this.connection = null;
    if (connection) {
      const text = await connection.finish().catch(() => null);
      if (text && text.trim()) this.writeText(text);
      connection.cancel();
    }
    this.settleSpeakers();
    await this.deps.cancelCapture().catch(() => undefined);
    return copySegments(this.segments);
  }

  private enqueue(operation: () => Promise<void>): void {
    this.queue = this.queue.then(operation).catch((error: unknown) => {
      this.phase = 'paused';
      this.error = errorText(error);
      this.publish();
    });
  }

  private publish(): void {
    if (this.closed) return;
    this.deps.publish(this.state);
  }

  private addGap(text: string): void {
    this.segments = [...this.segments, { id: this.newId(), at: this.now(), text, gap: true }];
  }

  private writeText(text: string): void {
    if (this.segmentId === null) this.segmentId = this.newId();
    this.segments = writeSegment(this.segments, this.segmentId, text, this.now());
  }

  private writeSpoken(transcript: SpeakerTranscript, stream: LiveStream, text: string): void {
    if (transcript !== this.speakers) return;
    transcript.add(stream, text);
    this.segments = placeUtterances(this.segments, transcript.decisions());
    this.publish();
  }

  // The connection is over: every utterance it heard is decided and written.
  private settleSpeakers(): void {
    const transcript = this.speakers;
    this.speakers = null;
    if (!transcript) return;
    transcript.finish();
    this.segments = placeUtterances(this.segments, transcript.decisions());
  }

  private applyCapture(status: CaptureStatus): void {
    this.microphone = status.microphone;
    this.error = status.microphoneError ?? status.microphoneNotice ?? null;
  }

  private async open(): Promise<void> {
    if (this.closed || !this.desired || this.phase === 'listening') return;
    this.phase = 'connecting';
    this.error = null;
    this.publish();
    try {
      if (!this.connection?.isConnected()) {
        this.generation += 1;
        const generation = this.generation;
        this.connection?.cancel();
        this.connection = null;
        this.settleSpeakers();
        const readStreams = this.deps.readStreams?.bind(this.deps);
        const speakers = readStreams ? new SpeakerTranscript(this.newId, this.now) : null;
        this.speakers = speakers;
        this.clearRotation();
        const segmentId = this.newId();
        this.segmentId = segmentId;
        const lease = await this.deps.leaseToken();
        let connection: LiveConnection;
        try {
          connection = await this.deps.connect({
            lease,
            readChunks: () => this.deps.readChunks(),
            onTranscript: (text) => {
              if (generation !== this.generation || this.closed) return;
              this.segments = writeSegment(this.segments, segmentId, text, this.now());
              this.publish();
            },
            onError: () => {
              if (generation === this.generation) this.enqueue(async () => this.recover(generation));
            },
            onClose: () => void lease.release(),
            ...(readStreams && speakers
              ? { streams: { read: readStreams, onFragment: (stream, text) => this.writeSpoken(speakers, stream, text) } }
              : {}),
          });
        } catch (error) {
          void lease.release();
          throw error;
        }
        if (generation !== this.generation) {
          connection.cancel();
          return;
        }
        this.connection = connection;
        this.rotationTimer = setTimeout(() => this.rotate(), ROTATION_MS);
      }
      if (!this.desired || this.closed) {
        this.dropConnection();
        return;
      }
      const connection = this.connection;
      if (!connection?.isConnected()) throw new Error(CLOSED_BEFORE_LISTENING);
      const status = await this.deps.startCapture();
      if (!this.desired || this.closed) {
        await this.deps.cancelCapture().catch(() => undefined);
        this.dropConnection();
        return;
      }
      this.applyCapture(status);
      connection.startPump();
      this.phase = 'listening';
      this.captureStoppedText = null;
      this.attempts = 0;
      this.publish();
    } catch (error) {
      await this.failOpen(error);
    }
  }

  private async failOpen(error: unknown): Promise<void> {
    await this.deps.cancelCapture().catch(() => undefined);
    this.error = errorText(error);
    this.generation += 1;
    this.dropConnection();
    const delay = retryDelay(this.attempts);
    this.attempts += 1;
    this.scheduleRecovery(delay);
  }

  private dropConnection(): void {
    this.clearRotation();
    this.connection?.cancel();
    this.connection = null;
    this.settleSpeakers();
  }

  private async recover(generation: number): Promise<void> {
    if (this.closed || generation !== this.generation) return;
    this.addGap(GAP_INTERRUPTED);
    this.error = this.captureStoppedText ?? INTERRUPTED_ERROR;
    this.captureStoppedText = null;
    this.connection?.pausePump();
    this.scheduleRecovery(RETRY_AFTER_INTERRUPTION_MS);
  }

  private scheduleRecovery(delay: number): void {
    if (this.closed) return;
    this.phase = this.desired ? 'recovering' : 'paused';
    if (!this.error) this.error = RECONNECTING_ERROR;
    this.publish();
    this.clearRetry();
    this.enqueue(() => this.deps.cancelCapture());
    if (this.desired) {
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        this.start();
      }, delay);
    }
  }

  private rotate(): void {
    this.rotationTimer = null;
    this.enqueue(async () => {
      const connection = this.connection;
      if (this.closed || !connection) return;
      const text = await connection.finish();
      if (text !== null) this.writeText(text);
      this.generation += 1;
      connection.cancel();
      this.connection = null;
      this.settleSpeakers();
      await this.deps.cancelCapture();
      this.phase = 'paused';
      if (this.desired) {
        this.addGap(GAP_RENEWED);
        await this.open();
      } else {
        this.publish();
      }
    });
  }

  private clearRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private clearRotation(): void {
    if (this.rotationTimer !== null) clearTimeout(this.rotationTimer);
    this.rotationTimer = null;
  }
}
