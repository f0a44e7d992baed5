// One entry of the overlay's answer list, and the list itself.
import type { QaPair } from '../bridge';
import { Store } from '../kit/store';

export type ContentItemType = 'chat' | 'transcript' | 'solution';
export type ItemStatus = 'complete' | 'partial' | 'failed';

export interface Suggestion {
  label: string;
  prompt: string;
}

export interface ContentItem {
  id: string;
  type: ContentItemType;
  question?: string;
  answer: string;
  timestamp: number;
  status?: ItemStatus;
  thoughts?: string[];
  timeComplexity?: string;
  spaceComplexity?: string;
  suggestions?: Suggestion[];
  suggestionsLoading?: boolean;
  detectedType?: string;
}

const TYPE_LABELS: Record<ContentItemType, string> = { chat: 'Chat', transcript: 'Transcript', solution: 'Screenshot' };

export function typeLabel(type: ContentItemType): string {
  return TYPE_LABELS[type] ?? 'Chat';
}

export const PARTIAL_MARKER = 'Answer ended early because the AI connection was interrupted';

export function statusOf(answer: string): ItemStatus {
  return answer.includes(PARTIAL_MARKER) ? 'partial' : 'complete';
}

export const DEFAULT_RECENT_COUNT = 5;

/** The last `count` answered, not failed items as question/answer pairs, oldest first. */
export function recentPairs(items: readonly ContentItem[], count = DEFAULT_RECENT_COUNT): QaPair[] {
  return items
    .filter((item) => item.question && item.answer && item.status !== 'failed')
    .slice(-count)
    .map((item) => ({ question: item.question ?? '', answer: item.answer }));
}

type ConversationEvent =
  | { type: 'added'; item: ContentItem }
  | { type: 'updated'; id: string; fields: Partial<ContentItem> }
  | { type: 'cleared' };

function reduceConversation(list: readonly ContentItem[], event: ConversationEvent): readonly ContentItem[] {
  switch (event.type) {
    case 'added':
      return [...list, event.item];
    case 'updated':
      if (!list.some((item) => item.id === event.id)) return list;
      return list.map((item) => (item.id === event.id ? { ...item, ...event.fields } : item));
    case 'cleared':
      return list.length > 0 ? [] : list;
  }
}

/** The ordered answer list of one session; every change produces a new array for React. */
export class Conversation extends Store<readonly ContentItem[], ConversationEvent> {
  constructor() {
    super([], reduceConversation);
  }

  get items(): readonly ContentItem[] {
    return this.getSnapshot();
  }

  add(item: ContentItem): void {
    this.dispatch({ type: 'added', item });
  }

  update(id: string, fields: Partial<ContentItem>): void {
    this.dispatch({ type: 'updated', id, fields });
  }

  find(id: string): ContentItem | undefined {
    return this.items.find((item) => item.id === id);
  }

  recentContext(count = DEFAULT_RECENT_COUNT): QaPair[] {
    return recentPairs(this.items, count);
  }

  clear(): void {
    this.dispatch({ type: 'cleared' });
  }
}

/** The local services' label on a reply built without a model (no model is configured). */
export const OFFLINE_MARKER = 'Offline answer: no AI model is configured';

/** What an answer offers: refinements for a real answer, Retry for a failed one, a model for an offline one. */
export type AnswerKind = 'answer' | 'failed' | 'offline';

export function answerKind(item: Pick<ContentItem, 'answer' | 'status'>): AnswerKind {
  if (item.status === 'failed') return 'failed';
  return item.answer.includes(OFFLINE_MARKER) ? 'offline' : 'answer';
}

/** An offline reply without its label line: the overlay says that once, in its own notice. */
export function withoutOfflineLabel(answer: string): string {
  const lines = answer.split('\n');
  const label = lines.findIndex((line) => line.includes(OFFLINE_MARKER));
  if (label < 0) return answer;
  lines.splice(label, 1);
  return lines.join('\n').replace(/^\s*\n/, '');
}
