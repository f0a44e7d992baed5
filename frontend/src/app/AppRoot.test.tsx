import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DesktopProvider } from '../bridge/DesktopProvider';
import { FakeShell } from '../bridge/testing/fakeShell';
import type { AccountState } from '../ui/account';
import { AppRoot } from './AppRoot';
import { CrashBoundary, crashLogLines } from '../ui/CrashBoundary';
import { viewFromSearch } from './view';
import { FirebaseConfigurationError } from '../cloud';
import { CLOUD_SETUP_TEXTS } from './CloudSetupPanel';

// The overlay against the real bridge over a fake shell transport.
function bootPanel() {
  const panel = document.createElement('div');
  panel.id = 'boot-failure';
  document.body.append(panel);
}

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(360);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  localStorage.setItem('korvel_onboarding_v1', 'done');
  bootPanel();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
  localStorage.clear();
  delete window.desktopAPI;
  delete window.qt;
  delete window.QWebChannel;
});

function shellWith(opacity: unknown) {
  const shell = new FakeShell();
  shell.handle('get_opacity', () => opacity);
  shell.handle('set_opacity', () => null);
  shell.handle('update_content_dimensions', () => null);
  shell.handle('show_main_window', () => null);
  shell.handle('clear_user_context', () => ({ success: true }));
  shell.install();
  shell.connect();
  return shell;
}

const SIGNED_OUT: AccountState = {
  user: null,
  userData: null,
  loading: false,
  error: null,
  signIn: () => Promise.resolve(),
  signOut: () => Promise.resolve(),
};

const shellBackground = () => document.querySelector<HTMLElement>('.overlay-shell')!;

