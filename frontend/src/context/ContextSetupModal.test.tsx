import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopAPI } from '../bridge';
import { ContextSetupModal } from './ContextSetupModal';
import { CONTEXT_CHANGED_EVENT, hasActiveContext } from './contextStore';
import { BUILT_IN_PRESETS } from './presets';

afterEach(cleanup);
beforeEach(() => localStorage.clear());

// Pasting keeps the long prompts quick to enter on a busy machine.
async function enter(user: ReturnType<typeof userEvent.setup>, field: HTMLElement, text: string) {
  await user.click(field);
  await user.paste(text);
}

function setup(uid = 'u1') {
  const userContext = { set: vi.fn(() => Promise.resolve({ success: true as const })), clear: vi.fn(() => Promise.resolve({ success: true as const })) };
  const api = { userContext } as unknown as DesktopAPI;
  const onOpenChange = vi.fn();
  const view = render(<ContextSetupModal open uid={uid} api={api} onOpenChange={onOpenChange} />);
  return { userContext, onOpenChange, user: userEvent.setup(), view, api };
}

const section = (name: string) => screen.getByRole('region', { name });
const [sales, standup] = BUILT_IN_PRESETS as [(typeof BUILT_IN_PRESETS)[number], (typeof BUILT_IN_PRESETS)[number]];

describe('ContextSetupModal', () => {
  it('activates a preset, shows it active with a check, and clears it', async () => {
    const { user, userContext } = setup();
    const changed = vi.fn();
    window.addEventListener(CONTEXT_CHANGED_EVENT, changed);
    expect(screen.getByRole('dialog', { name: 'AI Context' })).toBeTruthy();
    await user.click(within(section('Presets')).getByRole('button', { name: standup.name }));
    expect(screen.getByText(`Active: ${standup.name}`)).toBeTruthy();
    expect(within(section('Presets')).getAllByRole('img', { name: 'Active' })).toHaveLength(1);
    expect(userContext.set).toHaveBeenCalledWith(standup.prompt);
    await user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.queryByText(/^Active:/)).toBeNull();
    expect(userContext.clear).toHaveBeenCalled();
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it('editing a preset hides it and puts the edited copy, active, at the top of Saved', async () => {
    const { user } = setup();
    await user.click(screen.getByRole('button', { name: 'Create custom context' }));
    await enter(user, screen.getByPlaceholderText('Name (e.g. Client Demo Prep)'), 'Earlier');
    await enter(user, screen.getByPlaceholderText('Describe your use case and how the AI should help you…'), 'earlier prompt');
    await user.click(screen.getByRole('button', { name: 'Save & use' }));
    expect(screen.getByText('Active: Earlier')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: `Edit ${sales.name}` }));
    const name = screen.getByPlaceholderText('Name');
    expect((name as HTMLInputElement).value).toBe(sales.name);
    expect(screen.queryByRole('button', { name: 'Create custom context' })).toBeTruthy();
    await user.clear(name);
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
    await enter(user, name, 'My sales');
    await user.click(screen.getByRole('button', { name: 'Save' }));

    expect(within(section('Presets')).queryByRole('button', { name: sales.name })).toBeNull();
    const saved = within(section('Saved')).getAllByRole('listitem').map((row) => row.querySelector('.ctx-row-name')!.textContent);
    expect(saved).toEqual(['My sales', 'Earlier']);
    // The copy's prompt still equals the hidden preset's, and the preset's name wins the lookup.
    expect(screen.getByText(`Active: ${sales.name}`)).toBeTruthy();
  });

  it('deleting the active saved context clears the context and the header dot', async () => {
    const { user } = setup();
    await user.click(screen.getByRole('button', { name: 'Create custom context' }));
    expect(screen.getByRole('button', { name: 'Save & use' })).toHaveProperty('disabled', true);
    await enter(user, screen.getByPlaceholderText('Name (e.g. Client Demo Prep)'), 'Demo');
    await enter(user, screen.getByPlaceholderText('Describe your use case and how the AI should help you…'), 'Demo prep');
    await user.click(screen.getByRole('button', { name: 'Save & use' }));
    expect(hasActiveContext('u1')).toBe(true);
    await user.click(screen.getByRole('button', { name: 'Delete Demo' }));
    expect(hasActiveContext('u1')).toBe(false);
    expect(screen.queryByRole('region', { name: 'Saved' })).toBeNull();
  });

  it('keeps contexts per user and re-reads them when the user changes', async () => {
    const { user, view, api, onOpenChange } = setup('u1');
    await user.click(within(section('Presets')).getByRole('button', { name: sales.name }));
    view.rerender(<ContextSetupModal open uid="u2" api={api} onOpenChange={onOpenChange} />);
    expect(screen.queryByText(/^Active:/)).toBeNull();
    view.rerender(<ContextSetupModal open uid="u1" api={api} onOpenChange={onOpenChange} />);
    expect(screen.getByText(`Active: ${sales.name}`)).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Close' }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});
