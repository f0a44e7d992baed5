import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TipProvider } from '../ui/Tip';
import { ToastContextProvider } from '../ui/ToastContext';
import type { DesktopAPI } from '../bridge';
import { DesktopProvider } from '../bridge/DesktopProvider';
import { FakeShell } from '../bridge/testing/fakeShell';
import type { AnswerController } from './answerController';
import { LiveAnswerView } from './AnswerView';
import { ConversationProvider, useConversation } from './ConversationProvider';

let controller: AnswerController;
let shell: FakeShell;
let api: DesktopAPI;
let progress = { signedIn: true, sessionActive: true };
const openModelSettings = vi.fn(async () => undefined);

function Capture() {
  controller = useConversation().controller;
  return null;
}

function mount(sessionId: string | null = 's1') {
  return render(
    <DesktopProvider api={api}>
    <TipProvider>
      <ToastContextProvider>
        <ConversationProvider
          sessionId={sessionId}
          hasAccount
          preferences={{ includeScreen: false, research: false, outputLanguage: 'English' }}
          excerpts={() => ''}
        >
          <Capture />
          <LiveAnswerView modifier="Ctrl" progress={progress} openModelSettings={openModelSettings} />
          <input aria-label="elsewhere" />
        </ConversationProvider>
      </ToastContextProvider>
    </TipProvider>
    </DesktopProvider>,
  );
}

beforeEach(() => {
  shell = new FakeShell();
  api = shell.bridge();
  shell.connect();
  shell.handle('generate_suggestions', () => ({ success: false, suggestions: [] }));
});

afterEach(() => {
  cleanup();
  openModelSettings.mockClear();
  vi.useRealTimers();
});

const counter = () => document.querySelector('.answer-counter')?.textContent;

function addItems(n: number) {
  const conversation = (controller as unknown as { deps: { conversation: { add(i: unknown): void } } }).deps.conversation;
  act(() => {
    for (let i = 1; i <= n; i++) {
      conversation.add({ id: `chat-${i}`, type: 'chat', question: `Question ${i}`, answer: `Answer number ${i}.`, timestamp: i, status: 'complete' });
    }
    controller.jump(0);
  });
}

