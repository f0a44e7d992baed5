// Asks for answers and follows them: typed questions through the assist stream, refinements
// through the chat stream, screenshot analyses through their events, then suggestions.
import type {
  AssistRequest,
  DesktopAPI,
  ProblemExtractedPayload,
  QaPair,
  SolutionErrorPayload,
  SolutionStartPayload,
  SolutionSuccessPayload,
  SuggestionsResult,
} from '../bridge';
import { AI_LIMIT_MESSAGE, AI_LIMIT_TITLE, isAiLimitError } from '../ui/aiLimit';
import { errorText } from '../ui/errorText';
import type { ToastInput } from '../ui/toasts';
import { statusOf, type Conversation, type ContentItem, type Suggestion } from './contentItem';
import { fillTemplate, REFINEMENT_TEMPLATE } from './quickActions';
import { StreamThrottle, type Clock } from './streamThrottle';

export const MAX_QUESTION_CHARS = 2000;
export const RECENT_PAIRS = 3;
export const RECENT_EVIDENCE_CHARS = 1500;
const MIN_SUGGESTION_ANSWER = 10;

export const TEXTS = {
  emptyAnswer: 'The AI returned an empty answer. Please try Assist again.',
  responseFallback: "We couldn't get a response. Check your connection and try again.",
  refineFallback: "We couldn't refine this answer. Please try again.",
  noShell: 'Answers need the Korvel desktop app.',
  analyzing: 'Analyzing...',
  problemStatement: 'Problem Statement',
  screenshotAnalysis: 'Screenshot analysis',
} as const;

export type AnswerBridge = Pick<DesktopAPI, 'assist' | 'chat' | 'suggestions'>;

export interface AnswerPreferences {
  includeScreen: boolean;
  research: boolean;
  outputLanguage: string;
}

export interface AnswerControllerDeps {
  conversation: Conversation;
  api: () => AnswerBridge | undefined;
  notify: (toast: ToastInput) => void;
  /** Whether the signed-in account's data is loaded. */
  hasAccount: () => boolean;
  preferences: () => AnswerPreferences;
  /** The excerpts (transcript and enabled documents) for one question. */
  excerpts: (question: string) => string;
  now?: () => number;
  clock?: Clock;
}

export interface AnswerState {
  currentIndex: number;
  contentVisible: boolean;
  question: string;
  inFlight: boolean;
  inFlightId: string | null;
  processing: boolean;
  /** Text streamed so far, per item id, while its answer streams. */
  streaming: ReadonlyMap<string, string>;
  sessionId: string | null;
}

const START: AnswerState = {
  currentIndex: -1,
  contentVisible: true,
  question: '',
  inFlight: false,
  inFlightId: null,
  processing: false,
  streaming: new Map(),
  sessionId: null,
};

function lastChars(text: string, count: number): string {
  const all = [...text];
  return all.length <= count ? text : all.slice(all.length - count).join('');
}

/** The recent pairs as evidence, cut to their last 1500 characters. */
export function recentEvidence(pairs: readonly QaPair[]): string {
  const block = pairs
    .map((pair) => `Previous question: ${pair.question}\nPrevious AI suggestion (not a meeting fact): ${pair.answer}`)
    .join('\n');
  return lastChars(block, RECENT_EVIDENCE_CHARS);
}

/** `SUMMARY:` line of a problem statement, else the generic title. */
export function solutionTitle(problemStatement: string | undefined): string {
  const match = /SUMMARY:([^\n]*)/.exec(problemStatement ?? '');
  const title = match?.[1]?.trim();
  return title ? title : TEXTS.problemStatement;
}

function validSuggestions(result: SuggestionsResult | null | undefined): Suggestion[] {
  if (!result?.success || !Array.isArray(result.suggestions)) return [];
  return result.suggestions.filter(
    (s): s is Suggestion =>
      typeof s === 'object' && s !== null && typeof (s as Suggestion).label === 'string' && typeof (s as Suggestion).prompt === 'string',
  );
}

export class AnswerController {
  private state: AnswerState = START;
  private readonly listeners = new Set<() => void>();
  private readonly now: () => number;
  /** The screenshot analysis in progress: its session and the item it writes into. */
  private analysis: { sessionId: string; itemId: string | null; throttle: StreamThrottle | null } | null = null;

  constructor(private readonly deps: AnswerControllerDeps) {
    this.now = deps.now ?? Date.now;
  }

