import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopAPI } from '../bridge';
import { FakeShell, shellError } from '../bridge/testing/fakeShell';
import type { ToastInput } from '../ui/toasts';
import { AnswerController, recentEvidence } from './answerController';
import { solutionTitle } from './screenshotAnalysis';
import { Conversation, PARTIAL_MARKER } from './contentItem';

// The controller against the real bridge over a fake shell transport.
interface Harness {
  shell: FakeShell;
  api: DesktopAPI;
  conversation: Conversation;
  controller: AnswerController;
  toasts: ToastInput[];
}

let h: Harness;

function setup(): Harness {
  const shell = new FakeShell();
  const api = shell.bridge();
  shell.connect();
  const conversation = new Conversation();
  const toasts: ToastInput[] = [];
  let clock = 1_700_000_000_000;
  const controller = new AnswerController({
    conversation,
    api: () => api,
    notify: (t) => void toasts.push(t),
    hasAccount: () => true,
    preferences: () => ({ includeScreen: false, research: true, outputLanguage: 'English' }),
    excerpts: (q) => `[excerpts for ${q}]`,
    now: () => clock++,
  });
  shell.handle('generate_suggestions', () => ({ success: true, suggestions: [{ label: 'Why?', prompt: 'Explain why.' }] }));
  controller.setSession('s1');
  return { shell, api, conversation, controller, toasts };
}

/** Streams `fragments` on the call's channel, then settles with `result` (or rejects with it). */
function streaming(fragments: string[], result: string | Error) {
  return (args: Record<string, unknown>) => {
    const { __channel } = args.onEvent as { __channel: string };
    for (const fragment of fragments) h.shell.send(__channel, fragment);
    if (result instanceof Error) throw result;
    return result;
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  h = setup();
});

afterEach(() => {
  vi.useRealTimers();
});

async function send(text?: string) {
  const done = h.controller.send(text);
  await vi.runAllTimersAsync();
  await done;
}

