// The shapes of Qt's qwebchannel.js and of the object the shell publishes on it ("korvel").

export interface QtSignal<Args extends unknown[]> {
  connect(handler: (...args: Args) => void): void;
  disconnect(handler: (...args: Args) => void): void;
}

export interface KorvelObject {
  invoke(command: string, args: Record<string, unknown>, callId: string): void;
  log(level: string, message: string): void;
  /** `errorKind` names a failure's kind where the page decides on it; empty otherwise. */
  readonly settled: QtSignal<[callId: string, ok: boolean, value: unknown, errorKind: string]>;
  readonly broadcast: QtSignal<[name: string, payload: unknown]>;
  readonly channelMessage: QtSignal<[channelId: string, message: unknown]>;
  readonly platform: string;
  readonly config: Record<string, unknown>;
}

export interface QWebChannelInstance {
  objects: Record<string, unknown>;
}

export type QWebChannelConstructor = new (
  transport: unknown,
  initCallback: (channel: QWebChannelInstance) => void,
) => unknown;

export const PUBLISHED_OBJECT_NAME = 'korvel';

declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: QWebChannelConstructor;
  }
}
