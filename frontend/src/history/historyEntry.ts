// How one saved session reads on its history card.
import type { HistoryEntry } from '../stores';

export type { HistoryEntry };

/** "59s", "2m", "2m 5s". */
export function historyDuration(durationSeconds: number): string {
  const total = Math.max(0, Math.floor(durationSeconds));
  if (total < 60) return `${total}s`;
  const minutes = Math.floor(total / 60);
  const seconds = total % 60;
  return seconds > 0 ? `${minutes}m ${seconds}s` : `${minutes}m`;
}

export function historyDate(at: Date): string {
  return at.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

export function historyTime(at: Date): string {
  return at.toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit' });
}

/** The context name, else role and company; empty when none is set. */
export function historyLabel(entry: HistoryEntry): string {
  if (entry.contextName) return entry.contextName;
  return [entry.interviewRole, entry.interviewCompany].filter((part): part is string => !!part).join(' · ');
}

export function sessionCount(n: number): string {
  return `${n} ${n === 1 ? 'session' : 'sessions'}`;
}
