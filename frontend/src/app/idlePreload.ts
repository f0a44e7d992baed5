// Runs start-up extras once the page is idle, so they never compete with the first paint.
export const IDLE_TIMEOUT_MS = 2000;
export const NO_IDLE_DELAY_MS = 500;

type IdleWindow = Pick<Window, 'setTimeout' | 'clearTimeout'> & {
  requestIdleCallback?: (callback: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
};

/** Calls `task` when idle (at most 2000 ms away), or after 500 ms without idle callbacks. */
export function whenIdle(task: () => void, win: IdleWindow = window): () => void {
  if (win.requestIdleCallback) {
    const handle = win.requestIdleCallback(task, { timeout: IDLE_TIMEOUT_MS });
    return () => win.cancelIdleCallback?.(handle);
  }
  const timer = win.setTimeout(task, NO_IDLE_DELAY_MS);
  return () => win.clearTimeout(timer);
}
