// Keeps the answer-history queue moving while signed in with history saving on: at once, when the
// page comes back on line, and every 30 s.
import { useEffect } from 'react';
import type { HistoryStore } from './history';

export const HISTORY_FLUSH_INTERVAL_MS = 30000;

export function useHistoryFlush(uid: string | null, enabled: boolean, store: () => HistoryStore): void {
  useEffect(() => {
    if (!uid || !enabled) return;
    // Failures stay pending and are retried by the next run.
    const run = () => void store().flush(uid).catch((error: unknown) => console.warn('[history] upload failed', error));
    run();
    window.addEventListener('online', run);
    const timer = setInterval(run, HISTORY_FLUSH_INTERVAL_MS);
    return () => {
      window.removeEventListener('online', run);
      clearInterval(timer);
    };
  }, [uid, enabled, store]);
}
