// A scripted capture bridge: the three capture commands as the backend answers them.
import type { CaptureStatus, CaptureStreams } from '../../bridge/types';

export class ScriptedCapture {
  running = false;
  starts = 0;
  cancels = 0;
  /** The next start fails with this text, once. */
  failNextStart: string | null = null;
  status: CaptureStatus = { microphone: true, microphoneError: null, microphoneDevice: 'Desk Mic', microphoneNotice: null };
  pending: string[] = [];
  /** What the next split read returns. */
  pendingStreams: CaptureStreams = { microphone: [], system: [] };
  private lost: string | null = null;

  /** The sound server goes away: the next read answers `message`, later ones that nothing runs. */
  lose(message: string): void {
    this.running = false;
    this.lost = message;
  }

  start = async (): Promise<CaptureStatus> => {
    this.starts += 1;
    if (this.running) throw new Error('Audio capture is already running.');
    if (this.failNextStart) {
      const message = this.failNextStart;
      this.failNextStart = null;
      throw new Error(message);
    }
    this.running = true;
    return { ...this.status };
  };

  cancel = async (): Promise<void> => {
    this.cancels += 1;
    this.running = false;
  };

  read = async (): Promise<string[]> => {
    if (this.lost) {
      const message = this.lost;
      this.lost = null;
      throw new Error(message);
    }
    if (!this.running) throw new Error('No capture is running.');
    return this.pending.splice(0);
  };

  readStreams = async (): Promise<CaptureStreams> => {
    await this.read();
    return { microphone: this.pendingStreams.microphone.splice(0), system: this.pendingStreams.system.splice(0) };
  };
}
