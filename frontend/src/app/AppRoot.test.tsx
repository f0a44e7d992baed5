import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../bridge/testing/fakeShell';
import { AppRoot } from './AppRoot';
import { viewFromSearch } from './view';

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
  bootPanel();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
  delete window.desktopAPI;
  delete window.qt;
  delete window.QWebChannel;
});

function shellWith(opacity: unknown) {
  const shell = new FakeShell();
  shell.handle('get_opacity', () => opacity);
  shell.handle('update_content_dimensions', () => null);
  shell.handle('show_main_window', () => null);
  shell.install();
  shell.connect();
  return shell;
}

describe('overlay view', () => {
  it('replaces the boot panel, reports its size, applies the stored opacity and shows the window 100 ms later', async () => {
    const shell = shellWith(0.55);
    render(<AppRoot view="overlay" />);
    await settle();

    expect(document.getElementById('boot-failure')).toBeNull();
    expect(screen.getByRole('banner').textContent).toBe('korvel.');
    expect(shell.callsOf('update_content_dimensions').map((c) => c.args)).toEqual([
      { dimensions: { width: 360, height: 600 } },
    ]);
    const background = document.querySelector<HTMLElement>('.overlay-shell')!;
    expect(background.style.getPropertyValue('--shell-alpha')).toBe('0.55');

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
    render(<AppRoot view="overlay" />);
    await settle();
    expect(document.querySelector<HTMLElement>('.overlay-shell')!.style.getPropertyValue('--shell-alpha')).toBe('0.8');
  });

  it('logs a failed show_main_window to the application log', async () => {
    const shell = shellWith(0.8);
    shell.handle('show_main_window', () => {
      throw new Error('window main not found');
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<AppRoot view="overlay" />);
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(shell.logLines).toEqual([{ level: 'warn', message: '[window] show_main_window failed: window main not found' }]);
  });

  it('mounts outside the shell without calling anything', async () => {
    render(<AppRoot view="overlay" />);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.getByRole('banner').textContent).toBe('korvel.');
    expect(document.getElementById('boot-failure')).toBeNull();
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

  it('draws the workspace without overlay reporting', async () => {
    const shell = shellWith(0.8);
    render(<AppRoot view="workspace" />);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(document.querySelector('.workspace')).not.toBeNull();
    expect(shell.calls).toEqual([]);
  });
});
