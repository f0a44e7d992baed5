import { beforeEach, describe, expect, it } from 'vitest';
import { forgetUserWebStorage } from './workspaceServices';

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
