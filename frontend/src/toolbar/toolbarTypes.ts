// What the toolbar needs from the providers around it, named in its own terms so the overlay
// can hand over the meeting, the answer controller and the preferences as they are.
import type { QaPair } from '../bridge';
import type { TranscriptLine } from './spokenQuestion';

export type MeetingPhase = 'idle' | 'connecting' | 'listening' | 'paused' | 'recovering';

export interface ToolbarMeeting {
  /** Null while no meeting exists (no active session, or preferences still loading). */
  phase: MeetingPhase | null;
  segments: readonly TranscriptLine[];
  error: string | null;
  audioWarning: string | null;
  saveWarning: string | null;
  /** The device the capture reported, while listening. */
  microphoneDevice: string | null;
  /** Pauses in the active phases, else starts listening; rejects with a text to show. */
  toggle(): Promise<unknown>;
}

export interface ToolbarAnswers {
  /** The question field's text, held by the answer controller. */
  question: string;
  setQuestion(text: string): void;
  /** A typed question is being answered. */
  inFlight: boolean;
  send(text: string): unknown;
  /** The last successful question and answer pairs, oldest first. */
  recentContext(): QaPair[];
  /** Id of the newest answer whose id begins with "chat-", for "Stop answer". */
  newestChatId: string | null;
}

export interface ToolbarPreferences {
  autoAnswerQuestions: boolean;
  answerOwnQuestions: boolean;
  includeScreen: boolean;
  research: boolean;
  microphoneDevice: string;
}

export const ACTIVE_PHASES: readonly MeetingPhase[] = ['listening', 'connecting', 'recovering'];

export function isActivePhase(phase: MeetingPhase | null): boolean {
  return phase !== null && ACTIVE_PHASES.includes(phase);
}

export function listenStatus(phase: MeetingPhase | null): string {
  switch (phase) {
    case 'listening':
      return 'Listening';
    case 'connecting':
      return 'Connecting…';
    case 'recovering':
      return 'Reconnecting…';
    default:
      return 'Ready when you are';
  }
}

/** "⌘" on a Mac, else "Ctrl". */
export function modifierGlyph(platform: string | undefined, navigatorPlatform = globalThis.navigator?.platform ?? ''): string {
  return platform === 'darwin' || /^mac/i.test(navigatorPlatform) ? '⌘' : 'Ctrl';
}
