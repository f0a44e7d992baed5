import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { preloadMarkdownRenderer } from '../answers/MarkdownContent';
import type { PlatformCapabilities } from '../bridge';
import { TipProvider } from '../ui/Tip';
import { ToastContextProvider } from '../ui/ToastContext';
import { DISCARD_QUESTION, WorkspaceDashboard } from './WorkspaceDashboard';
import type { EndpointOverride, MeetingRecord, Preferences, PreferencesAccess, WorkspaceServices } from './services';

afterEach(cleanup);
// The renderer loads lazily; loaded once here, a busy machine cannot outwait the queries.
beforeAll(() => preloadMarkdownRenderer());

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

interface SetupOptions {
  sync?: WorkspaceServices['meetings']['sync'];
  confirm?: boolean;
  autostart?: boolean | null;
  updateSource?: 'app' | 'package' | 'none';
  capabilities?: Partial<PlatformCapabilities> | null;
  endpoints?: EndpointOverride[];
}

function setup(meetings: MeetingRecord[], overrides: SetupOptions = {}) {
  const watchers: (() => void)[] = [];
  const shortcuts: Record<string, string> = { assist: 'CmdOrCtrl+Enter', listen: 'CmdOrCtrl+N' };
  const preferences: Preferences = {
    autoAnswerQuestions: false,
    answerOwnQuestions: false,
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
      watch: vi.fn((_uid: string, onChange: () => void) => {
        watchers.push(onChange);
        return () => watchers.splice(watchers.indexOf(onChange), 1);
      }),
    },
    documents: { read: vi.fn(async (file: File) => ({ id: 'd1', name: file.name, text: await file.text(), enabled: true })) },
    account: { deleteAccount: vi.fn(async () => undefined) },
    shell: {
      showAssistant: vi.fn(async () => undefined),
      // Like the backend: a saved shortcut is what the next read returns.
      getShortcuts: vi.fn(async () => ({ ...shortcuts })),
      endpointOverrides: () => overrides.endpoints ?? [],
      setShortcut: vi.fn(async (action: string, accelerator: string) => void (shortcuts[action] = accelerator)),
      platformCapabilities:
        overrides.capabilities === undefined
          ? undefined
          : vi.fn(async () => (overrides.capabilities === null ? null : ({ hotkeys: 'x11', desktopShortcuts: {}, ...overrides.capabilities } as PlatformCapabilities))),
      permissionStatus: vi.fn(async () => ({ microphone: 'granted' as const, screenCapture: 'granted' as const })),
      openMicrophoneSettings: vi.fn(async () => undefined),
      listMicrophones: vi.fn(async () => []),
      checkForUpdates: vi.fn(async () => 'You have the latest published version.'),
      updateSource: vi.fn(async () => overrides.updateSource ?? 'app'),
      getAutostart: vi.fn(async () => (overrides.autostart === undefined ? false : overrides.autostart)),
      setAutostart: vi.fn(async () => undefined),
      exportText: vi.fn(async () => ({ status: 'saved' as const, path: '/home/ana/2026-12-14 09-00 Weekly sync.md' })),
      showInFolder: vi.fn(async () => undefined),
      copyText: vi.fn(async () => undefined),
      confirm: vi.fn(() => overrides.confirm ?? true),
    },
  };
  render(
    <TipProvider>
      <ToastContextProvider>
        <WorkspaceDashboard
          user={{ uid: 'u1', displayName: 'Ana Lima', email: 'ana@example.com' }}
          activeSessionId={null}
          prefs={prefs}
          services={services}
        />
      </ToastContextProvider>
    </TipProvider>,
  );
  return { services, prefs, watchers, user: userEvent.setup() };
}

