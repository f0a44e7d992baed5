// Transcript segments: one per live connection, plus gap markers saying why speech may be missing.
import type { TranscriptSegment } from '../stores/meetings';

export type { TranscriptSegment };

export const GAP_PAUSED = 'Listening paused by you.';
export const GAP_INTERRUPTED = 'Connection interrupted; speech during recovery may be missing.';
export const GAP_RENEWED = 'Live connection renewed; a brief capture gap is possible.';
export const gapSwitchedMicrophone = (name: string) => `Switched microphone to ${name}; a brief capture gap is possible.`;
export const SYSTEM_DEFAULT_MICROPHONE = 'the system default';

/**
 * Replaces the text of segment `id`; when absent it is added at `insertAt` (a position kept for a
 * connection whose first words come late), else at the end. Returns a new list.
 */
export function writeSegment(
  segments: readonly TranscriptSegment[],
  id: string,
  text: string,
  at: number,
  insertAt = segments.length,
): TranscriptSegment[] {
  const index = segments.findIndex((segment) => segment.id === id);
  if (index < 0) {
    const next = segments.slice();
    next.splice(Math.min(insertAt, segments.length), 0, { id, at, text });
    return next;
  }
  const next = segments.slice();
  next[index] = { ...segments[index]!, text };
  return next;
}

export function copySegments(segments: readonly TranscriptSegment[]): TranscriptSegment[] {
  return segments.map((segment) => ({ ...segment }));
}
