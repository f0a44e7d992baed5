// The page's only door to IndexedDB: meetings, answer history, sessions, preferences and documents.
import { pageDeps } from './deps';
import { createHistoryStore, type HistoryStore } from './history';
import { createMeetingStore, type MeetingStore } from './meetings';

export { createLocalStore, localStore, DATABASE_NAME, ABORT_MESSAGES, type LocalStore, type Entry } from './localDb';
export { keys } from './keys';
export { announceMeetingsChanged, watchMeetings } from './meetingsChannel';
export { displayTitle, exportFileName, fileStamp, isSuggestedTitle, PLACEHOLDER_TITLE, suggestedTitle } from './meetingNames';
export { pageDeps, type StoreDeps } from './deps';
export {
  createMeetingStore,
  mergeSegments,
  mergePieces,
  transcriptText,
  speakerLabel,
  MEETING_MESSAGES,
  type MeetingRecord,
  type MeetingStore,
  type TranscriptSegment,
  type PullResult,
} from './meetings';
export {
  createHistoryStore,
  HISTORY_MESSAGES,
  LEGACY_PENDING_KEY,
  type HistoryStore,
  type HistoryItem,
  type HistoryEntry,
  type HistoryMeta,
  type ContentItemLike,
  type PendingHistory,
} from './history';
export { SessionController, SESSION_MESSAGES, sessionFromWire, type SessionRecord, type SessionState } from './sessions';
export { SessionProvider, useSession, type SessionContextValue } from './SessionProvider';
export {
  PreferencesStore,
  readPreferences,
  DEFAULT_PREFERENCES,
  TEXT_SIZES,
  TRANSCRIPTION_LANGUAGES,
  PREFERENCE_MESSAGES,
  QUESTION_SETTING_LABELS,
  type Preferences,
  type ContextDocument,
  type WorkspaceState,
} from './preferences';
export { WorkspaceProvider, useWorkspace, type WorkspaceContextValue } from './WorkspaceProvider';

let meetings: MeetingStore | undefined;
let history: HistoryStore | undefined;

/** The page's meeting store (one per page, so the piece upload cache is shared by every save). */
export function meetingStore(): MeetingStore {
  meetings ??= createMeetingStore(pageDeps());
  return meetings;
}

/** The page's answer-history queue (one per page, so one flush per user runs at a time). */
export function historyStore(): HistoryStore {
  history ??= createHistoryStore(pageDeps());
  return history;
}

/** Deletes every local entry of a user (account deletion). */
export function deleteLocalUserData(uid: string): Promise<void> {
  return pageDeps().local.deletePrefix(`${uid}/`);
}

export { useHistoryFlush, HISTORY_FLUSH_INTERVAL_MS } from './useHistoryFlush';
