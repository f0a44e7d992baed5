import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AutoAnswerTimer,
  detectQuestion,
  questionLines,
  shouldFillQuestion,
  type AutoAnswerInput,
  type DetectedQuestion,
  type TranscriptLine,
} from './spokenQuestion';

const line = (id: string, text: string, gap = false): TranscriptLine => ({ id, at: 0, text, ...(gap ? { gap } : {}) });

describe('spoken question detection', () => {
  it.each([
    ['Hello. Can you hear me?', { key: 's1:22', text: 'Can you hear me?' }],
    ['Ok?', null],
    ['So! What about pricing? We said ten', { key: 's1:22', text: 'What about pricing?' }],
    ['了解. 価格はいくらですか？', { key: 's1:13', text: '価格はいくらですか？' }],
    ['first line\nand then why not?', { key: 's1:27', text: 'and then why not?' }],
    ['No question here.', null],
    [`${'a'.repeat(2001)}?`, null],
    [`${'a'.repeat(1999)}?`, { key: 's1:1999', text: `${'a'.repeat(1999)}?` }],
  ])('%s', (text, expected) => {
    expect(detectQuestion([line('s1', text)])).toEqual(expected);
  });

  it('reads the last spoken segment, skipping gap markers and blank ones', () => {
    const segments = [line('a', 'Is this the first one?'), line('b', 'Where did it go?'), line('g', 'Paused?', true), line('c', '  ')];
    expect(detectQuestion(segments)).toEqual({ key: 'b:15', text: 'Where did it go?' });
    expect(detectQuestion([line('a', 'Is it?'), line('b', 'Statement only.')])).toBeNull();
    expect(detectQuestion([])).toBeNull();
  });
});

describe('whose questions count', () => {
  const spoken = (id: string, text: string, speaker?: string): TranscriptLine => ({ id, at: 0, text, ...(speaker ? { speaker } : {}) });
  it.each<[string, TranscriptLine[], string | null, string | null]>([
    ['the other side asks', [spoken('a', 'Hi.', 'you'), spoken('b', 'Can you share the plan?', 'them')], 'Can you share the plan?', 'Can you share the plan?'],
    [
      'the user asks after the other side',
      [spoken('a', 'What is the budget?', 'them'), spoken('b', 'Should I repeat that?', 'you')],
      'What is the budget?',
      'Should I repeat that?',
    ],
    ['only the user asks', [spoken('a', 'Can everyone hear me?', 'you')], null, 'Can everyone hear me?'],
    ['a transcript without speakers (the hosted service)', [spoken('a', 'Is this on?')], 'Is this on?', 'Is this on?'],
  ])('%s', (_name, segments, theirs, both) => {
    expect(detectQuestion(questionLines(segments, false))?.text ?? null).toBe(theirs);
    expect(detectQuestion(questionLines(segments, true))?.text ?? null).toBe(both);
  });
});

describe('question field filling', () => {
  const q: DetectedQuestion = { key: 's:9', text: 'Why this?' };
  const base = { listening: true, autoAnswer: false, typed: false, inFlight: false, fieldText: '', lastFilled: null };
  it.each([
    ['an empty field while listening', {}, true],
    ['a field still holding the last filled question', { fieldText: 'Old one?', lastFilled: { key: 's:1', text: 'Old one?' } }, true],
    ['the same question again', { lastFilled: q }, false],
    ['after the user typed', { typed: true }, false],
    ['a field with other text', { fieldText: 'my own words' }, false],
    ['with auto-answer on', { autoAnswer: true }, false],
    ['when not listening', { listening: false }, false],
    ['while a question is in flight', { inFlight: true }, false],
  ])('%s', (_, change, fills) => {
    expect(shouldFillQuestion(q, { ...base, ...change })).toBe(fills);
  });
});

describe('auto-answer timing', () => {
  let now = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    now = 100_000;
  });
  afterEach(() => vi.useRealTimers());

  const advance = (ms: number) => {
    now += ms;
    vi.advanceTimersByTime(ms);
  };
  const input = (text: string, extra: Partial<AutoAnswerInput> = {}): AutoAnswerInput => {
    const question = detectQuestion([line('s', text)]);
    return {
      enabled: true,
      listening: true,
      inFlight: false,
      sessionActive: true,
      question,
      lastSegmentText: text,
      lastAnsweredKey: null,
      lastSendAt: 0,
      ...extra,
    };
  };

  it('waits for 1.8 s without a transcript change', () => {
    const send = vi.fn();
    const timer = new AutoAnswerTimer(send, () => now);
    timer.update(input('Can you hear me?'));
    advance(1000);
    timer.update(input('Can you hear me? I was asking'));
    advance(1799);
    expect(send).not.toHaveBeenCalled();
    advance(1);
    expect(send).toHaveBeenCalledWith({ key: 's:15', text: 'Can you hear me?' });
    expect(send).toHaveBeenCalledTimes(1);
  });

  it('tells when a send is pending and when it is no longer', () => {
    const send = vi.fn();
    const pending = vi.fn();
    const timer = new AutoAnswerTimer(send, () => now, pending);
    timer.update(input('What is next?'));
    expect(pending).toHaveBeenLastCalledWith({ question: { key: 's:12', text: 'What is next?' }, dueAt: now + 1800 });
    timer.cancel();
    expect(pending).toHaveBeenLastCalledWith(null);
    timer.update(input('What is next?'));
    advance(1800);
    expect(pending).toHaveBeenLastCalledWith(null);
    expect(send).toHaveBeenCalledTimes(1);
    pending.mockClear();
    timer.cancel();
    expect(pending).not.toHaveBeenCalled();
  });

  it('never sends sooner than 10 s after the previous send', () => {
    const send = vi.fn();
    const timer = new AutoAnswerTimer(send, () => now);
    timer.update(input('What is next?', { lastSendAt: now - 3000 }));
    advance(6999);
    expect(send).not.toHaveBeenCalled();
    advance(1);
    expect(send).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['off', { enabled: false }],
    ['not listening', { listening: false }],
    ['in flight', { inFlight: true }],
    ['without a session', { sessionActive: false }],
    ['already answered', { lastAnsweredKey: 's:12' }],
  ])('does nothing while %s, and a change to that state cancels a pending send', (_, extra) => {
    const send = vi.fn();
    const timer = new AutoAnswerTimer(send, () => now);
    timer.update(input('What is next?'));
    advance(1000);
    timer.update(input('What is next?', extra));
    advance(20_000);
    expect(send).not.toHaveBeenCalled();
  });
});
