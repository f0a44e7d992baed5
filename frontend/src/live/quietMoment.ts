// Where one live connection can hand the audio over to the next without cutting a sentence in
// two: after a run of quiet chunks. A chunk is quiet below an absolute level, or (in a noisy room,
// where that level is never reached) within a small factor of the background level, which is
// tracked over all the audio heard: it follows a quieter chunk at once and rises only slowly, so
// a stretch of speech does not become the background. The background counts only once something
// clearly louder was heard: until then it may be speech itself.

/** Quiet audio needed before a handover; shorter pauses happen inside sentences. */
export const QUIET_RUN_MS = 500;
/** RMS relative to full scale (about -40 dBFS) below which a chunk is quiet in any room. */
export const QUIET_LEVEL = 0.01;
/** A chunk within this factor of the background level is background, not speech. */
export const QUIET_ABOVE_FLOOR = 2;
/** The background is known once a chunk this many times louder was heard. */
export const SPEECH_ABOVE_FLOOR = 4;
/** The background level may rise by at most this factor a second (a room that got noisier). */
export const FLOOR_RISE_PER_SECOND = 1.02;

const BYTES_PER_MS = 32; // 16 kHz, 16-bit mono

/** The RMS of one base64 chunk of 16-bit little-endian PCM, relative to full scale; 0 when empty. */
export function chunkLevel(chunk: string): number {
  let binary: string;
  try {
    binary = atob(chunk);
  } catch {
    return 0;
  }
  const samples = binary.length >> 1;
  if (samples === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples; i += 1) {
    let value = binary.charCodeAt(2 * i) | (binary.charCodeAt(2 * i + 1) << 8);
    if (value >= 0x8000) value -= 0x10000;
    sum += value * value;
  }
  return Math.sqrt(sum / samples) / 32768;
}

export const chunkMs = (chunk: string): number => (Math.floor((chunk.length * 3) / 4) - (chunk.match(/=*$/)?.[0].length ?? 0)) / BYTES_PER_MS;

export class QuietMoment {
  private floor = Infinity;
  private loudest = 0;
  private quietMs = 0;

  /** Feeds the chunks just read, in order; true while the last QUIET_RUN_MS of them were quiet. */
  feed(chunks: readonly string[]): boolean {
    for (const chunk of chunks) {
      const level = chunkLevel(chunk);
      const ms = chunkMs(chunk);
      this.floor = Math.min(this.floor * FLOOR_RISE_PER_SECOND ** (ms / 1000), level);
      this.loudest = Math.max(this.loudest, level);
      const background = this.loudest >= this.floor * SPEECH_ABOVE_FLOOR ? this.floor * QUIET_ABOVE_FLOOR : 0;
      const quiet = level <= Math.max(QUIET_LEVEL, background);
      this.quietMs = quiet ? this.quietMs + ms : 0;
    }
    return this.quietMs >= QUIET_RUN_MS;
  }
}

/** The same for audio read as named streams (the microphone and the call): quiet when all are. */
export class QuietStreams {
  private readonly streams = new Map<string, QuietMoment>();

  /** Feeds one read's chunks by stream; true while every stream that ever had audio is quiet. */
  feed(read: Readonly<Record<string, readonly string[]>>): boolean {
    for (const [name, chunks] of Object.entries(read)) {
      if (chunks.length === 0) continue;
      let stream = this.streams.get(name);
      if (!stream) {
        stream = new QuietMoment();
        this.streams.set(name, stream);
      }
      stream.feed(chunks);
    }
    return this.streams.size > 0 && [...this.streams.values()].every((stream) => stream.feed([]));
  }
}
