import { describe, expect, it } from 'vitest';
import { ensureStreamIteration } from './streamIteration';

describe('stream iteration for older browsers', () => {
  it('iterates a stream without native async iteration and releases its reader', async () => {
    let released = false;
    class OldStream {
      constructor(private readonly chunks: string[]) {}
      getReader() {
        const chunks = [...this.chunks];
        return {
          read: async () => (chunks.length ? { done: false, value: chunks.shift() } : { done: true }),
          releaseLock: () => void (released = true),
        };
      }
    }
    ensureStreamIteration(OldStream.prototype);
    const seen: string[] = [];
    for await (const chunk of new OldStream(['a', 'b']) as unknown as AsyncIterable<string>) seen.push(chunk);
    expect(seen).toEqual(['a', 'b']);
    expect(released).toBe(true);
  });

  it('leaves a native implementation alone', () => {
    const native = ReadableStream.prototype[Symbol.asyncIterator as keyof ReadableStream];
    ensureStreamIteration(ReadableStream.prototype);
    expect(ReadableStream.prototype[Symbol.asyncIterator as keyof ReadableStream]).toBe(native);
  });
});
