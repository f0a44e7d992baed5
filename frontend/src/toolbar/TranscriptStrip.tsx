import { useLayoutEffect, useRef } from 'react';
import type { TranscriptLine } from './spokenQuestion';

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });

/**
 * The strip shows the newest lines only: with an utterance a line, a long meeting would otherwise
 * keep thousands of rows in the page and redraw them on every word. The whole transcript stays in
 * the meeting record (workspace).
 */
export const STRIP_LINES = 100;

export function TranscriptStrip({ segments, expanded }: { segments: readonly TranscriptLine[]; expanded: boolean }) {
  const log = useRef<HTMLDivElement>(null);
  const last = segments.at(-1);

  // Keep the newest words in view: the right end when collapsed to one line, else the bottom.
  useLayoutEffect(() => {
    const el = log.current;
    if (!el) return;
    if (expanded) el.scrollTop = el.scrollHeight;
    else el.scrollLeft = el.scrollWidth;
  }, [segments.length, last?.text, expanded]);

  return (
    <div
      ref={log}
      role="log"
      aria-label="Live transcript"
      className={`transcript-strip ${expanded ? 'is-expanded' : 'is-collapsed'}`}
    >
      {segments.length === 0 ? (
        <span className="transcript-empty">Speak or play call audio to see the transcript here.</span>
      ) : (
        segments.slice(-STRIP_LINES).map((segment) => (
          <span key={segment.id} className={segment.gap ? 'transcript-line is-gap' : 'transcript-line'}>
            <time dateTime={new Date(segment.at).toISOString()}>{timeFormat.format(segment.at)}</time>{' '}
            {segment.speaker && (
              <>
                <span className="transcript-speaker">{segment.speaker}</span>{' '}
              </>
            )}
            {segment.text}
          </span>
        ))
      )}
    </div>
  );
}
