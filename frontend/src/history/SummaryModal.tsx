import * as Dialog from '@radix-ui/react-dialog';
import { useState } from 'react';
import { errorText } from '../ui/errorText';
import { useToast } from '../ui/ToastContext';
import type { SessionSummaryResult } from '../bridge';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { MarkdownContent } from '../answers/MarkdownContent';
import { exportFileName } from '../stores';
import { copyText } from '../ui/clipboard';
import { exportText, exportToast } from './exportText';
import {
  aiSummaryRequestItems,
  answerPreview,
  summaryDocument,
  summaryItemTitle,
  summarySubtitle,
  typeLabel,
  type SummaryItem,
} from './summaryDocument';
import './history.css';

export interface SummaryModalProps {
  open: boolean;
  sessionId: string;
  items: readonly SummaryItem[];
  durationSeconds: number;
  onClose(): void;
  /** Asks the backend for the AI summary; the bridge's by default. */
  generateSummary?: (sessionId: string, items: unknown[]) => Promise<SessionSummaryResult>;
}

const SUMMARY_FALLBACK = 'Could not generate the AI summary. Please try again.';

export function SummaryModal({ open, sessionId, items, durationSeconds, onClose, generateSummary }: SummaryModalProps) {
  const toast = useToast();
  const api = useDesktopAPI();
  const [aiSummary, setAiSummary] = useState<string | null>(null);
  const [generating, setGenerating] = useState(false);
  const [copied, setCopied] = useState(false);

  const document = () => summaryDocument(items, durationSeconds, aiSummary);

  const generate = async () => {
    const ask = generateSummary ?? api?.session.generateSummary;
    setGenerating(true);
    try {
      if (!ask) throw new Error('The AI summary is available in the desktop app.');
      const result = await ask(sessionId, aiSummaryRequestItems(items));
      if (result.success && result.summary.trim() !== '') setAiSummary(result.summary);
      else toast.notifyError('Summary unavailable', result.success ? null : result.error, SUMMARY_FALLBACK);
    } catch (error) {
      toast.notify({ title: 'Summary unavailable', description: errorText(error, 'Could not generate the AI summary.'), variant: 'error' });
    } finally {
      setGenerating(false);
    }
  };

  const copy = async () => {
    try {
      await copyText(document(), { markdown: true }, api);
      setCopied(true);
    } catch (error) {
      toast.notifyError('Copy failed', error, 'The notes could not be copied. Use Download Markdown instead.');
    }
  };

  const download = async () => {
    try {
      const startedAt = items.length > 0 ? Math.min(...items.map((i) => i.timestamp)) : Date.now() - durationSeconds * 1000;
      const outcome = await exportText(exportFileName(startedAt, 'Session summary'), document(), api);
      const shown = exportToast(outcome, (path) => void api?.showInFolder(path).catch(() => undefined));
      if (shown) toast.notify(shown);
    } catch {
      toast.notify({ title: 'Download failed', description: 'Please try again or copy the notes.', variant: 'error' });
    }
  };

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="summary-backdrop" />
        <Dialog.Content className="summary-modal" aria-describedby={undefined}>
          <header className="summary-header">
            <div>
              <Dialog.Title className="summary-title">Session Summary</Dialog.Title>
              <p className="summary-subtitle">{summarySubtitle(items, durationSeconds)}</p>
            </div>
            <Dialog.Close className="summary-close" aria-label="Close">
              <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
                <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
              </svg>
            </Dialog.Close>
          </header>
          <div className="summary-body">
            {aiSummary && (
              <section className="summary-ai">
                <h3>AI Summary</h3>
                <MarkdownContent text={aiSummary} className="summary-ai-text" />
              </section>
            )}
            <ol className="summary-items">
              {items.map((item, i) => (
                <li key={item.id} className={item.status === 'failed' ? 'summary-item failed' : 'summary-item'}>
                  <span className="summary-number">{i + 1}</span>
                  <div>
                    <p className="summary-item-head">
                      <span className="summary-type">{typeLabel(item.type)}</span>
                      <span className="summary-item-title">{summaryItemTitle(item)}</span>
                    </p>
                    <p className="summary-preview">{answerPreview(item.answer)}</p>
                  </div>
                </li>
              ))}
            </ol>
          </div>
          <footer className="summary-footer">
            {!aiSummary && (
              <button type="button" className="summary-button" disabled={generating} onClick={() => void generate()}>
                {generating ? 'Generating AI Summary…' : 'Generate AI Summary'}
              </button>
            )}
            <button type="button" className="summary-button" onClick={() => void copy()}>
              {copied ? 'Copied!' : 'Copy'}
            </button>
            <button type="button" className="summary-button" onClick={() => void download()}>
              Download Markdown
            </button>
            <button type="button" className="summary-button primary" onClick={onClose}>
              Done
            </button>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
