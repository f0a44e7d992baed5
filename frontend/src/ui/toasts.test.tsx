import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TipProvider } from './Tip';
import { ToastContextProvider, useToast, type ToastApi } from './ToastContext';
import { makeToast } from './toasts';

describe('makeToast', () => {
  it.each([
    ['blank title and description take the defaults', { title: '  ', description: '' }, 'Notification', 'Please try again.'],
    ['missing ones too', {}, 'Notification', 'Please try again.'],
    ['texts are kept (trimmed)', { title: ' Saved ', description: 'All good.' }, 'Saved', 'All good.'],
  ])('%s', (_case, input, title, description) => {
    const toast = makeToast(input, 1700000000000, () => 0.5);
    expect(toast).toMatchObject({ title, description, variant: 'neutral' });
    expect(toast.id).toMatch(/^toast-1700000000000-\w+$/);
  });
});

describe('ToastContextProvider', () => {
  let api: ToastApi;
  function Capture() {
    api = useToast();
    return null;
  }

  beforeEach(() => {
    vi.useFakeTimers();
    render(
      <TipProvider>
        <ToastContextProvider>
          <Capture />
        </ToastContextProvider>
      </TipProvider>,
    );
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('stacks notifications and closes each 5000 ms after it appeared', () => {
    act(() => void api.notify({ title: 'First', description: 'one' }));
    act(() => vi.advanceTimersByTime(3000));
    act(() => void api.notify({ title: 'Second', description: 'two', variant: 'success' }));
    expect(screen.getAllByRole('status').map((t) => t.querySelector('.toast-title')?.textContent)).toEqual(['First', 'Second']);

    act(() => vi.advanceTimersByTime(2000));
    expect(screen.queryByText('First')).toBeNull();
    expect(screen.getByText('Second')).toBeTruthy();
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.queryByText('Second')).toBeNull();
  });

  it('closes at once from its close button, and shows failures through the error-text rule', () => {
    act(() => void api.notifyError("Couldn't sign out", { error: ' offline ' }, 'fallback'));
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('offline');
    fireEvent.click(screen.getByRole('button', { name: 'Close notification' }));
    expect(screen.queryByRole('alert')).toBeNull();

    act(() => void api.notifyError('Failed', null, 'We could not do it.'));
    expect(screen.getByRole('alert').textContent).toContain('We could not do it.');
  });

  it('runs an action and closes', () => {
    const handler = vi.fn();
    act(() => void api.notify({ title: 'Update', description: 'ready', action: { label: 'Install', handler } }));
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    expect(handler).toHaveBeenCalledOnce();
    expect(screen.queryByText('Update')).toBeNull();
  });
});
