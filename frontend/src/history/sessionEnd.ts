// What happens to a session's answers when it ends: the summary to open and the history to queue.
import type { SummaryItem } from './summaryDocument';

export const MEETING_TRANSCRIPT_QUESTION = 'Captured meeting transcript (source, not AI suggestions)';

export interface EndedSession {
  id: string;
  userId: string;
  startedAt: Date | number;
  durationSeconds?: number;
  interviewRole?: string;
  interviewCompany?: string;
}

export interface SessionEndInput {
  session: EndedSession;
  signedInUid: string | null;
  /** The meeting's transcript text, built from its current segments. */
  transcript: string;
  items: readonly SummaryItem[];
  saveHistory: boolean;
  contextName: string | null;
}

export interface SummaryRequest {
  sessionId: string;
  ownerUid: string;
  items: SummaryItem[];
  durationSeconds: number;
}

export interface HistoryMeta {
  startedAt: string;
  durationSeconds: number;
  contextName?: string;
  interviewRole?: string;
  interviewCompany?: string;
}

export interface HistoryRequest {
  uid: string;
  sessionId: string;
  items: SummaryItem[];
  meta: HistoryMeta;
}

export interface SessionEndPlan {
  summary: SummaryRequest | null;
  history: HistoryRequest | null;
}

const NOTHING: SessionEndPlan = { summary: null, history: null };

const epochMs = (at: Date | number) => (typeof at === 'number' ? at : at.getTime());

export function meetingTranscriptItem(session: EndedSession, transcript: string): SummaryItem {
  return {
    id: `meeting-${session.id}`,
    type: 'transcript',
    question: MEETING_TRANSCRIPT_QUESTION,
    answer: transcript,
    timestamp: epochMs(session.startedAt),
    status: 'complete',
  };
}

export function planSessionEnd(input: SessionEndInput): SessionEndPlan {
  const { session, signedInUid } = input;
  if (!signedInUid || session.userId !== signedInUid) return NOTHING;
  const answers = input.items.map((item) => ({ ...item }));
  const transcriptItem = input.transcript.trim() !== '' ? meetingTranscriptItem(session, input.transcript) : null;
  const items = transcriptItem ? [transcriptItem, ...answers] : answers;
  if (items.length === 0) return NOTHING;

  const durationSeconds = session.durationSeconds ?? 0;
  const summary: SummaryRequest = { sessionId: session.id, ownerUid: signedInUid, items, durationSeconds };
  // The history keeps the answers only: the transcript lives in the meeting record.
  const historyItems = answers.filter((item) => item.status !== 'failed');
  if (!input.saveHistory || historyItems.length === 0) return { summary, history: null };

  const meta: HistoryMeta = { startedAt: new Date(epochMs(session.startedAt)).toISOString(), durationSeconds };
  if (input.contextName) meta.contextName = input.contextName;
  if (session.interviewRole) meta.interviewRole = session.interviewRole;
  if (session.interviewCompany) meta.interviewCompany = session.interviewCompany;
  return { summary, history: { uid: signedInUid, sessionId: session.id, items: historyItems, meta } };
}

/** A session as the session store reports it. */
export interface FollowedSession extends EndedSession {
  isActive: boolean;
}

/**
 * Follows the session store's reports and says when the active session ended: the reported
 * session went away while the one before was active. The ended session is the store's record of
 * it when it has one (with its duration), else the last active one seen.
 */
export class SessionEndFollower<S extends FollowedSession> {
  private previous: S | null = null;

  constructor(initial: S | null) {
    this.previous = initial;
  }

  next(current: S | null, lastEnded: S | null): S | null {
    const before = this.previous;
    this.previous = current;
    if (!before?.isActive || current) return null;
    return lastEnded?.id === before.id ? lastEnded : before;
  }
}

/** What a history store offers the session end. */
export interface HistoryQueue {
  enqueue(uid: string, sessionId: string, items: readonly Record<string, unknown>[], meta: HistoryMeta): Promise<unknown>;
}

/** Carries out the plan: queues the history (a failure keeps nothing back) and returns the summary to open. */
export function finishSession(input: SessionEndInput, history: () => HistoryQueue): SummaryRequest | null {
  const plan = planSessionEnd(input);
  if (plan.history) {
    const { uid, sessionId, items, meta } = plan.history;
    history()
      .enqueue(uid, sessionId, items.map((item) => ({ ...item })), meta)
      .catch(() => undefined);
  }
  return plan.summary;
}