describe('send', () => {
  it.each([
    ['blank text', '   ', 'Nothing to send'],
    ['2001 characters', 'x'.repeat(2001), 'Message too long'],
  ])('refuses %s with a notification', async (_case, text, title) => {
    await send(text);
    expect(h.toasts.map((t) => t.title)).toEqual([title]);
    expect(h.shell.callsOf('assist_stream')).toHaveLength(0);
  });

  it('accepts 2000 characters and sends the request with excerpts, recent pairs and preferences', async () => {
    h.conversation.add({ id: 'chat-1', type: 'chat', question: 'Earlier?', answer: 'Earlier answer.', timestamp: 1, status: 'complete' });
    h.shell.handle('assist_stream', streaming(['Hello ', 'world'], 'Hello world, a full answer.'));
    const question = 'y'.repeat(2000);
    await send(question);
    const [call] = h.shell.callsOf('assist_stream');
    const request = call!.args.request as Record<string, unknown>;
    expect(request).toMatchObject({ question, includeScreen: false, research: true, outputLanguage: 'English' });
    expect(request.id).toMatch(/^chat-\d+$/);
    expect(request.evidence).toBe(`[excerpts for ${question}]\nPrevious question: Earlier?\nPrevious AI suggestion (not a meeting fact): Earlier answer.`);
    const item = h.conversation.items.at(-1)!;
    expect(item).toMatchObject({ answer: 'Hello world, a full answer.', status: 'complete', suggestions: [{ label: 'Why?', prompt: 'Explain why.' }] });
    expect(h.controller.getSnapshot()).toMatchObject({ inFlight: false, currentIndex: 1, contentVisible: true });
  });

  it('takes the field text and empties the field; refuses without account or session', async () => {
    h.shell.handle('assist_stream', streaming([], 'An answer long enough.'));
    h.controller.setQuestion('  From the field  ');
    await send();
    expect(h.conversation.items[0]!.question).toBe('From the field');
    expect(h.controller.getSnapshot().question).toBe('');

    h.controller.setSession(null);
    await send('Anyone there?');
    expect(h.toasts.at(-1)?.title).toBe('No active session');
  });

  it('keeps streamed text with the italic error line when the stream fails after some text', async () => {
    h.shell.handle('assist_stream', streaming(['Partial ', 'text'], new Error('Proxy connection reset')));
    await send('Question one');
    const item = h.conversation.items[0]!;
    expect(item).toMatchObject({ answer: 'Partial text\n\n_Proxy connection reset_', status: 'partial' });
    expect(h.controller.recentContext()).toEqual([{ question: 'Question one', answer: item.answer }]);
    expect(h.toasts.at(-1)).toMatchObject({ title: "Couldn't get a response", description: 'Proxy connection reset', variant: 'error' });
    expect(h.controller.getSnapshot().question).toBe('Question one');
  });

  it.each([
    ['an error', shellError('AI request failed (429 Too Many Requests)', 'rate-limit'), 'AI limit reached', /^_Failed to get response: Daily AI usage limit reached/],
    ['an empty answer', '  ', "Couldn't get a response", /^_Failed to get response: The AI returned an empty answer/],
  ])('marks the answer failed on %s before any text', async (_case, result, title, answer) => {
    h.shell.handle('assist_stream', streaming([], result));
    await send('Question');
    expect(h.conversation.items[0]).toMatchObject({ status: 'failed' });
    expect(h.conversation.items[0]!.answer).toMatch(answer);
    expect(h.toasts.at(-1)?.title).toBe(title);
    expect(h.controller.recentContext()).toEqual([]);
  });

  it('gives an interrupted answer no suggestions, and drops results after the session changed', async () => {
    h.shell.handle('assist_stream', streaming([], `Half an answer\n\n_${PARTIAL_MARKER}._`));
    await send('Interrupted?');
    expect(h.conversation.items[0]).toMatchObject({ status: 'partial' });
    expect(h.shell.callsOf('generate_suggestions')).toHaveLength(0);

    h.shell.handle('assist_stream', () => new Promise(() => undefined));
    h.shell.handle('cancel_answer', () => null);
    void h.controller.send('Slow question');
    await vi.advanceTimersByTimeAsync(0);
    const id = h.controller.getSnapshot().inFlightId;
    h.controller.setSession('s2');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.shell.callsOf('cancel_answer').map((c) => c.args)).toEqual([{ id }]);
    expect(h.conversation.items).toEqual([]);
    expect(h.controller.getSnapshot()).toMatchObject({ inFlight: false, currentIndex: -1, sessionId: 's2' });
  });

  it('ignores a second send while one is in flight', async () => {
    h.shell.handle('assist_stream', () => new Promise(() => undefined));
    void h.controller.send('First');
    await vi.advanceTimersByTimeAsync(0);
    await h.controller.send('Second');
    expect(h.shell.callsOf('assist_stream')).toHaveLength(1);
  });
});

describe('streaming view', () => {
  it('hands the streamed text to the view at most every 80 ms and ends with all of it', async () => {
    let channel = '';
    let finish: (answer: string) => void = () => undefined;
    h.shell.handle('assist_stream', (args) => {
      channel = (args.onEvent as { __channel: string }).__channel;
      return new Promise<string>((resolve) => (finish = resolve));
    });
    const seen: string[] = [];
    h.controller.subscribe(() => {
      const text = [...h.controller.getSnapshot().streaming.values()][0];
      if (text !== undefined && text !== seen.at(-1)) seen.push(text);
    });
    const done = h.controller.send('Stream it');
    await vi.advanceTimersByTimeAsync(0);
    h.shell.send(channel, 'a');
    await vi.advanceTimersByTimeAsync(0);
    h.shell.send(channel, 'b');
    await vi.advanceTimersByTimeAsync(40);
    h.shell.send(channel, 'c');
    await vi.advanceTimersByTimeAsync(39);
    expect(seen).toEqual(['', 'a']);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(['', 'a', 'abc']);
    h.shell.send(channel, 'd');
    finish('abcd and the rest');
    await vi.runAllTimersAsync();
    await done;
    expect(h.conversation.items[0]!.answer).toBe('abcd and the rest');
    expect(h.controller.getSnapshot().streaming.size).toBe(0);
  });
});

