// Finds the question last spoken in the live transcript, and decides when it fills the question
// field or is answered on its own.

export interface TranscriptLine {
  id: string;
  at: number;
  text: string;
  gap?: boolean;
  /** Who said it, once speakers are told apart. */
  speaker?: string;
}

export interface DetectedQuestion {
  /** Segment id, a colon and the position of the question mark: one key per spoken question. */
  key: string;
  text: string;
}

export const MIN_QUESTION_LENGTH = 5;
export const MAX_QUESTION_LENGTH = 2000;
export const AUTO_ANSWER_QUIET_MS = 1800;
export const AUTO_ANSWER_SPACING_MS = 10000;

const QUESTION_MARKS = ['?', '？'];
const SENTENCE_ENDS = new Set(['?', '？', '.', '!', '\n', '\r']);

export function lastSpokenSegment<T extends TranscriptLine>(segments: readonly T[]): T | null {
  for (let i = segments.length - 1; i >= 0; i--) {
    const segment = segments[i]!;
    if (!segment.gap && segment.text.trim() !== '') return segment;
  }
  return null;
}

/**
 * The lines questions are looked for in: what the other side said (and unlabelled lines), and
 * the user's own words only when `includeMine`. A question the user asks aloud is theirs to
 * ask, not one to answer back to them.
 */
export function questionLines<T extends TranscriptLine>(segments: readonly T[], includeMine: boolean): readonly T[] {
  return includeMine ? segments : segments.filter((segment) => segment.speaker !== 'you');
}

export function detectQuestion(segments: readonly TranscriptLine[]): DetectedQuestion | null {
  const segment = lastSpokenSegment(segments);
  if (!segment) return null;
  const { text } = segment;
  const mark = Math.max(...QUESTION_MARKS.map((m) => text.lastIndexOf(m)));
  if (mark < 0) return null;
  let start = mark;
  while (start > 0 && !SENTENCE_ENDS.has(text[start - 1]!)) start--;
  const question = text.slice(start, mark + 1).trim();
  const length = Array.from(question).length;
  if (length < MIN_QUESTION_LENGTH || length > MAX_QUESTION_LENGTH) return null;
  return { key: `${segment.id}:${mark}`, text: question };
}

export interface FillContext {
  listening: boolean;
  autoAnswer: boolean;
  /** The user typed into the field since the last send. */
  typed: boolean;
  inFlight: boolean;
  fieldText: string;
  lastFilled: DetectedQuestion | null;
}

/** Whether a detected question may be written into the question field. */
export function shouldFillQuestion(question: DetectedQuestion | null, context: FillContext): question is DetectedQuestion {
  if (!question || !context.listening || context.autoAnswer) return false;
  if (question.key === context.lastFilled?.key) return false;
  if (context.typed || context.inFlight) return false;
  return context.fieldText === '' || context.fieldText === context.lastFilled?.text;
}

/** At least 1.8 s after the last transcript change and 10 s after the previous send. */
export function autoAnswerDelay(now: number, lastSendAt: number): number {
  return Math.max(AUTO_ANSWER_QUIET_MS, AUTO_ANSWER_SPACING_MS - (now - lastSendAt));
}

export interface AutoAnswerInput {
  enabled: boolean;
  listening: boolean;
  inFlight: boolean;
  sessionActive: boolean;
  question: DetectedQuestion | null;
  lastSegmentText: string;
  lastAnsweredKey: string | null;
  lastSendAt: number;
}

/**
 * Sends a detected question once the transcript has been quiet long enough. Every change of the
 * question or of the last segment's text restarts the wait.
 */
/** The auto-answer waiting to go: which question, and when (epoch ms). */
export interface PendingAnswer {
  question: DetectedQuestion;
  dueAt: number;
}

export class AutoAnswerTimer {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private armedFor: string | null = null;

  constructor(
    private readonly send: (question: DetectedQuestion) => void,
    private readonly now: () => number = Date.now,
    /** Told whenever a send is armed (with its time) or no longer pending (null). */
    private readonly onPending: (pending: PendingAnswer | null) => void = () => undefined,
  ) {}

  update(input: AutoAnswerInput): void {
    const { question } = input;
    const eligible =
      input.enabled &&
      input.listening &&
      !input.inFlight &&
      input.sessionActive &&
      question !== null &&
      question.key !== input.lastAnsweredKey;
    if (!eligible) {
      this.cancel();
      return;
    }
    const signature = `${question.key}\u0000${question.text}\u0000${input.lastSegmentText}`;
    if (signature === this.armedFor) return;
    this.cancel();
    this.armedFor = signature;
    const delay = autoAnswerDelay(this.now(), input.lastSendAt);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.armedFor = null;
      this.onPending(null);
      this.send(question);
    }, delay);
    this.onPending({ question, dueAt: this.now() + delay });
  }

  cancel(): void {
    const wasPending = this.timer !== null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.armedFor = null;
    if (wasPending) this.onPending(null);
  }
}
