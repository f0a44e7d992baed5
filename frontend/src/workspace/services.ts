// What the dashboard needs from the stores, the cloud and the shell. `WorkspaceView` wires the
// real ones; tests pass their own.
import type { AudioInputDevice, MediaPermissionStatus, PlatformCapabilities } from '../bridge';
import type { ContextDocument, MeetingRecord, Preferences, TranscriptSegment } from '../stores';
import type { ExportOutcome } from '../history/exportText';

export type { ContextDocument, MeetingRecord, Preferences, TranscriptSegment };

export interface WorkspaceServices {
  meetings: {
    list(uid: string): Promise<MeetingRecord[]>;
    pull(uid: string): Promise<void>;
    /** Local save in edit mode. */
    save(meeting: MeetingRecord): Promise<void>;
    /** Cloud synchronisation in edit mode; resolves with the record and its new revision. */
    sync(meeting: MeetingRecord): Promise<MeetingRecord>;
    /** Tombstone, cloud deletion, local records. */
    remove(uid: string, meetingId: string): Promise<void>;
    generateNotes(meetingId: string): Promise<{ notes: string; notesRevision: number }>;
    transcriptText(segments: readonly TranscriptSegment[]): string;
    /** Calls back when the user's meetings may have changed (a meeting ended in the assistant, window focus). */
    watch(uid: string, onChange: () => void): () => void;
  };
  account: {
    /** Cloud deletion, every local trace of the user, then sign-out. */
    deleteAccount(uid: string): Promise<void>;
  };
  documents: {
    /** Reads a picked file into a new document (PDF text through pdf.js). */
    read(file: File, existingCount: number): Promise<ContextDocument>;
  };
  shell: {
    showAssistant(): Promise<void>;
    getShortcuts(): Promise<Record<string, string>>;
    setShortcut(action: string, shortcut: string): Promise<void>;
    /** Addresses set outside the app (environment or .env) that receive requests; none when absent. */
    endpointOverrides?(): readonly EndpointOverride[];
    /** What the desktop lets Korvel do; null outside the desktop app. */
    platformCapabilities?(): Promise<PlatformCapabilities | null>;
    permissionStatus(): Promise<MediaPermissionStatus>;
    openMicrophoneSettings(): Promise<void>;
    listMicrophones(): Promise<AudioInputDevice[]>;
    checkForUpdates(): Promise<string>;
    /** Who updates this copy: the app, its package manager, or nobody (a local build); 'app' outside the desktop app. */
    updateSource(): Promise<'app' | 'package' | 'none'>;
    /** Whether Korvel starts at login; null outside the desktop app. */
    getAutostart(): Promise<boolean | null>;
    setAutostart(enabled: boolean): Promise<void>;
    exportText(filename: string, text: string): Promise<ExportOutcome>;
    /** Opens the folder of a saved export in the file manager. */
    showInFolder(path: string): Promise<void>;
    copyText(text: string): Promise<void>;
    confirm(message: string): boolean;
  };
}

/** One endpoint setting in force: its variable, the address (without credentials) and who set it. */
export interface EndpointOverride {
  name: string;
  address: string;
  source: string;
}

/** The preferences store as the dashboard reads and changes it. */
export interface PreferencesAccess {
  preferences: Preferences;
  ready: boolean;
  error: string | null;
  documents: readonly ContextDocument[];
  update(patch: Partial<Preferences>): Promise<void>;
  saveDocuments(documents: ContextDocument[]): Promise<void>;
}

export interface WorkspaceUser {
  uid: string;
  displayName: string | null;
  email: string | null;
}
