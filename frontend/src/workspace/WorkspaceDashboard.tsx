import { useCallback, useEffect, useRef, useState } from 'react';
import { DOCUMENT_ACCEPT, removeDocument, setDocumentEnabled } from '../context/documents';
import { canAddDocument, ContextLibrary } from './ContextLibrary';
import { SECTION_ICONS } from './icons';
import { MeetingDetail } from './MeetingDetail';
import { MeetingsList } from './MeetingsList';
import { LABELS, SECTIONS, sectionNamed, type SectionName } from './sections';
import type { MeetingRecord, PreferencesAccess, WorkspaceServices, WorkspaceUser } from './services';
import { SettingsSection } from './SettingsSection';
import { done } from './actionRunner';
import { useActionRunner } from './useActionRunner';
import { useLeaveGuard } from './useLeaveGuard';
import { Wordmark } from '../ui/Wordmark';
import './workspace.css';

export interface WorkspaceDashboardProps {
  user: WorkspaceUser;
  /** The account record's active session, if any (updates wait until it ends). */
  activeSessionId: string | null;
  prefs: PreferencesAccess;
  services: WorkspaceServices;
}

export const DISCARD_QUESTION = 'Discard unsaved note changes?';
const LOAD_FAILED = 'Your saved meetings could not be loaded. Try refreshing.';

export function initials(user: WorkspaceUser): string {
  const source = (user.displayName || user.email || '').trim();
  if (!source) return '?';
  const words = source.split(/[\s@._-]+/).filter(Boolean);
  const letters = words.length > 1 ? words[0]![0]! + words[1]![0]! : [...source].slice(0, 2).join('');
  return letters.toUpperCase();
}