describe('LiveAnswerView', () => {
  it.each([
    [{ signedIn: false, sessionActive: false }, 'Sign in (top right)'],
    [{ signedIn: true, sessionActive: false }, 'Press Start, or just Listen or Assist'],
    [{ signedIn: true, sessionActive: true }, 'Listen, type a question, or press Ctrl H to capture your screen'],
  ])('lists the steps to a first answer and marks where the user is (%j)', (where, current) => {
    progress = where;
    mount();
    const steps = [...document.querySelectorAll('.answer-steps li')];
    expect(steps.map((li) => li.textContent?.replace(/^[✓\d]/, ''))).toEqual([
      'Sign in (top right)',
      'Press Start, or just Listen or Assist',
      'Listen, type a question, or press Ctrl H to capture your screen',
    ]);
    expect(document.querySelector('[aria-current="step"]')?.textContent).toContain(current);
    expect(document.body.textContent).not.toContain('Transcribe');
    progress = { signedIn: true, sessionActive: true };
  });

  it('shows the processing state during an analysis', () => {
    mount();
    expect(screen.getByText('Ready to Help')).toBeTruthy();
    act(() => controller.solutionStart({ session_id: 's1' }));
    expect(screen.getByText('Processing...')).toBeTruthy();
    expect(screen.getByText('Analyzing your request and generating a response')).toBeTruthy();
  });

  it('pages with the arrow keys unless the focus is in a text field', () => {
    mount();
    addItems(3);
    expect(counter()).toBe('1 / 3');
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(counter()).toBe('3 / 3');
    fireEvent.keyDown(screen.getByLabelText('elsewhere'), { key: 'ArrowLeft' });
    expect(counter()).toBe('3 / 3');
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    expect(counter()).toBe('2 / 3');
    expect((screen.getByRole('button', { name: /Previous/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('lists every item in the history and jumps to the chosen one', () => {
    mount();
    addItems(3);
    fireEvent.click(screen.getByRole('button', { name: 'Toggle history' }));
    const list = document.querySelector('.answer-history') as HTMLElement;
    expect([...list.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['1ChatQuestion 1', '2ChatQuestion 2', '3ChatQuestion 3']);
    fireEvent.click(within(list).getByText('Question 3'));
    expect(counter()).toBe('3 / 3');
    expect(document.querySelector('.answer-history')).toBeNull();
  });

  it('runs a typed follow-up as a refinement, disabled while it streams, and focuses it on the backend event', async () => {
    let finish: (text: string) => void = () => undefined;
    shell.handle('gemini_chat_stream', () => new Promise<string>((resolve) => (finish = resolve)));
    mount();
    addItems(1);
    const field = screen.getByPlaceholderText('Ask a follow-up...') as HTMLInputElement;
    act(() => shell.emit('focus-followup-input'));
    expect(document.activeElement).toBe(field);

    fireEvent.change(field, { target: { value: 'Use bullet points' } });
    fireEvent.submit(field.closest('form')!);
    await waitFor(() => expect(shell.callsOf('gemini_chat_stream')).toHaveLength(1));
    expect(shell.callsOf('gemini_chat_stream')[0]!.args.message).toMatch(/Instruction: Use bullet points$/);
    expect(field.value).toBe('');
    expect(field.disabled).toBe(true);
    expect(screen.getByText('Thinking...')).toBeTruthy();

    act(() => finish('- one\n- two'));
    await waitFor(() => expect(field.disabled).toBe(false));
    await waitFor(() => expect([...document.querySelectorAll('.answer-box li')].map((li) => li.textContent)).toEqual(['one', 'two']), {
      timeout: 10000,
    });
  });

  it('keeps the refinement bar below the answer in one place while it streams', async () => {
    let finish: (text: string) => void = () => undefined;
    shell.handle('gemini_chat_stream', () => new Promise<string>((resolve) => (finish = resolve)));
    mount();
    addItems(1);
    const panel = document.querySelector('.answer-panel')!;
    const order = () => [...panel.children].map((el) => el.className.split(' ')[0]);
    expect(order()).toEqual(['answer-nav', 'answer-box', 'answer-actions']);
    fireEvent.click(screen.getByRole('button', { name: 'Shorter' }));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Shorter' }) as HTMLButtonElement).disabled).toBe(true));
    expect(order()).toEqual(['answer-nav', 'answer-box', 'answer-actions']);
    act(() => finish('Short.'));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Shorter' }) as HTMLButtonElement).disabled).toBe(false));
  });

  it('an offline reply shows its notice while it still streams, never the refinements first', async () => {
    shell.handle('assist_stream', (args) => {
      const { __channel } = args.onEvent as { __channel: string };
      shell.send(__channel, "_Offline answer: no AI model is configured for Korvel's local services, so this reply is built from your request alone._\n\n");
      return new Promise(() => undefined); // still streaming
    });
    mount();
    act(() => controller.setQuestion('What now?'));
    await act(async () => void controller.send());
    await waitFor(() => expect(screen.getByRole('button', { name: 'Connect a model' })).toBeTruthy());
    expect(screen.queryByRole('button', { name: 'Shorter' })).toBeNull();
  });

  it.each([
    [
      'a failed answer offers Retry and no refinements',
      { status: 'failed', answer: '_Failed to get response: offline_' },
      'Retry',
    ],
    [
      'an offline answer says so once and offers Connect a model, without refinements or suggestions',
      {
        status: 'complete',
        answer: '_Offline answer: no AI model is configured for Korvel\'s local services, so this reply is built from your request alone._\n\n**Question**\n\n> hi',
        suggestions: [{ label: 'Make it shorter', prompt: 'p' }],
      },
      'Connect a model',
    ],
  ])('%s', async (_name, fields, action) => {
    shell.handle('assist_stream', () => 'Again, and this time it answers.');
    mount();
    const conversation = (controller as unknown as { deps: { conversation: { add(i: unknown): void } } }).deps.conversation;
    act(() => {
      conversation.add({ id: 'chat-1', type: 'chat', question: 'What now?', timestamp: 1, ...fields });
      controller.jump(0);
    });
    expect(screen.queryByRole('button', { name: 'Shorter' })).toBeNull();
    expect(screen.queryByPlaceholderText('Ask a follow-up...')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Make it shorter' })).toBeNull();
    expect(document.querySelector('.answer-box')!.textContent).not.toContain('Offline answer:');
    fireEvent.click(screen.getByRole('button', { name: action }));
    if (action === 'Retry') {
      await waitFor(() => expect(shell.callsOf('assist_stream')).toHaveLength(1));
      expect((shell.callsOf('assist_stream')[0]!.args.request as { question: string }).question).toBe('What now?');
    } else {
      await waitFor(() => expect(openModelSettings).toHaveBeenCalledOnce());
    }
  });
});