describe('overlay view', () => {
  it('replaces the boot panel, reports its size, applies the stored opacity and shows the window 100 ms later', async () => {
    const shell = shellWith(0.9);
    render(<AppRoot view="overlay" account={SIGNED_OUT} />);
    await settle();

    expect(document.getElementById('boot-failure')).toBeNull();
    const header = screen.getByRole('banner');
    expect(within(header).getByText('korvel')).toBeTruthy();
    expect(within(header).getByRole('button', { name: 'Sign In' })).toBeTruthy();
    expect(shell.callsOf('update_content_dimensions')[0]?.args).toEqual({ dimensions: { width: 360, height: 600 } });
    expect(shellBackground().style.getPropertyValue('--shell-alpha')).toBe('0.9');
    // Signed out: the backend holds no user context.
    expect(shell.callsOf('clear_user_context')).toHaveLength(1);

    await act(() => vi.advanceTimersByTimeAsync(98));
    expect(shell.callsOf('show_main_window')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(2));
    expect(shell.callsOf('show_main_window')).toHaveLength(1);
  });

  it.each([
    ['nothing stored (0)', 0],
    ['a failing store', new Error('store unreadable')],
  ])('keeps the default opacity 0.8 with %s', async (_case, stored) => {
    const shell = shellWith(null);
    shell.handle('get_opacity', () => {
      if (stored instanceof Error) throw stored;
      return stored;
    });
    render(<AppRoot view="overlay" account={SIGNED_OUT} />);
    await settle();
    expect(shellBackground().style.getPropertyValue('--shell-alpha')).toBe('0.8');
  });

  it('logs a failed show_main_window to the application log', async () => {
    const shell = shellWith(0.8);
    shell.handle('show_main_window', () => {
      throw new Error('window main not found');
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<AppRoot view="overlay" account={SIGNED_OUT} />);
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(shell.logLines).toEqual([{ level: 'warn', message: '[window] show_main_window failed: window main not found' }]);
  });

  it('collapses the answers and reports the smaller size 50 ms later, and the full height when shown again', async () => {
    const shell = shellWith(0.8);
    render(<AppRoot view="overlay" account={SIGNED_OUT} />);
    await settle();
    const reports = () => shell.callsOf('update_content_dimensions').length;
    const before = reports();
    fireEvent.click(screen.getByRole('button', { name: 'Collapse answers' }));
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(190);
    expect(document.querySelector('main')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(49));
    expect(reports()).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(shell.callsOf('update_content_dimensions').at(-1)?.args).toEqual({ dimensions: { width: 360, height: 190 } });

    // Shown again, the shell asks for the height it had before collapsing.
    fireEvent.click(screen.getByRole('button', { name: 'Show answers' }));
    expect(shellBackground().style.minHeight).toBe('600px');
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(shell.callsOf('update_content_dimensions').at(-1)?.args).toEqual({ dimensions: { width: 360, height: 600 } });
  });

  it('keeps the window hidden while the account first loads and shows it 100 ms after loading ends', async () => {
    const shell = shellWith(0.8);
    const view = render(<AppRoot view="overlay" account={{ ...SIGNED_OUT, loading: true }} />);
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(screen.getByRole('progressbar', { name: 'Loading' })).toBeTruthy();
    expect(screen.queryByRole('banner')).toBeNull();
    expect(shell.callsOf('show_main_window')).toHaveLength(0);

    view.rerender(<AppRoot view="overlay" account={SIGNED_OUT} />);
    await act(() => vi.advanceTimersByTimeAsync(99));
    expect(screen.getByRole('banner')).toBeTruthy();
    expect(shell.callsOf('show_main_window')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(shell.callsOf('show_main_window')).toHaveLength(1);
  });

  it.each([
    ['overlay', 'overlay'],
    ['workspace', 'workspace'],
  ] as const)('%s: a build without cloud settings says why at start, shows its window, and recovers', async (_name, view) => {
    const shell = shellWith(0.8);
    const missing = new FirebaseConfigurationError('missing apiKey, projectId');
    const page = render(<AppRoot view={view} account={{ ...SIGNED_OUT, error: missing }} />);
    await act(() => vi.advanceTimersByTimeAsync(150));
    const panel = screen.getByRole('alert');
    expect(within(panel).getByRole('heading').textContent).toBe(CLOUD_SETUP_TEXTS.heading);
    expect(within(panel).getByText('Firebase configuration is incomplete: missing apiKey, projectId')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Sign In' })).toBeNull();
    if (view === 'overlay') expect(shell.callsOf('show_main_window')).toHaveLength(1);
    // Other account errors do not take the window over.
    page.rerender(<AppRoot view={view} account={{ ...SIGNED_OUT, error: new Error('Unable to connect') }} />);
    expect(screen.queryByText(CLOUD_SETUP_TEXTS.heading)).toBeNull();
  });

  it('mounts outside the shell without calling anything', async () => {
    render(<AppRoot view="overlay" account={SIGNED_OUT} />);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.getByText('Ready to Help')).toBeTruthy();
    expect(document.getElementById('boot-failure')).toBeNull();
  });
});

describe('workspace window', () => {
  it('says "Opening workspace…" from the first frame while the account loads', async () => {
    shellWith(0.8);
    render(<AppRoot view="workspace" account={{ ...SIGNED_OUT, loading: true }} />);
    expect(screen.getByText('Opening workspace…')).toBeTruthy();
    expect(screen.getByRole('progressbar', { name: 'Opening workspace…' })).toBeTruthy();
  });
});

describe('window view', () => {
  it.each([
    ['?view=workspace', 'workspace'],
    ['?x=1&view=workspace', 'workspace'],
    ['?view=Workspace', 'overlay'],
    ['?view=', 'overlay'],
    ['', 'overlay'],
  ])('%j mounts the %s view', (search, view) => {
    expect(viewFromSearch(search)).toBe(view);
  });
});

describe('crash screen', () => {
  let fail = true;
  function Fragile() {
    if (fail) throw new TypeError('cannot read properties of undefined');
    return <p>drawn again</p>;
  }

  it('shows the error, writes one crash line to the log, and draws again on "Try again"', () => {
    const shell = new FakeShell();
    const api = shell.bridge();
    shell.connect();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <DesktopProvider api={api}>
        <CrashBoundary>
          <Fragile />
        </CrashBoundary>
      </DesktopProvider>,
    );
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeTruthy();
    expect(screen.getByText('cannot read properties of undefined')).toBeTruthy();
    expect(screen.getByText('The full stack has been written to the app log.')).toBeTruthy();
    expect(shell.logLines).toHaveLength(1);
    expect(shell.logLines[0]).toMatchObject({ level: 'error' });
    expect(shell.logLines[0]!.message).toMatch(/^\[crash\] TypeError: cannot read properties of undefined\ncomponent stack:\n.*Fragile[\s\S]*\nstack: /);

    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('drawn again')).toBeTruthy();
  });

  it('names missing stacks as unavailable', () => {
    const error = new Error('boom');
    error.stack = undefined;
    expect(crashLogLines(error, '')).toBe('[crash] Error: boom\ncomponent stack: (unavailable)\nstack: (unavailable)');
  });
});
