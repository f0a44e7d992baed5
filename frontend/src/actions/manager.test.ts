import { describe, expect, it, vi } from 'vitest';
import { ALL_ACTIONS } from '.';
import { ActionManager } from './manager';
import { defineAction, type BridgeHotkeys, type HotkeyEvent, type RunnerContext } from './registry';

function context(overrides: Partial<RunnerContext> = {}) {
  return { signedIn: true, sessionId: 's1', notify: vi.fn(), notifyError: vi.fn(), ...overrides };
}

const SIGN_IN = { title: 'Sign in required', description: 'Sign in first.' };
const SESSION = { title: 'No active session', description: 'Start a session first.' };

describe('ActionManager.run applies the shared rules before performing', () => {
  it.each([
    ['signed in, in a session', {}, true, null],
    ['signed out', { signedIn: false }, false, SIGN_IN],
    ['signed in state unknown', { signedIn: undefined }, false, SIGN_IN],
    ['no session', { sessionId: null }, false, SESSION],
    ['signed out and no session: the first rule speaks', { signedIn: false, sessionId: null }, false, SIGN_IN],
  ] as const)('%s', async (_, overrides, performed, refusal) => {
    const perform = vi.fn();
    const c = context(overrides);
    const action = defineAction<RunnerContext>({ name: 't', requires: { signedIn: SIGN_IN, session: SESSION }, perform });
    expect(await new ActionManager([action], () => c).run(action)).toBe(performed);
    expect(perform).toHaveBeenCalledTimes(performed ? 1 : 0);
    if (refusal) expect(c.notify).toHaveBeenCalledWith({ ...refusal, variant: 'neutral' });
    else expect(c.notify).not.toHaveBeenCalled();
  });

  it.each([
    ['no session: starts one, then performs knowing it did', { sessionId: null }, true, 1, true, true],
    ['no session and the start fails (it says why itself)', { sessionId: null }, false, 1, false, false],
    ['a session already: no start', {}, true, 0, true, false],
    ['signed out: no start, performs as it is', { signedIn: false, sessionId: null }, true, 0, true, false],
  ] as const)('an action that starts a session, %s', async (_, overrides, starts, startCalls, performs, startedSeen) => {
    const startSession = vi.fn(async () => starts);
    const c = { ...context(overrides), startSession };
    const perform = vi.fn();
    const action = defineAction<RunnerContext>({ name: 't', startsSession: true, perform });
    expect(await new ActionManager([action], () => c).run(action)).toBe(performs);
    expect(startSession).toHaveBeenCalledTimes(startCalls);
    expect(perform).toHaveBeenCalledTimes(performs ? 1 : 0);
    if (performs) expect(perform.mock.calls[0]![0].sessionStarted === true).toBe(startedSeen);
    expect(c.notify).not.toHaveBeenCalled();
  });

  it('ignores a second press while the first one starts the session', async () => {
    let resolve: (ok: boolean) => void = () => undefined;
    const c = { ...context({ sessionId: null }), startSession: vi.fn(() => new Promise<boolean>((r) => (resolve = r))) };
    const perform = vi.fn();
    const action = defineAction<RunnerContext>({ name: 't', startsSession: true, perform });
    const manager = new ActionManager([action], () => c);
    const first = manager.run(action);
    expect(await manager.run(action)).toBe(false);
    resolve(true);
    expect(await first).toBe(true);
    expect(c.startSession).toHaveBeenCalledOnce();
    expect(perform).toHaveBeenCalledOnce();
  });

  it('passes the argument, and a false guard stops the action quietly', async () => {
    const c = context();
    const perform = vi.fn();
    const action = defineAction<RunnerContext, number>({ name: 't', guard: (_, n) => n > 0, perform });
    const manager = new ActionManager([action], () => c);
    expect(await manager.run(action, 0)).toBe(false);
    expect(await manager.run(action, 2)).toBe(true);
    expect(perform.mock.calls.map((call) => call[1])).toEqual([2]);
    expect(c.notify).not.toHaveBeenCalled();
  });

  it('runs an exclusive action once at a time and shows a failure with its own title', async () => {
    const c = context();
    let finish: () => void = () => undefined;
    const perform = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const action = defineAction<RunnerContext>({ name: 't', exclusive: true, perform });
    const manager = new ActionManager([action], () => c);
    const first = manager.run(action);
    expect(await manager.run(action)).toBe(false);
    finish();
    expect(await first).toBe(true);

    const failing = defineAction<RunnerContext>({
      name: 'f',
      failure: { title: 'Could not stop answer', fallback: 'Please try again.' },
      perform: () => Promise.reject(new Error('gone')),
    });
    expect(await new ActionManager([failing], () => c).run(failing)).toBe(false);
    expect(c.notifyError).toHaveBeenCalledWith('Could not stop answer', new Error('gone'), 'Please try again.');
  });

  it('starts each hotkey action on its backend event until unbound, with the context of that moment', async () => {
    const handlers = new Map<HotkeyEvent, () => void>();
    const api = new Proxy({} as BridgeHotkeys, {
      get: (_, event: HotkeyEvent) => (handler: () => void) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
    });
    const seen: (string | null)[] = [];
    let c = context();
    const action = defineAction<RunnerContext>({ name: 'h', hotkey: 'onFocusChatInput', perform: (ctx) => seen.push(ctx.sessionId) });
    const unbind = new ActionManager([action, defineAction<RunnerContext>({ name: 'n', perform: () => undefined })], () => c).bindHotkeys(api);
    expect([...handlers.keys()]).toEqual(['onFocusChatInput']);
    handlers.get('onFocusChatInput')!();
    c = context({ sessionId: 's2' });
    handlers.get('onFocusChatInput')!();
    await Promise.resolve();
    expect(seen).toEqual(['s1', 's2']);
    unbind();
    expect(handlers.size).toBe(0);
  });
});

describe('the registry', () => {
  it('names each action once and gives each hotkey event exactly one action', () => {
    const names = ALL_ACTIONS.map((action) => action.name);
    expect(new Set(names).size).toBe(names.length);
    const hotkeys = ALL_ACTIONS.flatMap((action) => (action.hotkey ? [action.hotkey] : [])).sort();
    const every: HotkeyEvent[] = ['onAnalyzeScreenshots', 'onFocusChatInput', 'onFocusFollowupInput', 'onToggleTranscription', 'onValidateSessionForScreenshot'];
    expect(hotkeys).toEqual(every);
  });
});
