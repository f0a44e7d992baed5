import { useLayoutEffect, useRef, useState } from 'react';
import { GAP_PAUSED } from '../live/transcriptSegments';
import type { DetectedQuestion, TranscriptLine } from './spokenQuestion';

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });

/**
 * The strip shows the newest lines only: with an utterance a line, a long meeting would otherwise
 * keep thousands of rows in the page and redraw them on every word. The whole transcript stays in
 * the meeting record (workspace).
 */
export const STRIP_LINES = 100;

export interface TranscriptStripProps {
  segments: readonly TranscriptLine[];
  expanded: boolean;
  /** The question found in the transcript, marked where it was said. */
  question?: DetectedQuestion | null;
}

/**
 * Collapsed: one line, the newest words at the right and older ones fading out at the left.
 * Expanded: one row per utterance with its time (and speaker, when known).
 */
export function TranscriptStrip({ segments, expanded, question = null }: TranscriptStripProps) {
  const log = useRef<HTMLDivElement>(null);
  const last = segments.at(-1);
  // Only a line longer than the strip fades at the left: a short one is shown whole.
  const [overflowing, setOverflowing] = useState(false);

  // Keep the newest words in view.
  useLayoutEffect(() => {
    const el = log.current;
    if (!el) return;
    if (expanded) el.scrollTop = el.scrollHeight;
    else el.scrollLeft = el.scrollWidth;
    setOverflowing(!expanded && el.scrollWidth > el.clientWidth);
  }, [segments.length, last?.text, expanded]);

  const questionSegment = question ? question.key.slice(0, question.key.lastIndexOf(':')) : null;
  return (
    <div
      ref={log}
      role="log"
      aria-label="Live transcript"
      tabIndex={0}
      className={`transcript-strip ${expanded ? 'is-expanded' : 'is-collapsed'}${overflowing ? ' is-overflowing' : ''}`}
    >
      {segments.length === 0 ? (
        <span className="transcript-empty">Speak or play call audio to see the transcript here.</span>
      ) : (
        segments.slice(-STRIP_LINES).map((segment) => (
          <span key={segment.id} className={`transcript-line${lineKind(segment)}`}>
            <time dateTime={new Date(segment.at).toISOString()}>{timeFormat.format(segment.at)}</time>{' '}
            {segment.speaker && (
              <>
                <span className="transcript-speaker">{segment.speaker}</span>{' '}
              </>
            )}
            <span className="transcript-text">
              {question && segment.id === questionSegment ? <Marked text={segment.text} part={question.text} /> : segment.text}
            </span>
          </span>
        ))
      )}
    </div>
  );
}

// The user's own pause is a quiet marker; other gaps warn that speech may be missing.
function lineKind(segment: TranscriptLine): string {
  if (!segment.gap) return '';
  return segment.text === GAP_PAUSED ? ' is-gap is-pause' : ' is-gap';
}

function Marked({ text, part }: { text: string; part: string }) {
  const at = text.lastIndexOf(part);
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <mark className="transcript-question">{part}</mark>
      {text.slice(at + part.length)}
    </>
  );
}
