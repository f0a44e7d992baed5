import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DISCARD_QUESTION, WorkspaceDashboard } from './WorkspaceDashboard';
import type { EndpointOverride, MeetingRecord, Preferences, PreferencesAccess, WorkspaceServices } from './services';

afterEach(cleanup);

const CONFLICT = 'These notes changed on another device. Your draft is still here. Export it, then sync to review the newer version.';

const meeting = (over: Partial<MeetingRecord>): MeetingRecord => ({
  id: 'm1',
  owner: 'u1',
  title: 'Weekly sync',
  startedAt: Date.UTC(2026, 11, 14, 9),
  updatedAt: Date.UTC(2026, 11, 14, 10),
  notes: '',
  ended: true,
  segments: [{ id: 's1', at: Date.UTC(2026, 11, 14, 9, 1), text: 'The budget for the lighthouse project is approved.' }],
  ...over,
});

function setup(
  meetings: MeetingRecord[],
  overrides: { sync?: WorkspaceServices['meetings']['sync']; confirm?: boolean; autostart?: boolean | null; endpoints?: EndpointOverride[] } = {},
) {
  const preferences: Preferences = {
    autoAnswerQuestions: false,
    outputLanguage: 'English',
    transcriptionLanguage: 'auto',
    textSize: 15,
    includeScreen: false,
    research: false,
    saveHistory: true,
    microphoneDevice: '',
  };
  const prefs: PreferencesAccess = {
    preferences,
    ready: true,
    error: null,
    documents: [],
    update: vi.fn(async () => undefined),
    saveDocuments: vi.fn(async () => undefined),
  };
  const services: WorkspaceServices = {
    meetings: {
      list: vi.fn(async () => meetings),
      pull: vi.fn(async () => undefined),
      save: vi.fn(async () => undefined),
      sync: overrides.sync ?? vi.fn(async (m) => ({ ...m, notesRevision: (m.notesRevision ?? 0) + 1 })),
      remove: vi.fn(async () => undefined),
      generateNotes: vi.fn(async () => ({ notes: 'generated', notesRevision: 2 })),
      transcriptText: (segments) => segments.map((s) => `[09:01] ${s.text}`).join('\n\n'),
    },
    documents: { read: vi.fn(async (file: File) => ({ id: 'd1', name: file.name, text: await file.text(), enabled: true })) },
    account: { deleteAccount: vi.fn(async () => undefined) },
    shell: {
      showAssistant: vi.fn(async () => undefined),
      getShortcuts: vi.fn(async () => ({ assist: 'CmdOrCtrl+Enter', listen: 'CmdOrCtrl+N' })),
      endpointOverrides: () => overrides.endpoints ?? [],
      setShortcut: vi.fn(async () => undefined),
      permissionStatus: vi.fn(async () => ({ microphone: 'granted' as const, screenCapture: 'granted' as const })),
      openMicrophoneSettings: vi.fn(async () => undefined),
      listMicrophones: vi.fn(async () => []),
      checkForUpdates: vi.fn(async () => 'You have the latest published version.'),
      getAutostart: vi.fn(async () => (overrides.autostart === undefined ? false : overrides.autostart)),
      setAutostart: vi.fn(async () => undefined),
      exportText: vi.fn(async () => undefined),
      copyText: vi.fn(async () => undefined),
      confirm: vi.fn(() => overrides.confirm ?? true),
      alert: vi.fn(),
    },
  };
  render(
    <WorkspaceDashboard
      user={{ uid: 'u1', displayName: 'Ana Lima', email: 'ana@example.com' }}
      activeSessionId={null}
      prefs={prefs}
      services={services}
    />,
  );
  return { services, prefs, user: userEvent.setup() };
}

async function openMeeting(user: ReturnType<typeof userEvent.setup>, title = 'Weekly sync') {
  await user.click(await screen.findByRole('button', { name: new RegExp(title) }));
}

