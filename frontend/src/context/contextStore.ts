// The user's standing context prompt and saved contexts, kept in the page's web storage per user.
import { BUILT_IN_PRESETS, CUSTOM_CONTEXT_NAME } from './presets';

export interface SavedContext {
  /** Creation time in epoch ms, as text. */
  id: string;
  name: string;
  prompt: string;
}

export const CONTEXT_CHANGED_EVENT = 'korvel:context-changed';

const KEY_SAVED = 'korvel_context_prompts';
const KEY_HIDDEN = 'korvel_hidden_presets';
const KEY_ACTIVE = 'korvel_active_context';
const KEY_ACTIVE_NAME = 'korvel_active_context_name';

/** What the store needs of the backend; failures are ignored (the choice is handed over again at start). */
export interface UserContextSink {
  set(prompt: string): Promise<unknown>;
  clear(): Promise<unknown>;
}

function userKey(key: string, uid: string | null): string {
  return uid ? `${key}:${uid}` : key;
}

function readList<T>(storage: Storage, key: string, valid: (item: unknown) => item is T): T[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(key) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter(valid) : [];
  } catch {
    return [];
  }
}

const isSaved = (item: unknown): item is SavedContext =>
  typeof item === 'object' &&
  item !== null &&
  typeof (item as SavedContext).id === 'string' &&
  typeof (item as SavedContext).name === 'string' &&
  typeof (item as SavedContext).prompt === 'string';

const isString = (item: unknown): item is string => typeof item === 'string';

/** The name shown for `prompt`: the first built-in preset, then saved context, with that prompt. */
export function contextNameFor(prompt: string, saved: readonly SavedContext[]): string {
  return (
    BUILT_IN_PRESETS.find((preset) => preset.prompt === prompt)?.name ??
    saved.find((context) => context.prompt === prompt)?.name ??
    CUSTOM_CONTEXT_NAME
  );
}

export interface ContextSnapshot {
  saved: SavedContext[];
  hidden: string[];
  activePrompt: string | null;
  activeName: string | null;
}

export class ContextStore {
  constructor(
    private readonly uid: string | null,
    private readonly backend: UserContextSink | undefined,
    private readonly storage: Storage = window.localStorage,
    private readonly now: () => number = Date.now,
  ) {}

  snapshot(): ContextSnapshot {
    const saved = this.saved();
    const activePrompt = this.activePrompt();
    return {
      saved,
      hidden: this.hidden(),
      activePrompt,
      activeName: activePrompt === null ? null : contextNameFor(activePrompt, saved),
    };
  }

  saved(): SavedContext[] {
    return readList(this.storage, userKey(KEY_SAVED, this.uid), isSaved);
  }

  hidden(): string[] {
    return readList(this.storage, userKey(KEY_HIDDEN, this.uid), isString);
  }

  activePrompt(): string | null {
    const prompt = this.storage.getItem(userKey(KEY_ACTIVE, this.uid));
    return prompt === null || prompt === '' ? null : prompt;
  }

  activate(prompt: string, name?: string): void {
    const shownName = name ?? contextNameFor(prompt, this.saved());
    this.storage.setItem(userKey(KEY_ACTIVE, this.uid), prompt);
    this.storage.setItem(userKey(KEY_ACTIVE_NAME, this.uid), shownName);
    announceContextChange();
    this.backend?.set(prompt).catch(() => undefined);
  }

  clear(): void {
    this.storage.removeItem(userKey(KEY_ACTIVE, this.uid));
    this.storage.removeItem(userKey(KEY_ACTIVE_NAME, this.uid));
    announceContextChange();
    this.backend?.clear().catch(() => undefined);
  }

  hidePreset(name: string): void {
    const hidden = this.hidden();
    if (!hidden.includes(name)) this.writeHidden([...hidden, name]);
    const preset = BUILT_IN_PRESETS.find((p) => p.name === name);
    if (preset && preset.prompt === this.activePrompt()) this.clear();
  }

  /** Saves an edited copy of a built-in preset, hides the original and makes the copy active. */
  savePresetCopy(presetName: string, name: string, prompt: string): SavedContext {
    const context = this.addSaved(name, prompt);
    const hidden = this.hidden();
    if (!hidden.includes(presetName)) this.writeHidden([...hidden, presetName]);
    this.activate(context.prompt, context.name);
    return context;
  }

  createCustom(name: string, prompt: string): SavedContext {
    const context = this.addSaved(name, prompt);
    this.activate(context.prompt, context.name);
    return context;
  }

  editSaved(id: string, name: string, prompt: string): void {
    const saved = this.saved();
    const previous = saved.find((context) => context.id === id);
    if (!previous) return;
    const updated = { id, name: name.trim(), prompt: prompt.trim() };
    this.writeSaved(saved.map((context) => (context.id === id ? updated : context)));
    if (previous.prompt === this.activePrompt()) this.activate(updated.prompt, updated.name);
  }

  deleteSaved(id: string): void {
    const saved = this.saved();
    const removed = saved.find((context) => context.id === id);
    this.writeSaved(saved.filter((context) => context.id !== id));
    if (removed && removed.prompt === this.activePrompt()) this.clear();
  }

  /** Hands the stored prompt to the backend, or clears it there (start-up and every user change). */
  handOff(): Promise<void> {
    if (!this.backend) return Promise.resolve();
    const prompt = this.uid ? this.activePrompt() : null;
    const done = prompt === null ? this.backend.clear() : this.backend.set(prompt);
    return done.then(
      () => undefined,
      () => undefined,
    );
  }

  private addSaved(name: string, prompt: string): SavedContext {
    const context = { id: String(this.now()), name: name.trim(), prompt: prompt.trim() };
    this.writeSaved([context, ...this.saved()]);
    return context;
  }

  private writeSaved(list: SavedContext[]): void {
    this.storage.setItem(userKey(KEY_SAVED, this.uid), JSON.stringify(list));
  }

  private writeHidden(list: string[]): void {
    this.storage.setItem(userKey(KEY_HIDDEN, this.uid), JSON.stringify(list));
  }
}

function announceContextChange(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(CONTEXT_CHANGED_EVENT));
}

/** Whether `uid` has an active context stored (the header's dot). */
export function hasActiveContext(uid: string | null, storage: Storage = window.localStorage): boolean {
  return new ContextStore(uid, undefined, storage).activePrompt() !== null;
}
