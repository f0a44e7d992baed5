// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText, SCREEN_RECORDING_OFF } from './errorText';

const FALLBACK = 'Please try again.';

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['a string, trimmed', '  Proxy unreachable \n', 'Proxy unreachable'],
    ['an Error gives its message', new Error('Answer stopped.'), 'Answer stopped.'],
    ['an object gives its message', { message: 'from message', error: 'from error' }, 'from message'],
    ['an object with a blank message gives its error', { message: '   ', error: 'from error' }, 'from error'],
    ['an object whose message is not text gives its error', { message: 42, error: 'from error' }, 'from error'],
    ['an object with neither', { code: 7 }, FALLBACK],
    ['a blank string', ' \t ', FALLBACK],
    ['an Error with an empty message', new Error(''), FALLBACK],
    ['null', null, FALLBACK],
    ['undefined', undefined, FALLBACK],
    ['a number', 404, FALLBACK],
    ['a TCC display capture denial', 'The operation could not be completed. (TCC) Display Capture declined', SCREEN_RECORDING_OFF],
    ['the same inside an Error', new Error('tcc refused display capture'), SCREEN_RECORDING_OFF],
    ['TCC without display capture stays', 'TCC database locked', 'TCC database locked'],
    ['display capture without TCC stays', 'Display capture failed', 'Display capture failed'],
  ])('%s', (_case, input, expected) => {
    expect(errorText(input, FALLBACK)).toBe(expected);
  });
});
