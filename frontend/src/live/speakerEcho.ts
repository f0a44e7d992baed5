// The duplicate rule for two recognised streams: what the echo canceller leaves of the call in
// the microphone comes back as a "You" utterance repeating what "Them" said at the same moments.
// Such an utterance is not the user's and is not shown as theirs.

export type Speaker = 'you' | 'them';

export interface SpokenUtterance {
  speaker: Speaker;
  text: string;
  /** Epoch ms of the first word. */
  at: number;
  /** Epoch ms of the last word, when known. */
  end?: number;
}

/** How far apart (ms) a repeat may be from what it repeats: the two recognisers' timing differs. */
export const ECHO_WINDOW_MS = 2000;
/**
 * Share of the "You" words that must reappear, in order, in the "Them" utterance. Half: what the
 * echo canceller leaves comes back garbled ("we should review the pledge for four" for "we should
 * review the budget before the end of the month", 4 of 7 words), while a reply that picks up
 * the question's words still brings more of its own.
 */
export const ECHO_WORD_SHARE = 0.5;
/** Shorter utterances count as a repeat only when every word matches ("yes" after "yes?"). */
const SHORT_WORDS = 3;
/**
 * The call's first sentence through speakers reaches the recogniser before the echo canceller
 * has learnt the room: its opening words come through and the rest is garbled. Utterances that
 * begin this close together with the same first words are the same speech.
 */
export const SAME_START_MS = 1500;
const OPENING_WORDS = 2;

export function utteranceWords(text: string): string[] {
  return text.toLowerCase().match(/[\p{L}\p{N}']+/gu) ?? [];
}

// Longest common subsequence of two word lists (recognisers drop or swap single words).
function commonWords(a: readonly string[], b: readonly string[]): number {
  let previous = new Array<number>(b.length + 1).fill(0);
  for (const word of a) {
    const row = new Array<number>(b.length + 1).fill(0);
    for (let j = 0; j < b.length; j++) row[j + 1] = word === b[j] ? previous[j]! + 1 : Math.max(previous[j + 1]!, row[j]!);
    previous = row;
  }
  return previous[b.length]!;
}

const sameOpening = (a: readonly string[], b: readonly string[]) =>
  a.length >= OPENING_WORDS && b.length >= OPENING_WORDS && a.slice(0, OPENING_WORDS).every((word, i) => word === b[i]);

/** True when the two utterances are within the repeat window of each other. */
export function closeInTime(a: SpokenUtterance, b: SpokenUtterance): boolean {
  const gap = Math.max(a.at, b.at) - Math.min(a.end ?? a.at, b.end ?? b.at);
  return gap <= ECHO_WINDOW_MS;
}

/** True when the "You" utterance repeats one of the "Them" utterances heard at the same moments. */
export function repeatsThem(you: SpokenUtterance, them: readonly SpokenUtterance[]): boolean {
  if (you.speaker !== 'you') return false;
  const mine = utteranceWords(you.text);
  if (mine.length === 0) return false;
  return them.some((other) => {
    if (other.speaker !== 'them' || !closeInTime(you, other)) return false;
    const theirs = utteranceWords(other.text);
    if (sameOpening(mine, theirs) && Math.abs(you.at - other.at) <= SAME_START_MS) return true;
    const shared = commonWords(mine, theirs);
    return mine.length < SHORT_WORDS ? shared === mine.length : shared / mine.length >= ECHO_WORD_SHARE;
  });
}

/** The utterances to show: every "Them" one, and the "You" ones that are not repeats. */
export function withoutRepeats<T extends SpokenUtterance>(utterances: readonly T[]): T[] {
  const them = utterances.filter((u) => u.speaker === 'them');
  return utterances.filter((u) => !repeatsThem(u, them));
}
