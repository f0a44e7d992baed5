// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { storedOpacity } from './opacity';

describe('storedOpacity', () => {
  it.each<[unknown, number | null]>([
    [0.85, 0.85],
    [1, 1],
    [0.75, 0.75],
    [0.4, 0.75],
    [0, null],
    [null, null],
    ['0.6', null],
    [Number.NaN, null],
    [0.1, 0.75],
    [3, 1],
  ])('%j → %j', (value, expected) => {
    expect(storedOpacity(value)).toBe(expected);
  });
});
