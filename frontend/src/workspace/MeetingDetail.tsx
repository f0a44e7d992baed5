import { Field } from './Panel';
import { useState } from 'react';
import { MarkdownContent } from '../answers/MarkdownContent';
import { exportToast } from '../history/exportText';
import { displayTitle, PLACEHOLDER_TITLE, suggestedTitle } from '../stores';
import { done, Done, type ActionRunner } from './actionRunner';
import { BackIcon } from './icons';
import { canGenerateNotes, hasNotes, meetingCopyText, meetingFileName, meetingMarkdown, meetingStartText, segmentTime } from './meetingList';
import { LABELS, limitedEdit, limitRefusedText, NOTES_MAX_CHARS, TITLE_MAX_CHARS } from './sections';
import type { MeetingRecord, WorkspaceServices } from './services';

export const REPLACE_NOTES_QUESTION = 'Replace your edited notes with generated notes?';
export const DELETE_MEETING_QUESTION = 'Permanently delete this meeting and its transcript?';

export interface MeetingDetailProps {
  meeting: MeetingRecord;
  dirty: boolean;
  busy: boolean;
  runner: ActionRunner;
  services: WorkspaceServices;
  onChange(meeting: MeetingRecord): void;
  onSaved(meeting: MeetingRecord): void;
  onDeleted(): void;
  onBack(): void;
}

