import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TipProvider } from '../ui/Tip';
import { ToastContextProvider } from '../ui/ToastContext';
import { FakeShell } from '../bridge/testing/fakeShell';
import type { DesktopAPI } from '../bridge';
import { InputSection, type InputSectionProps } from './InputSection';
import { STRIP_LINES } from './TranscriptStrip';
import type { TranscriptLine } from './spokenQuestion';
import { DEFAULT_ASSIST_QUESTION } from './toolbarQuestions';
import type { MeetingPhase, ToolbarPreferences } from './toolbarTypes';

afterEach(cleanup);

interface HarnessOptions {
  sessionId?: string | null;
  phase?: MeetingPhase | null;
  segments?: TranscriptLine[];
  inFlight?: boolean;
  preferences?: Partial<ToolbarPreferences>;
  updatePreferences?: InputSectionProps['updatePreferences'];
  documents?: { enabled?: boolean }[];
}

async function setup(options: HarnessOptions = {}) {
  const shell = new FakeShell();
  const api = shell.bridge();
  shell.connect();
  await api.ready;
  shell.handle('list_audio_input_devices', () => [
    { name: 'Built-in', isDefault: true },
    { name: 'Headset', isDefault: false },
  ]);
  const send = vi.fn();
  const toggle = vi.fn(() => Promise.resolve());
  let setSegments: (s: TranscriptLine[]) => void = () => undefined;

  function Harness() {
    const [question, setQuestion] = useState('');
    const [segments, set] = useState<TranscriptLine[]>(options.segments ?? []);
    setSegments = set;
    return (
      <InputSection
        api={api as DesktopAPI}
        sessionId={options.sessionId === undefined ? 'sess-1' : options.sessionId}
        meeting={{
          phase: options.phase === undefined ? 'listening' : options.phase,
          segments,
          error: null,
          audioWarning: null,
          saveWarning: null,
          microphoneDevice: 'Built-in',
          toggle,
        }}
        answers={{
          question,
          setQuestion,
          inFlight: options.inFlight ?? false,
          send: (text: string) => {
            send(text);
            setQuestion('');
          },
          recentContext: () => [],
          newestChatId: 'chat-42',
        }}
        preferences={{ autoAnswerQuestions: false, answerOwnQuestions: false, includeScreen: false, research: false, microphoneDevice: '', ...options.preferences }}
        updatePreferences={options.updatePreferences ?? (() => Promise.resolve())}
        documents={options.documents ?? []}
        contentVisible
        onToggleContent={() => undefined}
      />
    );
  }

  render(
    <TipProvider>
      <ToastContextProvider>
        <Harness />
      </ToastContextProvider>
    </TipProvider>,
  );
  const field = screen.getByRole('textbox', { name: 'Question for meeting assistant' }) as HTMLInputElement;
  const user = userEvent.setup();
  const speak = (text: string, id = 's1') => act(() => setSegments([{ id, at: 0, text }]));
  const emit = (name: string, payload?: unknown) => act(() => shell.emit(name, payload));
  return { shell, api, send, toggle, field, user, speak, emit };
}