  get snapshot(): AnswerState {
    return this.state;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): AnswerState => this.state;

  private get items(): readonly ContentItem[] {
    return this.deps.conversation.items;
  }

  currentItem(): ContentItem | null {
    return this.items[this.state.currentIndex] ?? null;
  }

  newestChatId(): string | null {
    return [...this.items].reverse().find((item) => item.id.startsWith('chat-'))?.id ?? null;
  }

  recentContext(): QaPair[] {
    return this.deps.conversation.recentContext(RECENT_PAIRS);
  }

  // ---- session ---------------------------------------------------------------------------

  /** Follows the active session; leaving one clears the list and every field. */
  setSession(sessionId: string | null): void {
    const previous = this.state.sessionId;
    if (previous === sessionId) return;
    if (previous !== null && this.state.inFlightId) {
      this.deps.api()?.assist.cancel(this.state.inFlightId).catch(() => undefined);
    }
    this.analysis = null;
    if (previous !== null) {
      this.deps.conversation.clear();
      this.state = { ...START, sessionId };
    } else {
      this.set({ sessionId });
    }
    this.emit();
  }

  private sessionIs(sessionId: string | null): boolean {
    return sessionId !== null && this.state.sessionId === sessionId;
  }

  // ---- view state ------------------------------------------------------------------------

  setQuestion(question: string): void {
    this.update({ question });
  }

  setContentVisible(contentVisible: boolean): void {
    this.update({ contentVisible });
  }

  previous(): void {
    if (this.state.currentIndex > 0) this.jump(this.state.currentIndex - 1);
  }

  next(): void {
    if (this.state.currentIndex < this.items.length - 1) this.jump(this.state.currentIndex + 1);
  }

  jump(index: number): void {
    if (index < 0 || index >= this.items.length) return;
    this.update({ currentIndex: index, contentVisible: true });
  }

  private showItem(id: string): void {
    const index = this.items.findIndex((item) => item.id === id);
    this.set({ currentIndex: index, contentVisible: true });
  }

  // ---- typed questions -------------------------------------------------------------------

  /** Asks `text`, or the question field when none is given. */
  async send(text?: string | null): Promise<void> {
    if (this.state.inFlight) return;
    const fromField = text === undefined || text === null || text === this.state.question;
    const question = (fromField ? this.state.question : text).trim();
    const refuse = this.refusal(question);
    if (refuse) {
      this.deps.notify(refuse);
      return;
    }
    const api = this.deps.api();
    const sessionId = this.state.sessionId;
    const id = `chat-${this.now()}`;
    const recent = this.recentContext();
    this.deps.conversation.add({ id, type: 'chat', question, answer: '', timestamp: this.now() });
    this.set({ inFlight: true, inFlightId: id, question: fromField ? '' : this.state.question });
    this.startStreaming(id);
    this.showItem(id);
    this.emit();

    const throttle = new StreamThrottle((streamed) => this.streamed(id, streamed), undefined, this.deps.clock);
    try {
      if (!api) throw new Error(TEXTS.noShell);
      const evidence = `${this.deps.excerpts(question)}\n${recentEvidence(recent)}`;
      const prefs = this.deps.preferences();
      const request: AssistRequest = {
        id,
        question,
        evidence,
        includeScreen: prefs.includeScreen,
        research: prefs.research,
        outputLanguage: prefs.outputLanguage,
      };
      const answer = await api.assist.send(request, (delta) => throttle.push(delta));
      throttle.finalize();
      if (typeof answer !== 'string' || answer.trim() === '') throw new Error(TEXTS.emptyAnswer);
      if (this.sessionIs(sessionId)) {
        const status = statusOf(answer);
        this.deps.conversation.update(id, { answer, status });
        if (status === 'complete') void this.fetchSuggestions(id, question, answer, sessionId);
      }
    } catch (error) {
      if (this.sessionIs(sessionId)) this.failAnswer(id, question, throttle.finalize(), error);
    } finally {
      throttle.finalize();
      if (this.state.inFlightId === id) this.set({ inFlight: false, inFlightId: null });
      this.stopStreaming(id);
      this.emit();
    }
  }

  private refusal(question: string): ToastInput | null {
    if (question === '') return { title: 'Nothing to send', description: 'Enter a question, then try again.', variant: 'neutral' };
    if (!this.deps.hasAccount()) return { title: 'Sign in required', description: 'Sign in before sending a chat message.', variant: 'neutral' };
    if ([...question].length > MAX_QUESTION_CHARS) {
      return { title: 'Message too long', description: 'Shorten your message to 2000 characters or fewer.', variant: 'error' };
    }
    if (this.state.sessionId === null) {
      return { title: 'No active session', description: 'Start a session before sending a chat message.', variant: 'neutral' };
    }
    return null;
  }

