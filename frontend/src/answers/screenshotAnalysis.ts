// A screenshot analysis as the answer list shows it: the backend's analysis events (start, the
// problem as it is extracted, success or failure) become one "solution" item that streams and
// then holds the answer or the failure. Follows the conversation and the answer controller's
// streaming state through the host it is given.
import type { ProblemExtractedPayload, SolutionErrorPayload, SolutionStartPayload, SolutionSuccessPayload } from '../bridge';
import { AI_LIMIT_MESSAGE, isAiLimitError } from '../ui/aiLimit';
import { statusOf, type ContentItem, type Conversation } from './contentItem';
import { StreamThrottle, type Clock } from './streamThrottle';

export const ANALYSIS_TEXTS = {
  analyzing: 'Analyzing...',
  problemStatement: 'Problem Statement',
  screenshotAnalysis: 'Screenshot analysis',
} as const;

/** `SUMMARY:` line of a problem statement, else the generic title. */
export function solutionTitle(problemStatement: string | undefined): string {
  const match = /SUMMARY:([^\n]*)/.exec(problemStatement ?? '');
  const title = match?.[1]?.trim();
  return title ? title : ANALYSIS_TEXTS.problemStatement;
}

export interface AnalysisHost {
  conversation: Conversation;
  now(): number;
  clock?: Clock;
  /** Whether `sessionId` is the session the answers follow. */
  sessionIs(sessionId: string | null): boolean;
  /** The "Processing..." state; starting also shows the answers. */
  setProcessing(processing: boolean): void;
  startStreaming(id: string): void;
  streamed(id: string, text: string): void;
  stopStreaming(id: string): void;
  showItem(id: string): void;
  fetchSuggestions(id: string, question: string, answer: string, sessionId: string): void;
}

interface Analysis {
  sessionId: string;
  itemId: string | null;
  throttle: StreamThrottle | null;
}

export class ScreenshotAnalysis {
  /** The analysis in progress: its session and the item it writes into. */
  private analysis: Analysis | null = null;

  constructor(private readonly host: AnalysisHost) {}

  /** Forgets the analysis in progress (the session changed). */
  reset(): void {
    this.analysis = null;
  }

  start(payload: SolutionStartPayload): void {
    if (!this.host.sessionIs(payload?.session_id ?? null)) return;
    this.analysis = { sessionId: payload.session_id, itemId: null, throttle: null };
    this.host.setProcessing(true);
  }

  extracted(payload: ProblemExtractedPayload): void {
    const sessionId = payload?.session_id ?? null;
    if (!this.host.sessionIs(sessionId) || this.analysis?.sessionId !== sessionId) return;
    const statement = payload.problem_statement;
    if (typeof statement !== 'string' || statement === '') return;
    if (!this.analysis.itemId) {
      const id = this.addItem(ANALYSIS_TEXTS.analyzing);
      this.analysis.itemId = id;
      this.analysis.throttle = new StreamThrottle((streamed) => this.host.streamed(id, streamed), undefined, this.host.clock);
      this.host.startStreaming(id);
      this.host.showItem(id);
    }
    this.analysis.throttle?.push(statement);
  }

  succeeded(payload: SolutionSuccessPayload): void {
    const sessionId = payload?.session_id ?? null;
    if (!this.host.sessionIs(sessionId)) return;
    const analysis = this.analysis;
    this.analysis = null;
    if (!analysis || analysis.sessionId !== sessionId) return;
    this.host.setProcessing(false);
    const solution = payload.solution as (SolutionSuccessPayload['solution'] & Record<string, unknown>) | undefined;
    if (!solution) {
      this.close(analysis);
      return;
    }
    const title = solutionTitle(payload.problem_statement);
    const answer = typeof solution.code === 'string' ? solution.code : '';
    const thoughts = Array.isArray(solution.thoughts) ? solution.thoughts.filter((t): t is string => typeof t === 'string') : [];
    const fields: Partial<ContentItem> = { question: title, answer, thoughts, status: statusOf(answer) };
    if (typeof solution.time_complexity === 'string') fields.timeComplexity = solution.time_complexity;
    if (typeof solution.space_complexity === 'string') fields.spaceComplexity = solution.space_complexity;
    const id = this.itemFor(analysis, title);
    this.host.conversation.update(id, fields);
    this.close(analysis);
    this.host.showItem(id);
    if (fields.status === 'complete') this.host.fetchSuggestions(id, title, answer, sessionId!);
  }

  failed(payload: SolutionErrorPayload): void {
    const sessionId = payload?.session_id ?? null;
    if (!this.host.sessionIs(sessionId)) return;
    const analysis = this.analysis;
    if (analysis && analysis.sessionId !== sessionId) return;
    this.analysis = null;
    this.host.setProcessing(false);
    const raw = typeof payload.error === 'string' && payload.error.trim() !== '' ? payload.error : 'Please try again.';
    const error = isAiLimitError(payload) ? AI_LIMIT_MESSAGE : raw;
    const target = analysis ?? { sessionId: sessionId!, itemId: null, throttle: null };
    const id = this.itemFor(target, ANALYSIS_TEXTS.screenshotAnalysis);
    this.host.conversation.update(id, { answer: `_Screenshot analysis failed: ${error}_`, status: 'failed' });
    this.close(target);
    this.host.showItem(id);
  }

  /** The open analysis item, or a new one titled `question`. */
  private itemFor(analysis: Analysis, question: string): string {
    if (analysis.itemId && this.host.conversation.find(analysis.itemId)) return analysis.itemId;
    return this.addItem(question);
  }

  private addItem(question: string): string {
    const id = `solution-${this.host.now()}`;
    this.host.conversation.add({ id, type: 'solution', question, answer: '', timestamp: this.host.now() });
    return id;
  }

  private close(analysis: Analysis): void {
    analysis.throttle?.finalize();
    if (analysis.itemId) this.host.stopStreaming(analysis.itemId);
  }
}
