import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaPermissionStatus } from '../bridge';
import { OnboardingModal } from './OnboardingModal';
import type { PermissionCommands } from './permissionRows';
import { isOnboardingDone, ONBOARDING_FLAG_KEY } from './permissionState';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

function commands(readings: MediaPermissionStatus[]): PermissionCommands & { openSettings: ReturnType<typeof vi.fn> } {
  let last = readings[0]!;
  return {
    getMediaStatus: vi.fn(async () => (last = readings.shift() ?? last)),
    requestMicrophone: vi.fn(async () => 'granted' as const),
    requestScreenCapture: vi.fn(async () => 'granted' as const),
    openSettings: vi.fn(async () => undefined),
  };
}

async function openPermissions(cmds: PermissionCommands) {
  const onFinish = vi.fn();
  render(<OnboardingModal open onFinish={onFinish} platform="linux" commands={cmds} />);
  await userEvent.click(screen.getByRole('button', { name: 'Skip tour' }));
  return onFinish;
}

describe('OnboardingModal', () => {
  it('"Skip tour" lands on Permissions, not at the end of the tour', async () => {
    await openPermissions(commands([{ microphone: 'granted', screenCapture: 'granted' }]));
    expect(screen.getByRole('heading', { name: 'Enable the essentials' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Start coaching' })).toBeNull();
  });

  it('shows no permission button when both are granted', async () => {
    await openPermissions(commands([{ microphone: 'granted', screenCapture: 'granted' }]));
    expect(await screen.findAllByText('Allowed')).toHaveLength(2);
    expect(screen.queryByRole('button', { name: /Allow|Settings/ })).toBeNull();
  });

  it('opens the settings for a denied permission instead of asking again', async () => {
    const cmds = commands([{ microphone: 'denied', screenCapture: 'granted' }]);
    await openPermissions(cmds);
    expect(await screen.findByText('Needs Settings')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Allow missing permissions' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(cmds.openSettings).toHaveBeenCalledWith('microphone');
    expect(cmds.requestMicrophone).not.toHaveBeenCalled();
  });

  it('asks for the missing ones in order with "Allow missing permissions"', async () => {
    const cmds = commands([
      { microphone: 'not_determined', screenCapture: 'not_determined' },
      { microphone: 'granted', screenCapture: 'granted' },
    ]);
    await openPermissions(cmds);
    await userEvent.click(await screen.findByRole('button', { name: 'Allow missing permissions' }));
    expect(cmds.requestScreenCapture).toHaveBeenCalledOnce();
    expect(cmds.requestMicrophone).toHaveBeenCalledOnce();
    expect(await screen.findAllByText('Allowed')).toHaveLength(2);
  });

  it('polls every second while the step is shown, and stops when it is left', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const cmds = commands([{ microphone: 'granted', screenCapture: 'granted' }]);
      await openPermissions(cmds);
      const calls = () => (cmds.getMediaStatus as ReturnType<typeof vi.fn>).mock.calls.length;
      const before = calls();
      await act(async () => vi.advanceTimersByTimeAsync(3000));
      expect(calls() - before).toBe(3);
      await act(async () => window.dispatchEvent(new Event('focus')));
      expect(calls() - before).toBe(4);
      await userEvent.click(screen.getByRole('button', { name: 'Next' }));
      const left = calls();
      await act(async () => vi.advanceTimersByTimeAsync(3000));
      expect(calls()).toBe(left);
    } finally {
      vi.useRealTimers();
    }
  });

  it('"Start coaching" writes the device flag and finishes', async () => {
    const onFinish = await openPermissions(commands([{ microphone: 'granted', screenCapture: 'granted' }]));
    for (let i = 0; i < 3; i++) await userEvent.click(screen.getByRole('button', { name: 'Next' }));
    await userEvent.click(screen.getByRole('button', { name: 'Start coaching' }));
    expect(localStorage.getItem(ONBOARDING_FLAG_KEY)).toBe('done');
    expect(isOnboardingDone()).toBe(true);
    expect(onFinish).toHaveBeenCalledOnce();
  });

  it('signed out, the last step leads to signing in, with its button where Next was', async () => {
    const onFinish = vi.fn();
    const onSignIn = vi.fn();
    render(<OnboardingModal open onFinish={onFinish} platform="linux" commands={commands([{ microphone: 'granted', screenCapture: 'granted' }])} signedIn={false} onSignIn={onSignIn} />);
    const navClass = () => screen.getAllByRole('button').at(-1)!.parentElement!.className;
    for (let i = 0; i < 4; i++) {
      expect(navClass()).toBe('onboarding-nav');
      await userEvent.click(screen.getByRole('button', { name: 'Next' }));
    }
    expect(screen.queryByRole('button', { name: 'Start coaching' })).toBeNull();
    expect(navClass()).toBe('onboarding-nav');
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(isOnboardingDone()).toBe(true);
    expect(onFinish).toHaveBeenCalledOnce();
    expect(onSignIn).toHaveBeenCalledOnce();
  });

  it.each([
    [true, 'linux' as const, /shows in screen shares/, /invisible/, 'this computer'],
    [false, 'darwin' as const, /invisible to any screen recording/, /shows in screen shares/, 'your Mac'],
  ])('promises invisibility only where it holds (visible in shares: %s, %s)', async (shareVisible, platform, says, never, machine) => {
    render(<OnboardingModal open onFinish={vi.fn()} platform={platform} commands={commands([{ microphone: 'granted', screenCapture: 'granted' }])} shareVisible={shareVisible} />);
    expect(document.querySelector('.onboarding')!.textContent).toMatch(says);
    expect(document.querySelector('.onboarding')!.textContent).not.toMatch(never);
    await userEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(document.querySelector('.onboarding')!.textContent).toContain(`transcribe the conversation on ${machine}.`);
  });
});
