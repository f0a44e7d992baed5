// The overlay's list of screenshots waiting for analysis, mirrored from the backend's queue by its
// events and by the toolbar's own capture, delete, clear and analyse calls.
import { errorText } from '../ui/errorText';
import type { DesktopAPI, QaPair, ScreenshotTaken, Unsubscribe } from '../bridge';
import { Store } from '../kit/store';

export interface ScreenshotQueueState {
  items: readonly ScreenshotTaken[];
  analysing: boolean;
}

export type QueueEvent =
  | { type: 'taken'; shot: ScreenshotTaken; max: number }
  | { type: 'solution-success'; consumedPaths: unknown }
  | { type: 'solution-error' }
  | { type: 'no-screenshots' }
  | { type: 'analysing'; value: boolean }
  | { type: 'removed'; path: string }
  | { type: 'cleared' };

export function reduceQueue(state: ScreenshotQueueState, event: QueueEvent): ScreenshotQueueState {
  switch (event.type) {
    case 'taken':
      return { ...state, items: [...state.items, event.shot].slice(-event.max) };
    case 'solution-success': {
      const consumed = Array.isArray(event.consumedPaths) ? new Set(event.consumedPaths) : null;
      return { analysing: false, items: consumed ? state.items.filter((shot) => !consumed.has(shot.path)) : [] };
    }
    case 'solution-error':
      return { ...state, analysing: false };
    case 'no-screenshots':
      return { items: [], analysing: false };
    case 'analysing':
      return { ...state, analysing: event.value };
    case 'removed':
      return { ...state, items: state.items.filter((shot) => shot.path !== event.path) };
    case 'cleared':
      return { ...state, items: [] };
  }
}

export type NoticeVariant = 'neutral' | 'success' | 'error';

export interface Notice {
  title: string;
  description: string;
  variant: NoticeVariant;
}

export type ScreenshotBridge = Pick<
  DesktopAPI,
  | 'maxScreenshots'
  | 'takeScreenshot'
  | 'deleteScreenshot'
  | 'clearScreenshots'
  | 'processScreenshots'
  | 'onScreenshotTaken'
  | 'onSolutionSuccess'
  | 'onSolutionError'
  | 'onProcessingNoScreenshots'
>;

export interface ScreenshotQueueDeps {
  api: ScreenshotBridge;
  notify(notice: Notice): void;
  /** The active cloud session, or null. */
  sessionId(): string | null;
  /** The last successful question and answer pairs. */
  recentContext(): QaPair[];
}

const NO_SESSION = 'No active session';

export class ScreenshotQueue extends Store<ScreenshotQueueState, QueueEvent> {
  constructor(private readonly deps: ScreenshotQueueDeps) {
    super({ items: [], analysing: false }, reduceQueue);
  }

  hasItems(): boolean {
    return this.state.items.length > 0;
  }

  /** Follows the backend's queue events; returns the handle that stops following. */
  attach(): Unsubscribe {
    const { api } = this.deps;
    const stops = [
      api.onScreenshotTaken((shot) => this.dispatch({ type: 'taken', shot, max: api.maxScreenshots })),
      api.onSolutionSuccess((payload) => this.dispatch({ type: 'solution-success', consumedPaths: payload?.consumed_paths })),
      api.onSolutionError(() => this.dispatch({ type: 'solution-error' })),
      api.onProcessingNoScreenshots(() => {
        this.dispatch({ type: 'no-screenshots' });
        this.deps.notify({
          title: 'No screenshots to analyze',
          description: 'The capture queue was already empty. Take a new screenshot and try again.',
          variant: 'neutral',
        });
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }

  async capture(): Promise<void> {
    if (!this.deps.sessionId()) {
      this.deps.notify({ title: NO_SESSION, description: 'Start a session before capturing screenshots.', variant: 'neutral' });
      return;
    }
    try {
      await this.deps.api.takeScreenshot();
    } catch (error) {
      this.fail('Screenshot failed', error, "We couldn't capture the screenshot. Please try again.");
    }
  }

  /** Silent analysis (the assist hotkey) skips the notices about an empty or busy queue. */
  async analyse(silent = false): Promise<void> {
    const { notify, api } = this.deps;
    if (this.state.items.length === 0) {
      if (!silent)
        notify({ title: 'No screenshots to analyze', description: 'Capture at least one screenshot, then try again.', variant: 'neutral' });
      return;
    }
    if (this.state.analysing) {
      if (!silent)
        notify({
          title: 'Already analyzing',
          description: 'Wait for the current screenshot analysis to finish, then try again.',
          variant: 'neutral',
        });
      return;
    }
    const sessionId = this.deps.sessionId();
    if (!sessionId) {
      notify({ title: NO_SESSION, description: 'Start a session before analyzing screenshots.', variant: 'neutral' });
      return;
    }
    this.dispatch({ type: 'analysing', value: true });
    try {
      await api.processScreenshots(this.deps.recentContext().slice(-3), sessionId);
      // The command returns after its events; a skipped call ("already_in_flight") sends none,
      // so the flag is cleared here too rather than left set for good.
      this.dispatch({ type: 'analysing', value: false });
    } catch (error) {
      this.dispatch({ type: 'analysing', value: false });
      if (this.deps.sessionId() !== sessionId) return;
      this.fail('Analysis failed', error, "We couldn't analyze your screenshots. Please try again.");
    }
  }

  async remove(path: string): Promise<void> {
    try {
      await this.deps.api.deleteScreenshot(path);
      this.dispatch({ type: 'removed', path });
    } catch (error) {
      this.fail("Couldn't remove screenshot", error, "The screenshot couldn't be removed. Please try again.");
    }
  }

  async clearAll(): Promise<void> {
    this.dispatch({ type: 'cleared' });
    try {
      await this.deps.api.clearScreenshots();
    } catch (error) {
      this.fail("Couldn't clear screenshots", error, 'The capture queue may not have been fully cleared.');
    }
  }

  /** The session went away: nothing queued belongs to a conversation any more. */
  sessionEnded(): void {
    this.dispatch({ type: 'cleared' });
    this.dispatch({ type: 'analysing', value: false });
    this.deps.api.clearScreenshots().catch(() => undefined);
  }

  private fail(title: string, error: unknown, fallback: string): void {
    this.deps.notify({ title, description: errorText(error, fallback), variant: 'error' });
  }
}
