// The exported Markdown, rendered by a common GFM renderer, reads as intended.
import { renderToStaticMarkup } from 'react-dom/server';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { describe, expect, it } from 'vitest';
import { transcriptText } from '../stores';
import { filterMeetings, meetingCopyText, meetingFileName, meetingMarkdown } from './meetingList';
import type { MeetingRecord } from './services';

const at = new Date(2026, 11, 15, 9, 5).getTime();
const meeting: MeetingRecord = {
  id: 'm-42',
  owner: 'u1',
  title: 'Launch planning',
  startedAt: at,
  updatedAt: at,
  notes: '## Decisions\n\n- Launch moves to March\n- Ana owns the press kit',
  ended: true,
  segments: [
    { id: 'a', at, text: 'We should move the launch.' },
    { id: 'g', at: at + 1000, text: 'Listening paused by you.', gap: true },
    { id: 'b', at: at + 2000, text: 'Agreed, [draft] stays internal.' },
  ],
};

describe('exported meeting', () => {
  it('renders headings, the notes list and one paragraph per transcript segment with its gap marker', () => {
    const markdown = meetingMarkdown(meeting, transcriptText(meeting.segments));
    const html = renderToStaticMarkup(<Markdown remarkPlugins={[remarkGfm]}>{markdown}</Markdown>);
    expect(html).toContain('<h1>Launch planning</h1>');
    expect(html).toContain('<h2>Decisions</h2>');
    expect(html).toContain('<li>Launch moves to March</li>');
    expect(html).toContain('<h2>Transcript</h2>');
    const paragraphs = [...html.matchAll(/<p>(.*?)<\/p>/g)].map((m) => m[1]);
    expect(paragraphs).toHaveLength(3);
    expect(paragraphs[0]).toMatch(/^\[.+\] We should move the launch\.$/);
    expect(paragraphs[1]).toMatch(/^\[.+\] \[Capture gap\] Listening paused by you\.$/);
    expect(paragraphs[2]).toContain('[draft] stays internal.');
    expect(html).not.toContain('<a');
    expect(meetingFileName(meeting)).toBe('2026-12-15 09-05 Launch planning.md');
    expect(meetingFileName({ ...meeting, id: 'm-43', startedAt: at + 60_000 })).not.toBe(meetingFileName(meeting));
  });

  it('copies the notes, or the transcript when the notes are blank', () => {
    expect(meetingCopyText(meeting, 'T')).toBe(meeting.notes);
    expect(meetingCopyText({ ...meeting, notes: '  \n' }, 'T')).toBe('T');
  });

  it('searches title, notes and every segment, ignoring case', () => {
    const other = { ...meeting, id: 'm-2', title: 'Other', notes: '', segments: [] };
    expect(filterMeetings([meeting, other], 'PRESS KIT').map((m) => m.id)).toEqual(['m-42']);
    expect(filterMeetings([meeting, other], 'paused by').map((m) => m.id)).toEqual(['m-42']);
    expect(filterMeetings([meeting, other], '').map((m) => m.id)).toEqual(['m-42', 'm-2']);
  });
});
