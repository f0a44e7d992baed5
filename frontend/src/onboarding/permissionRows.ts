// Reads and requests the two permissions of the tour; the rows' state lives here, not in React.
import type { MediaPermissionKind, MediaPermissionStatus, PermissionStatus } from '../bridge';
import { errorText } from '../ui/errorText';
import { mergePermissionReading, missingKinds, REQUEST_ERROR, STATUS_ERROR, statusField } from './permissionState';
import { PatchStore } from '../kit/store';

export interface PermissionCommands {
  getMediaStatus(): Promise<MediaPermissionStatus>;
  requestMicrophone(): Promise<PermissionStatus>;
  requestScreenCapture(): Promise<PermissionStatus>;
  openSettings(kind: MediaPermissionKind): Promise<void>;
}

/** Outside the shell there is nothing to ask: everything reads as granted. */
export const BROWSER_PERMISSIONS: PermissionCommands = {
  getMediaStatus: async () => ({ microphone: 'granted', screenCapture: 'granted' }),
  requestMicrophone: async () => 'granted',
  requestScreenCapture: async () => 'granted',
  openSettings: async () => undefined,
};

export interface PermissionRowsState {
  status: MediaPermissionStatus | null;
  error: string;
  /** The kind whose request is running, or "all" for "Allow missing permissions". */
  requesting: MediaPermissionKind | 'all' | null;
}

export class PermissionRows extends PatchStore<PermissionRowsState> {

  constructor(private readonly commands: PermissionCommands) {
    super({ status: null, error: '', requesting: null });
  }

  async refresh(): Promise<void> {
    try {
      const reading = await this.commands.getMediaStatus();
      this.dispatch({ status: mergePermissionReading(this.state.status, reading), error: '' });
    } catch (error) {
      this.dispatch({ error: errorText(error, STATUS_ERROR) });
    }
  }

  private async ask(kind: MediaPermissionKind): Promise<void> {
    const state =
      kind === 'microphone' ? await this.commands.requestMicrophone() : await this.commands.requestScreenCapture();
    const base = this.state.status ?? { microphone: 'not_determined', screenCapture: 'not_determined' };
    this.dispatch({ status: { ...base, [statusField(kind)]: state } });
  }

  /** A row button: a denied permission is never asked again, its settings page opens instead. */
  async request(kind: MediaPermissionKind): Promise<void> {
    if (this.state.requesting) return;
    if (this.state.status?.[statusField(kind)] === 'denied') {
      try {
        await this.commands.openSettings(kind);
      } catch (error) {
        this.dispatch({ error: errorText(error, REQUEST_ERROR) });
      }
      return;
    }
    this.dispatch({ requesting: kind });
    try {
      await this.ask(kind);
      await this.refresh();
    } catch (error) {
      this.dispatch({ error: errorText(error, REQUEST_ERROR) });
    } finally {
      this.dispatch({ requesting: null });
    }
  }

  async requestMissing(): Promise<void> {
    if (this.state.requesting || !this.state.status) return;
    this.dispatch({ requesting: 'all' });
    try {
      for (const kind of missingKinds(this.state.status)) await this.ask(kind);
      await this.refresh();
    } catch (error) {
      this.dispatch({ error: errorText(error, REQUEST_ERROR) });
    } finally {
      this.dispatch({ requesting: null });
    }
  }

  /** Refresh now, on every focus and every second, until the returned stop is called. */
  poll(intervalMs: number, target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
    const tick = () => void this.refresh();
    tick();
    const timer = setInterval(tick, intervalMs);
    target.addEventListener('focus', tick);
    return () => {
      clearInterval(timer);
      target.removeEventListener('focus', tick);
    };
  }
}
