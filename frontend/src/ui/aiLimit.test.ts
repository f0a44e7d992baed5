// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge';
import { AI_LIMIT_MESSAGE, AI_LIMIT_TITLE, aiLimitNotice, isAiLimitError } from './aiLimit';

describe('isAiLimitError', () => {
  // The kind decides; the wording no longer does (the backend read it once already).
  it.each<[string, unknown, boolean]>([
    ['a failed command of the limit kind', new BridgeError('assist_stream', 'Quota exceeded', 'rate-limit'), true],
    ['a failure event of the limit kind', { error: 'RESOURCE_EXHAUSTED', session_id: 's', kind: 'rate-limit' }, true],
    ['a limit-worded failure with no kind', new BridgeError('assist_stream', 'AI request failed (429 Too Many Requests)'), false],
    ['another kind', new BridgeError('assist_stream', 'Not authenticated.', 'access-refused'), false],
    ['an unknown kind', { error: 'x', kind: 'rate-limited' }, false],
    ['a plain text', '429 Too Many Requests', false],
    ['nothing', null, false],
  ])('%s → %s', (_case, error, expected) => {
    expect(isAiLimitError(error)).toBe(expected);
  });

  it('gives the limit notice only for limit errors', () => {
    expect(aiLimitNotice(new BridgeError('chat', 'x', 'rate-limit'))).toEqual({ title: AI_LIMIT_TITLE, description: AI_LIMIT_MESSAGE });
    expect(aiLimitNotice(new BridgeError('chat', 'Proxy unreachable', 'offline'))).toBeNull();
  });
});
