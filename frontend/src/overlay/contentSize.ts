// Reports the overlay's content size so the shell can fit the window to it: once at once, then
// again whenever the size has settled for `settleMs` after a change.
import type { ContentDimensions } from '../bridge';

export const CONTENT_SIZE_SETTLE_MS = 50;

type ResizeObserverLike = Pick<ResizeObserver, 'observe' | 'disconnect'>;
type ResizeObserverFactory = (callback: () => void) => ResizeObserverLike;

export interface ContentSizeOptions {
  settleMs?: number;
  observe?: ResizeObserverFactory;
}

const browserObserver: ResizeObserverFactory = (callback) => new ResizeObserver(callback);

export function measure(element: HTMLElement): ContentDimensions {
  return { width: element.clientWidth, height: element.clientHeight };
}

/** Starts reporting; the returned function stops it. */
export function watchContentSize(
  element: HTMLElement,
  report: (dimensions: ContentDimensions) => void,
  { settleMs = CONTENT_SIZE_SETTLE_MS, observe = browserObserver }: ContentSizeOptions = {},
): () => void {
  let last = measure(element);
  report(last);

  let timer: ReturnType<typeof setTimeout> | undefined;
  let first = true;
  const observer = observe(() => {
    // A ResizeObserver always calls back once when it starts; that is not a change.
    const initial = first;
    first = false;
    if (initial && sameSize(measure(element), last)) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      last = measure(element);
      report(last);
    }, settleMs);
  });
  observer.observe(element);

  return () => {
    clearTimeout(timer);
    observer.disconnect();
  };
}

function sameSize(a: ContentDimensions, b: ContentDimensions): boolean {
  return a.width === b.width && a.height === b.height;
}
