// One meeting: the record of the active cloud session, its live session, the saver's ticks
// and the warnings the toolbar shows.
import type { CaptureStatus, CaptureStreams } from '../bridge/types';
import { connectLive, type SocketFactory } from './liveConnection';
import { LiveSession, type LivePhase } from './liveSession';
import { leaseLiveToken, type LiveTokenCalls } from './tokenLease';
import type { MeetingRecord } from '../stores/meetings';
import { isSuggestedTitle, suggestedTitle } from '../stores/meetingNames';
import { copySegments, type TranscriptSegment } from './transcriptSegments';

export type { MeetingRecord };

export const LOCAL_SAVE_TICK_MS = 1000;
export const CLOUD_SAVE_TICK_MS = 30000;
export const AUDIO_WARNING_MS = 8000;

export const MEETING_TEXTS = {
  storageUnavailable: 'Local meeting storage is unavailable. Free disk space and restart before recording.',
  noAudio:
    'No audio frames are arriving. Check the microphone and Screen & System Audio Recording permissions, then pause and listen again.',
  syncNotPermitted:
    'Saved on this device. Cloud sync is not permitted for this app version. You can continue listening and export from Workspace.',
  syncUnavailable: 'Saved on this device. Cloud sync is unavailable and will retry. Listening and Assist still work.',
  localSaveFailed: 'Local meeting save failed. Keep the app open and export the transcript before leaving.',
  startFirst: 'Start a meeting first.',
} as const;

export interface MeetingRecordStore {
  getLocal(uid: string, meetingId: string): Promise<MeetingRecord | undefined>;
  saveLocally(meeting: MeetingRecord, live: boolean): Promise<void>;
  synchronise(meeting: MeetingRecord, live: boolean): Promise<unknown>;
}

export interface MeetingCapture {
  start(options: { includeMicrophone: boolean; microphoneDevice: string | null }): Promise<CaptureStatus>;
  cancel(): Promise<void>;
  readChunks(): Promise<string[]>;
  /** The microphone and the system audio apart, the same moments on both sides. */
  readStreams?(): Promise<CaptureStreams>;
}

export interface MeetingPreferences {
  saveHistory: boolean;
  microphoneDevice: string | null;
  transcriptionLanguage: string;
}

export interface MeetingView {
  phase: LivePhase;
  segments: TranscriptSegment[];
  error: string | null;
  saveWarning: string | null;
  audioWarning: string | null;
  microphone: boolean;
  microphoneDevice: string | null;
  record: MeetingRecord | null;
}

export const EMPTY_MEETING_VIEW: MeetingView = {
  phase: 'idle',
  segments: [],
  error: null,
  saveWarning: null,
  audioWarning: null,
  microphone: false,
  microphoneDevice: null,
  record: null,
};

export interface MeetingPorts {
  store: MeetingRecordStore;
  capture: MeetingCapture;
  tokens: LiveTokenCalls;
  liveUrl(): string;
  /** True when the live service recognises the microphone and the call apart (the local one). */
  speakers?(): boolean;
  preferences(): MeetingPreferences;
  /** False once the signed-in user or the active session is no longer this meeting's. */
  isCurrent(): boolean;
  onChange(view: MeetingView): void;
  /** The active context preset's name, which titles a new meeting. */
  contextName?(): string | null;
  /** Tells the other window (the workspace) that this meeting was saved for good. */
  announce?(uid: string): void;
  createSocket?: SocketFactory;
  now?: () => number;
}

export interface MeetingSession {
  uid: string;
  sessionId: string;
  startedAt: number;
}

const codeOf = (error: unknown) =>
  error && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string' ? (error as { code: string }).code : '';
const isPermissionDenied = (error: unknown) => /(^|\/)permission-denied$/.test(codeOf(error));

// Closing one meeting and opening the next are chained, so two meetings never hold the capture.
let meetingChain: Promise<void> = Promise.resolve();

