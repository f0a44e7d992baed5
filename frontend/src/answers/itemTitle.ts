// Short titles for answers in the history list and the summary.
import { typeLabel, type ContentItem } from './contentItem';

const MAX_TITLE_WORDS = 15;
const PLACEHOLDER_QUESTIONS = new Set(['Transcribing…', 'Analyzing...', 'Problem Statement', '']);
const SECTION_WORDS =
  /^(technical|behavioral|system\s*design|domain[\s-]*specific|hr\s*\/\s*situational|coding\s*problem|system\s*\/\s*architecture|database\s*schema|ui\s*\/\s*ux\s*mockup|situational|general\s*hr)$/i;

function firstWords(text: string): string {
  const words = text.replace(/\*\*|`/g, '').trim().split(/\s+/).filter(Boolean);
  const head = words.slice(0, MAX_TITLE_WORDS).join(' ');
  return words.length > MAX_TITLE_WORDS ? `${head}…` : head;
}

function cleanLine(line: string): string {
  return line
    .replace(/^\s*#{1,3}(?!#)\s*/, '')
    .replace(/^\s*(?:[-*]\s+|>\s*)/, '')
    .replace(/\*\*(.*?)\*\*/g, '$1')
    .replace(/`([^`]*)`/g, '$1')
    .trim();
}

function answerLine(answer: string): string | null {
  for (const raw of answer.split(/\r?\n/)) {
    if (raw.trim().startsWith('```')) continue;
    const line = cleanLine(raw);
    if ([...line].length < 4 || line.startsWith('```') || SECTION_WORDS.test(line)) continue;
    return line;
  }
  return null;
}

export function itemTitle(item: Pick<ContentItem, 'type' | 'question' | 'answer'>): string {
  const question = item.question?.trim() ?? '';
  if (item.type === 'chat' && !PLACEHOLDER_QUESTIONS.has(question)) return firstWords(question);
  if (!item.answer) return typeLabel(item.type);
  const line = answerLine(item.answer);
  return line ? firstWords(line) : typeLabel(item.type);
}
