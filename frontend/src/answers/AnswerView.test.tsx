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
          <LiveAnswerView modifier="Ctrl" />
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
  it('shows the empty state with the capture hint, and the processing state during an analysis', () => {
    mount();
    expect(screen.getByText('Ready to Help')).toBeTruthy();
    expect(document.querySelector('.answer-state')!.textContent).toContain('Press Ctrl H to capture your screen');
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
});
