import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CONTEXT_CHANGED_EVENT, ContextStore, hasActiveContext } from './contextStore';
import { BUILT_IN_PRESETS } from './presets';

const sales = BUILT_IN_PRESETS[0]!;

function setup(uid: string | null = 'u1') {
  const backend = { set: vi.fn(() => Promise.resolve()), clear: vi.fn(() => Promise.resolve()) };
  let now = 1000;
  const store = new ContextStore(uid, backend, window.localStorage, () => now++);
  const changes = vi.fn();
  window.addEventListener(CONTEXT_CHANGED_EVENT, changes);
  return { store, backend, changes };
}

beforeEach(() => window.localStorage.clear());

describe('context store', () => {
  it('keeps each user under their own keys and reads bad values as empty', () => {
    const { store } = setup('u1');
    store.createCustom(' Demo ', ' Be brief. ');
    expect(JSON.parse(localStorage.getItem('korvel_context_prompts:u1')!)).toEqual([
      { id: '1000', name: 'Demo', prompt: 'Be brief.' },
    ]);
    expect(localStorage.getItem('korvel_active_context:u1')).toBe('Be brief.');
    expect(localStorage.getItem('korvel_active_context_name:u1')).toBe('Demo');
    expect(new ContextStore(null, undefined).saved()).toEqual([]);
    localStorage.setItem('korvel_hidden_presets:u1', '{not json');
    localStorage.setItem('korvel_context_prompts:u1', '{"a":1}');
    expect(store.snapshot()).toMatchObject({ hidden: [], saved: [], activeName: 'Custom' });
  });

  it('names an active prompt after the first preset, then saved context, with that prompt', () => {
    const { store, backend, changes } = setup();
    store.createCustom('My sales', sales.prompt);
    expect(store.snapshot().activeName).toBe(sales.name);
    store.activate('Something else');
    expect(store.snapshot().activeName).toBe('Custom');
    expect(backend.set).toHaveBeenLastCalledWith('Something else');
    expect(changes).toHaveBeenCalledTimes(2);
  });

  it('editing a preset hides it and puts the edited copy active at the top of the saved list', () => {
    const { store } = setup();
    store.createCustom('Older', 'older prompt');
    store.savePresetCopy(sales.name, 'Sales (mine)', 'Sell well.');
    const snap = store.snapshot();
    expect(snap.saved.map((c) => c.name)).toEqual(['Sales (mine)', 'Older']);
    expect(snap.hidden).toEqual([sales.name]);
    expect(snap).toMatchObject({ activePrompt: 'Sell well.', activeName: 'Sales (mine)' });
  });

  it('editing or deleting the active saved context follows it; removing the active preset clears it', () => {
    const { store, backend } = setup();
    const context = store.createCustom('A', 'prompt a');
    store.editSaved(context.id, 'B', 'prompt b');
    expect(store.snapshot()).toMatchObject({ activePrompt: 'prompt b', activeName: 'B' });
    store.deleteSaved(context.id);
    expect(store.snapshot()).toMatchObject({ saved: [], activePrompt: null });
    expect(hasActiveContext('u1')).toBe(false);
    expect(backend.clear).toHaveBeenCalledTimes(1);

    store.activate(sales.prompt);
    store.hidePreset(sales.name);
    expect(store.snapshot()).toMatchObject({ hidden: [sales.name], activePrompt: null });
  });

  it('hands the stored prompt over for a signed-in user and clears otherwise, ignoring failures', async () => {
    const { store, backend } = setup();
    store.activate('Stored');
    backend.set.mockClear();
    await store.handOff();
    expect(backend.set).toHaveBeenCalledWith('Stored');
    const failing = { set: vi.fn(() => Promise.reject(new Error('x'))), clear: vi.fn(() => Promise.reject(new Error('x'))) };
    await expect(new ContextStore(null, failing).handOff()).resolves.toBeUndefined();
    expect(failing.clear).toHaveBeenCalled();
  });
});