  private failAnswer(id: string, question: string, streamed: string, error: unknown): void {
    const raw = errorText(error, TEXTS.responseFallback);
    const limit = isAiLimitError(raw);
    const display = limit ? AI_LIMIT_MESSAGE : raw;
    if (streamed.trim() !== '') {
      this.deps.conversation.update(id, { answer: `${streamed}\n\n_${display}_`, status: 'partial' });
    } else {
      this.deps.conversation.update(id, { answer: `_Failed to get response: ${display}_`, status: 'failed' });
    }
    if (this.state.question.trim() === '') this.set({ question });
    this.deps.notify({ title: limit ? AI_LIMIT_TITLE : "Couldn't get a response", description: display, variant: 'error' });
  }

  /** Stops the newest typed answer. */
  async stop(): Promise<void> {
    const id = this.newestChatId();
    const api = this.deps.api();
    if (id && api) await api.assist.cancel(id);
  }

  // ---- refinements -----------------------------------------------------------------------

  async quickAction(itemId: string, instruction: string): Promise<void> {
    const sessionId = this.state.sessionId;
    const item = this.deps.conversation.find(itemId);
    if (sessionId === null || !item || this.state.streaming.has(itemId)) return;
    const previous = { answer: item.answer, status: item.status };
    this.deps.conversation.update(itemId, { answer: '', suggestions: [], suggestionsLoading: false });
    this.startStreaming(itemId);
    this.emit();

    const throttle = new StreamThrottle((streamed) => this.streamed(itemId, streamed), undefined, this.deps.clock);
    const question = item.question || item.type;
    try {
      const api = this.deps.api();
      if (!api) throw new Error(TEXTS.noShell);
      const message = fillTemplate(REFINEMENT_TEMPLATE, { question, answer: previous.answer, instruction });
      const answer = await api.chat.sendStreaming(message, this.recentContext(), (delta) => throttle.push(delta));
      throttle.finalize();
      if (typeof answer !== 'string' || answer.trim() === '') throw new Error(TEXTS.emptyAnswer);
      if (this.sessionIs(sessionId)) {
        const status = statusOf(answer);
        this.deps.conversation.update(itemId, { answer, status });
        if (status === 'complete') void this.fetchSuggestions(itemId, question, answer, sessionId);
      }
    } catch (error) {
      if (this.sessionIs(sessionId)) {
        this.deps.conversation.update(itemId, { answer: previous.answer, status: previous.status });
        const raw = errorText(error, TEXTS.refineFallback);
        const limit = isAiLimitError(raw);
        this.deps.notify({
          title: limit ? AI_LIMIT_TITLE : "Couldn't refine answer",
          description: limit ? AI_LIMIT_MESSAGE : raw,
          variant: 'error',
        });
      }
    } finally {
      throttle.finalize();
      this.stopStreaming(itemId);
      this.emit();
    }
  }

  // ---- suggestions -----------------------------------------------------------------------

  private async fetchSuggestions(itemId: string, question: string, answer: string, sessionId: string | null): Promise<void> {
    const api = this.deps.api();
    if (!api || answer.trim().length < MIN_SUGGESTION_ANSWER) return;
    this.deps.conversation.update(itemId, { suggestionsLoading: true });
    let suggestions: Suggestion[] = [];
    try {
      suggestions = validSuggestions(await api.suggestions.generate(question, answer));
    } catch {
      // Suggestions are a nicety: a failure shows nothing.
    }
    if (!this.sessionIs(sessionId)) return;
    this.deps.conversation.update(itemId, suggestions.length > 0 ? { suggestions, suggestionsLoading: false } : { suggestionsLoading: false });
  }

  // ---- screenshot analysis ---------------------------------------------------------------

  solutionStart(payload: SolutionStartPayload): void {
    if (!this.sessionIs(payload?.session_id ?? null)) return;
    this.analysis = { sessionId: payload.session_id, itemId: null, throttle: null };
    this.update({ processing: true, contentVisible: true });
  }

