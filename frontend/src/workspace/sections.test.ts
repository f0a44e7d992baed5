import { describe, expect, it } from 'vitest';
import { limitedEdit } from './sections';

describe('text limit on edits', () => {
  const long = 'n'.repeat(31231);
  it.each([
    ['a keystroke under the limit', 'abc', 'abcd', 5, 'abcd', false],
    ['the keystroke that reaches the limit', 'abcd', 'abcde', 5, 'abcde', false],
    ['a keystroke past the limit', 'abcde', 'abcdef', 5, 'abcde', true],
    ['a paste past the limit', 'ab', 'ab1234', 5, 'ab', true],
    ['a keystroke into text already past the limit', long, `${long}x`, 30000, long, true],
    ['a deletion from text past the limit', long, long.slice(1), 30000, long.slice(1), false],
    ['a same-length change to text past the limit', long, `x${long.slice(1)}`, 30000, `x${long.slice(1)}`, false],
    // Characters, not UTF-16 units: five emoji are five characters.
    ['astral characters counted as one each', '😀😀😀😀', '😀😀😀😀😀', 5, '😀😀😀😀😀', false],
  ])('%s', (_name, previous, next, max, text, refused) => {
    expect(limitedEdit(previous, next, max)).toEqual({ text, refused });
  });
});
