// What an action is: each user action is declared once, in the module of its family, with its
// name, the rules it runs under, what it does and the key that starts it. The manager
// (manager.ts) runs them; views only draw and dispatch.
import type { DesktopAPI } from '../bridge';

/**
 * The backend events that deliver key presses: global hotkeys are grabbed by the backend
 * (src/shortcuts/hotkey_actions.cpp) and reach the page as these events (src/core/event_table.h).
 */
export type HotkeyEvent =
  | 'onValidateSessionForScreenshot'
  | 'onAnalyzeScreenshots'
  | 'onToggleTranscription'
  | 'onFocusChatInput'
  | 'onFocusFollowupInput';

export type BridgeHotkeys = Pick<DesktopAPI, HotkeyEvent>;

export interface Notice {
  title: string;
  description: string;
  variant: 'neutral' | 'success' | 'error';
}

/** What every action's context offers the shared rules. */
export interface RunnerContext {
  /** Only actions that require it read it; absent counts as signed out. */
  signedIn?: boolean;
  sessionId: string | null;
  /**
   * Starts a session for a signed-in user (saying why when it cannot); resolves true once it is
   * active. Absent where actions cannot start one.
   */
  startSession?(): Promise<boolean>;
  /** True in a run whose step has just started the session: views have not caught up yet. */
  sessionStarted?: boolean;
  notify(notice: Notice): void;
  /** Shows a failure: `error`'s text, else `fallback`. */
  notifyError(title: string, error: unknown, fallback: string): void;
}

export interface Action<C extends RunnerContext, A = void> {
  /** Unique across the registry (manager.test.ts checks). */
  name: string;
  /** The key that starts it, in the accelerator grammar ("CmdOrCtrl+H"); the legend shows it. */
  keys?: string;
  /** The assignable shortcut's action name in the backend's store ("assist"); the key is the user's. */
  shortcut?: string;
  /** The backend event that delivers that key press. */
  hotkey?: HotkeyEvent;
  /** The shared rules, checked in this order before `perform`; a refusal is shown as it is. */
  requires?: { signedIn?: Omit<Notice, 'variant'>; session?: Omit<Notice, 'variant'> };
  /**
   * Without a session, a signed-in user's press first starts one (the context's `startSession`)
   * and performs once it is active; signed out it performs as it is (unless `requires` refuses).
   */
  startsSession?: boolean;
  /** One run at a time: a start while one runs is ignored. */
  exclusive?: boolean;
  /** A further condition; when false nothing happens, quietly. */
  guard?(context: C, arg: A): boolean;
  perform(context: C, arg: A): unknown;
  /** How a failure of `perform` is shown; without it a failure shows a generic notice. */
  failure?: { title: string; fallback: string };
}

/** Declares an action (the identity, typed). */
export function defineAction<C extends RunnerContext, A = void>(action: Action<C, A>): Action<C, A> {
  return action;
}
