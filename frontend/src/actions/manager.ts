// Runs the registry's actions under the shared rules (signed in, session or starting one, one at a time,
// failure shown as a notice) and connects their hotkeys to the backend's events.
import { useEffect, useRef, useState } from 'react';
import type { Action, BridgeHotkeys, RunnerContext } from './registry';

const GENERIC_FAILURE = { title: 'Something went wrong', fallback: 'Please try again.' };

// Actions of any argument type, as a manager holds them.
type AnyAction<C extends RunnerContext> = Action<C, any>;

export class ActionManager<C extends RunnerContext> {
  private readonly running = new Set<string>();

  constructor(
    readonly actions: readonly AnyAction<C>[],
    private readonly context: () => C,
  ) {}

  /**
   * Runs `action` with `arg`; resolves true when it was performed and succeeded, false when a
   * rule refused it, it was already running, or it failed (each said where the rules say so).
   */
  async run<A>(action: Action<C, A>, arg: A): Promise<boolean>;
  async run(action: Action<C, void>): Promise<boolean>;
  async run<A>(action: Action<C, A>, arg?: A): Promise<boolean> {
    const context = this.context();
    const { requires } = action;
    if (requires?.signedIn && !context.signedIn) {
      context.notify({ ...requires.signedIn, variant: 'neutral' });
      return false;
    }
    if (action.startsSession && context.sessionId === null && context.signedIn && context.startSession) {
      return this.startThenRun(action, arg as A, context.startSession);
    }
    if (requires?.session && context.sessionId === null) {
      context.notify({ ...requires.session, variant: 'neutral' });
      return false;
    }
    return this.perform(action, arg as A, context);
  }

  private async startThenRun<A>(action: Action<C, A>, arg: A, start: () => Promise<boolean>): Promise<boolean> {
    // A second press while the session starts is ignored: the first one performs once it is active.
    if (this.running.has(action.name)) return false;
    this.running.add(action.name);
    let started: boolean;
    try {
      started = await start();
    } finally {
      this.running.delete(action.name);
    }
    return started ? this.perform(action, arg, { ...this.context(), sessionStarted: true }) : false;
  }

  private async perform<A>(action: Action<C, A>, arg: A, context: C): Promise<boolean> {
    if (action.exclusive && this.running.has(action.name)) return false;
    if (action.guard && !action.guard(context, arg)) return false;
    this.running.add(action.name);
    try {
      await action.perform(context, arg);
      return true;
    } catch (error) {
      const failure = action.failure ?? GENERIC_FAILURE;
      this.context().notifyError(failure.title, error, failure.fallback);
      return false;
    } finally {
      this.running.delete(action.name);
    }
  }

  /** Starts each action with a hotkey when its backend event arrives; returns the disconnection. */
  bindHotkeys(api: BridgeHotkeys): () => void {
    const stops = this.actions
      .filter((action) => action.hotkey)
      .map((action) => api[action.hotkey!](() => void this.run(action as Action<C, void>)));
    return () => stops.forEach((stop) => stop());
  }
}

/**
 * A view's manager for `actions`, reading the latest `context` at each run, with the hotkeys
 * connected while mounted (when there is a bridge).
 */
export function useActions<C extends RunnerContext>(
  actions: readonly AnyAction<C>[],
  context: C,
  api: BridgeHotkeys | undefined,
): ActionManager<C> {
  const latest = useRef(context);
  latest.current = context;
  const [manager] = useState(() => new ActionManager(actions, () => latest.current));
  useEffect(() => (api ? manager.bindHotkeys(api) : undefined), [manager, api]);
  return manager;
}
