import { displayTitle } from '../stores';
import { SearchIcon } from './icons';
import { filterMeetings, meetingFigures, meetingRowMeta } from './meetingList';
import type { ContextDocument, MeetingRecord } from './services';

export interface MeetingsListProps {
  meetings: MeetingRecord[] | null;
  listError: string;
  documents: readonly ContextDocument[];
  search: string;
  busy: boolean;
  onSearch(text: string): void;
  onSync(): void;
  onRefresh(): void;
  onOpen(meeting: MeetingRecord): void;
}

export function MeetingsList({ meetings, listError, documents, search, busy, onSearch, onSync, onRefresh, onOpen }: MeetingsListProps) {
  const all = meetings ?? [];
  const figures = meetingFigures(all, documents);
  const rows = filterMeetings(all, search);

  return (
    <section className="ws-meetings" aria-label="Meetings">
      <dl className="ws-figures">
        <div>
          <dt>Saved conversations</dt>
          <dd>{figures.saved}</dd>
        </div>
        <div>
          <dt>With meeting notes</dt>
          <dd>{figures.withNotes}</dd>
        </div>
        <div>
          <dt>Context documents</dt>
          <dd>{figures.documents}</dd>
        </div>
      </dl>

      <div className="ws-list-tools">
        <label className="ws-search">
          <SearchIcon />
          <input
            type="search"
            aria-label="Search meetings"
            placeholder="Search conversations, notes, or a detail you remember…"
            value={search}
            onChange={(e) => onSearch(e.target.value)}
          />
        </label>
        <button type="button" className="ws-button" disabled={busy} onClick={onSync}>
          Sync
        </button>
        <button type="button" className="ws-button" disabled={busy} onClick={onRefresh}>
          Refresh
        </button>
      </div>

      {meetings === null && !listError ? (
        <div className="ws-loading" role="status" aria-label="Loading meetings">
          <span className="spinner" aria-hidden="true" />
          Loading meetings
        </div>
      ) : listError ? (
        <p className="ws-banner error" role="alert">
          {listError}
        </p>
      ) : rows.length === 0 ? (
        <div className="ws-empty">
          {search ? (
            <>
              <strong>No conversations found</strong>
              <p>Try a different name, topic or phrase.</p>
            </>
          ) : (
            <>
              <strong>Your next conversation starts here</strong>
              <p>
                Start a session in the assistant and turn on listening. Your captured conversation and notes will be
                ready here afterward.
              </p>
            </>
          )}
        </div>
      ) : (
        <ul className="ws-meeting-rows">
          {rows.map((meeting) => (
            <li key={meeting.id}>
              <button type="button" className="ws-meeting-row" onClick={() => onOpen(meeting)}>
                <span className="ws-row-text">
                  <strong>{displayTitle(meeting)}</strong>
                  <span>{meetingRowMeta(meeting)}</span>
                </span>
                <span className={`ws-badge ${meeting.ended ? 'done' : 'live'}`}>{meeting.ended ? 'Completed' : 'Live'}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
