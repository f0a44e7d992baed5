// The saved history as the history grid reads it: stored items carry a free-text type.
import type { HistorySource } from '../history/SessionHistoryGrid';
import type { SummaryItem, SummaryItemType } from '../history/summaryDocument';
import { historyStore } from '../stores';

const TYPES: readonly SummaryItemType[] = ['chat', 'transcript', 'solution'];

export function historySource(): HistorySource {
  const store = historyStore();
  return {
    list: (uid) => store.list(uid),
    load: async (uid, sessionId) =>
      (await store.load(uid, sessionId)).map(
        (item): SummaryItem => ({
          ...item,
          type: TYPES.includes(item.type as SummaryItemType) ? (item.type as SummaryItemType) : 'chat',
          status: item.status === 'partial' || item.status === 'failed' ? item.status : item.status ? 'complete' : undefined,
        }),
      ),
  };
}
