// The cloud session holder's logic: fetch/follow/start/end with a generation counter so stale
// replies never land. The React provider only mirrors this state.
import type { CloudFunctions, SessionRecordWire } from '../cloud';
import { PatchStore } from '../kit/store';

export interface SessionRecord {
  id: string;
  userId: string;
  startedAt: Date;
  createdAt: Date;
  updatedAt: Date;
  endedAt: Date | null;
  pausedAt: Date | null;
  isActive: boolean;
  status: string;
  durationSeconds?: number;
  interviewRole?: string;
  interviewCompany?: string;
  [other: string]: unknown;
}

export interface SessionState {
  currentSession: SessionRecord | null;
  lastEndedSession: SessionRecord | null;
  loading: boolean;
  error: unknown;
}

export const SESSION_MESSAGES = {
  notSignedIn: 'User must be authenticated to start a session',
  alreadyActive: 'You already have an active session. Please end it first.',
  startForOther: 'Unauthorized: Cannot create session for another user',
  readForOther: "Unauthorized: Cannot read another user's active session",
  endUnauthenticated: 'Unauthorized: User must be authenticated',
} as const;

export const FOLLOW_DELAY_MS = 100;

function toDate(value: unknown): Date {
  if (value instanceof Date) return value;
  if (value && typeof value === 'object' && typeof (value as { toDate?: unknown }).toDate === 'function') {
    return (value as { toDate(): Date }).toDate();
  }
  if (value && typeof value === 'object' && typeof (value as { seconds?: unknown }).seconds === 'number') {
    const { seconds, nanoseconds } = value as { seconds: number; nanoseconds?: number };
    return new Date(seconds * 1000 + Math.floor((nanoseconds ?? 0) / 1e6));
  }
  return new Date(value as string | number);
}

const optionalDate = (value: unknown): Date | null => (value === null || value === undefined ? null : toDate(value));

/** A session from the functions' reply; unknown fields are kept as received. */
export function sessionFromWire(wire: SessionRecordWire): SessionRecord {
  return {
    ...wire,
    startedAt: toDate(wire.startedAt),
    createdAt: toDate(wire.createdAt),
    updatedAt: toDate(wire.updatedAt),
    endedAt: optionalDate(wire.endedAt),
    pausedAt: optionalDate(wire.pausedAt),
  };
}

export interface SessionDeps {
  functions(): CloudFunctions;
  /** The uid Firebase Authentication currently holds, or null. */
  firebaseUid(): string | null;
  setTimer?(callback: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

export class SessionController extends PatchStore<SessionState> {
  private generation = 0;
  private fetching = false;
  private timer: unknown = undefined;
  private uid: string | null = null;
  private activeSessionId: string | null = null;
  private followed = false;

  constructor(private readonly deps: SessionDeps) {
    super({ currentSession: null, lastEndedSession: null, loading: false, error: null });
  }

  private cancelTimer(): void {
    if (this.timer !== undefined) (this.deps.clearTimer ?? clearTimeout)(this.timer as ReturnType<typeof setTimeout>);
    this.timer = undefined;
  }

  /** Call whenever the signed-in user or the account record's `activeSessionId` may have changed. */
  follow(uid: string | null, activeSessionId: string | null | undefined): void {
    const id = activeSessionId || null;
    if (this.followed && uid === this.uid && id === this.activeSessionId) return;
    this.followed = true;
    this.uid = uid;
    this.activeSessionId = id;
    this.generation += 1;
    this.fetching = false;
    this.cancelTimer();
    if (!uid || !id) {
      this.dispatch({ currentSession: null, loading: false });
      return;
    }
    const current = this.state.currentSession;
    if (current && current.id === id && current.isActive) return;
    this.timer = (this.deps.setTimer ?? setTimeout)(() => {
      this.timer = undefined;
      void this.fetchActive();
    }, FOLLOW_DELAY_MS);
  }

  /** Reads the active session from the cloud; a reply for an older generation or user is dropped. */
  async fetchActive(): Promise<void> {
    const uid = this.uid;
    if (!uid) {
      this.dispatch({ currentSession: null, loading: false });
      return;
    }
    if (this.fetching) return;
    this.fetching = true;
    const generation = ++this.generation;
    this.dispatch({ loading: true });
    const current = () => generation === this.generation && this.deps.firebaseUid() === uid && this.uid === uid;
    try {
      if (this.deps.firebaseUid() !== uid) throw new Error(SESSION_MESSAGES.readForOther);
      const reply = await this.deps.functions().getActiveSession();
      if (current()) this.dispatch({ currentSession: reply.session ? sessionFromWire(reply.session) : null, error: null });
    } catch (error) {
      if (generation === this.generation) this.dispatch({ error, currentSession: null });
    } finally {
      if (generation === this.generation) {
        this.fetching = false;
        this.dispatch({ loading: false });
      }
    }
  }

  /**
   * The session to work in: the one the account says is active (read now if its read is still
   * pending or running), else a new one. Right after a start the store may not have read the
   * session that survived a restart yet; starting another would be refused as already active.
   */
  async ensure(): Promise<SessionRecord> {
    if (this.uid && this.activeSessionId && !this.state.currentSession?.isActive) {
      if (this.fetching) {
        await new Promise<void>((resolve) => {
          const stop = this.subscribe(() => {
            if (this.fetching) return;
            stop();
            resolve();
          });
        });
      } else {
        this.cancelTimer();
        await this.fetchActive();
      }
    }
    const current = this.state.currentSession;
    return current?.isActive ? current : this.start();
  }

  async start(): Promise<SessionRecord> {
    const uid = this.uid;
    if (!uid) throw new Error(SESSION_MESSAGES.notSignedIn);
    if (this.state.currentSession?.isActive) throw new Error(SESSION_MESSAGES.alreadyActive);
    this.generation += 1;
    this.dispatch({ error: null, loading: true });
    try {
      if (this.deps.firebaseUid() !== uid) throw new Error(SESSION_MESSAGES.startForOther);
      const reply = await this.deps.functions().startSession({ jobContext: {} });
      const session = sessionFromWire(reply.session);
      this.dispatch({ lastEndedSession: null, currentSession: session });
      return session;
    } catch (error) {
      this.dispatch({ error });
      throw error;
    } finally {
      this.dispatch({ loading: false });
    }
  }

  async end(): Promise<void> {
    const session = this.state.currentSession;
    if (!session) return;
    this.generation += 1;
    this.dispatch({ error: null, loading: true });
    try {
      if (!this.deps.firebaseUid()) throw new Error(SESSION_MESSAGES.endUnauthenticated);
      const reply = await this.deps.functions().endSession({ sessionId: session.id, reason: 'user' });
      const endedAt = optionalDate(reply.endedAt) ?? new Date();
      this.dispatch({
        lastEndedSession: {
          ...session,
          endedAt,
          durationSeconds: reply.durationSeconds,
          status: reply.status,
          isActive: false,
          updatedAt: endedAt,
        },
        currentSession: null,
      });
    } catch (error) {
      this.dispatch({ error });
      throw error;
    } finally {
      this.dispatch({ loading: false });
    }
  }

  /** Stops following: a pending fetch is cancelled and replies in flight are dropped. */
  dispose(): void {
    this.cancelTimer();
    this.generation += 1;
    this.fetching = false;
    this.followed = false;
  }
}
