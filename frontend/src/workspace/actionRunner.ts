// One runner for every dashboard action: one at a time, with a label while it runs. Results and
// failures go to a toast, so they show where the user looks; a cancel or a declined question is silent.
import { errorText } from '../ui/errorText';
import type { ToastInput } from '../ui/toasts';

export interface ActionState {
  /** The running action's label, empty when idle. */
  busyLabel: string;
}

export const IDLE: ActionState = { busyLabel: '' };

/** What an action tells the user when it succeeded (most say nothing: the screen shows the change). */
export class Done {
  constructor(readonly toast: ToastInput) {}
}

export const done = (title: string, description: string, action?: ToastInput['action']) =>
  new Done({ title, description, variant: 'success', action });

/** "Save notes" → "Could not save notes". */
export const failureTitle = (label: string) => `Could not ${label.charAt(0).toLowerCase()}${label.slice(1)}`;

export type Notify = (toast: ToastInput) => void;

export class ActionRunner {
  private state: ActionState = IDLE;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly notify: Notify) {}

  get snapshot(): ActionState {
    return this.state;
  }

  get busy(): boolean {
    return this.state.busyLabel !== '';
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(state: ActionState) {
    this.state = state;
    for (const l of this.listeners) l();
  }

  /** Shows a failure that did not come from an action (for example a setting read at start). */
  fail(title: string, error: unknown, fallback = 'Something went wrong.') {
    this.notify({ title, description: errorText(error, fallback), variant: 'error' });
  }

  /**
   * Runs `work` under `label` unless another action is running (then nothing happens and false is
   * returned). `work` may return false to end quietly (declined), or a `Done` to say what happened.
   */
  async run(label: string, work: () => Promise<unknown>): Promise<boolean> {
    if (this.busy) return false;
    this.set({ busyLabel: label });
    try {
      const outcome = await work();
      this.set(IDLE);
      if (outcome instanceof Done) this.notify(outcome.toast);
      return outcome !== false;
    } catch (error) {
      this.set(IDLE);
      this.fail(failureTitle(label), error, `${label} failed.`);
      return false;
    }
  }
}
