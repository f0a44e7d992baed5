// Collects an answer's streamed deltas and hands the text so far to the view at most every 80 ms.

export const STREAM_FLUSH_MS = 80;

export interface Clock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class StreamThrottle {
  private buffer = '';
  private lastFlush = Number.NEGATIVE_INFINITY;
  private pending: unknown = null;
  private finished = false;

  constructor(
    private readonly flush: (text: string) => void,
    private readonly intervalMs = STREAM_FLUSH_MS,
    private readonly clock: Clock = realClock,
  ) {}

  /** Everything received so far. */
  get text(): string {
    return this.buffer;
  }

  push(delta: string): void {
    if (this.finished) return;
    this.buffer += delta;
    if (this.pending !== null) return;
    const wait = Math.max(0, this.intervalMs - (this.clock.now() - this.lastFlush));
    this.pending = this.clock.setTimeout(() => {
      this.pending = null;
      this.emit();
    }, wait);
  }

  /** Hands over the whole text at once and stops; later deltas are ignored. */
  finalize(): string {
    if (this.finished) return this.buffer;
    this.finished = true;
    if (this.pending !== null) {
      this.clock.clearTimeout(this.pending);
      this.pending = null;
    }
    this.emit();
    return this.buffer;
  }

  private emit(): void {
    this.lastFlush = this.clock.now();
    this.flush(this.buffer);
  }
}
