// The listening state machine: opens, pauses, renews and recovers live connections, one
// operation at a time, and keeps the meeting's transcript segments with their gap markers.
import type { CaptureStatus, CaptureStreams } from '../bridge/types';
import type { LiveConnection } from './liveConnection';
import { QuietStreams } from './quietMoment';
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
/** A renewal waits this long at most for a quiet moment before it hands the audio over anyway. */
export const HANDOVER_QUIET_LIMIT_MS = 20000;
/** A replacement connection that could not be opened is tried again this much later. */
export const HANDOVER_RETRY_MS = 10000;
/** The replaced connection's last words: it carries no audio any more, so waiting costs nothing. */
export const RETIRING_FINISH_WAIT_MS = 15000;
/**
 * The successor starts reading once the replaced connection has closed (the local service then
 * hands its recogniser on instead of loading a second one), or after this long at most. The
 * capture keeps the audio meanwhile, so nothing is lost, only a moment late.
 */
export const SUCCESSOR_START_LIMIT_MS = 3000;
const CLOSE_WAIT_MS = 1000;
const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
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

/** The connection that takes over at the next quiet moment, already open. */
interface Successor {
  connection: LiveConnection;
  generation: number;
  segmentId: string;
  speakers: SpeakerTranscript | null;
  /** Set once the handover is due: reads for the old connection stop, the rest is the successor's. */
  due: boolean;
  deadline: ReturnType<typeof setTimeout>;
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
  private lastGeneration = 0;
  private successor: Successor | null = null;
  // Watches all audio read, so the background level is known before a handover waits for quiet.
  private readonly quiet = new QuietStreams();
  // Replaced connections still delivering their last words, by generation.
  private readonly retiring = new Map<number, Promise<void>>();
  // Where the segment of a replaced connection that had no words yet goes, so late words keep their order.
  private readonly segmentSlots = new Map<string, number>();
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
      // The pause is the cut: the successor takes over now and waits, open, for listening to resume.
      if (this.successor) await this.handOver(this.successor, false);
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
    this.generation = this.newGeneration();
    await this.queue;
    this.dropSuccessor();
    const connection = this.connection;
    this.connection = null;
    if (connection) {
      const text = await connection.finish().catch(() => null);
      if (text && text.trim()) this.writeText(text);
      connection.cancel();
    }
    await Promise.all(this.retiring.values());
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
    this.writeConnectionText(this.segmentId, text);
  }

  private writeConnectionText(segmentId: string, text: string): void {
    this.segments = writeSegment(this.segments, segmentId, text, this.now(), this.segmentSlots.get(segmentId));
    this.segmentSlots.delete(segmentId);
  }

  private newGeneration(): number {
    this.lastGeneration += 1;
    return this.lastGeneration;
  }

  /** Fragments of the current connection, of the one about to take over and of replaced ones finishing count. */
  private honours(generation: number): boolean {
    return generation === this.generation || generation === this.successor?.generation || this.retiring.has(generation);
  }

  /**
   * Leases a token and opens a connection whose words go to `segmentId` (or, with the two streams
   * recognised apart, into `speakers`); failures of it run `onFailure`.
   */
  private async connectNew(
    generation: number,
    segmentId: string,
    speakers: SpeakerTranscript | null,
    onFailure: () => void,
  ): Promise<LiveConnection> {
    const readStreams = this.deps.readStreams;
    const lease = await this.deps.leaseToken();
    try {
      return await this.deps.connect({
        lease,
        readChunks: () => this.readChunksFor(generation),
        onTranscript: (text) => {
          if (!this.honours(generation) || this.closed) return;
          this.writeConnectionText(segmentId, text);
          this.publish();
        },
        onError: onFailure,
        onClose: () => void lease.release(),
        ...(readStreams && speakers
          ? {
              streams: {
                read: () => this.readStreamsFor(generation, () => readStreams.call(this.deps)),
                // The current transcript also takes the last words that arrive while closing.
                onFragment: (stream: LiveStream, text: string) => {
                  if (speakers === this.speakers || this.honours(generation)) this.writeSpoken(speakers, stream, text);
                },
              },
            }
          : {}),
      });
    } catch (error) {
      void lease.release();
      throw error;
    }
  }

  private newSpeakers(): SpeakerTranscript | null {
    return this.deps.readStreams ? new SpeakerTranscript(this.newId, this.now) : null;
  }

  /**
   * The capture's chunks for the connection of `generation`. While a successor waits, the current
   * connection's reads are watched for a quiet moment; once the handover is due they read nothing
   * more, so every chunk goes to exactly one connection.
   */
  private async readChunksFor(generation: number): Promise<string[]> {
    const successor = this.watchingFor(generation);
    if (successor?.due) return [];
    const chunks = await this.deps.readChunks();
    this.noticeQuiet(successor, { mixed: chunks });
    return chunks;
  }

  /** The same for the microphone and the call read apart. */
  private async readStreamsFor(generation: number, read: () => Promise<CaptureStreams>): Promise<CaptureStreams> {
    const successor = this.watchingFor(generation);
    if (successor?.due) return { microphone: [], system: [] };
    const streams = await read();
    this.noticeQuiet(successor, { microphone: streams.microphone ?? [], system: streams.system ?? [] });
    return streams;
  }

  /** The successor waiting to take over from the connection of `generation`, if it is the current one. */
  private watchingFor(generation: number): Successor | null {
    return this.successor !== null && generation === this.generation ? this.successor : null;
  }

  private noticeQuiet(successor: Successor | null, read: Record<string, readonly string[]>): void {
    const quiet = this.quiet.feed(read);
    if (successor && !successor.due && quiet) this.handOverSoon(successor);
  }

  private writeSpoken(transcript: SpeakerTranscript, stream: LiveStream, text: string): void {
    transcript.add(stream, text);
    this.segments = placeUtterances(this.segments, transcript.decisions());
    this.publish();
  }

  // The current connection is over: every utterance it heard is decided and written.
  private settleSpeakers(): void {
    const transcript = this.speakers;
    this.speakers = null;
    this.settleTranscript(transcript);
  }

  private settleTranscript(transcript: SpeakerTranscript | null): void {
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
        this.generation = this.newGeneration();
        const generation = this.generation;
        this.dropSuccessor();
        this.connection?.cancel();
        this.connection = null;
        this.settleSpeakers();
        const speakers = this.newSpeakers();
        this.speakers = speakers;
        this.clearRotation();
        const segmentId = this.newId();
        this.segmentId = segmentId;
        const connection = await this.connectNew(generation, segmentId, speakers, () => {
          if (generation === this.generation) this.enqueue(async () => this.recover(generation));
        });
        if (generation !== this.generation) {
          connection.cancel();
          return;
        }
        this.connection = connection;
        this.armRotation(ROTATION_MS);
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
    this.generation = this.newGeneration();
    this.dropConnection();
    const delay = retryDelay(this.attempts);
    this.attempts += 1;
    this.scheduleRecovery(delay);
  }

  private dropConnection(): void {
    this.dropSuccessor();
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
    this.dropSuccessor();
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

  /**
   * The rotation timer: while listening, a new connection is opened beside the current one and
   * takes the audio over at the next quiet moment (the capture runs on). Otherwise the connection
   * is finished and, when listening is wanted, opened afresh.
   */
  private rotate(): void {
    this.rotationTimer = null;
    this.enqueue(async () => {
      const connection = this.connection;
      if (this.closed || !connection || this.successor) return;
      if (this.phase === 'listening' && connection.isConnected()) {
        await this.openSuccessor();
        return;
      }
      const text = await connection.finish();
      if (text !== null) this.writeText(text);
      this.generation = this.newGeneration();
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

  private async openSuccessor(): Promise<void> {
    const generation = this.newGeneration();
    const segmentId = this.newId();
    const speakers = this.newSpeakers();
    let connection: LiveConnection;
    try {
      connection = await this.connectNew(generation, segmentId, speakers, () => {
        if (generation === this.successor?.generation) {
          // The current connection carries on; the renewal is tried again later.
          this.dropSuccessor();
          this.armRotation(HANDOVER_RETRY_MS);
        } else if (generation === this.generation) {
          this.enqueue(async () => this.recover(generation));
        }
      });
    } catch {
      if (!this.closed) this.armRotation(HANDOVER_RETRY_MS);
      return;
    }
    if (this.closed || this.phase !== 'listening' || !this.connection?.isConnected()) {
      // Paused or failed meanwhile: the operations queued after this one take it from here.
      connection.cancel();
      return;
    }
    if (!connection.isConnected()) {
      this.armRotation(HANDOVER_RETRY_MS);
      return;
    }
    const successor: Successor = {
      connection,
      generation,
      segmentId,
      speakers,
      due: false,
      deadline: setTimeout(() => this.handOverSoon(successor), HANDOVER_QUIET_LIMIT_MS),
    };
    this.successor = successor;
  }

  private handOverSoon(successor: Successor): void {
    if (successor.due) return;
    successor.due = true;
    this.enqueue(() => this.handOver(successor));
  }

  /**
   * The successor becomes the current connection: the old one's audio ends after its last read,
   * the successor reads on from there, and the old one finishes in the background, writing its
   * last words into its own segment. `resume` starts the successor's pump (not when pausing).
   */
  private async handOver(successor: Successor, resume = true): Promise<void> {
    if (this.successor !== successor || this.closed) return;
    successor.due = true;
    clearTimeout(successor.deadline);
    this.successor = null;
    const old = this.connection;
    const oldGeneration = this.generation;
    const oldSegmentId = this.segmentId;
    const oldSpeakers = this.speakers;
    if (old) await old.endAudio();
    this.generation = successor.generation;
    this.connection = successor.connection;
    this.segmentId = successor.segmentId;
    this.speakers = successor.speakers;
    this.armRotation(ROTATION_MS);
    const retired =
      old && oldSegmentId !== null ? this.retire(old, oldGeneration, oldSegmentId, oldSpeakers) : Promise.resolve();
    if (!successor.connection.isConnected()) {
      // It failed while the old one was ending its audio: recover as from any dropped connection.
      this.enqueue(async () => this.recover(successor.generation));
      return;
    }
    if (!resume) return;
    void Promise.race([retired, delay(SUCCESSOR_START_LIMIT_MS)]).then(() => {
      // Listening resumed after a pause meanwhile starts the pump itself; a failure stops it.
      if (!this.closed && this.phase === 'listening' && this.connection === successor.connection) successor.connection.startPump();
    });
  }

  /** Finishes a replaced connection in the background; resolves once its socket has closed. */
  private retire(
    connection: LiveConnection,
    generation: number,
    segmentId: string,
    speakers: SpeakerTranscript | null,
  ): Promise<void> {
    if (!this.segments.some((segment) => segment.id === segmentId)) this.segmentSlots.set(segmentId, this.segments.length);
    const finished = connection
      .finish(RETIRING_FINISH_WAIT_MS, null)
      .catch(() => null)
      .then((text) => {
        this.retiring.delete(generation);
        if (text && text.trim()) this.writeConnectionText(segmentId, text);
        this.segmentSlots.delete(segmentId);
        this.settleTranscript(speakers);
        this.publish();
      });
    this.retiring.set(generation, finished);
    return finished.then(() => Promise.race([connection.closed(), delay(CLOSE_WAIT_MS)]));
  }

  private dropSuccessor(): void {
    const successor = this.successor;
    if (!successor) return;
    this.successor = null;
    clearTimeout(successor.deadline);
    successor.connection.cancel();
  }

  private armRotation(delay: number): void {
    this.clearRotation();
    this.rotationTimer = setTimeout(() => this.rotate(), delay);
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
