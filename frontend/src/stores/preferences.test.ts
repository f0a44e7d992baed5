import { describe, expect, it } from 'vitest';
import { keys } from './keys';
import type { LocalStore } from './localDb';
import { DEFAULT_PREFERENCES, PREFERENCE_MESSAGES, PreferencesStore, readPreferences } from './preferences';
import { freshLocalStore } from './testing';

const UID = 'u1';

describe('reading preferences', () => {
  it.each([
    ['nothing stored', undefined, DEFAULT_PREFERENCES],
    ['a text size outside the list', { textSize: 16 }, { ...DEFAULT_PREFERENCES, textSize: 15 }],
    ['an allowed text size', { textSize: 22 }, { ...DEFAULT_PREFERENCES, textSize: 22 }],
    [
      'an object from before microphoneDevice existed',
      { saveHistory: false, outputLanguage: 'German' },
      { ...DEFAULT_PREFERENCES, saveHistory: false, outputLanguage: 'German', microphoneDevice: '' },
    ],
    ['a value that is not an object', [1, 2], DEFAULT_PREFERENCES],
  ])('%s', (_case, stored, expected) => {
    expect(readPreferences(stored)).toEqual(expected);
  });
});

const until = async (check: () => boolean) => {
  for (let i = 0; i < 200 && !check(); i += 1) await new Promise((r) => setTimeout(r, 5));
  expect(check()).toBe(true);
};

describe('preferences store', () => {
  it('refuses changes until loaded, and loads stored preferences and documents', async () => {
    const { local } = freshLocalStore();
    await local.put(keys.preferences(UID), { textSize: 19 });
    await local.put(keys.documents(UID), [{ id: 'd', name: 'cv.pdf', text: 'x' }]);
    const store = new PreferencesStore({ local, uid: UID, openChannel: () => undefined });
    await expect(store.update({ research: true })).rejects.toThrow(PREFERENCE_MESSAGES.notReady);
    await expect(store.saveDocuments([])).rejects.toThrow(PREFERENCE_MESSAGES.notReady);
    await store.start();
    expect(store.getState()).toMatchObject({ ready: true, error: null, documents: [{ id: 'd' }] });
    expect(store.getState().preferences.textSize).toBe(19);
  });

  it('stays not ready with the load message when the database cannot be read', async () => {
    const { local } = freshLocalStore();
    const broken: LocalStore = { ...local, get: () => Promise.reject(new Error('disk full')) };
    const store = new PreferencesStore({ local: broken, uid: UID, openChannel: () => undefined });
    await store.start();
    expect(store.getState()).toMatchObject({ ready: false, error: PREFERENCE_MESSAGES.loadFailed });
  });

  it('carries a change from one window to the other through the per-user channel', async () => {
    const { local } = freshLocalStore();
    const overlay = new PreferencesStore({ local, uid: UID });
    const workspace = new PreferencesStore({ local, uid: UID });
    const otherUser = new PreferencesStore({ local, uid: 'u2' });
    await Promise.all([overlay.start(), workspace.start(), otherUser.start()]);
    await workspace.update({ textSize: 22, autoAnswerQuestions: true });
    expect(workspace.getState().preferences.textSize).toBe(22);
    await until(() => overlay.getState().preferences.textSize === 22);
    expect(overlay.getState().preferences.autoAnswerQuestions).toBe(true);
    await workspace.saveDocuments([{ id: 'd1', name: 'notes.txt', text: 'hi', enabled: false }]);
    await until(() => overlay.getState().documents.length === 1);
    expect(otherUser.getState().preferences.textSize).toBe(15);
    for (const store of [overlay, workspace, otherUser]) store.dispose();
  });

  it('writes an update issued during a running write after it, and a failed write blocks nothing', async () => {
    const { local } = freshLocalStore();
    const writes: unknown[] = [];
    let release!: () => void;
    let failNext = true;
    const slow: LocalStore = {
      ...local,
      put: async (key, value) => {
        if (failNext) {
          failNext = false;
          await new Promise<void>((r) => (release = r));
          throw new Error('quota');
        }
        writes.push(value);
        await local.put(key, value);
      },
    };
    const store = new PreferencesStore({ local: slow, uid: UID, openChannel: () => undefined });
    await store.start();
    const first = store.update({ research: true });
    const second = store.update({ includeScreen: true });
    expect(store.getState().preferences).toMatchObject({ research: true, includeScreen: true });
    await new Promise((r) => setTimeout(r, 10));
    expect(writes).toEqual([]);
    release();
    await expect(first).rejects.toThrow(PREFERENCE_MESSAGES.saveFailed);
    await second;
    expect(writes).toEqual([expect.objectContaining({ research: true, includeScreen: true })]);
    expect(store.getState().error).toBeNull();
    expect(await local.get(keys.preferences(UID))).toMatchObject({ research: true, includeScreen: true });
  });

  it('shows the save message after a failed write and keeps the merged value', async () => {
    const { local } = freshLocalStore();
    const failing: LocalStore = { ...local, put: () => Promise.reject(new Error('quota')) };
    const store = new PreferencesStore({ local: failing, uid: UID, openChannel: () => undefined });
    await store.start();
    const failed = store.update({ outputLanguage: 'French' });
    await expect(failed).rejects.toThrow(PREFERENCE_MESSAGES.saveFailed);
    await expect(failed.catch((e: Error) => (e.cause as Error).message)).resolves.toBe('quota');
    expect(store.getState()).toMatchObject({ error: PREFERENCE_MESSAGES.saveFailed, preferences: { outputLanguage: 'French' } });
  });

  it('does not let a reload that raced a write put the old value back', async () => {
    const { local } = freshLocalStore();
    const store = new PreferencesStore({ local, uid: UID, openChannel: () => undefined });
    await store.start();
    const reload = store.load();
    const write = store.update({ textSize: 13 });
    await Promise.all([reload, write]);
    expect(store.getState().preferences.textSize).toBe(13);
  });
});
