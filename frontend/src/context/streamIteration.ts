// Chromium 102 cannot iterate a ReadableStream with `for await`; pdf.js reads page text that way.

interface ReaderLike<T> {
  read(): Promise<{ done: boolean; value?: T }>;
  releaseLock(): void;
}

/** Adds async iteration to streams of `prototype` when the browser lacks it. */
export function ensureStreamIteration(prototype: { getReader(): unknown } | undefined): void {
  if (!prototype || Symbol.asyncIterator in prototype) return;
  Object.defineProperty(prototype, Symbol.asyncIterator, {
    configurable: true,
    writable: true,
    value: async function* iterate<T>(this: { getReader(): ReaderLike<T> }) {
      const reader = this.getReader();
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return;
          yield value as T;
        }
      } finally {
        reader.releaseLock();
      }
    },
  });
}
