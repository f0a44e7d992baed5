// Per-user preferences and context documents in the local database, kept in step across the two
// windows by a per-user BroadcastChannel and a reload on focus. Writes of one window are serialised.
import { keys } from './keys';
import type { LocalStore } from './localDb';
import { PatchStore } from '../kit/store';

export const TEXT_SIZES = [13, 15, 17, 19, 22] as const;
export const TRANSCRIPTION_LANGUAGES = ['auto', 'en', 'hi', 'es', 'fr', 'de', 'ja', 'zh'] as const;
export type TranscriptionLanguage = (typeof TRANSCRIPTION_LANGUAGES)[number];

export interface Preferences {
  autoAnswerQuestions: boolean;
  /** Spoken questions are the other side's; with this, the user's own count too. */
  answerOwnQuestions: boolean;
  outputLanguage: string;
  transcriptionLanguage: TranscriptionLanguage;
  textSize: number;
  includeScreen: boolean;
  research: boolean;
  saveHistory: boolean;
  microphoneDevice: string;
}

export const DEFAULT_PREFERENCES: Readonly<Preferences> = Object.freeze({
  autoAnswerQuestions: false,
  answerOwnQuestions: false,
  outputLanguage: 'English',
  transcriptionLanguage: 'auto',
  textSize: 15,
  includeScreen: false,
  research: false,
  saveHistory: true,
  microphoneDevice: '',
});

/** The labels of the spoken-question settings, the same in the overlay and the workspace. */
export const QUESTION_SETTING_LABELS = {
  autoAnswer: 'Auto-answer spoken questions',
  ownQuestions: 'Include questions I ask aloud',
  ownQuestionsHelp:
    'Spoken questions are taken from the other side of the call. Turn this on to take your own too (local transcription tells the two apart).',
} as const;

export interface ContextDocument {
  id: string;
  name: string;
  text: string;
  /** Absent counts as enabled. */
  enabled?: boolean;
}

export const PREFERENCE_MESSAGES = {
  loadFailed: 'Local settings could not be loaded. Restart before listening.',
  saveFailed: 'Settings could not be saved. Please retry.',
  notReady: 'Settings are still loading.',
} as const;

export const CHANGED_MESSAGE = 'changed';
export const channelName = (uid: string) => `korvel-workspace-${uid}`;

/** The stored object over the defaults; a text size outside the list reads as 15. */
export function readPreferences(stored: unknown): Preferences {
  const merged = { ...DEFAULT_PREFERENCES, ...(stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {}) };
  if (!(TEXT_SIZES as readonly number[]).includes(merged.textSize)) merged.textSize = DEFAULT_PREFERENCES.textSize;
  return merged as Preferences;
}

export interface WorkspaceState {
  preferences: Preferences;
  ready: boolean;
  error: string | null;
  documents: ContextDocument[];
}

interface ChannelLike {
  postMessage(message: unknown): void;
  close(): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

export interface PreferencesStoreDeps {
  local: LocalStore;
  uid: string;
  openChannel?(name: string): ChannelLike | undefined;
  /** Where the focus listener goes (the window); absent in tests that drive `load` themselves. */
  focusTarget?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
}

export class PreferencesStore extends PatchStore<WorkspaceState> {
  private queue: Promise<unknown> = Promise.resolve();
  private pendingWrites = 0;
  private writesDone = 0;
  private channel: ChannelLike | undefined;
  private disposed = false;
  private readonly onFocus = () => void this.load();

  constructor(private readonly deps: PreferencesStoreDeps) {
    super({ preferences: { ...DEFAULT_PREFERENCES }, ready: false, error: null, documents: [] });
  }

  // A disposed store tells nobody anything more.
  private set(patch: Partial<WorkspaceState>): void {
    if (!this.disposed) this.dispatch(patch);
  }

  /** Opens the channel, installs the focus listener and loads. */
  start(): Promise<void> {
    const open =
      this.deps.openChannel ?? ((name: string) => (typeof BroadcastChannel === 'undefined' ? undefined : new BroadcastChannel(name)));
    this.channel = open(channelName(this.deps.uid));
    if (this.channel) this.channel.onmessage = () => void this.load();
    this.deps.focusTarget?.addEventListener('focus', this.onFocus);
    return this.load();
  }

  dispose(): void {
    this.disposed = true;
    if (this.channel) {
      this.channel.onmessage = null;
      this.channel.close();
    }
    this.deps.focusTarget?.removeEventListener('focus', this.onFocus);
  }

  /** Replaces preferences and documents with what is stored. */
  async load(): Promise<void> {
    const { local, uid } = this.deps;
    const writesBefore = this.writesDone;
    try {
      const [stored, documents] = await Promise.all([
        local.get(keys.preferences(uid)),
        local.get<ContextDocument[]>(keys.documents(uid)),
      ]);
      // A write of ours that is queued or finished meanwhile is newer than what this read saw.
      const stale = this.pendingWrites > 0 || this.writesDone !== writesBefore;
      this.set({
        ...(stale ? {} : { preferences: readPreferences(stored), documents: Array.isArray(documents) ? documents : [] }),
        ready: true,
        error: null,
      });
    } catch (error) {
      console.error('[preferences] load failed', error);
      if (!this.state.ready) this.set({ error: PREFERENCE_MESSAGES.loadFailed });
    }
  }

  private enqueue(write: () => Promise<void>): Promise<void> {
    this.pendingWrites += 1;
    const run = this.queue.then(write, write).finally(() => {
      this.pendingWrites -= 1;
      this.writesDone += 1;
    });
    this.queue = run.catch(() => undefined);
    return run;
  }

  private requireReady(): void {
    if (!this.state.ready || !this.deps.uid) throw new Error(PREFERENCE_MESSAGES.notReady);
  }

  update(partial: Partial<Preferences>): Promise<void> {
    try {
      this.requireReady();
    } catch (error) {
      return Promise.reject(error);
    }
    const preferences = readPreferences({ ...this.state.preferences, ...partial });
    this.set({ preferences });
    return this.enqueue(async () => {
      try {
        await this.deps.local.put(keys.preferences(this.deps.uid), preferences);
      } catch (error) {
        this.set({ error: PREFERENCE_MESSAGES.saveFailed });
        // Callers show this text; the database's own words ("QuotaExceededError…") mean nothing to the user.
        throw new Error(PREFERENCE_MESSAGES.saveFailed, { cause: error });
      }
      this.channel?.postMessage(CHANGED_MESSAGE);
      this.set({ error: null });
    });
  }

  saveDocuments(documents: ContextDocument[]): Promise<void> {
    try {
      this.requireReady();
    } catch (error) {
      return Promise.reject(error);
    }
    return this.enqueue(async () => {
      await this.deps.local.put(keys.documents(this.deps.uid), documents);
      this.set({ documents });
      this.channel?.postMessage(CHANGED_MESSAGE);
    });
  }
}
