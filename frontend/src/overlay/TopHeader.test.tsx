import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountProvider, type AccountState } from '../ui/account';
import { TipProvider } from '../ui/Tip';
import { ToastContextProvider } from '../ui/ToastContext';
import type { CloudFunctions } from '../cloud';
import { SessionProvider } from '../stores';
import { visibleToScreenSharing } from '../ui/screenShare';
import { shortcutLegend, initials } from './shortcutLegend';
import { TopHeader } from './TopHeader';

const wire = (id: string, isActive = true) => ({
  id,
  userId: 'u1',
  startedAt: '2026-12-15T10:00:00Z',
  createdAt: '2026-12-15T10:00:00Z',
  updatedAt: '2026-12-15T10:00:00Z',
  endedAt: null,
  pausedAt: null,
  isActive,
  status: 'active',
});

function account(overrides: Partial<AccountState> = {}): AccountState {
  return {
    user: { uid: 'u1', email: 'ada@example.com', displayName: 'Ada Lovelace', photoURL: null },
    userData: { displayName: 'Ada Lovelace', email: 'ada@example.com', activeSessionId: null },
    loading: false,
    error: null,
    signIn: vi.fn(),
    signOut: vi.fn().mockResolvedValue(undefined),
    ...overrides,
  };
}

function renderHeader(value: AccountState, functions: Partial<CloudFunctions>) {
  const deps = { functions: () => functions as CloudFunctions, firebaseUid: () => 'u1' };
  return render(
    <TipProvider>
      <AccountProvider value={value}>
        <SessionProvider userId={value.user?.uid ?? null} activeSessionId={value.userData?.activeSessionId ?? null} deps={deps}>
          <ToastContextProvider>
            <TopHeader
              opacity={0.8}
              onOpacityChange={() => undefined}
              shortcuts={[]}
              contextActive={false}
              onOpenContext={() => undefined}
              onShowHistory={() => undefined}
            />
          </ToastContextProvider>
        </SessionProvider>
      </AccountProvider>
    </TipProvider>,
  );
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const header = () => within(screen.getByRole('banner'));

describe('session control', () => {
  it('starts a session, then arms End for 3000 ms and ends on a second press', async () => {
    const endSession = vi.fn().mockResolvedValue({ endedAt: '2026-12-15T10:05:00Z', durationSeconds: 300, status: 'ended' });
    renderHeader(account(), { startSession: vi.fn().mockResolvedValue({ session: wire('s1') }), endSession });
    await act(async () => {
      fireEvent.click(header().getByRole('button', { name: 'Start' }));
      await vi.advanceTimersByTimeAsync(0);
    });

    fireEvent.click(header().getByRole('button', { name: 'End' }));
    expect(header().getByRole('button', { name: 'End?' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(3000));
    expect(header().getByRole('button', { name: 'End' })).toBeTruthy();
    expect(endSession).not.toHaveBeenCalled();

    fireEvent.click(header().getByRole('button', { name: 'End' }));
    await act(async () => {
      vi.advanceTimersByTime(2999);
      fireEvent.click(header().getByRole('button', { name: 'End?' }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(endSession).toHaveBeenCalledWith({ sessionId: 's1', reason: 'user' });
    expect(header().getByRole('button', { name: 'Start' })).toBeTruthy();
  });

  it.each([
    ['start', "Couldn't start session"],
    ['end', "Couldn't end session"],
  ])('notifies a failed %s and leaves the control usable', async (which, title) => {
    const failing = vi.fn().mockRejectedValue(new Error('functions/unavailable'));
    const functions =
      which === 'start'
        ? { startSession: failing }
        : { startSession: vi.fn().mockResolvedValue({ session: wire('s1') }), endSession: failing };
    renderHeader(account(), functions);
    await act(async () => {
      fireEvent.click(header().getByRole('button', { name: 'Start' }));
      await vi.advanceTimersByTimeAsync(0);
    });
    if (which === 'end') {
      fireEvent.click(header().getByRole('button', { name: 'End' }));
      await act(async () => {
        fireEvent.click(header().getByRole('button', { name: 'End?' }));
        await vi.advanceTimersByTimeAsync(0);
      });
    }
    expect(screen.getByRole('alert').textContent).toContain(title);
    expect(screen.getByRole('alert').textContent).toContain('functions/unavailable');
    const control = header().getByRole('button', { name: which === 'start' ? 'Start' : 'End' }) as HTMLButtonElement;
    expect(control.disabled).toBe(false);
  });

  it('keeps Start disabled until the account data is loaded', () => {
    renderHeader(account({ userData: null, user: null }), {});
    expect((header().getByRole('button', { name: 'Start' }) as HTMLButtonElement).disabled).toBe(true);
    expect(header().getByRole('button', { name: 'Sign In' })).toBeTruthy();
  });
});

describe('account menu', () => {
  it.each([
    ['loading', account({ user: null, userData: null, loading: true }), 'Loading account'],
    ['an account error', account({ error: new Error('permission-denied') }), 'Account problem'],
    ['signed in', account(), 'Profile settings'],
  ])('shows the right control while %s', (_case, value, label) => {
    renderHeader(value, {});
    expect(header().getByLabelText(label)).toBeTruthy();
  });

  it('notifies a failed sign-in and returns to "Sign In"', async () => {
    const signIn = vi.fn().mockRejectedValue(new Error('The sign-in timed out.'));
    renderHeader(account({ user: null, userData: null, signIn }), {});
    await act(async () => {
      fireEvent.click(header().getByRole('button', { name: 'Sign In' }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole('alert').textContent).toContain("Couldn't sign in");
    expect(screen.getByRole('alert').textContent).toContain('The sign-in timed out.');
    expect(header().getByRole('button', { name: 'Sign In' })).toBeTruthy();
  });
});

describe('legend and initials', () => {
  it('uses Mac glyphs on a Mac and hides the shell-only rows outside the shell', () => {
    const mac = shortcutLegend(true, true);
    expect(mac.find((r) => r.label === 'Show / Center Window')?.keys).toEqual(['⌘', '⇧', 'Space']);
    expect(mac.find((r) => r.label === 'Focus Chat Input')?.keys).toEqual(['⌘', 'I']);
    const web = shortcutLegend(false, false);
    expect(web.map((r) => r.label)).not.toContain('Click-Through Overlay');
    expect(web.map((r) => r.label)).not.toContain('Focus Follow-up Input');
    expect(web.find((r) => r.label === 'Focus Chat Input')?.keys).toEqual(['Ctrl', 'K']);
    expect(shortcutLegend(false, true)).toHaveLength(10);
    expect(shortcutLegend(false, true).find((r) => r.label === 'Resize Window')?.keys).toEqual(['Alt', 'Shift', '←↑→↓']);
  });

  it.each([
    ['Ada Lovelace', 'x@y.z', 'AL'],
    ['ada', null, 'A'],
    ['Jean Luc Picard', null, 'JL'],
    ['  ', 'zed@example.com', 'ZE'],
    [null, null, '?'],
  ])('initials of %j / %j are %j', (name, email, expected) => {
    expect(initials(name, email)).toBe(expected);
  });
});

describe('screen-sharing indicator', () => {
  it.each([
    ['outside the shell', undefined, false],
    ['linux shell without a word', { config: {}, platform: 'linux' as const }, true],
    ['a mac shell without a word', { config: {}, platform: 'darwin' as const }, false],
    ['a shell that hides the window', { config: { screenShareHidden: true }, platform: 'linux' as const }, false],
    ['a shell that cannot', { config: { screenShareHidden: false }, platform: 'darwin' as const }, true],
  ])('%s → %s', (_case, api, visible) => {
    expect(visibleToScreenSharing(api)).toBe(visible);
  });
});