export class Meeting {
  private view: MeetingView;
  private record: MeetingRecord | null = null;
  private live: LiveSession | null = null;
  private changed = false;
  private saving = false;
  private lastAudioAt = 0;
  private captureStartedAt = 0;
  private localTimer: ReturnType<typeof setInterval> | null = null;
  private cloudTimer: ReturnType<typeof setInterval> | null = null;
  private ended = false;
  private readonly now: () => number;

  private constructor(private readonly ports: MeetingPorts) {
    this.now = ports.now ?? Date.now;
    this.view = { ...EMPTY_MEETING_VIEW };
  }

  /** Opens the meeting once the previous one has finished closing. */
  static open(ports: MeetingPorts, session: MeetingSession): { meeting: Meeting; ready: Promise<void> } {
    const meeting = new Meeting(ports);
    const ready = meetingChain.then(() => meeting.load(session));
    meetingChain = ready.catch(() => undefined);
    return { meeting, ready };
  }

  get state(): MeetingView {
    return this.view;
  }

  toggle(): void {
    if (!this.live) throw new Error(MEETING_TEXTS.startFirst);
    const phase = this.view.phase;
    if (phase === 'listening' || phase === 'connecting' || phase === 'recovering') this.live.pause();
    else this.live.start();
  }

  pause(): void {
    this.live?.pause();
  }

  /** The backend says its audio capture died; listening recovers on its own. */
  captureStopped(message: string): void {
    this.live?.captureStopped(message);
  }

  switchMicrophone(device: string | null): void {
    this.live?.switchMicrophone(device || 'the system default');
  }

  /** Ends the meeting; `markEnded` when its cloud session has just ended. The next meeting waits for this. */
  end(markEnded: boolean): Promise<void> {
    if (this.ended) return meetingChain;
    this.ended = true;
    const closing = meetingChain.then(() => this.close(markEnded));
    meetingChain = closing.catch(() => undefined);
    return meetingChain;
  }

  private emit(patch: Partial<MeetingView>): void {
    this.view = { ...this.view, ...patch };
    if (!this.ended) this.ports.onChange(this.view);
  }

  private async load(session: MeetingSession): Promise<void> {
    if (this.ended) return;
    let stored: MeetingRecord | undefined;
    try {
      stored = await this.ports.store.getLocal(session.uid, session.sessionId);
    } catch {
      this.emit({ ...EMPTY_MEETING_VIEW, error: MEETING_TEXTS.storageUnavailable });
      return;
    }
    if (this.ended) return;
    const record: MeetingRecord = stored
      ? { ...stored, segments: copySegments(stored.segments ?? []) }
      : {
          id: session.sessionId,
          owner: session.uid,
          title: suggestedTitle({ contextName: this.ports.contextName?.(), segments: [], startedAt: session.startedAt }),
          startedAt: session.startedAt,
          updatedAt: this.now(),
          segments: [],
          notes: '',
          ended: false,
        };
    this.record = record;
    this.live = new LiveSession(
      {
        leaseToken: () => leaseLiveToken(this.ports.tokens, this.ports.preferences().transcriptionLanguage || 'auto'),
        connect: ({ lease, ...callbacks }) =>
          connectLive({
            url: this.ports.liveUrl(),
            token: lease.token,
            model: lease.model,
            language: this.ports.preferences().transcriptionLanguage || 'auto',
            createSocket: this.ports.createSocket,
            ...callbacks,
          }),
        startCapture: () => this.startCapture(),
        cancelCapture: () => this.ports.capture.cancel(),
        readChunks: () => this.readChunks(),
        ...(this.ports.speakers?.() && this.ports.capture.readStreams ? { readStreams: () => this.readStreams() } : {}),
        publish: (state) => {
          if (this.record) this.record = { ...this.record, segments: state.segments, updatedAt: this.now() };
          this.changed = true;
          this.emit({ phase: state.phase, segments: state.segments, error: state.error, microphone: state.microphone, record: this.record });
        },
        now: this.now,
      },
      record.segments,
    );
    this.emit({ ...EMPTY_MEETING_VIEW, segments: copySegments(record.segments), record });
    this.localTimer = setInterval(() => void this.localTick(), LOCAL_SAVE_TICK_MS);
    this.cloudTimer = setInterval(() => void this.save(true), CLOUD_SAVE_TICK_MS);
  }

