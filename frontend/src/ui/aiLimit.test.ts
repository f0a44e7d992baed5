// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AI_LIMIT_MESSAGE, AI_LIMIT_TITLE, aiLimitNotice, isAiLimitError } from './aiLimit';

describe('isAiLimitError', () => {
  it.each<[string, boolean]>([
    ['AI_QUOTA_EXCEEDED', true],
    ['Proxy returned 429', true],
    ['Too Many Requests', true],
    ['Quota exhausted for today', true],
    ['rate limit hit', true],
    ['Rate-limit hit', true],
    ['ratelimit', true],
    ['RATE_LIMIT_EXCEEDED', true],
    ['rate  limit (two spaces)', false],
    ['RESOURCE_EXHAUSTED', true],
    ['resource exhausted', true],
    ['resources exhausted (two characters between)', false],
    ['the rate\nlimit', true],
    ['Answer stopped.', false],
    ['Request failed: 500', false],
    ['', false],
  ])('%j → %s', (text, expected) => {
    expect(isAiLimitError(text)).toBe(expected);
  });

  it('gives the limit notice only for limit errors', () => {
    expect(aiLimitNotice('429 Too Many Requests')).toEqual({ title: AI_LIMIT_TITLE, description: AI_LIMIT_MESSAGE });
    expect(aiLimitNotice('Proxy unreachable')).toBeNull();
  });
});