export function WorkspaceDashboard({ user, activeSessionId, prefs, services }: WorkspaceDashboardProps) {
  const [runner, action] = useActionRunner();
  const [section, setSection] = useState<SectionName>('Meetings');
  const [meetings, setMeetings] = useState<MeetingRecord[] | null>(null);
  const [listError, setListError] = useState('');
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState<MeetingRecord | null>(null);
  const [dirty, setDirty] = useState(false);
  const filePicker = useRef<HTMLInputElement>(null);
  useLeaveGuard(dirty);

  const relist = useCallback(async () => {
    try {
      setMeetings(await services.meetings.list(user.uid));
      setListError('');
    } catch (error) {
      setListError(LOAD_FAILED);
      throw error;
    }
  }, [services, user.uid]);

  useEffect(() => {
    setMeetings(null);
    relist().catch(() => undefined);
    // A meeting that ends in the assistant shows as ended here without Refresh.
    return services.meetings.watch(user.uid, () => void relist().catch(() => undefined));
  }, [relist, services, user.uid]);

  /** Leaves the open meeting (asking first when it has unsaved edits); false when the user refused. */
  const leaveMeeting = (): boolean => {
    if (dirty && !services.shell.confirm(DISCARD_QUESTION)) return false;
    setOpen(null);
    setDirty(false);
    setSearch('');
    return true;
  };

  const chooseSection = (name: SectionName) => {
    if (name === section && !open) return;
    if (!leaveMeeting()) return;
    setSection(name);
  };

  const importFile = (file: File) =>
    void runner.run(LABELS.importDocument, async () => {
      const document = await services.documents.read(file, prefs.documents.length);
      await prefs.saveDocuments([...prefs.documents, document]);
      return done('Document added', `${document.name} is in your context library.`);
    });
  const saveDocuments = (label: string, list: typeof prefs.documents, news?: ReturnType<typeof done>) =>
    void runner.run(label, async () => {
      await prefs.saveDocuments([...list]);
      return news;
    });
  const addDocument = () => filePicker.current?.click();

  const openAssistant = () => void runner.run(LABELS.openAssistant, () => services.shell.showAssistant());
  const current = sectionNamed(section);
  const busy = action.busyLabel !== '';
  // Action results are toasts; the banner is kept for the store's own state (it stays until fixed).
  const error = prefs.error ?? '';
  const name = user.displayName?.trim() || 'Your account';

  return (
    <div className="ws">
      <aside className="ws-sidebar">
        <div className="ws-brand">
          <Wordmark />
          <span className="ws-tag">Workspace</span>
        </div>
        <p className="ws-caption">Research desk</p>
        <nav className="ws-nav" aria-label="Sections">
          {SECTIONS.map(({ name: entry, icon }) => {
            const Icon = SECTION_ICONS[icon];
            return (
              <button
                key={entry}
                type="button"
                className="ws-nav-button"
                title={entry}
                aria-current={entry === section ? 'page' : undefined}
                onClick={() => chooseSection(entry)}
              >
                <Icon />
                <span>{entry}</span>
                {entry === 'Context library' && <span className="ws-nav-count">{prefs.documents.length}</span>}
              </button>
            );
          })}
        </nav>
        <div className="ws-copilot-card">
          <strong>Your live copilot</strong>
          <p>Listen, capture and find the right words without leaving the conversation.</p>
          <button type="button" className="ws-button primary" disabled={busy} onClick={openAssistant}>
            Open assistant
          </button>
        </div>
        <div className="ws-account">
          <span className="ws-avatar" aria-hidden="true">
            {initials(user)}
          </span>
          <div>
            <strong>{name}</strong>
            <span>{user.email}</span>
          </div>
        </div>
      </aside>

      <main className="ws-main">
        <div className="ws-topbar">
          <span className="ws-crumb">
            Korvel <span aria-hidden="true">/</span> <strong>{section}</strong>
          </span>
          <span className="ws-narrow">
            <span className="ws-avatar small" aria-hidden="true">
              {initials(user)}
            </span>
            <button type="button" className="ws-button" disabled={busy} onClick={openAssistant}>
              Assistant
            </button>
          </span>
        </div>
        <div className="ws-content">
          <header className="ws-section-head">
            <div>
              <h1>{current.heading}</h1>
              <p>{current.text}</p>
            </div>
            {section === 'Meetings' && (
              <button type="button" className="ws-button primary" disabled={busy} onClick={openAssistant}>
                Start a conversation
              </button>
            )}
            {section === 'Context library' && (
              <button
                type="button"
                className="ws-button primary"
                disabled={!canAddDocument(busy, prefs.documents) || !prefs.ready}
                onClick={addDocument}
              >
                Add document
              </button>
            )}
          </header>
          {error && (
            <p className="ws-banner error" role="alert">
              {error}
            </p>
          )}
          {action.busyLabel && (
            <p className="ws-status busy" role="status">
              <span className="spinner" aria-hidden="true" /> {action.busyLabel}…
            </p>
          )}

          {section === 'Meetings' &&
            (open ? (
              <MeetingDetail
                meeting={open}
                dirty={dirty}
                busy={busy}
                runner={runner}
                services={services}
                onChange={(next) => {
                  setOpen(next);
                  setDirty(true);
                }}
                onSaved={(next) => {
                  setOpen(next);
                  setDirty(false);
                  void relist().catch(() => undefined);
                }}
                onDeleted={() => {
                  setOpen(null);
                  setDirty(false);
                  void relist().catch(() => undefined);
                }}
                onBack={() => void leaveMeeting()}
              />
            ) : (
              <MeetingsList
                meetings={meetings}
                listError={listError}
                documents={prefs.documents}
                search={search}
                busy={busy}
                onSearch={setSearch}
                onSync={() =>
                  void runner.run(LABELS.sync, async () => {
                    await services.meetings.pull(user.uid);
                    await relist();
                    return done('Meetings are up to date', 'Meetings from your other devices are here too.');
                  })
                }
                onRefresh={() => void runner.run(LABELS.refresh, relist)}
                onOpen={(meeting) => {
                  setOpen(meeting);
                  setDirty(false);
                }}
              />
            ))}
          {section === 'Context library' && (
            <ContextLibrary
              documents={prefs.documents}
              busy={busy || !prefs.ready}
              onAdd={addDocument}
              onToggle={(id, enabled) =>
                saveDocuments(LABELS.updateDocumentContext, setDocumentEnabled(prefs.documents, id, enabled))
              }
              onRemove={(id) =>
                saveDocuments(
                  LABELS.removeDocument,
                  removeDocument(prefs.documents, id),
                  done('Document removed', 'It is no longer used as context.'),
                )
              }
            />
          )}
          <input
            ref={filePicker}
            type="file"
            hidden
            accept={DOCUMENT_ACCEPT}
            onChange={(e) => {
              const file = e.target.files?.[0];
              // Reset, so choosing the same file again still imports it.
              e.target.value = '';
              if (file) importFile(file);
            }}
          />
          {section === 'Settings' && (
            <SettingsSection user={user} activeSessionId={activeSessionId} prefs={prefs} services={services} runner={runner} busy={busy} />
          )}
        </div>
      </main>
    </div>
  );
}
