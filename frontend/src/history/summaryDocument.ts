// What the end-of-session summary shows and writes: titles, previews and the Markdown document.

export type SummaryItemType = 'chat' | 'transcript' | 'solution';

/** The fields of an answer-list item that the summary and the history read. */
export interface SummaryItem {
  id: string;
  type: SummaryItemType;
  question?: string;
  answer: string;
  timestamp: number;
  status?: 'complete' | 'partial' | 'failed';
  thoughts?: string[];
  timeComplexity?: string;
  spaceComplexity?: string;
  detectedType?: string;
}

const TYPE_LABELS: Record<SummaryItemType, string> = { chat: 'Chat', transcript: 'Transcript', solution: 'Screenshot' };
const PLACEHOLDER_QUESTIONS = new Set(['Transcribing…', 'Analyzing...']);

export function typeLabel(type: SummaryItemType): string {
  return TYPE_LABELS[type] ?? 'Chat';
}

export function summaryItemTitle(item: SummaryItem): string {
  const q = item.question;
  if (!q || PLACEHOLDER_QUESTIONS.has(q)) return typeLabel(item.type);
  return q;
}

export const isAnswered = (item: SummaryItem) => item.status !== 'failed';

/** "2 min", or "< 1 min" under a minute. */
export function summaryMinutes(durationSeconds: number): string {
  const minutes = Math.floor(Math.max(0, durationSeconds) / 60);
  return minutes >= 1 ? `${minutes} min` : '< 1 min';
}

/** Questions asked: every answer item, failed ones too, but not the captured transcript. */
export const questionCount = (items: readonly SummaryItem[]) => items.filter((i) => i.type !== 'transcript').length;

export function summarySubtitle(items: readonly SummaryItem[], durationSeconds: number): string {
  const n = questionCount(items);
  return `${summaryMinutes(durationSeconds)} · ${n} ${n === 1 ? 'question' : 'questions'}`;
}

const chars = (text: string) => [...text];

/** One line of the card preview, as plain text: no code, Markdown marks or links' addresses; at most 120 characters. */
export function answerPreview(answer: string): string {
  const flat = answer
    .replace(/```[\s\S]*?(```|$)/g, '[code]')
    .replace(/\*\*|__/g, '')
    .replace(/^\s{0,3}#{1,6}\s*/gm, '')
    .replace(/^\s*(?:[-*+>]|\d+[.)])\s+/gm, '') // list and quote marks
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1') // links and images keep their text
    .replace(/`([^`]*)`/g, '$1')
    .replace(/(^|[\s(])[*_]([^*_\s][^*_]*?)[*_](?=$|[\s).,;:!?])/g, '$1$2') // *emphasis*
    .replace(/\s*\r?\n\s*/g, ' ')
    .trim();
  const all = chars(flat);
  return all.length > 120 ? `${all.slice(0, 120).join('')}…` : flat;
}

/** Up to three meaningful lines of an answer, as plain text. */
export function keyLines(answer: string): string[] {
  const lines: string[] = [];
  for (const raw of answer.split(/\r?\n/)) {
    const line = raw
      .trim()
      .replace(/^#{1,3}(?!#)\s*/, '')
      .replace(/^[-*>]\s*/, '')
      .replace(/\*\*/g, '')
      .trim();
    if (chars(line).length <= 15 || line.startsWith('```')) continue;
    lines.push(line);
    if (lines.length === 3) break;
  }
  return lines;
}

/** The Markdown copied or downloaded from the summary. */
export function summaryDocument(items: readonly SummaryItem[], durationSeconds: number, aiSummary?: string | null): string {
  const answered = items.filter(isAnswered);
  const lines = [
    '# Session Summary',
    '',
    `**Duration:** ${summaryMinutes(durationSeconds)} · **Questions:** ${questionCount(answered)}`,
    '',
    '---',
    '',
  ];
  answered.forEach((item, i) => {
    lines.push(`## ${i + 1}. ${summaryItemTitle(item)}`);
    for (const line of keyLines(item.answer)) lines.push(`- ${line}`);
    lines.push('');
  });
  const body = lines.join('\n');
  return aiSummary ? `# Meeting notes\n\n${aiSummary}\n\n${body}` : body;
}

/** What the AI summary is asked about: the transcripts when there are any, else every answer. */
export function aiSummaryRequestItems(items: readonly SummaryItem[]) {
  const answered = items.filter(isAnswered);
  const transcripts = answered.filter((i) => i.type === 'transcript');
  return (transcripts.length > 0 ? transcripts : answered).map((i) => ({
    question: i.question || i.type,
    answer: i.answer,
    type: i.type,
  }));
}
