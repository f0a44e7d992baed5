// A stand-in for the shell's side of the QWebChannel: the published "korvel" object with the
// same methods, signals and properties, answered by per-command handlers written in the test.
import type { DesktopAPI } from '../desktopApi';
import { browserPlatform, createDesktopAPI } from '../desktopApi';
import { installDesktopAPI } from '../install';
import { BridgeTransport, errorKindOf } from '../transport';
import type { ErrorKind } from '../transport';
import type { KorvelObject, QtSignal, QWebChannelConstructor, QWebChannelInstance } from '../qwebchannel';

export class FakeSignal<Args extends unknown[]> implements QtSignal<Args> {
  private handlers: ((...args: Args) => void)[] = [];

  connect(handler: (...args: Args) => void): void {
    this.handlers.push(handler);
  }

  disconnect(handler: (...args: Args) => void): void {
    this.handlers = this.handlers.filter((h) => h !== handler);
  }

  emit(...args: Args): void {
    for (const handler of [...this.handlers]) handler(...args);
  }

  get connections(): number {
    return this.handlers.length;
  }
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
  callId: string;
}

/**
 * Answers a command: return the result, or throw an Error whose message becomes the rejection
 * text (a `kind` on it, see shellError, goes along as the shell's error kind).
 */
export type CommandHandler = (args: Record<string, unknown>, call: FakeCall) => unknown;

/** A failure as the shell reports it: its text and kind. */
export function shellError(message: string, kind: ErrorKind): Error {
  return Object.assign(new Error(message), { kind });
}

export interface FakeShellOptions {
  platform?: string;
  config?: Record<string, unknown>;
}

export class FakeShell {
  readonly calls: FakeCall[] = [];
  readonly logLines: { level: string; message: string }[] = [];
  readonly settled = new FakeSignal<[string, boolean, unknown, string]>();
  readonly broadcast = new FakeSignal<[string, unknown]>();
  readonly channelMessage = new FakeSignal<[string, unknown]>();
  readonly korvel: KorvelObject;
  readonly webChannelTransport = { send: () => undefined };
  readonly QWebChannel: QWebChannelConstructor;
  private readonly handlers = new Map<string, CommandHandler>();
  private initCallbacks: ((channel: QWebChannelInstance) => void)[] = [];

  constructor(options: FakeShellOptions = {}) {
    this.korvel = {
      invoke: (command, args, callId) => this.receive({ command, args, callId }),
      log: (level, message) => void this.logLines.push({ level, message }),
      settled: this.settled,
      broadcast: this.broadcast,
      channelMessage: this.channelMessage,
      platform: options.platform ?? 'linux',
      config: options.config ?? {},
    };
    const shell = this;
    this.QWebChannel = class {
      constructor(transport: unknown, init: (channel: QWebChannelInstance) => void) {
        if (transport !== shell.webChannelTransport) throw new Error('unexpected transport');
        shell.initCallbacks.push(init);
      }
    };
  }

  /** Puts the shell's globals on `win` and installs the bridge, as the real page does at boot. */
  install(win: Window = window): DesktopAPI {
    win.qt = { webChannelTransport: this.webChannelTransport };
    win.QWebChannel = this.QWebChannel;
    const api = installDesktopAPI(win);
    if (!api) throw new Error('desktopAPI was not installed');
    return api;
  }

  /** A bridge over this shell for a test to hand in (nothing put on the window). */
  bridge(): DesktopAPI {
    const transport = BridgeTransport.overQWebChannel(this.QWebChannel, this.webChannelTransport);
    return createDesktopAPI(transport, browserPlatform(globalThis.navigator?.platform ?? ''));
  }

  /** Completes the channel handshake (the real transport does this asynchronously). */
  connect(objects: Record<string, unknown> = { korvel: this.korvel }): void {
    const callbacks = this.initCallbacks;
    this.initCallbacks = [];
    for (const init of callbacks) init({ objects });
  }

  handle(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  emit(name: string, payload: unknown = null): void {
    this.broadcast.emit(name, payload);
  }

  send(channelId: string, message: unknown): void {
    this.channelMessage.emit(channelId, message);
  }

  settle(callId: string, ok: boolean, value: unknown, errorKind = ''): void {
    this.settled.emit(callId, ok, value, errorKind);
  }

  callsOf(command: string): FakeCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  private receive(call: FakeCall): void {
    // The wire carries JSON: what cannot be serialised never reaches the shell.
    const wired: FakeCall = { ...call, args: JSON.parse(JSON.stringify(call.args)) as Record<string, unknown> };
    this.calls.push(wired);
    const handler = this.handlers.get(call.command);
    if (!handler) return; // left for the test to settle by hand
    // Like the shell, answer after the current task rather than inside invoke().
    void Promise.resolve()
      .then(() => handler(wired.args, wired))
      .then(
        (value) => this.settle(call.callId, true, value ?? null),
        (error: unknown) =>
          this.settle(call.callId, false, error instanceof Error ? error.message : String(error), errorKindOf(error) ?? ''),
      );
  }
}