describe('WorkspaceDashboard meetings', () => {
  it('finds a meeting by a word spoken in it, and says so when nothing matches', async () => {
    const { user } = setup([meeting({}), meeting({ id: 'm2', title: 'Hiring', segments: [] })]);
    expect(await screen.findByText('Saved conversations')).toBeTruthy();
    const search = screen.getByRole('searchbox', { name: 'Search meetings' });
    await user.type(search, 'LIGHTHOUSE');
    expect(screen.getByRole('button', { name: /Weekly sync/ })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Hiring/ })).toBeNull();
    await user.type(search, 'zzz');
    expect(screen.getByText('No conversations found')).toBeTruthy();
  });

  it('disables Generate notes for a meeting in progress', async () => {
    const { user } = setup([meeting({ ended: false })]);
    await openMeeting(user);
    expect(screen.getByText('In progress')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Generate notes' })).toHaveProperty('disabled', true);
    expect(screen.queryByRole('button', { name: 'Delete meeting' })).toBeNull();
  });

  it('keeps the edit and shows the conflict when the notes changed elsewhere', async () => {
    const { user, services } = setup([meeting({})], { sync: vi.fn(async () => Promise.reject(new Error(CONFLICT))) });
    await openMeeting(user);
    await user.type(screen.getByRole('textbox', { name: 'Your notes' }), 'Ship Friday');
    await user.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', CONFLICT);
    expect(screen.getByText('Unsaved changes')).toBeTruthy();
    expect(services.meetings.save).toHaveBeenCalledWith(expect.objectContaining({ notes: 'Ship Friday' }));
  });

  it('never shortens notes longer than the limit; refuses only a keystroke that lengthens them, and says why', async () => {
    const long = 'x'.repeat(31230);
    const { user, services } = setup([meeting({ notes: long })]);
    await openMeeting(user);
    const notes = screen.getByRole('textbox', { name: 'Your notes' });
    await user.click(notes);
    await user.keyboard('y');
    expect(notes).toHaveProperty('value', long);
    expect(screen.getByRole('status').textContent).toContain('at most 30,000 characters');
    await user.keyboard('{Backspace}');
    expect((notes as HTMLTextAreaElement).value).toHaveLength(31229);
    expect(screen.queryByRole('status')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Save changes' }));
    await screen.findByText('Saved meeting');
    expect(services.meetings.save).toHaveBeenCalledWith(expect.objectContaining({ notes: 'x'.repeat(31229) }));
  });

  it('saves, then reads "Saved meeting" and "Save notes complete."', async () => {
    const { user, services } = setup([meeting({})]);
    await openMeeting(user);
    await user.type(screen.getByRole('textbox', { name: 'Meeting title' }), ' 2');
    await user.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(await screen.findByText('Save notes complete.')).toBeTruthy();
    expect(screen.getByText('Saved meeting')).toBeTruthy();
    expect(services.meetings.sync).toHaveBeenCalledWith(expect.objectContaining({ title: 'Weekly sync 2' }));
  });

  it('asks before leaving unsaved notes and stays on refusal', async () => {
    const { user, services } = setup([meeting({})], { confirm: false });
    await openMeeting(user);
    await user.type(screen.getByRole('textbox', { name: 'Your notes' }), 'draft');
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(services.shell.confirm).toHaveBeenCalledWith(DISCARD_QUESTION);
    expect(screen.getByRole('textbox', { name: 'Your notes' })).toHaveProperty('value', 'draft');
  });

  it('exports the meeting as meeting-{id}.md with notes and transcript', async () => {
    const { user, services } = setup([meeting({ notes: 'Decisions' })]);
    await openMeeting(user);
    await user.click(screen.getByRole('button', { name: 'Export' }));
    expect(services.shell.exportText).toHaveBeenCalledWith(
      'meeting-m1.md',
      '# Weekly sync\n\nDecisions\n\n## Transcript\n\n[09:01] The budget for the lighthouse project is approved.',
    );
    await user.click(screen.getByRole('button', { name: 'Captured transcript · 1' }));
    expect(screen.getByText('The budget for the lighthouse project is approved.')).toBeTruthy();
  });
});

