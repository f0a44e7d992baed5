// The assignable shortcuts in force, for every window that shows them (the overlay's legend and
// tooltips, the workspace's editor). A change in one window reaches the others at once.
import { useEffect, useState } from 'react';
import { getDesktopAPI } from '../bridge';

export const SHORTCUTS_CHANNEL = 'korvel-shortcuts';

type Bindings = Record<string, string>;
type Load = () => Promise<Bindings>;

const openChannel = () => (typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel(SHORTCUTS_CHANNEL));

/** Tells the other windows that a shortcut changed (a window does not hear its own message). */
export function announceShortcutsChanged(): void {
  const channel = openChannel();
  channel?.postMessage('changed');
  channel?.close();
}

const desktopLoad = (): Load | null => {
  const api = getDesktopAPI();
  return api?.shortcuts ? () => api.shortcuts.get() : null;
};

/**
 * The bindings, read at start, when the window gains focus and when another window changed one;
 * null until read (and outside the desktop app), so callers show their defaults meanwhile.
 */
export function useShortcutBindings(load: Load | null = desktopLoad()): Bindings | null {
  const [bindings, setBindings] = useState<Bindings | null>(null);
  const enabled = load !== null;
  const loadRef = useLatest(load);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const read = () =>
      void Promise.resolve()
        .then(() => loadRef.current?.())
        .then(
          (next) => live && next && setBindings(next),
          () => undefined, // keep what is shown; the next focus tries again
        );
    read();
    const channel = openChannel();
    channel?.addEventListener('message', read);
    window.addEventListener('focus', read);
    return () => {
      live = false;
      channel?.close();
      window.removeEventListener('focus', read);
    };
  }, [enabled]);
  return bindings;
}

function useLatest<T>(value: T) {
  const [ref] = useState(() => ({ current: value }));
  ref.current = value;
  return ref;
}
