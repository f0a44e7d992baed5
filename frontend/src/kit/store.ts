// The page's one store base: the state is read with `getSnapshot`, changed only by `dispatch`
// through a reducer, and every change (and only a change) is told to the subscribers.
export type Reducer<S, E> = (state: S, event: E) => S;
export type Listener<S> = (state: S) => void;

export class Store<S, E> {
  private current: S;
  private readonly listeners = new Set<Listener<S>>();

  constructor(
    initial: S,
    private readonly reducer: Reducer<S, E>,
  ) {
    this.current = initial;
  }

  readonly getSnapshot = (): S => this.current;

  /** For subclasses: the state now (read-only; change it with `dispatch`). */
  protected get state(): S {
    return this.current;
  }

  readonly subscribe = (listener: Listener<S>): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly dispatch = (event: E): void => {
    const next = this.reducer(this.current, event);
    if (Object.is(next, this.current)) return;
    this.current = next;
    // A copy: a listener may unsubscribe (or subscribe) while being told.
    for (const listener of [...this.listeners]) listener(next);
  };
}

/** The reducer of a store changed by patches: the same state back when the patch changes nothing. */
export function mergePatch<S extends object>(state: S, patch: Partial<S>): S {
  for (const key of Object.keys(patch) as (keyof S)[]) {
    if (!Object.is(state[key], patch[key])) return { ...state, ...patch };
  }
  return state;
}

/** A store whose events are patches of its state. */
export class PatchStore<S extends object> extends Store<S, Partial<S>> {
  constructor(initial: S) {
    super(initial, mergePatch);
  }
}
