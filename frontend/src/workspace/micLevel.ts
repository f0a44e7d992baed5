// The local microphone level test: 15 seconds of metering, nothing recorded or sent.
import { PatchStore } from '../kit/store';

export const MIC_TEST_MS = 15000;
export const ANALYSER_FRAME = 256;
export const SOUND_RMS = 0.025;
export const MIC_TEST_UNAVAILABLE = 'Microphone testing is unavailable here. Use your system sound settings.';

/** Root mean square of 8-bit time-domain samples around 128, on a −1…1 scale. */
export function rmsOfBytes(samples: Uint8Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const byte of samples) {
    const v = (byte - 128) / 128;
    sum += v * v;
  }
  return Math.sqrt(sum / samples.length);
}

export const meterLevel = (rms: number) => Math.min(100, Math.round(rms * 400));

export interface MicInput {
  deviceId: string;
  label: string;
}

export interface MicTestState {
  testing: boolean;
  level: number;
  soundDetected: boolean;
  inputs: MicInput[];
}

export function micTestBadge(state: Pick<MicTestState, 'testing' | 'soundDetected'>): string {
  if (state.soundDetected) return 'Sound detected';
  return state.testing ? 'Speak now' : 'Ready to test';
}

/** The browser pieces the test uses; tests pass their own. */
export interface MediaHost {
  mediaDevices?: Pick<MediaDevices, 'getUserMedia' | 'enumerateDevices'>;
  createAudioContext(): AudioContext;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export function browserMediaHost(): MediaHost {
  return {
    mediaDevices: globalThis.navigator?.mediaDevices,
    createAudioContext: () => new AudioContext(),
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (h) => cancelAnimationFrame(h),
    setTimeout: (cb, ms) => setTimeout(cb, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
}

export class MicLevelTest extends PatchStore<MicTestState> {
  // A newer start or a stop invalidates every older run, so a slow device open never starts a stale test.
  private run = 0;
  private release: (() => void) | null = null;

  constructor(private readonly host: MediaHost) {
    super({ testing: false, level: 0, soundDetected: false, inputs: [] });
  }

  async listInputs(): Promise<void> {
    const devices = this.host.mediaDevices;
    if (!devices?.enumerateDevices) return;
    const all = await devices.enumerateDevices();
    this.dispatch({
      inputs: all
        .filter((d) => d.kind === 'audioinput' && d.deviceId !== '' && d.deviceId !== 'default')
        .map((d) => ({ deviceId: d.deviceId, label: d.label || 'Microphone' })),
    });
  }

  /** Opens the input (exactly `deviceId` when given) and meters it until 15 s pass or stop(). */
  async start(deviceId: string): Promise<void> {
    const devices = this.host.mediaDevices;
    if (!devices?.getUserMedia) throw new Error(MIC_TEST_UNAVAILABLE);
    this.stop();
    const run = ++this.run;
    const stream = await devices.getUserMedia({ audio: deviceId ? { deviceId: { exact: deviceId } } : true });
    if (run !== this.run) {
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    await this.listInputs().catch(() => undefined);
    if (run !== this.run) {
      for (const track of stream.getTracks()) track.stop();
      return;
    }

    const context = this.host.createAudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = ANALYSER_FRAME;
    const source = context.createMediaStreamSource(stream);
    source.connect(analyser);
    const samples = new Uint8Array(analyser.fftSize);
    let frame = 0;
    const timer = this.host.setTimeout(() => this.stop(), MIC_TEST_MS);
    this.release = () => {
      this.host.cancelFrame(frame);
      this.host.clearTimeout(timer);
      source.disconnect();
      for (const track of stream.getTracks()) track.stop();
      void context.close().catch(() => undefined);
    };
    this.dispatch({ testing: true, level: 0, soundDetected: false });

    const tick = () => {
      if (run !== this.run) return;
      analyser.getByteTimeDomainData(samples);
      const rms = rmsOfBytes(samples);
      this.dispatch({ level: meterLevel(rms), soundDetected: this.state.soundDetected || rms > SOUND_RMS });
      frame = this.host.requestFrame(tick);
    };
    frame = this.host.requestFrame(tick);
  }

  stop(): void {
    this.run++;
    this.release?.();
    this.release = null;
    if (this.state.testing || this.state.level !== 0) this.dispatch({ testing: false, level: 0 });
  }
}
