// Picks the transcript and document excerpts sent with an Assist question, within a fixed budget.

export interface EvidenceSegment {
  at: number;
  text: string;
  gap?: boolean;
}

export interface EvidenceDocument {
  name: string;
  text: string;
  enabled?: boolean;
}

export const EVIDENCE_BUDGET = 14000;
export const PIECE_LENGTH = 1500;
const RECENT_SEGMENTS = 3;
const RECENT_LENGTH = 6000;

interface Piece {
  label: string;
  text: string;
}

/** Limits count Unicode scalar values, not UTF-16 units. */
function chars(text: string): string[] {
  return Array.from(text);
}

function lastChars(text: string, count: number): string {
  const all = chars(text);
  return all.length <= count ? text : all.slice(all.length - count).join('');
}

function cut(text: string, label: (k: number) => string, into: Piece[]): void {
  const all = chars(text);
  for (let start = 0, k = 1; start < all.length; start += PIECE_LENGTH, k++) {
    into.push({ label: label(k), text: all.slice(start, start + PIECE_LENGTH).join('') });
  }
}

export function questionTerms(question: string): string[] {
  return [...new Set(question.toLowerCase().match(/[\p{L}\p{N}]{3,}/gu) ?? [])];
}

export function recentBlock(segments: readonly EvidenceSegment[]): string {
  const block = segments
    .slice(-RECENT_SEGMENTS)
    .map((segment) => `[Recent transcript${segment.gap ? ' GAP' : ''}]\n${segment.text}`)
    .join('\n');
  return lastChars(block, RECENT_LENGTH);
}

export function buildEvidence(
  question: string,
  segments: readonly EvidenceSegment[],
  documents: readonly EvidenceDocument[],
  budget: number = EVIDENCE_BUDGET,
): string {
  const terms = questionTerms(question);
  const pieces: Piece[] = [];
  for (const segment of segments) {
    const at = new Date(segment.at).toISOString();
    cut(segment.text, (k) => `Transcript ${at} part ${k}${segment.gap ? ' GAP' : ''}`, pieces);
  }
  for (const document of documents) {
    if (document.enabled === false) continue;
    cut(document.text, (k) => `${document.name}, section ${k}`, pieces);
  }

  const recent = recentBlock(segments);
  let evidence = lastChars(recent, budget);
  let length = chars(evidence).length;

  const ranked = pieces
    .map((piece, position) => {
      const lower = piece.text.toLowerCase();
      return { piece, position, score: terms.filter((term) => lower.includes(term)).length };
    })
    .sort((a, b) => b.score - a.score || b.position - a.position);

  for (const { piece } of ranked) {
    const entry = `\n[${piece.label}]\n${piece.text}\n`;
    const entryLength = chars(entry).length;
    if (length + entryLength > budget || recent.includes(piece.text)) continue;
    evidence += entry;
    length += entryLength;
  }
  return evidence;
}
