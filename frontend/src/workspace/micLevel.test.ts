import { describe, expect, it, vi } from 'vitest';
import { meterLevel, MIC_TEST_MS, MIC_TEST_UNAVAILABLE, MicLevelTest, micTestBadge, rmsOfBytes, type MediaHost } from './micLevel';

function fakeHost(samples: number) {
  const frames: (() => void)[] = [];
  const timers: { cb: () => void; ms: number; cleared: boolean }[] = [];
  const stopped: string[] = [];
  const opens: { resolve: (s: MediaStream) => void; deviceId: unknown }[] = [];
  const stream = (name: string) => ({ getTracks: () => [{ stop: () => stopped.push(name) }] }) as unknown as MediaStream;
  const host: MediaHost = {
    mediaDevices: {
      getUserMedia: (constraints) =>
        new Promise((resolve) => opens.push({ resolve, deviceId: (constraints?.audio as { deviceId?: unknown }).deviceId })),
      enumerateDevices: async () => [
        { kind: 'audioinput', deviceId: 'default', label: 'Default' },
        { kind: 'audioinput', deviceId: 'mic-1', label: '' },
        { kind: 'audiooutput', deviceId: 'spk', label: 'Speakers' },
      ] as MediaDeviceInfo[],
    },
    createAudioContext: () =>
      ({
        createAnalyser: () => ({ fftSize: 0, getByteTimeDomainData: (a: Uint8Array) => a.fill(samples) }),
        createMediaStreamSource: () => ({ connect: () => undefined, disconnect: () => undefined }),
        close: async () => undefined,
      }) as unknown as AudioContext,
    requestFrame: (cb) => frames.push(cb),
    cancelFrame: () => undefined,
    setTimeout: (cb, ms) => timers.push({ cb, ms, cleared: false }) - 1,
    clearTimeout: (h) => void (timers[h as number]!.cleared = true),
  };
  return { host, frames, timers, stopped, opens, stream };
}

describe('level', () => {
  it.each([
    [[128, 128], 0],
    [[0, 255], 100],
    [[136, 120], 25],
  ])('samples %j meter %i', (bytes, level) => {
    expect(meterLevel(rmsOfBytes(new Uint8Array(bytes)))).toBe(level);
  });
});

describe('MicLevelTest', () => {
  it('meters the chosen device exactly, detects sound and stops after 15 s', async () => {
    const f = fakeHost(140); // rms 0.094: sound
    const test = new MicLevelTest(f.host);
    const started = test.start('mic-1');
    await vi.waitFor(() => expect(f.opens).toHaveLength(1));
    expect(f.opens[0]!.deviceId).toEqual({ exact: 'mic-1' });
    f.opens[0]!.resolve(f.stream('a'));
    await started;
    expect(test.getSnapshot().inputs).toEqual([{ deviceId: 'mic-1', label: 'Microphone' }]);
    expect(micTestBadge(test.getSnapshot())).toBe('Speak now');
    f.frames.shift()!();
    expect(test.getSnapshot().level).toBe(38);
    expect(micTestBadge(test.getSnapshot())).toBe('Sound detected');
    expect(f.timers[0]!.ms).toBe(MIC_TEST_MS);
    f.timers[0]!.cb();
    expect(test.getSnapshot()).toMatchObject({ testing: false, level: 0 });
    expect(f.stopped).toEqual(['a']);
  });

  it('a stop while the device opens never starts that test', async () => {
    const f = fakeHost(128);
    const test = new MicLevelTest(f.host);
    const started = test.start('');
    await vi.waitFor(() => expect(f.opens).toHaveLength(1));
    test.stop();
    f.opens[0]!.resolve(f.stream('slow'));
    await started;
    expect(test.getSnapshot().testing).toBe(false);
    expect(f.stopped).toEqual(['slow']);
    expect(f.frames).toHaveLength(0);
  });

  it('fails plainly without a media API', async () => {
    const test = new MicLevelTest({ ...fakeHost(128).host, mediaDevices: undefined });
    await expect(test.start('')).rejects.toThrow(MIC_TEST_UNAVAILABLE);
  });
});
