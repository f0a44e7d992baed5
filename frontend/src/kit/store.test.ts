import { describe, expect, it, vi } from 'vitest';
import { mergePatch, PatchStore, Store } from './store';

type Counter = { count: number; label: string };
type CounterEvent = { type: 'add'; by: number } | { type: 'rename'; label: string };

const reduce = (state: Counter, event: CounterEvent): Counter => {
  switch (event.type) {
    case 'add':
      return event.by === 0 ? state : { ...state, count: state.count + event.by };
    case 'rename':
      return { ...state, label: event.label };
  }
};

describe('Store', () => {
  it('changes only through the reducer and tells each subscriber the new state once per change', () => {
    const store = new Store<Counter, CounterEvent>({ count: 0, label: 'a' }, reduce);
    const seen: Counter[] = [];
    store.subscribe((state) => seen.push(state));
    store.dispatch({ type: 'add', by: 2 });
    store.dispatch({ type: 'add', by: 0 }); // the reducer keeps the state: nobody is told
    store.dispatch({ type: 'rename', label: 'b' });
    expect(seen).toEqual([
      { count: 2, label: 'a' },
      { count: 2, label: 'b' },
    ]);
    expect(store.getSnapshot()).toBe(seen[1]);
  });

  it('stops telling a listener once it unsubscribes, even from inside a notification', () => {
    const store = new Store<Counter, CounterEvent>({ count: 0, label: 'a' }, reduce);
    const second = vi.fn();
    const stopFirst = store.subscribe(() => stopFirst());
    const first = vi.fn();
    const stop = store.subscribe(first);
    store.subscribe(second);
    store.dispatch({ type: 'add', by: 1 });
    stop();
    store.dispatch({ type: 'add', by: 1 });
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
  });
});

describe('mergePatch', () => {
  it.each([
    ['a changed field', { count: 1 }, { count: 1, label: 'a' }],
    ['an unchanged field', { count: 0 }, null],
    ['an empty patch', {}, null],
    ['one of two fields changed', { count: 0, label: 'b' }, { count: 0, label: 'b' }],
  ] as const)('%s', (_, patch, expected) => {
    const state = { count: 0, label: 'a' };
    const next = mergePatch<Counter>(state, patch);
    if (expected === null) expect(next).toBe(state);
    else expect(next).toEqual(expected);
  });

  it('backs a store that tells nobody about a patch that changes nothing', () => {
    const store = new PatchStore<Counter>({ count: 0, label: 'a' });
    const listener = vi.fn();
    store.subscribe(listener);
    store.dispatch({ label: 'a' });
    store.dispatch({ label: 'b' });
    expect(listener).toHaveBeenCalledTimes(1);
  });
});
