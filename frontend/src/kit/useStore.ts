// The one React adapter for the page's stores.
import { useSyncExternalStore } from 'react';

export interface Readable<S> {
  getSnapshot(): S;
  subscribe(listener: () => void): () => void;
}

const noSubscription = () => () => undefined;

/** The store's state, re-rendering on each change; `fallback` while there is no store. */
export function useStore<S>(store: Readable<S>): S;
export function useStore<S>(store: Readable<S> | null | undefined, fallback: S): S;
export function useStore<S>(store: Readable<S> | null | undefined, fallback?: S): S {
  return useSyncExternalStore(store ? store.subscribe : noSubscription, store ? store.getSnapshot : () => fallback as S);
}