describe('quick action', () => {
  beforeEach(() => {
    h.conversation.add({ id: 'chat-9', type: 'chat', question: 'What is X?', answer: 'X is a long answer.', timestamp: 1, status: 'complete' });
  });

  it('sends the filled refinement template and stores the new answer', async () => {
    h.shell.handle('gemini_chat_stream', streaming(['Short.'], 'Short answer here.'));
    const done = h.controller.quickAction('chat-9', 'Be brief.');
    await vi.runAllTimersAsync();
    await done;
    expect(h.shell.callsOf('gemini_chat_stream')[0]!.args.message).toBe(
      'Original question: What is X?\n\nPrevious answer:\nX is a long answer.\n\nInstruction: Be brief.',
    );
    expect(h.conversation.items[0]).toMatchObject({ answer: 'Short answer here.', status: 'complete' });
  });

  it('restores the previous answer when it fails', async () => {
    h.shell.handle('gemini_chat_stream', streaming(['Half'], new Error('upstream closed')));
    const done = h.controller.quickAction('chat-9', 'Simpler');
    await vi.runAllTimersAsync();
    await done;
    expect(h.conversation.items[0]).toMatchObject({ answer: 'X is a long answer.', status: 'complete' });
    expect(h.toasts.at(-1)).toMatchObject({ title: "Couldn't refine answer", description: 'upstream closed' });
  });
});

describe('screenshot analysis events', () => {
  const success = (extra: Record<string, unknown> = {}) => ({
    consumed_paths: [],
    problem_statement: 'Two sum\nSUMMARY: Find two numbers  \nmore',
    session_id: 's1',
    solution: { code: '```python\nprint(1)\n```', thoughts: ['Use a map'], time_complexity: 'O(n)', space_complexity: 'O(n)' },
    suggested_responses: [],
    ...extra,
  });

  it('creates a Screenshot item from solution-success without problem-extracted', () => {
    h.controller.solutionStart({ session_id: 's1' });
    expect(h.controller.getSnapshot().processing).toBe(true);
    h.controller.solutionSuccess(success());
    expect(h.conversation.items).toHaveLength(1);
    expect(h.conversation.items[0]).toMatchObject({
      type: 'solution',
      question: 'Find two numbers',
      thoughts: ['Use a map'],
      timeComplexity: 'O(n)',
      spaceComplexity: 'O(n)',
      status: 'complete',
    });
    expect(h.controller.getSnapshot()).toMatchObject({ processing: false, currentIndex: 0 });
  });

  it('streams problem statements into one item and ignores other sessions', async () => {
    h.controller.solutionStart({ session_id: 's1' });
    const extracted = { constraints: [], input_format: {}, output_format: {}, test_cases: [] };
    h.controller.problemExtracted({ ...extracted, problem_statement: 'Reading ', session_id: 's1' });
    h.controller.problemExtracted({ ...extracted, problem_statement: 'ignored', session_id: 'other' });
    h.controller.problemExtracted({ ...extracted, problem_statement: 'the screen', session_id: 's1' });
    await vi.advanceTimersByTimeAsync(80);
    const [item] = h.conversation.items;
    expect(item).toMatchObject({ question: 'Analyzing...', type: 'solution' });
    expect(h.controller.getSnapshot().streaming.get(item!.id)).toBe('Reading the screen');
    h.controller.solutionSuccess(success({ problem_statement: 'no summary line' }));
    expect(h.conversation.items).toHaveLength(1);
    expect(h.conversation.items[0]).toMatchObject({ question: 'Problem Statement', answer: '```python\nprint(1)\n```' });
    expect(h.controller.getSnapshot().streaming.size).toBe(0);
  });

  it('writes a failed item on solution-error, with the AI limit message when it is one', () => {
    h.controller.solutionStart({ session_id: 's1' });
    h.controller.solutionError({ session_id: 's1', error: 'RESOURCE_EXHAUSTED', kind: 'rate-limit' });
    expect(h.conversation.items[0]).toMatchObject({ question: 'Screenshot analysis', status: 'failed' });
    expect(h.conversation.items[0]!.answer).toMatch(/^_Screenshot analysis failed: Daily AI usage limit reached/);
    h.controller.solutionError({ session_id: 'other', error: 'x' });
    expect(h.conversation.items).toHaveLength(1);
  });
});

describe('helpers', () => {
  it('cuts the recent evidence to its last 1500 characters', () => {
    const text = recentEvidence([{ question: 'q', answer: 'a'.repeat(2000) }]);
    expect([...text]).toHaveLength(1500);
    expect(text.endsWith('a')).toBe(true);
  });

  it.each([
    ['Intro\nSUMMARY:  Reverse a list \nrest', 'Reverse a list'],
    ['SUMMARY:   ', 'Problem Statement'],
    [undefined, 'Problem Statement'],
  ])('solution title of %j is %j', (statement, title) => {
    expect(solutionTitle(statement)).toBe(title);
  });
});