  private async startCapture(): Promise<CaptureStatus> {
    const status = await this.ports.capture.start({
      includeMicrophone: true,
      microphoneDevice: this.ports.preferences().microphoneDevice || null,
    });
    const now = this.now();
    this.lastAudioAt = now;
    this.captureStartedAt = now;
    this.emit({ microphoneDevice: status.microphoneDevice ?? null });
    return status;
  }

  private async readChunks(): Promise<string[]> {
    const chunks = await this.ports.capture.readChunks();
    if (chunks.length > 0) {
      this.lastAudioAt = this.now();
      if (this.view.audioWarning) this.emit({ audioWarning: null });
    }
    return chunks;
  }

  private async readStreams(): Promise<CaptureStreams> {
    const streams = await this.ports.capture.readStreams!();
    if (streams.microphone.length > 0 || streams.system.length > 0) {
      this.lastAudioAt = this.now();
      if (this.view.audioWarning) this.emit({ audioWarning: null });
    }
    return streams;
  }

  private async localTick(): Promise<void> {
    const now = this.now();
    if (
      this.view.phase === 'listening' &&
      !this.view.audioWarning &&
      now - this.lastAudioAt > AUDIO_WARNING_MS &&
      now - this.captureStartedAt > AUDIO_WARNING_MS
    ) {
      this.emit({ audioWarning: MEETING_TEXTS.noAudio });
    }
    if (this.changed) await this.save(false);
  }

  private async save(synchronise: boolean): Promise<void> {
    const record = this.record;
    if (!record || this.saving || this.ended || !this.ports.preferences().saveHistory || !this.ports.isCurrent()) return;
    this.saving = true;
    this.changed = false;
    try {
      try {
        await this.ports.store.saveLocally(record, true);
        if (this.view.saveWarning === MEETING_TEXTS.localSaveFailed) this.emit({ saveWarning: null });
      } catch {
        this.changed = true;
        this.emit({ saveWarning: MEETING_TEXTS.localSaveFailed });
        return;
      }
      if (!synchronise) return;
      try {
        await this.ports.store.synchronise(record, true);
        this.emit({ saveWarning: null });
      } catch (error) {
        this.emit({ saveWarning: isPermissionDenied(error) ? MEETING_TEXTS.syncNotPermitted : MEETING_TEXTS.syncUnavailable });
      }
    } finally {
      this.saving = false;
    }
  }

  private async close(markEnded: boolean): Promise<void> {
    if (this.localTimer !== null) clearInterval(this.localTimer);
    if (this.cloudTimer !== null) clearInterval(this.cloudTimer);
    this.localTimer = this.cloudTimer = null;
    const live = this.live;
    this.live = null;
    if (!this.record) return;
    const segments = live ? await live.close() : this.record.segments;
    const source = { contextName: this.ports.contextName?.(), segments, startedAt: this.record.startedAt };
    // A title the app chose gives way to a better one (the first question); one the user typed stays.
    const title = isSuggestedTitle(this.record.title, source) ? suggestedTitle(source) : this.record.title;
    const record: MeetingRecord = { ...this.record, title, segments, updatedAt: this.now(), ended: this.record.ended || markEnded };
    this.record = record;
    if (!this.ports.preferences().saveHistory) return;
    try {
      await this.ports.store.saveLocally(record, true);
      this.ports.announce?.(record.owner);
      await this.ports.store.synchronise(record, true);
    } catch {
      // the meeting is over; its record was saved locally on the last tick
    }
  }
}
