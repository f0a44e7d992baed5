// One runner for every dashboard action: one at a time, with a label, a status and an error.
import { errorText } from '../ui/errorText';

export interface ActionState {
  /** The running action's label, empty when idle. */
  busyLabel: string;
  error: string;
  status: string;
}

export const IDLE: ActionState = { busyLabel: '', error: '', status: '' };

export class ActionRunner {
  private state: ActionState = IDLE;
  private readonly listeners = new Set<() => void>();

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

  /** Forgets the last status and error (a new section starts clean); a running action keeps its label. */
  clear() {
    this.set({ ...this.state, error: '', status: '' });
  }

  /** Shows a failure that did not come from an action (for example a confirmation step). */
  fail(error: unknown, fallback = 'Something went wrong.') {
    this.set({ ...this.state, error: errorText(error, fallback), status: '' });
  }

  /**
   * Runs `work` under `label` unless another action is running (then nothing happens and false is
   * returned). `work` may return false to end quietly, without the completion status.
   */
  async run(label: string, work: () => Promise<unknown>): Promise<boolean> {
    if (this.busy) return false;
    this.set({ busyLabel: label, error: '', status: '' });
    try {
      const outcome = await work();
      this.set({ busyLabel: '', error: '', status: outcome === false ? '' : `${label} complete.` });
      return outcome !== false;
    } catch (error) {
      this.set({ busyLabel: '', error: errorText(error, `${label} failed.`), status: '' });
      return false;
    }
  }
}
