// Names a person recognises: a meeting's title from its context, first question or date, and file
// names like "2026-12-18 14-05 Team standup.md".
import type { TranscriptSegment } from './meetings';

/** The title older records got for every meeting; still read as "no title chosen". */
export const PLACEHOLDER_TITLE = 'Meeting';
const QUESTION_MAX_CHARS = 60;

const chars = (text: string) => [...text];

/** "Meeting on Dec 18, 2026" in the user's locale. */
export function dateTitle(startedAt: number, locale?: string): string {
  const day = new Date(startedAt).toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });
  return `Meeting on ${day}`;
}

/** The first spoken sentence that ends in a question mark, cut at a word to at most 60 characters. */
export function firstQuestion(segments: readonly Pick<TranscriptSegment, 'text' | 'gap'>[]): string | null {
  for (const segment of segments) {
    if (segment.gap) continue;
    for (const match of segment.text.matchAll(/[^.!?]*\?/g)) {
      const sentence = match[0].replace(/\s+/g, ' ').trim();
      if (chars(sentence).length < 8) continue; // "Okay?", "Right?"
      return cutAtWord(sentence, QUESTION_MAX_CHARS);
    }
  }
  return null;
}

function cutAtWord(text: string, max: number): string {
  const all = chars(text);
  if (all.length <= max) return text;
  const head = all.slice(0, max - 1).join('');
  const space = head.lastIndexOf(' ');
  return `${(space > max / 2 ? head.slice(0, space) : head).trimEnd()}…`;
}

export interface TitleSource {
  contextName?: string | null;
  segments: readonly Pick<TranscriptSegment, 'text' | 'gap'>[];
  startedAt: number;
}

/** The context preset's name, else the first question asked, else the date. */
export function suggestedTitle({ contextName, segments, startedAt }: TitleSource, locale?: string): string {
  const context = contextName?.trim();
  if (context) return context;
  return firstQuestion(segments) ?? dateTitle(startedAt, locale);
}

/** Whether a title was made by the app rather than typed by the user, so a better one may replace it. */
export function isSuggestedTitle(title: string, source: TitleSource, locale?: string): boolean {
  const t = title.trim();
  return t === '' || t === PLACEHOLDER_TITLE || t === dateTitle(source.startedAt, locale) || t === source.contextName?.trim();
}

/** The title to show: the stored one, unless it is empty or the old placeholder. */
export function displayTitle(meeting: TitleSource & { title: string }, locale?: string): string {
  const t = meeting.title.trim();
  return t === '' || t === PLACEHOLDER_TITLE ? suggestedTitle(meeting, locale) : t;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** "2026-12-18 14-05" in local time (no colon: some file systems refuse it). */
export function fileStamp(at: number): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}-${pad(d.getMinutes())}`;
}

const NAME_MAX_CHARS = 100;

/**
 * "2026-12-18 14-05 Team standup.md": line breaks and runs of spaces become one space, characters
 * Windows, macOS or Linux refuse in a name (and control characters) "-", leading dots go.
 */
export function exportFileName(startedAt: number, title: string): string {
  const cleaned = title
    .replace(/\s+/g, ' ')
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, '-')
    .replace(/^[\s.]+|[\s.]+$/g, '');
  const name = chars(`${fileStamp(startedAt)} ${cleaned}`.trim()).slice(0, NAME_MAX_CHARS).join('').trimEnd();
  return `${name}.md`;
}
