// Typed wrappers for the callable cloud functions; a failed connection reports `functions/unavailable`.
import { httpsCallable, type Functions, type HttpsCallableOptions } from 'firebase/functions';
import { functionsError } from './errors';
import { firebase } from './firebase';

/** A session as the functions send it: time fields are date strings (or timestamps) on the wire. */
export interface SessionRecordWire {
  id: string;
  userId: string;
  startedAt: unknown;
  createdAt: unknown;
  updatedAt: unknown;
  endedAt: unknown;
  pausedAt: unknown;
  isActive: boolean;
  status: string;
  durationSeconds?: number;
  interviewRole?: string;
  interviewCompany?: string;
  [key: string]: unknown;
}

export interface EndSessionReply {
  endedAt: unknown;
  durationSeconds: number;
  status: string;
}

export interface LiveTranscriptionToken {
  token: string;
  model: string;
  leaseId: string;
}

export interface CloudFunctions {
  startSession(request: { jobContext: Record<string, unknown> }): Promise<{ session: SessionRecordWire }>;
  getActiveSession(): Promise<{ session: SessionRecordWire | null }>;
  endSession(request: { sessionId: string; reason: 'user' }): Promise<EndSessionReply>;
  createLiveTranscriptionToken(request: { language: string }): Promise<LiveTranscriptionToken>;
  releaseLiveTranscriptionToken(request: { leaseId: string }): Promise<void>;
  generateMeetingNotes(request: { meetingId: string }): Promise<{ notes: string; notesRevision: number }>;
  deleteMeeting(request: { meetingId: string }): Promise<void>;
  deleteMyAccount(): Promise<void>;
}

const RELEASE_TIMEOUT_MS = 5000;

export function cloudFunctionsFor(functions: Functions): CloudFunctions {
  const call =
    <Req, Res>(name: string, options?: HttpsCallableOptions) =>
    async (request: Req): Promise<Res> => {
      try {
        const result = await httpsCallable<Req, Res>(functions, name, options)(request);
        return result.data;
      } catch (error) {
        throw functionsError(error);
      }
    };
  const none =
    <Req>(name: string, options?: HttpsCallableOptions) =>
    async (request: Req): Promise<void> => {
      await call<Req, unknown>(name, options)(request);
    };
  return {
    startSession: call('startSession'),
    getActiveSession: () => call<Record<string, never>, { session: SessionRecordWire | null }>('getActiveSession')({}),
    endSession: call('endSession'),
    createLiveTranscriptionToken: call('createLiveTranscriptionToken'),
    releaseLiveTranscriptionToken: none('releaseLiveTranscriptionToken', { timeout: RELEASE_TIMEOUT_MS }),
    generateMeetingNotes: call('generateMeetingNotes'),
    deleteMeeting: none('deleteMeeting'),
    deleteMyAccount: () => none<Record<string, never>>('deleteMyAccount')({}),
  };
}

let bound: { functions: Functions; api: CloudFunctions } | undefined;

/** The callable functions of the page's Firebase app. */
export function cloudFunctions(): CloudFunctions {
  const { functions } = firebase();
  if (bound?.functions !== functions) bound = { functions, api: cloudFunctionsFor(functions) };
  return bound.api;
}
