import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ContentDimensions } from '../bridge';
import { watchContentSize } from './contentSize';

// An element whose size the test sets, and a ResizeObserver the test fires.
function sizedElement(width: number, height: number) {
  const element = document.createElement('div');
  const size = { width, height };
  Object.defineProperty(element, 'clientWidth', { get: () => size.width });
  Object.defineProperty(element, 'clientHeight', { get: () => size.height });
  return { element, size };
}

function manualObserver() {
  const state = { callback: (() => undefined) as () => void, observing: false };
  const observe = (callback: () => void) => {
    state.callback = callback;
    return {
      observe: () => void (state.observing = true),
      disconnect: () => void (state.observing = false),
    };
  };
  return { observe, state, fire: () => state.observing && state.callback() };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('watchContentSize', () => {
  it('reports at once, skips the observer start-up call, and reports a burst once 50 ms after its last change', () => {
    const { element, size } = sizedElement(360, 600);
    const observer = manualObserver();
    const reports: ContentDimensions[] = [];
    watchContentSize(element, (d) => reports.push(d), { observe: observer.observe });
    expect(reports).toEqual([{ width: 360, height: 600 }]);

    observer.fire(); // the observer's first call at the unchanged size
    vi.advanceTimersByTime(200);
    expect(reports).toHaveLength(1);

    size.height = 300;
    observer.fire();
    vi.advanceTimersByTime(30);
    size.height = 180;
    observer.fire();
    vi.advanceTimersByTime(49);
    expect(reports).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(reports).toEqual([
      { width: 360, height: 600 },
      { width: 360, height: 180 },
    ]);
  });

  it('treats a size already changed at the observer start-up call as a change', () => {
    const { element, size } = sizedElement(360, 600);
    const observer = manualObserver();
    const reports: ContentDimensions[] = [];
    watchContentSize(element, (d) => reports.push(d), { observe: observer.observe });
    size.height = 420;
    observer.fire();
    vi.advanceTimersByTime(50);
    expect(reports.at(-1)).toEqual({ width: 360, height: 420 });
  });

  it('stops reporting when disposed, including a pending report', () => {
    const { element, size } = sizedElement(360, 600);
    const observer = manualObserver();
    const reports: ContentDimensions[] = [];
    const stop = watchContentSize(element, (d) => reports.push(d), { observe: observer.observe });
    observer.fire();
    size.width = 400;
    observer.fire();
    stop();
    vi.advanceTimersByTime(100);
    expect(observer.state.observing).toBe(false);
    expect(reports).toHaveLength(1);
  });
});
