// What the overlay's main area shows: the live answers, the history grid or a replay.
import type { ContentItem } from '../answers/contentItem';

export type HistoryView =
  | { kind: 'none' }
  | { kind: 'grid'; ownerUid: string }
  | { kind: 'replay'; ownerUid: string; sessionId: string; items: readonly ContentItem[] };

export const NO_HISTORY: HistoryView = { kind: 'none' };

/** A history view belongs to the user who opened it; for anyone else it shows nothing. */
export function visibleHistory(view: HistoryView, uid: string | null): HistoryView {
  return view.kind !== 'none' && view.ownerUid === uid ? view : NO_HISTORY;
}
