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
import { ScreenshotAnalysis } from './screenshotAnalysis';
import { StreamThrottle, type Clock } from './streamThrottle';
import { PatchStore } from '../kit/store';

export const MAX_QUESTION_CHARS = 2000;
export const RECENT_PAIRS = 3;
export const RECENT_EVIDENCE_CHARS = 1500;
const MIN_SUGGESTION_ANSWER = 10;

export const TEXTS = {
  emptyAnswer: 'The AI returned an empty answer. Please try Assist again.',
  responseFallback: "We couldn't get a response. Check your connection and try again.",
  refineFallback: "We couldn't refine this answer. Please try again.",
  noShell: 'Answers need the Korvel desktop app.',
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


/** A failed answer's notice: the AI limit's own title and text, else `title` and the error's text. */
function answerFailure(error: unknown, title: string, fallback: string): { title: string; description: string } {
  return isAiLimitError(error) ? { title: AI_LIMIT_TITLE, description: AI_LIMIT_MESSAGE } : { title, description: errorText(error, fallback) };
}

function validSuggestions(result: SuggestionsResult | null | undefined): Suggestion[] {
  if (!result?.success || !Array.isArray(result.suggestions)) return [];
  return result.suggestions.filter(
    (s): s is Suggestion =>
      typeof s === 'object' && s !== null && typeof (s as Suggestion).label === 'string' && typeof (s as Suggestion).prompt === 'string',
  );
}

export class AnswerController extends PatchStore<AnswerState> {
  private readonly now: () => number;
  private readonly screenshots: ScreenshotAnalysis;

  constructor(private readonly deps: AnswerControllerDeps) {
    super(START);
    this.now = deps.now ?? Date.now;
    this.screenshots = new ScreenshotAnalysis({
      conversation: deps.conversation,
      now: this.now,
      clock: deps.clock,
      sessionIs: (sessionId) => this.sessionIs(sessionId),
      setProcessing: (processing) => this.dispatch(processing ? { processing, contentVisible: true } : { processing }),
      startStreaming: (id) => this.startStreaming(id),
      streamed: (id, text) => this.streamed(id, text),
      stopStreaming: (id) => this.stopStreaming(id),
      showItem: (id) => this.showItem(id),
      fetchSuggestions: (id, question, answer, sessionId) => void this.fetchSuggestions(id, question, answer, sessionId),
    });
  }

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
    this.screenshots.reset();
    if (previous !== null) {
      this.deps.conversation.clear();
      this.dispatch({ ...START, sessionId });
    } else {
      this.dispatch({ sessionId });
    }
  }

  private sessionIs(sessionId: string | null): boolean {
    return sessionId !== null && this.state.sessionId === sessionId;
  }

  // ---- view state ------------------------------------------------------------------------

  setQuestion(question: string): void {
    this.dispatch({ question });
  }

  setContentVisible(contentVisible: boolean): void {
    this.dispatch({ contentVisible });
  }

  previous(): void {
    if (this.state.currentIndex > 0) this.jump(this.state.currentIndex - 1);
  }

  next(): void {
    if (this.state.currentIndex < this.items.length - 1) this.jump(this.state.currentIndex + 1);
  }

  jump(index: number): void {
    if (index < 0 || index >= this.items.length) return;
    this.dispatch({ currentIndex: index, contentVisible: true });
  }

  private showItem(id: string): void {
    const index = this.items.findIndex((item) => item.id === id);
    this.dispatch({ currentIndex: index, contentVisible: true });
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
    this.dispatch({ inFlight: true, inFlightId: id, question: fromField ? '' : this.state.question });
    this.showItem(id);

    try {
      await this.streamAnswer(
        { id, question, sessionId },
        (onDelta) => {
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
          return api.assist.send(request, onDelta);
        },
        (error, streamed) => this.failAnswer(id, question, streamed, error),
      );
    } finally {
      if (this.state.inFlightId === id) this.dispatch({ inFlight: false, inFlightId: null });
    }
  }

  /**
   * The one way an answer streams into item `id` (typed and spoken questions, quick actions):
   * the text shows as it arrives, at most every 80 ms; an empty answer is a failure; a finished
   * one is stored with its status, and a complete one gets suggestions. Nothing is written once
   * the session changed; a failure in the same session goes to `onFailure` with the text
   * streamed so far.
   */
  private async streamAnswer(
    target: { id: string; question: string; sessionId: string | null },
    ask: (onDelta: (delta: string) => void) => Promise<unknown>,
    onFailure: (error: unknown, streamed: string) => void,
  ): Promise<void> {
    const { id, question, sessionId } = target;
    this.startStreaming(id);
    const throttle = new StreamThrottle((streamed) => this.streamed(id, streamed), undefined, this.deps.clock);
    try {
      const answer = await ask((delta) => throttle.push(delta));
      throttle.finalize();
      if (typeof answer !== 'string' || answer.trim() === '') throw new Error(TEXTS.emptyAnswer);
      if (this.sessionIs(sessionId)) {
        const status = statusOf(answer);
        this.deps.conversation.update(id, { answer, status });
        if (status === 'complete') void this.fetchSuggestions(id, question, answer, sessionId);
      }
    } catch (error) {
      if (this.sessionIs(sessionId)) onFailure(error, throttle.finalize());
    } finally {
      throttle.finalize();
      this.stopStreaming(id);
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
    const { title, description: display } = answerFailure(error, "Couldn't get a response", TEXTS.responseFallback);
    if (streamed.trim() !== '') {
      this.deps.conversation.update(id, { answer: `${streamed}\n\n_${display}_`, status: 'partial' });
    } else {
      this.deps.conversation.update(id, { answer: `_Failed to get response: ${display}_`, status: 'failed' });
    }
    if (this.state.question.trim() === '') this.dispatch({ question });
    this.deps.notify({ title, description: display, variant: 'error' });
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
    const question = item.question || item.type;
    await this.streamAnswer(
      { id: itemId, question, sessionId },
      (onDelta) => {
        const api = this.deps.api();
        if (!api) throw new Error(TEXTS.noShell);
        const message = fillTemplate(REFINEMENT_TEMPLATE, { question, answer: previous.answer, instruction });
        return api.chat.sendStreaming(message, this.recentContext(), onDelta);
      },
      (error) => {
        this.deps.conversation.update(itemId, { answer: previous.answer, status: previous.status });
        this.deps.notify({ ...answerFailure(error, "Couldn't refine answer", TEXTS.refineFallback), variant: 'error' });
      },
    );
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

  // ---- screenshot analysis (screenshotAnalysis.ts) -----------------------------------------

  solutionStart(payload: SolutionStartPayload): void {
    this.screenshots.start(payload);
  }

  problemExtracted(payload: ProblemExtractedPayload): void {
    this.screenshots.extracted(payload);
  }

  solutionSuccess(payload: SolutionSuccessPayload): void {
    this.screenshots.succeeded(payload);
  }

  solutionError(payload: SolutionErrorPayload): void {
    this.screenshots.failed(payload);
  }

  // ---- streaming bookkeeping ---------------------------------------------------------------

  private startStreaming(id: string): void {
    const streaming = new Map(this.state.streaming);
    streaming.set(id, '');
    this.dispatch({ streaming });
  }

  private streamed(id: string, text: string): void {
    if (!this.state.streaming.has(id)) return;
    const streaming = new Map(this.state.streaming);
    streaming.set(id, text);
    this.dispatch({ streaming });
  }

  private stopStreaming(id: string): void {
    if (!this.state.streaming.has(id)) return;
    const streaming = new Map(this.state.streaming);
    streaming.delete(id);
    this.dispatch({ streaming });
  }
}
