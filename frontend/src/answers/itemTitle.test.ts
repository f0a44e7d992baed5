// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { itemTitle } from './itemTitle';

describe('itemTitle', () => {
  it.each([
    ['a chat question', { type: 'chat', question: 'How do **I** use `map`?', answer: 'x' }, 'How do I use map?'],
    [
      'a long chat question',
      { type: 'chat', question: 'one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen', answer: '' },
      'one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen…',
    ],
    ['a placeholder question with no answer', { type: 'solution', question: 'Analyzing...', answer: '' }, 'Screenshot'],
    ['a chat placeholder uses the answer', { type: 'chat', question: 'Transcribing…', answer: '## Hello there' }, 'Hello there'],
    ['section words are skipped', { type: 'transcript', answer: 'TECHNICAL\n**Use a hash map** for lookups' }, 'Use a hash map for lookups'],
    ['more section words', { type: 'solution', answer: '# System  Design\n> hr / situational\n- Domain-Specific\nScale reads' }, 'Scale reads'],
    ['code fences and short lines are skipped', { type: 'solution', answer: '```python\nabc\nprint(x)\n```' }, 'print(x)'],
    ['nothing usable gives the type', { type: 'solution', answer: '```\n``' }, 'Screenshot'],
  ] as const)('%s', (_case, item, title) => {
    expect(itemTitle(item)).toBe(title);
  });
});
