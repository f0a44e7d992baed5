import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { preloadMarkdownRenderer } from '../answers/MarkdownContent';
import { TipProvider } from '../ui/Tip';
import { ToastContextProvider } from '../ui/ToastContext';
import type { SessionSummaryResult } from '../bridge';
import { SummaryModal } from './SummaryModal';
import type { SummaryItem } from './summaryDocument';

const items: SummaryItem[] = [
  { id: 't', type: 'transcript', question: 'Captured meeting transcript (source, not AI suggestions)', answer: '[09:00] We agreed to ship on Friday.', timestamp: 1 },
  { id: 'f', type: 'chat', question: 'Lost', answer: '', timestamp: 2, status: 'failed' },
];

function show(generateSummary: (id: string, items: unknown[]) => Promise<SessionSummaryResult>) {
  const onClose = vi.fn();
  render(
    <TipProvider>
      <ToastContextProvider>
        <SummaryModal open sessionId="s1" items={items} durationSeconds={59} onClose={onClose} generateSummary={generateSummary} />
      </ToastContextProvider>
    </TipProvider>,
  );
  return onClose;
}

afterEach(cleanup);
// The renderer loads lazily; loaded once here, a busy machine cannot outwait the queries.
beforeAll(() => preloadMarkdownRenderer());

describe('SummaryModal', () => {
  it('shows the subtitle with every item and replaces the button by the AI summary once generated', async () => {
    const generate = vi.fn(async () => ({ success: true as const, summary: '## Decisions\n\n**Ship** Friday.\n\n- Owner: Ana' }));
    show(generate);
    expect(screen.getByText('< 1 min · 1 question')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Generate AI Summary' }));
    expect(await screen.findByText('AI Summary')).toBeTruthy();
    // Rendered, not raw Markdown.
    expect(await screen.findByRole('heading', { name: 'Decisions' })).toBeTruthy();
    expect(screen.getByText('Ship').tagName).toBe('STRONG');
    expect(screen.queryByText(/##|\*\*/)).toBeNull();
    expect(screen.queryByRole('button', { name: /Generate AI Summary/ })).toBeNull();
    expect(generate).toHaveBeenCalledWith('s1', [{ question: 'Captured meeting transcript (source, not AI suggestions)', answer: '[09:00] We agreed to ship on Friday.', type: 'transcript' }]);
  });

  it('notifies "Summary unavailable" with the error of an unsuccessful reply', async () => {
    show(async () => ({ success: false, error: 'Model is busy.' }));
    await userEvent.click(screen.getByRole('button', { name: 'Generate AI Summary' }));
    expect(await screen.findByText('Summary unavailable')).toBeTruthy();
    expect(screen.getByText('Model is busy.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Generate AI Summary' })).toHaveProperty('disabled', false);
  });

  it('copies the document and says so', async () => {
    const user = userEvent.setup();
    show(async () => ({ success: false, error: '' }));
    await user.click(screen.getByRole('button', { name: 'Copy' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Copied!' })).toBeTruthy());
    const copied = await navigator.clipboard.readText();
    expect(copied).toContain('**Duration:** < 1 min · **Questions:** 0');
    expect(copied).not.toContain('Lost');
  });
});
