import { beforeEach, describe, expect, it } from 'vitest';
import { endpointOverridesFrom, forgetUserWebStorage } from './workspaceServices';

beforeEach(() => localStorage.clear());

describe('account deletion', () => {
  it('forgets every web-storage key naming the user and keeps the rest', () => {
    localStorage.setItem('korvel_context_prompts_u-123', '[]');
    localStorage.setItem('korvel_active_context:u-123', 'sales');
    localStorage.setItem('korvel_context_prompts_u-999', '[]');
    localStorage.setItem('korvel_onboarding_v1', 'done');
    forgetUserWebStorage('u-123');
    expect(Object.keys({ ...localStorage }).sort()).toEqual(['korvel_context_prompts_u-999', 'korvel_onboarding_v1']);
  });
});

describe('endpoint overrides from the shell configuration', () => {
  const proxy = { name: 'AI_PROXY_URL', address: 'http://127.0.0.1:18777/aiProxy', source: '/home/u/repo/.env' };
  it.each([
    ['absent', {}, []],
    ['a list', { endpointOverrides: [proxy] }, [proxy]],
    ['not a list', { endpointOverrides: 'AI_PROXY_URL' }, []],
    ['malformed entries', { endpointOverrides: [null, 3, { name: 'X' }, { ...proxy, source: 1 }, proxy] }, [proxy]],
  ])('%s', (_case, config, expected) => {
    expect(endpointOverridesFrom(config)).toEqual(expected);
  });
  it('outside the desktop app', () => expect(endpointOverridesFrom(undefined)).toEqual([]));
});
