import { useEffect, useRef, useState } from 'react';
import { historyStore } from '../stores';
import { historyDate, historyDuration, historyLabel, historyTime, sessionCount, type HistoryEntry } from './historyEntry';
import type { SummaryItem } from './summaryDocument';
import './history.css';

/** Where the grid reads the saved sessions; the history store by default. */
export interface HistorySource {
  list(uid: string): Promise<HistoryEntry[]>;
  load(uid: string, sessionId: string): Promise<SummaryItem[]>;
}

/** The page's history store, read as the grid needs it. */
export function storedHistory(): HistorySource {
  const store = historyStore();
  return { list: (uid) => store.list(uid), load: async (uid, sessionId) => (await store.load(uid, sessionId)) as SummaryItem[] };
}

export interface SessionHistoryGridProps {
  uid: string;
  /** Where the sessions are read; the page's history store when absent. */
  source?: HistorySource;
  onBack(): void;
  /** Opens the read-only replay of one session's answers. */
  onOpen(sessionId: string, items: SummaryItem[]): void;
}

const REPLAY_FIELDS = ['id', 'type', 'question', 'answer', 'timestamp', 'thoughts', 'timeComplexity', 'spaceComplexity', 'detectedType'] as const;

export function replayItem(item: SummaryItem): SummaryItem {
  const kept: Record<string, unknown> = {};
  for (const field of REPLAY_FIELDS) if (item[field] !== undefined) kept[field] = item[field];
  return kept as unknown as SummaryItem;
}

export function SessionHistoryGrid({ uid, source: given, onBack, onOpen }: SessionHistoryGridProps) {
  const [source] = useState(() => given ?? storedHistory());
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [error, setError] = useState('');
  const [opening, setOpening] = useState<string | null>(null);
  // Replies for an account that is no longer the current one are dropped.
  const currentUid = useRef(uid);
  currentUid.current = uid;

  useEffect(() => {
    let live = true;
    setEntries(null);
    setError('');
    source.list(uid).then(
      (list) => live && setEntries(list),
      () => {
        if (!live) return;
        setEntries([]);
        setError('Failed to load session history. Please try again.');
      },
    );
    return () => {
      live = false;
    };
  }, [uid, source]);

  const open = async (entry: HistoryEntry) => {
    if (opening) return;
    const forUid = uid;
    setOpening(entry.id);
    setError('');
    try {
      const items = await source.load(forUid, entry.id);
      if (currentUid.current !== forUid) return;
      onOpen(entry.id, items.map(replayItem));
    } catch {
      if (currentUid.current === forUid) setError('Failed to load session replay. Please try again.');
    } finally {
      if (currentUid.current === forUid) setOpening(null);
    }
  };

  return (
    <section className="history-grid-view">
      <header className="history-head">
        <button type="button" className="history-back" aria-label="Back" onClick={onBack}>
          <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
            <path d="M8.5 3L4.5 7l4 4" stroke="currentColor" strokeWidth="1.6" fill="none" strokeLinecap="round" />
          </svg>
        </button>
        <h2>Session History</h2>
        {entries && !error && <span className="history-count">{sessionCount(entries.length)}</span>}
      </header>
      {error && (
        <p className="history-error" role="alert">
          {error}
        </p>
      )}
      {entries === null ? (
        <ul className="history-cards" aria-busy="true" aria-label="Loading sessions">
          {[0, 1, 2, 3].map((i) => (
            <li key={i} className="history-card placeholder" />
          ))}
        </ul>
      ) : entries.length === 0 && !error ? (
        <div className="history-empty">
          <p className="history-empty-title">No sessions yet</p>
          <p>Complete a session to see history here</p>
        </div>
      ) : (
        <ul className="history-cards">
          {entries.map((entry) => {
            const label = historyLabel(entry);
            return (
              <li key={entry.id}>
                <button
                  type="button"
                  className="history-card"
                  disabled={opening === entry.id}
                  aria-busy={opening === entry.id}
                  onClick={() => void open(entry)}
                >
                  <span className="history-when">
                    <span>{historyDate(entry.startedAt)}</span>
                    <span className="history-time">{historyTime(entry.startedAt)}</span>
                    {opening === entry.id && <span className="spinner history-spinner" aria-label="Loading" />}
                  </span>
                  {label && <span className="history-label">{label}</span>}
                  <span className="history-figures">
                    <span>{historyDuration(entry.durationSeconds)}</span>
                    <span>{entry.qaCount} Q&amp;A</span>
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