export function MeetingDetail({ meeting, dirty, busy, runner, services, onChange, onSaved, onDeleted, onBack }: MeetingDetailProps) {
  const [transcriptOpen, setTranscriptOpen] = useState(false);
  // Notes read rendered; editing is plain text. Empty notes open ready to type.
  const [editingNotes, setEditingNotes] = useState(() => !hasNotes(meeting));
  const [refused, setRefused] = useState<'title' | 'notes' | null>(null);
  const edit = (field: 'title' | 'notes', value: string) => {
    const result = limitedEdit(meeting[field], value, field === 'title' ? TITLE_MAX_CHARS : NOTES_MAX_CHARS);
    setRefused(result.refused ? field : null);
    if (!result.refused) onChange({ ...meeting, [field]: result.text });
  };
  const { meetings, shell } = services;
  const transcript = () => meetings.transcriptText(meeting.segments);

  const save = () =>
    void runner.run(LABELS.saveNotes, async () => {
      const edited = { ...meeting, updatedAt: Date.now() };
      await meetings.save(edited);
      onSaved(await meetings.sync(edited));
      setEditingNotes(!hasNotes(edited));
      return done('Notes saved', 'Saved on this device and in your account.');
    });

  const generate = () =>
    void runner.run(LABELS.generateNotes, async () => {
      if (dirty && !shell.confirm(REPLACE_NOTES_QUESTION)) return false;
      await meetings.sync(meeting);
      const reply = await meetings.generateNotes(meeting.id);
      const next = { ...meeting, notes: reply.notes, notesRevision: reply.notesRevision, updatedAt: Date.now() };
      await meetings.save(next);
      onSaved(next);
      setEditingNotes(false);
      return done('Meeting notes are ready', 'Review decisions and action items before sharing.');
    });

  const copy = () =>
    void runner.run(LABELS.copyNotes, async () => {
      await shell.copyText(meetingCopyText(meeting, transcript()));
      return done('Copied', hasNotes(meeting) ? 'The notes are on the clipboard.' : 'The transcript is on the clipboard.');
    });
  const exportMeeting = () =>
    void runner.run(LABELS.exportMeeting, async () => {
      const outcome = await shell.exportText(meetingFileName(meeting), meetingMarkdown(meeting, transcript()));
      const toast = exportToast(outcome, (path) => void shell.showInFolder(path).catch((e: unknown) => runner.fail('Could not show the folder', e)));
      return toast ? new Done(toast) : false;
    });
  const remove = () =>
    void runner.run(LABELS.deleteMeeting, async () => {
      if (!shell.confirm(DELETE_MEETING_QUESTION)) return false;
      await meetings.remove(meeting.owner, meeting.id);
      onDeleted();
      return done('Meeting deleted', `${displayTitle(meeting)} and its transcript are gone.`);
    });

  return (
    <article className="ws-detail" aria-label="Meeting">
      <div className="ws-detail-bar">
        <button type="button" className="ws-button ghost" onClick={onBack}>
          <BackIcon /> All meetings
        </button>
        <span className={`ws-badge ${dirty ? 'warn' : 'done'}`}>{dirty ? 'Unsaved changes' : 'Saved meeting'}</span>
        <span className={`ws-badge ${meeting.ended ? 'done' : 'live'}`}>{meeting.ended ? 'Completed' : 'In progress'}</span>
        <span className="ws-detail-date">{meetingStartText(meeting.startedAt)}</span>
      </div>

      <div className="ws-card">
        <Field label="Meeting title">
          {(ids) => (
            <input
              {...ids}
              type="text"
              value={meeting.title === PLACEHOLDER_TITLE ? '' : meeting.title}
              placeholder={suggestedTitle(meeting)}
              onChange={(e) => edit('title', e.target.value)}
            />
          )}
        </Field>
        {refused === 'title' && (
          <p className="ws-error-text" role="status">
            {limitRefusedText('The title', TITLE_MAX_CHARS)}
          </p>
        )}
        {(!editingNotes || hasNotes(meeting)) && (
          <div className="ws-notes-head">
            {/* While editing, the text field's own label names the notes. */}
            {!editingNotes && (
              <span className="ws-notes-label" id={`notes-${meeting.id}`}>
                Your notes
              </span>
            )}
            {hasNotes(meeting) && (
              <button type="button" className="ws-button ghost small" aria-pressed={editingNotes} onClick={() => setEditingNotes((v) => !v)}>
                {editingNotes ? 'Preview' : 'Edit'}
              </button>
            )}
          </div>
        )}
        {!editingNotes ? (
          <section className="ws-notes-rendered" aria-labelledby={`notes-${meeting.id}`}>
            <MarkdownContent text={meeting.notes} />
          </section>
        ) : (
          <>
          <Field label="Your notes" help="Edit freely. Generated notes use captured speech; review decisions and action items before sharing.">
            {(ids) => (
              <textarea
                {...ids}
                rows={12}
                value={meeting.notes}
                placeholder="Decisions, next steps, and the details you want to remember…"
                onChange={(e) => edit('notes', e.target.value)}
              />
            )}
          </Field>
          {refused === 'notes' && (
            <p className="ws-error-text" role="status">
              {limitRefusedText('Notes', NOTES_MAX_CHARS)}
            </p>
          )}
          </>
        )}
        <div className="ws-actions">
          {dirty && (
            <button type="button" className="ws-button primary" disabled={busy} onClick={save}>
              Save changes
            </button>
          )}
          <button type="button" className="ws-button" disabled={busy || !canGenerateNotes(meeting)} onClick={generate}>
            Generate notes
          </button>
          <button type="button" className="ws-button" disabled={busy} onClick={copy}>
            Copy
          </button>
          <button type="button" className="ws-button" disabled={busy} onClick={exportMeeting}>
            Export
          </button>
          {meeting.ended && (
            <button type="button" className="ws-button danger" disabled={busy} onClick={remove}>
              Delete meeting
            </button>
          )}
        </div>
      </div>

      <section className="ws-card ws-transcript">
        <button
          type="button"
          className="ws-disclosure"
          aria-expanded={transcriptOpen}
          onClick={() => setTranscriptOpen((v) => !v)}
        >
          <span className="ws-chevron" aria-hidden="true">
            {transcriptOpen ? '▾' : '▸'}
          </span>
          Captured transcript
          <span className="ws-muted">{meeting.segments.length > 0 ? ` · ${meeting.segments.length}` : ''}</span>
        </button>
        {transcriptOpen &&
          (meeting.segments.length === 0 ? (
            <p className="ws-muted">No speech was captured.</p>
          ) : (
            <ol className="ws-segments">
              {meeting.segments.map((segment) => (
                <li key={segment.id} className={segment.gap ? 'gap' : undefined}>
                  <time>{segmentTime(segment.at)}</time>
                  <span>{segment.gap ? `Capture gap · ${segment.text}` : segment.text}</span>
                </li>
              ))}
            </ol>
          ))}
      </section>
    </article>
  );
}
