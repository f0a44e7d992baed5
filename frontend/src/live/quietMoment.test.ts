import { describe, expect, it } from 'vitest';
import { chunkLevel, chunkMs, QuietMoment, QuietStreams } from './quietMoment';

// A 20 ms chunk of 16 kHz PCM: a sine of the given peak amplitude (full scale 32768).
const tone = (peak: number) => {
  const bytes = Buffer.alloc(640);
  for (let i = 0; i < 320; i += 1) bytes.writeInt16LE(Math.round(peak * Math.sin((2 * Math.PI * 440 * i) / 16000)), 2 * i);
  return bytes.toString('base64');
};
const repeat = (peak: number, ms: number) => Array.from({ length: ms / 20 }, () => tone(peak));

describe('quiet moment', () => {
  it('measures a chunk: its RMS relative to full scale and its length', () => {
    expect(chunkLevel(tone(32767 * Math.SQRT2 * 0.1))).toBeCloseTo(0.1, 2);
    expect(chunkLevel(tone(0))).toBe(0);
    expect(chunkLevel('')).toBe(0);
    expect(chunkLevel('not base64!')).toBe(0);
    expect(chunkMs(tone(0))).toBe(20);
    expect(chunkMs(Buffer.alloc(2).toString('base64'))).toBeCloseTo(1 / 16);
  });

  it.each([
    ['a silent room after speech', [repeat(8000, 2000), repeat(50, 500)], true],
    ['a pause shorter than half a second', [repeat(8000, 2000), repeat(50, 480)], false],
    ['speech again after the pause', [repeat(8000, 1000), repeat(50, 600), repeat(8000, 20)], false],
    ['unbroken loud speech', [repeat(8000, 5000)], false],
    // Background at -30 dBFS never reaches the absolute level; speech stands well above it.
    ['a noisy room, its background heard before', [repeat(1000, 1000), repeat(9000, 2000), repeat(1100, 500)], true],
    ['a noisy room while someone speaks', [repeat(1000, 1000), repeat(9000, 3000)], false],
    // Speech heard first is not taken for the background, however long it lasts.
    ['speech before any background', [repeat(9000, 1000), repeat(6000, 1000)], false],
  ])('%s', (_name, parts, expected) => {
    const quiet = new QuietMoment();
    let result = false;
    for (const part of parts) result = quiet.feed(part);
    expect(result).toBe(expected);
  });

  it.each([
    ['both streams quiet', { microphone: repeat(50, 600), system: repeat(50, 600) }, true],
    ['the call still talking', { microphone: repeat(50, 600), system: repeat(8000, 600) }, false],
    ['a stream that never had audio does not hold it up', { microphone: [], system: repeat(50, 600) }, true],
    ['nothing heard at all', { microphone: [], system: [] }, false],
  ])('streams read apart: %s', (_name, read, expected) => {
    expect(new QuietStreams().feed(read)).toBe(expected);
  });
});