  problemExtracted(payload: ProblemExtractedPayload): void {
    const sessionId = payload?.session_id ?? null;
    if (!this.sessionIs(sessionId) || this.analysis?.sessionId !== sessionId) return;
    const statement = payload.problem_statement;
    if (typeof statement !== 'string' || statement === '') return;
    if (!this.analysis.itemId) {
      const id = `solution-${this.now()}`;
      this.deps.conversation.add({ id, type: 'solution', question: TEXTS.analyzing, answer: '', timestamp: this.now() });
      this.analysis.itemId = id;
      this.analysis.throttle = new StreamThrottle((streamed) => this.streamed(id, streamed), undefined, this.deps.clock);
      this.startStreaming(id);
      this.showItem(id);
      this.emit();
    }
    this.analysis.throttle?.push(statement);
  }

  solutionSuccess(payload: SolutionSuccessPayload): void {
    const sessionId = payload?.session_id ?? null;
    if (!this.sessionIs(sessionId)) return;
    const analysis = this.analysis;
    if (!analysis || analysis.sessionId !== sessionId) {
      this.analysis = null;
      return;
    }
    this.analysis = null;
    this.set({ processing: false });
    const solution = payload.solution as (SolutionSuccessPayload['solution'] & Record<string, unknown>) | undefined;
    if (!solution) {
      this.closeAnalysisItem(analysis);
      this.emit();
      return;
    }
    const title = solutionTitle(payload.problem_statement);
    const answer = typeof solution.code === 'string' ? solution.code : '';
    const thoughts = Array.isArray(solution.thoughts) ? solution.thoughts.filter((t): t is string => typeof t === 'string') : [];
    const fields: Partial<ContentItem> = { question: title, answer, thoughts, status: statusOf(answer) };
    if (typeof solution.time_complexity === 'string') fields.timeComplexity = solution.time_complexity;
    if (typeof solution.space_complexity === 'string') fields.spaceComplexity = solution.space_complexity;
    const id = this.analysisItem(analysis, title);
    this.deps.conversation.update(id, fields);
    this.closeAnalysisItem(analysis);
    this.showItem(id);
    this.emit();
    if (fields.status === 'complete') void this.fetchSuggestions(id, title, answer, sessionId);
  }

  solutionError(payload: SolutionErrorPayload): void {
    const sessionId = payload?.session_id ?? null;
    if (!this.sessionIs(sessionId)) return;
    const analysis = this.analysis;
    if (analysis && analysis.sessionId !== sessionId) return;
    this.analysis = null;
    this.set({ processing: false });
    const raw = typeof payload.error === 'string' && payload.error.trim() !== '' ? payload.error : 'Please try again.';
    const error = isAiLimitError(raw) ? AI_LIMIT_MESSAGE : raw;
    const target = analysis ?? { sessionId, itemId: null, throttle: null };
    const id = this.analysisItem(target, TEXTS.screenshotAnalysis);
    this.deps.conversation.update(id, { answer: `_Screenshot analysis failed: ${error}_`, status: 'failed' });
    this.closeAnalysisItem(target);
    this.showItem(id);
    this.emit();
  }

  /** The open analysis item, or a new one titled `question`. */
  private analysisItem(analysis: { itemId: string | null }, question: string): string {
    if (analysis.itemId && this.deps.conversation.find(analysis.itemId)) return analysis.itemId;
    const id = `solution-${this.now()}`;
    this.deps.conversation.add({ id, type: 'solution', question, answer: '', timestamp: this.now() });
    return id;
  }

  private closeAnalysisItem(analysis: { itemId: string | null; throttle: StreamThrottle | null }): void {
    analysis.throttle?.finalize();
    if (analysis.itemId) this.stopStreaming(analysis.itemId);
  }

  // ---- streaming bookkeeping ---------------------------------------------------------------

  private startStreaming(id: string): void {
    const streaming = new Map(this.state.streaming);
    streaming.set(id, '');
    this.set({ streaming });
  }

  private streamed(id: string, text: string): void {
    if (!this.state.streaming.has(id)) return;
    const streaming = new Map(this.state.streaming);
    streaming.set(id, text);
    this.update({ streaming });
  }

  private stopStreaming(id: string): void {
    if (!this.state.streaming.has(id)) return;
    const streaming = new Map(this.state.streaming);
    streaming.delete(id);
    this.set({ streaming });
  }

  private set(fields: Partial<AnswerState>): void {
    this.state = { ...this.state, ...fields };
  }

  private update(fields: Partial<AnswerState>): void {
    this.set(fields);
    this.emit();
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