/** The notifications shown, as "title: description". */
const toasts = () =>
  [...screen.getByRole('list', { name: 'Notifications' }).querySelectorAll('li.toast')].map((li) => `${li.querySelector('.toast-title')?.textContent}: ${li.querySelector('.toast-description')?.textContent}`);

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
    expect(await screen.findByRole('alert')).toBeTruthy();
    expect(toasts()).toEqual([`Could not save notes: ${CONFLICT}`]);
    expect(screen.getByText('Unsaved changes')).toBeTruthy();
    expect(services.meetings.save).toHaveBeenCalledWith(expect.objectContaining({ notes: 'Ship Friday' }));
  });

  it('never shortens notes longer than the limit; refuses only a keystroke that lengthens them, and says why', async () => {
    const long = 'x'.repeat(31230);
    const { user, services } = setup([meeting({ notes: long })]);
    await openMeeting(user);
    await user.click(screen.getByRole('button', { name: 'Edit' }));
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

  it('saves, then reads "Saved meeting" and says so in plain words', async () => {
    const { user, services } = setup([meeting({})]);
    await openMeeting(user);
    await user.type(screen.getByRole('textbox', { name: 'Meeting title' }), ' 2');
    await user.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(await screen.findByText('Notes saved')).toBeTruthy();
    expect(toasts()).toEqual(['Notes saved: Saved on this device and in your account.']);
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

  it('exports under the date and title, names the saved path and shows its folder', async () => {
    const { user, services } = setup([meeting({ notes: 'Decisions' })]);
    await openMeeting(user);
    await user.click(screen.getByRole('button', { name: 'Export' }));
    expect(services.shell.exportText).toHaveBeenCalledWith(
      expect.stringMatching(/^2026-12-1[45] \d\d-\d\d Weekly sync\.md$/),
      '# Weekly sync\n\nDecisions\n\n## Transcript\n\n[09:01] The budget for the lighthouse project is approved.',
    );
    expect(await screen.findByText('/home/ana/2026-12-14 09-00 Weekly sync.md')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Show in folder' }));
    expect(services.shell.showInFolder).toHaveBeenCalledWith('/home/ana/2026-12-14 09-00 Weekly sync.md');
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
    // The control shows the new value: no message, no status line.
    await act(async () => undefined);
    expect(toasts()).toEqual([]);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each([
    [/Auto-answer spoken questions/, { autoAnswerQuestions: true }],
    [/Include questions I ask aloud/, { answerOwnQuestions: true }],
  ])('saves the spoken-question setting %s', async (name, patch) => {
    const { user, prefs } = setup([]);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await user.click(screen.getByRole('checkbox', { name }));
    expect(prefs.update).toHaveBeenCalledWith(patch);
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
    expect(toggle).toHaveProperty('checked', false);
    vi.mocked(services.shell.setAutostart).mockRejectedValueOnce(new Error('Could not create the folder /ro/autostart'));
    await user.click(toggle);
    expect(await screen.findByText('Could not create the folder /ro/autostart')).toBeTruthy();
    expect(toasts()).toEqual(['Could not save start at login: Could not create the folder /ro/autostart']);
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
    expect(await screen.findByText('Document added')).toBeTruthy();
    expect(toasts()).toEqual(['Document added: brief.md is in your context library.']);
    expect(prefs.saveDocuments).toHaveBeenCalledWith([{ id: 'd1', name: 'brief.md', text: 'Pricing: 40 per seat', enabled: true }]);
  });
});

describe('WorkspaceDashboard feedback', () => {
  it.each<[string, (s: WorkspaceServices) => void, string, string[]]>([
    ['a cancelled save is not an error', (s) => vi.mocked(s.shell.exportText).mockResolvedValueOnce({ status: 'cancelled' }), 'Export', []],
    ['a failed save says what failed', (s) => vi.mocked(s.shell.exportText).mockRejectedValueOnce(new Error('No space left on device')), 'Export', ['Could not export meeting: No space left on device']],
    ['a copy says what is on the clipboard', () => undefined, 'Copy', ['Copied: The notes are on the clipboard.']],
  ])('%s', async (_name, arrange, button, expected) => {
    const { user, services } = setup([meeting({ notes: 'Decisions' })]);
    arrange(services);
    await openMeeting(user);
    await user.click(screen.getByRole('button', { name: button }));
    await act(async () => undefined);
    expect(toasts()).toEqual(expected);
    // Nothing lands in a banner at the top of the page, away from the button.
    expect(document.querySelector('.ws-banner')).toBeNull();
  });

  it('says nothing when the user only visits a section', async () => {
    const { user } = setup([meeting({})]);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(await screen.findByRole('button', { name: /Ask the assistant/ })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: /Context library/ }));
    await act(async () => undefined);
    expect(toasts()).toEqual([]);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('refreshes the list when a meeting ends in the assistant', async () => {
    const { services, watchers } = setup([meeting({ ended: false })]);
    expect(await screen.findByText('Live')).toBeTruthy();
    vi.mocked(services.meetings.list).mockResolvedValue([meeting({ ended: true })]);
    await act(async () => watchers.forEach((w) => w()));
    expect(await screen.findByText('Completed')).toBeTruthy();
  });

  it('gives old meetings called "Meeting" a real name from their first question', async () => {
    setup([meeting({ title: 'Meeting', segments: [{ id: 's', at: 0, text: 'Hi. Who owns the launch checklist?' }] })]);
    const row = await screen.findByRole('button', { name: /Who owns the launch checklist\?/ });
    expect(row.textContent).not.toContain('Hi.');
  });
});

describe('WorkspaceDashboard rendered notes', () => {
  it('shows notes rendered, edits them as plain text and renders them again', async () => {
    const { user } = setup([meeting({ notes: '## Summary\n\n**Ship** on Friday' })]);
    await openMeeting(user);
    expect(await screen.findByRole('heading', { name: 'Summary' })).toBeTruthy();
    expect(screen.getByText('Ship').tagName).toBe('STRONG');
    expect(screen.queryByRole('textbox', { name: 'Your notes' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Edit' }));
    expect(screen.getByRole('textbox', { name: 'Your notes' })).toHaveProperty('value', '## Summary\n\n**Ship** on Friday');
    await user.click(screen.getByRole('button', { name: 'Preview' }));
    expect(await screen.findByRole('heading', { name: 'Summary' })).toBeTruthy();
  });

  it('opens empty notes ready to type, and shows generated notes rendered', async () => {
    const { user, services } = setup([meeting({})]);
    vi.mocked(services.meetings.generateNotes).mockResolvedValueOnce({ notes: '## Decisions\n\n- Budget approved', notesRevision: 2 });
    await openMeeting(user);
    expect(screen.getByRole('textbox', { name: 'Your notes' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Generate notes' }));
    expect(await screen.findByRole('heading', { name: 'Decisions' })).toBeTruthy();
    expect(screen.getByText('Budget approved').closest('li')).toBeTruthy();
    expect(toasts()).toEqual(['Meeting notes are ready: Review decisions and action items before sharing.']);
  });
});

describe('WorkspaceDashboard shortcut recorder', () => {
  const row = async (label: RegExp) => screen.findByRole('button', { name: label });

  it('records a key press for every assignable action and saves it', async () => {
    const { user, services } = setup([]);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    for (const label of [/Ask the assistant Ctrl\+↵/, /Listen \/ pause Ctrl\+N/, /Show \/ hide assistant/, /Focus question input/]) {
      expect(await row(label)).toBeTruthy();
    }
    await user.click(await row(/Ask the assistant/));
    expect(screen.getByText('Press the new keys…')).toBeTruthy();
    await user.keyboard('k'); // refused at the field; the next press is still recorded
    expect(screen.getByRole('alert')).toBeTruthy();
    await user.keyboard('{Control>}{Shift>}k{/Shift}{/Control}');
    expect(services.shell.setShortcut).toHaveBeenCalledWith('assist', 'CmdOrCtrl+Shift+K');
    expect(await screen.findByText('Saved. Ask the assistant is now Ctrl+Shift+K.')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(await row(/Ask the assistant Ctrl\+Shift\+K/)).toBeTruthy();
  });

  it.each<[string, string, string | null]>([
    ['a key without Ctrl, Alt or Super', 'k', 'A shortcut needs Ctrl, Alt or Super, so it does not take over typing (F1–F24 may stand alone).'],
    ['the keys of another action', '{Control>}n{/Control}', 'That shortcut is already assigned. Choose another.'],
    ['Esc keeps the current keys', '{Escape}', null],
  ])('%s is refused at the field without asking the backend', async (_name, keys, message) => {
    const { user, services } = setup([]);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await user.click(await row(/Ask the assistant/));
    await user.keyboard(keys);
    expect(services.shell.setShortcut).not.toHaveBeenCalled();
    if (message) {
      const alert = screen.getByRole('alert');
      expect(alert.textContent).toBe(message);
      expect(alert.closest('li')?.textContent).toContain('Ask the assistant');
    } else {
      expect(screen.queryByText('Press the new keys…')).toBeNull();
    }
    expect(toasts()).toEqual([]);
  });

  it('shows the backend\'s refusal at the field', async () => {
    const { user, services } = setup([]);
    vi.mocked(services.shell.setShortcut).mockRejectedValueOnce(new Error('Shortcut unavailable: Ctrl+Alt+T is taken by another program'));
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await user.click(await row(/Show \/ hide assistant/));
    await user.keyboard('{Control>}{Alt>}t{/Alt}{/Control}');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe('Shortcut unavailable: Ctrl+Alt+T is taken by another program');
    expect(alert.closest('li')?.textContent).toContain('Show / hide assistant');
    expect(toasts()).toEqual([]);
  });
});

describe('WorkspaceDashboard offers only what works here', () => {
  it.each<[string, 'app' | 'package' | 'none', string | null]>([
    ['the app updates itself', 'app', null],
    ['a packaged copy', 'package', 'Your package manager keeps Korvel up to date: install its updates as you do for your other apps.'],
    ['a local build', 'none', 'This copy of Korvel was built locally and does not update itself. Build or install a newer version to update.'],
  ])('updates: %s', async (_name, updateSource, text) => {
    const { user, services } = setup([], { updateSource });
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    const panel = await screen.findByRole('region', { name: 'App updates' });
    if (text === null) {
      await user.click(within(panel).getByRole('button', { name: 'Check for updates' }));
      // The answer appears under the button that asked.
      expect(await within(panel).findByText('You have the latest published version.')).toBeTruthy();
      expect(services.shell.checkForUpdates).toHaveBeenCalledOnce();
    } else {
      expect(within(panel).getByText(text)).toBeTruthy();
      expect(within(panel).queryByRole('button')).toBeNull();
    }
  });

  it.each<[string, Partial<PlatformCapabilities> | null, boolean]>([
    ['a desktop with a sound settings window', { soundSettings: true }, true],
    ['a desktop without one', { soundSettings: false }, false],
    ['outside the desktop app', null, false],
  ])('"Open system settings" on %s', async (_name, capabilities, offered) => {
    const { user } = setup([], { capabilities });
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await screen.findByRole('button', { name: 'Check permissions' });
    await act(async () => undefined);
    expect(screen.queryByRole('button', { name: 'Open system settings' }) !== null).toBe(offered);
  });
});
