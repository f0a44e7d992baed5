import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SessionHistoryGrid, type HistorySource } from './SessionHistoryGrid';
import type { SummaryItem } from './summaryDocument';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const entry = { id: 's1', startedAt: new Date(2026, 11, 15, 9, 5), durationSeconds: 125, contextName: 'Standup', qaCount: 3 };

afterEach(cleanup);

describe('SessionHistoryGrid', () => {
  it('shows four placeholders while loading, then the cards', async () => {
    const list = deferred<(typeof entry)[]>();
    const source: HistorySource = { list: () => list.promise, load: vi.fn() };
    render(<SessionHistoryGrid uid="u1" source={source} onBack={vi.fn()} onOpen={vi.fn()} />);
    expect(screen.getByLabelText('Loading sessions').children).toHaveLength(4);
    await act(async () => list.resolve([entry]));
    expect(screen.getByText('1 session')).toBeTruthy();
    expect(screen.getByText('Dec 15, 2026')).toBeTruthy();
    expect(screen.getByText('09:05 AM')).toBeTruthy();
    expect(screen.getByText('2m 5s')).toBeTruthy();
    expect(screen.getByText('3 Q&A')).toBeTruthy();
  });

  it('opens the replay with the kept fields only', async () => {
    const stored = { id: 'i1', type: 'chat', question: 'Q', answer: 'A', timestamp: 5, status: 'complete', extra: 1 } as unknown as SummaryItem;
    const onOpen = vi.fn();
    render(<SessionHistoryGrid uid="u1" source={{ list: async () => [entry], load: async () => [stored] }} onBack={vi.fn()} onOpen={onOpen} />);
    await userEvent.click(await screen.findByRole('button', { name: /Dec 15, 2026/ }));
    expect(onOpen).toHaveBeenCalledWith('s1', [{ id: 'i1', type: 'chat', question: 'Q', answer: 'A', timestamp: 5 }]);
  });

  it('drops a replay that arrives after the account changed', async () => {
    const load = deferred<SummaryItem[]>();
    const onOpen = vi.fn();
    const source: HistorySource = { list: async () => [entry], load: () => load.promise };
    const view = render(<SessionHistoryGrid uid="u1" source={source} onBack={vi.fn()} onOpen={onOpen} />);
    await userEvent.click(await screen.findByRole('button', { name: /Dec 15, 2026/ }));
    view.rerender(<SessionHistoryGrid uid="u2" source={source} onBack={vi.fn()} onOpen={onOpen} />);
    await act(async () => load.resolve([]));
    expect(onOpen).not.toHaveBeenCalled();
  });

  it.each([
    ['list', { list: async () => Promise.reject(new Error('x')), load: vi.fn() }, 'Failed to load session history. Please try again.'],
    ['replay', { list: async () => [entry], load: async () => Promise.reject(new Error('x')) }, 'Failed to load session replay. Please try again.'],
  ])('shows its own line when the %s fails', async (what, source, text) => {
    render(<SessionHistoryGrid uid="u1" source={source as HistorySource} onBack={vi.fn()} onOpen={vi.fn()} />);
    if (what === 'replay') await userEvent.click(await screen.findByRole('button', { name: /Dec 15, 2026/ }));
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it('says so when there are no sessions', async () => {
    render(<SessionHistoryGrid uid="u1" source={{ list: async () => [], load: vi.fn() }} onBack={vi.fn()} onOpen={vi.fn()} />);
    expect(await screen.findByText('No sessions yet')).toBeTruthy();
    expect(screen.getByText('Complete a session to see history here')).toBeTruthy();
  });
});
