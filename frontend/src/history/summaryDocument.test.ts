import { describe, expect, it } from 'vitest';
import { historyDuration, historyLabel } from './historyEntry';
import {
  aiSummaryRequestItems,
  answerPreview,
  keyLines,
  summaryDocument,
  summaryItemTitle,
  summaryMinutes,
  summarySubtitle,
  type SummaryItem,
} from './summaryDocument';

const item = (over: Partial<SummaryItem>): SummaryItem => ({ id: 'i', type: 'chat', answer: '', timestamp: 0, ...over });

describe('durations', () => {
  it.each([
    [0, '< 1 min', '0s'],
    [59, '< 1 min', '59s'],
    [60, '1 min', '1m'],
    [120, '2 min', '2m'],
    [125, '2 min', '2m 5s'],
    [3599, '59 min', '59m 59s'],
  ])('%i s reads %s in the summary and %s in the grid', (seconds, summary, grid) => {
    expect(summaryMinutes(seconds)).toBe(summary);
    expect(historyDuration(seconds)).toBe(grid);
  });
});

describe('summary document', () => {
  it('takes lines longer than 15 characters, without marks, at most three per answer', () => {
    const answer = [
      '## Exactly fifteen',
      '123456789012345',
      '1234567890123456',
      '- **Bold** point that matters',
      '```ts',
      '> quoted line that is long enough',
      'a fourth long line that is dropped',
    ].join('\n');
    expect('123456789012345'.length).toBe(15);
    expect(keyLines(answer)).toEqual(['1234567890123456', 'Bold point that matters', 'quoted line that is long enough']);
  });

  it('counts failed answers in the subtitle but leaves them out of the document', () => {
    const items = [
      item({ id: 'a', question: 'What is the plan?', answer: 'We ship the beta on Friday morning.' }),
      item({ id: 'b', question: 'Broken one', answer: 'never shown in the document', status: 'failed' }),
      item({ id: 'c', type: 'solution', question: 'Analyzing...', answer: 'Use a hash map keyed by the id.' }),
    ];
    expect(summarySubtitle(items, 125)).toBe('2 min · 3 questions');
    // The captured transcript is not a question.
    const transcript = item({ id: 't', type: 'transcript', question: 'Captured meeting transcript', answer: 'spoken words here' });
    expect(summarySubtitle([transcript, ...items], 125)).toBe('2 min · 3 questions');
    expect(summaryDocument([transcript, ...items], 125)).toContain('**Questions:** 2');
    expect(summarySubtitle([transcript], 125)).toBe('2 min · 0 questions');
    expect(summaryDocument(items, 125)).toBe(
      [
        '# Session Summary',
        '',
        '**Duration:** 2 min · **Questions:** 2',
        '',
        '---',
        '',
        '## 1. What is the plan?',
        '- We ship the beta on Friday morning.',
        '',
        '## 2. Screenshot',
        '- Use a hash map keyed by the id.',
        '',
      ].join('\n'),
    );
  });

  it('puts the AI summary first when there is one', () => {
    const doc = summaryDocument([item({ question: 'Q', answer: 'short' })], 30, 'Line one\nLine two');
    expect(doc.startsWith('# Meeting notes\n\nLine one\nLine two\n\n# Session Summary\n\n**Duration:** < 1 min · **Questions:** 1')).toBe(true);
  });

  it.each([
    [undefined, 'transcript', 'Transcript'],
    ['Transcribing…', 'transcript', 'Transcript'],
    ['Analyzing...', 'solution', 'Screenshot'],
    ['', 'chat', 'Chat'],
    ['Why?', 'chat', 'Why?'],
  ] as const)('title of question %j (%s) is %s', (question, type, title) => {
    expect(summaryItemTitle(item({ question, type }))).toBe(title);
  });

  it('previews without code, marks or line breaks, cut at 120 characters', () => {
    expect(answerPreview('## Plan\n**Use** this:\n```js\nx()\n```\ndone')).toBe('Plan Use this: [code] done');
    expect(answerPreview('- *Ship* the `beta`\n2. See [the doc](https://x.test/a_b) and > quotes\n> said so')).toBe(
      'Ship the beta See the doc and > quotes said so',
    );
    expect(answerPreview('a * b * c and snake_case_name')).toBe('a * b * c and snake_case_name');
    const long = 'é'.repeat(130);
    expect(answerPreview(long)).toBe(`${'é'.repeat(120)}…`);
    expect(answerPreview('x'.repeat(120))).toBe('x'.repeat(120));
  });

  it('asks the AI about the transcripts when there are any, else every answered item', () => {
    const chat = item({ id: 'c', question: 'Q', answer: 'A' });
    const failed = item({ id: 'f', type: 'transcript', answer: 'lost', status: 'failed' });
    const transcript = item({ id: 't', type: 'transcript', answer: 'spoken' });
    expect(aiSummaryRequestItems([chat, failed, transcript])).toEqual([{ question: 'transcript', answer: 'spoken', type: 'transcript' }]);
    expect(aiSummaryRequestItems([chat, failed])).toEqual([{ question: 'Q', answer: 'A', type: 'chat' }]);
  });
});

describe('history card label', () => {
  it.each([
    [{ contextName: 'Sales call', interviewRole: 'PM' }, 'Sales call'],
    [{ interviewRole: 'PM', interviewCompany: 'Acme' }, 'PM · Acme'],
    [{ interviewCompany: 'Acme' }, 'Acme'],
    [{}, ''],
  ])('%j reads %j', (fields, label) => {
    expect(historyLabel({ id: 's', startedAt: new Date(0), durationSeconds: 0, qaCount: 0, ...fields })).toBe(label);
  });
});