describe('toolbar question field', () => {
  it('fills in a spoken question, but never over what the user typed until the next send', async () => {
    const { field, user, speak, send } = await setup();
    speak('Hello. Can you hear me?');
    expect(field.value).toBe('Can you hear me?');

    speak('Hello. Can you hear me? And what about pricing?');
    expect(field.value).toBe('And what about pricing?');

    await user.clear(field);
    await user.type(field, 'My own');
    speak('Next one, are we done?');
    expect(field.value).toBe('My own');

    await user.click(screen.getByRole('button', { name: 'Assist' }));
    expect(send).toHaveBeenLastCalledWith('My own');
    speak('And who pays for it?', 's2');
    expect(field.value).toBe('And who pays for it?');
  });

  it('sends presets and the default question, and is refused at 2000 characters by the field', async () => {
    const { field, user, send } = await setup({ phase: 'idle' });
    expect(field.placeholder).toBe('Type a question or start listening…');
    expect(field.maxLength).toBe(2000);
    await user.click(screen.getByRole('button', { name: 'Recap' }));
    expect(send).toHaveBeenLastCalledWith('Recap the discussion so far. Separate decisions, open questions and suggestions.');
    await user.click(screen.getByRole('button', { name: 'Assist' }));
    expect(send).toHaveBeenLastCalledWith(DEFAULT_ASSIST_QUESTION);
  });

  it('offers "Stop answer" while a question is in flight, cancelling the newest chat answer', async () => {
    const { user, shell } = await setup({ inFlight: true });
    expect(screen.queryByRole('button', { name: 'Assist' })).toBeNull();
    expect(screen.getByRole('button', { name: 'What should I say?' })).toHaveProperty('disabled', true);
    await user.click(screen.getByRole('button', { name: 'Stop answer' }));
    expect(shell.callsOf('cancel_answer')[0]!.args).toEqual({ id: 'chat-42' });
  });

  it('focuses the field on the focus hotkey', async () => {
    const { field, emit } = await setup();
    emit('focus-chat-input');
    expect(document.activeElement).toBe(field);
  });
});