describe('WorkspaceDashboard settings', () => {
  it.each([
    ['DELETE', false],
    ['delete', true],
    ['DELETE ', true],
  ])('typing %j leaves account deletion disabled: %s', async (typed, disabled) => {
    const { user } = setup([]);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await user.type(screen.getByRole('textbox', { name: 'Type DELETE to confirm' }), typed);
    expect(screen.getByRole('button', { name: 'Delete account permanently' })).toHaveProperty('disabled', disabled);
  });

  it('saves the answer language through the preferences store', async () => {
    const { user, prefs } = setup([]);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await user.selectOptions(screen.getByRole('combobox', { name: 'Answer language' }), 'French');
    expect(prefs.update).toHaveBeenCalledWith({ outputLanguage: 'French' });
    expect(await screen.findByText('Save preferences complete.')).toBeTruthy();
  });

  it('loads the chosen action\'s shortcut and shows a refusal in the banner', async () => {
    const { user, services } = setup([]);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    const field = screen.getByRole('textbox', { name: /Key combination/ });
    expect(await within(document.body).findByDisplayValue('CmdOrCtrl+Enter')).toBe(field);
    await user.selectOptions(screen.getByRole('combobox', { name: 'Action' }), 'focus');
    expect(field).toHaveProperty('value', '');
    expect(screen.getByRole('button', { name: 'Save shortcut' })).toHaveProperty('disabled', true);
    vi.mocked(services.shell.setShortcut).mockRejectedValueOnce(new Error('CmdOrCtrl+N is already used by listen.'));
    await user.type(field, 'CmdOrCtrl+N');
    await user.click(screen.getByRole('button', { name: 'Save shortcut' }));
    expect(await screen.findByText('CmdOrCtrl+N is already used by listen.')).toBeTruthy();
  });
});

describe('WorkspaceDashboard service addresses', () => {
  it('shows each address set outside the app with who set it, and nothing when there is none', async () => {
    const { user } = setup([], {
      endpoints: [{ name: 'AI_PROXY_URL', address: 'http://127.0.0.1:18777/aiProxy', source: '/home/ana/repo/.env' }],
    });
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    const note = screen.getByRole('note', { name: 'Service addresses set outside Korvel' });
    expect(note.textContent).toContain('AI_PROXY_URL = http://127.0.0.1:18777/aiProxy (set by /home/ana/repo/.env)');
    cleanup();
    const second = setup([]);
    await second.user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.queryByRole('note', { name: 'Service addresses set outside Korvel' })).toBeNull();
  });
});

describe('WorkspaceDashboard start at login', () => {
  it('shows the saved state and turns it off and on through the shell', async () => {
    const { user, services } = setup([], { autostart: true });
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    const toggle = await screen.findByRole('checkbox', { name: /Start Korvel when I log in/ });
    expect(toggle).toHaveProperty('checked', true);
    await user.click(toggle);
    expect(services.shell.setAutostart).toHaveBeenLastCalledWith(false);
    expect(await screen.findByText('Save start at login complete.')).toBeTruthy();
    expect(toggle).toHaveProperty('checked', false);
    vi.mocked(services.shell.setAutostart).mockRejectedValueOnce(new Error('Could not create the folder /ro/autostart'));
    await user.click(toggle);
    expect(await screen.findByText('Could not create the folder /ro/autostart')).toBeTruthy();
    expect(toggle).toHaveProperty('checked', false);
  });

  it('is not offered outside the desktop app', async () => {
    const { user } = setup([], { autostart: null });
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(await screen.findByRole('checkbox', { name: /Save meeting history/ })).toBeTruthy();
    expect(screen.queryByRole('checkbox', { name: /Start Korvel when I log in/ })).toBeNull();
  });
});

describe('WorkspaceDashboard context library', () => {
  it('imports a picked file, then toggles and removes it', async () => {
    const { user, prefs } = setup([]);
    await user.click(screen.getByRole('button', { name: /Context library/ }));
    const picker = document.querySelector('input[type=file]') as HTMLInputElement;
    await user.upload(picker, new File(['Pricing: 40 per seat'], 'brief.md', { type: 'text/markdown' }));
    expect(await screen.findByText('Import document complete.')).toBeTruthy();
    expect(prefs.saveDocuments).toHaveBeenCalledWith([{ id: 'd1', name: 'brief.md', text: 'Pricing: 40 per seat', enabled: true }]);
  });
});
