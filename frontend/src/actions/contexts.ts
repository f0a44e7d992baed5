// What the overlay's views hand their actions: the stores' doors in the actions' own terms.
import type { Notice, RunnerContext } from './registry';

/** The refusal of an action that needs an account, signed out. */
export const SIGN_IN_FIRST: Omit<Notice, 'variant'> = {
  title: 'Sign in first',
  description: 'Use Sign In at the top right, then press Start.',
};

export interface ScreenshotDoor {
  /** Captures one; the queue itself refuses without a session and reports a failed capture. */
  capture(): Promise<void>;
  /** `silent`: no notice about an empty or busy queue (the hotkey). */
  analyse(silent?: boolean): Promise<void>;
  remove(path: string): Promise<void>;
  clearAll(): Promise<void>;
  hasItems(): boolean;
}

/** The toolbar: listening, the question field, presets and the screenshot queue. */
export interface ToolbarContext extends RunnerContext {
  screenshots: ScreenshotDoor | null;
  /** Sends the question field (`preset` null) or a preset's question. */
  ask(preset: string | null): void;
  /** Pauses in the active phases, else starts listening; rejects with a text to show. */
  toggleListening(): Promise<unknown>;
  /** Starts listening as soon as the meeting of a session that has just started is open. */
  listenWhenOpen(): void;
  showTranscript(): void;
  focusQuestion(): void;
  /** Stops the newest typed answer, if there is one and a bridge. */
  stopAnswer(): Promise<void>;
}

/** The answer view: the answers shown and their refinements. */
export interface AnswerContext extends RunnerContext {
  focusFollowup(): void;
  refine(itemId: string, instruction: string): Promise<void>;
  /** Asks a question again (a failed answer's Retry). */
  ask(question: string): Promise<void>;
  /** Opens the workspace where a model is set up; null where there is none (outside the shell). */
  openModelSettings: (() => Promise<void>) | null;
}