describe('toolbar listening and sources', () => {
  it('listens from the button and the hotkey, showing the transcript strip', async () => {
    const { user, toggle, emit, speak } = await setup({ phase: 'idle' });
    expect(screen.queryByRole('log', { name: 'Live transcript' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Listen' }));
    expect(toggle).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('log', { name: 'Live transcript' }).textContent).toBe(
      'Speak or play call audio to see the transcript here.',
    );
    speak('We start now.');
    expect(screen.getByRole('log').textContent).toMatch(/\d:\d{2}:\d{2}\D* We start now\.$/);
    emit('toggle-transcription');
    expect(toggle).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['from the other side only', false, 'What is your notice period?'],
    ['from both sides', true, 'Shall I send my CV?'],
  ])('labels rows by speaker and takes spoken questions %s', async (_name, own, question) => {
    const { user, field } = await setup({
      preferences: { answerOwnQuestions: own },
      segments: [
        { id: 'a', at: 1, text: 'What is your notice period?', speaker: 'them' },
        { id: 'b', at: 2, text: 'Shall I send my CV?', speaker: 'you' },
      ],
    });
    expect(field.value).toBe(question);
    expect((screen.getByRole('checkbox', { name: 'Include questions I ask aloud' }) as HTMLInputElement).checked).toBe(own);
    await user.click(screen.getByRole('button', { name: 'Pause' }));
    const rows = [...screen.getByRole('log', { name: 'Live transcript' }).querySelectorAll('.transcript-line')];
    expect(rows.map((row) => row.querySelector('.transcript-speaker')?.textContent)).toEqual(['Them', 'You']);
  });

  it('keeps only the newest lines in the strip however long the meeting', async () => {
    const segments = Array.from({ length: STRIP_LINES * 3 }, (_, i) => ({ id: `s${i}`, at: i, text: `Line ${i}.` }));
    const { user } = await setup({ segments });
    await user.click(screen.getByRole('button', { name: 'Pause' }));
    const rows = [...screen.getByRole('log', { name: 'Live transcript' }).querySelectorAll('.transcript-line')];
    expect(rows).toHaveLength(STRIP_LINES);
    expect(rows.at(-1)!.textContent).toMatch(new RegExp(`Line ${STRIP_LINES * 3 - 1}\\.$`));
    expect(rows[0]!.textContent).toMatch(new RegExp(`Line ${STRIP_LINES * 2}\\.$`));
  });

  it('reports a failed listen and a failed preference write', async () => {
    const { user, toggle } = await setup({
      phase: 'paused',
      updatePreferences: () => Promise.reject(new Error('Settings are still loading.')),
    });
    toggle.mockRejectedValueOnce(new Error('Start a meeting first.'));
    await user.click(screen.getByRole('button', { name: 'Listen' }));
    expect(await screen.findByText('Listening unavailable')).toBeTruthy();
    expect(screen.getByText('Start a meeting first.')).toBeTruthy();
    await user.click(screen.getByRole('checkbox', { name: 'Research with sources' }));
    expect(await screen.findByText('Settings not saved')).toBeTruthy();
  });

  it('lists microphones with the default marked and a saved one that is gone', async () => {
    await setup({ preferences: { microphoneDevice: 'Old USB' }, documents: [{}, { enabled: false }, { enabled: true }] });
    const select = screen.getByRole('combobox', { name: 'Meeting microphone' });
    await vi.waitFor(() => expect(within(select).getAllByRole('option')).toHaveLength(4));
    expect(within(select).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'System default',
      'Built-in (current default)',
      'Headset',
      'Old USB (not connected)',
    ]);
    expect(screen.getByText('2 context documents enabled')).toBeTruthy();
  });
});

describe('toolbar screenshots', () => {
  const shot = (n: number) => ({ path: `/s/${n}.png`, preview: `data:image/png;base64,iVBOR${n}` });

  it('refuses the screenshot hotkey without a session', async () => {
    const { emit, shell } = await setup({ sessionId: null });
    emit('validate-session-for-screenshot');
    expect(await screen.findByText('No active session')).toBeTruthy();
    expect(screen.getByText('Start a session before capturing screenshots.')).toBeTruthy();
    expect(shell.callsOf('take_screenshot')).toHaveLength(0);
  });

  it('shows numbered thumbnails, removes one, and analyses the batch', async () => {
    const { emit, user, shell } = await setup();
    emit('validate-session-for-screenshot');
    await vi.waitFor(() => expect(shell.callsOf('take_screenshot')).toHaveLength(1));
    [1, 2, 3].forEach((n) => emit('screenshot-taken', shot(n)));
    await user.click(screen.getByRole('button', { name: 'Screenshots (3)' }));
    expect(screen.getByText('3 screenshots ready')).toBeTruthy();
    expect(screen.getAllByRole('img').map((img) => img.getAttribute('src'))).toEqual([1, 2, 3].map((n) => shot(n).preview));

    shell.handle('delete_screenshot', () => ({ success: true }));
    await user.click(screen.getByRole('button', { name: 'Remove screenshot 2' }));
    await vi.waitFor(() => expect(screen.getByText('2 screenshots ready')).toBeTruthy());
    expect(shell.callsOf('delete_screenshot')[0]!.args).toEqual({ path: '/s/2.png' });

    await user.click(screen.getByRole('button', { name: 'Analyze batch' }));
    expect(screen.getByRole('button', { name: 'Analyze batch' })).toHaveProperty('disabled', true);
    await vi.waitFor(() => expect(shell.callsOf('process_screenshots')).toHaveLength(1));
    expect(shell.callsOf('process_screenshots')[0]!.args).toEqual({ recentContext: [], sessionId: 'sess-1' });
    emit('solution-success', { consumed_paths: ['/s/1.png', '/s/3.png'], session_id: 'sess-1' });
    expect(screen.queryByText(/screenshots? ready/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Screenshots' })).toBeTruthy();
  });

  it('the assist hotkey analyses queued screenshots, else sends the question field', async () => {
    const { emit, send, shell, user, field } = await setup();
    await user.type(field, 'Typed question');
    emit('analyze-screenshots');
    expect(send).toHaveBeenLastCalledWith('Typed question');
    emit('screenshot-taken', shot(1));
    emit('analyze-screenshots');
    await vi.waitFor(() => expect(shell.callsOf('process_screenshots')).toHaveLength(1));
    expect(send).toHaveBeenCalledTimes(1);
  });
});
