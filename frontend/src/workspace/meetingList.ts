// The meetings list: search, figures, row texts and the exported Markdown of one meeting.
import { displayTitle, exportFileName } from '../stores';
import type { MeetingRecord, TranscriptSegment } from './services';

export function meetingSearchText(meeting: MeetingRecord): string {
  return [displayTitle(meeting), meeting.notes, ...meeting.segments.map((s) => s.text)].join(' ').toLowerCase();
}

export function filterMeetings(meetings: readonly MeetingRecord[], search: string): MeetingRecord[] {
  const needle = search.toLowerCase();
  if (needle === '') return [...meetings];
  return meetings.filter((m) => meetingSearchText(m).includes(needle));
}

export const hasNotes = (meeting: MeetingRecord) => meeting.notes.trim() !== '';

export interface MeetingFigures {
  saved: number;
  withNotes: number;
  documents: number;
}

/** An enabled flag that is absent counts as enabled. */
export function meetingFigures(meetings: readonly MeetingRecord[], documents: readonly { enabled?: boolean }[]): MeetingFigures {
  return {
    saved: meetings.length,
    withNotes: meetings.filter(hasNotes).length,
    documents: documents.filter((d) => d.enabled !== false).length,
  };
}

/** "Dec 15, 2026, 09:30 AM" in the user's locale. */
export function meetingStartText(startedAt: number, locale?: string): string {
  return new Date(startedAt).toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function meetingRowMeta(meeting: MeetingRecord, locale?: string): string {
  return `${meetingStartText(meeting.startedAt, locale)} · ${hasNotes(meeting) ? 'Notes ready' : 'Transcript available'}`;
}

export function segmentTime(at: number, locale?: string): string {
  return new Date(at).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
}

/** "2026-12-18 14-05 Team standup.md": two meetings never share a name by accident. */
export const meetingFileName = (meeting: MeetingRecord) => exportFileName(meeting.startedAt, displayTitle(meeting));

export function meetingMarkdown(meeting: MeetingRecord, transcript: string): string {
  return `# ${displayTitle(meeting)}\n\n${meeting.notes}\n\n## Transcript\n\n${transcript}`;
}

/** What "Copy" puts on the clipboard: the notes, or the transcript when there are none. */
export function meetingCopyText(meeting: MeetingRecord, transcript: string): string {
  return hasNotes(meeting) ? meeting.notes : transcript;
}

export const canGenerateNotes = (meeting: MeetingRecord) => meeting.ended && meeting.segments.length > 0;

export type { TranscriptSegment };
