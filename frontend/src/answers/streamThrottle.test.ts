// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StreamThrottle } from './streamThrottle';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('StreamThrottle', () => {
  it('flushes at most once per 80 ms, always the whole text, and finalises at once', () => {
    const flushes: [number, string][] = [];
    const start = Date.now();
    const throttle = new StreamThrottle((text) => flushes.push([Date.now() - start, text]));
    throttle.push('a'); // first flush right away
    vi.advanceTimersByTime(0);
    for (let t = 0; t < 200; t += 10) {
      throttle.push('.');
      vi.advanceTimersByTime(10);
    }
    const times = flushes.map(([t]) => t);
    expect(times).toEqual([0, 80, 160]);
    for (let i = 1; i < times.length; i++) expect(times[i]! - times[i - 1]!).toBeGreaterThanOrEqual(80);

    throttle.push('end');
    expect(throttle.finalize()).toBe(`a${'.'.repeat(20)}end`);
    expect(flushes.at(-1)![1]).toBe(`a${'.'.repeat(20)}end`);
    const count = flushes.length;
    throttle.push('late');
    vi.advanceTimersByTime(200);
    expect(flushes).toHaveLength(count);
  });
});
