// Commands, events and stream channels over the shell's QWebChannel object. Calls and
// subscriptions made before the channel is up wait for it.
import { Channel } from './channel';
import { PUBLISHED_OBJECT_NAME, type KorvelObject, type QWebChannelConstructor } from './qwebchannel';
import type { LogLevel, Unsubscribe } from './types';

/** What a failed command was, where the page decides on it; the text alone decides nothing. */
export type ErrorKind = 'rate-limit' | 'access-refused' | 'offline' | 'timed-out' | 'stopped';

const ERROR_KINDS: readonly string[] = ['rate-limit', 'access-refused', 'offline', 'timed-out', 'stopped'];

/** The kind the shell named, or null for none or one this page does not know. */
export function asErrorKind(value: unknown): ErrorKind | null {
  return typeof value === 'string' && ERROR_KINDS.includes(value) ? (value as ErrorKind) : null;
}

/** The kind of any failure: a BridgeError's, or an event payload's `kind`; null otherwise. */
export function errorKindOf(error: unknown): ErrorKind | null {
  if (typeof error !== 'object' || error === null) return null;
  return asErrorKind((error as { kind?: unknown }).kind);
}

export class BridgeError extends Error {
  override readonly name = 'BridgeError';

  constructor(
    readonly command: string,
    message: string,
    readonly kind: ErrorKind | null = null,
  ) {
    super(message);
  }
}

interface PendingCall {
  command: string;
  channelIds: string[];
  resolve: (value: unknown) => void;
  reject: (error: BridgeError) => void;
}

interface Subscription {
  handler: (payload: unknown) => void;
  live: boolean;
}

type Connector = (onReady: (korvel: KorvelObject) => void, onFail: (error: Error) => void) => void;

export class BridgeTransport {
  readonly ready: Promise<KorvelObject>;
  private korvel: KorvelObject | null = null;
  private sequence = 0;
  // A random prefix keeps ids of this page apart from any other page on the same object.
  private readonly idPrefix = randomIdPrefix();
  private readonly pending = new Map<string, PendingCall>();
  private readonly channels = new Map<string, Channel>();
  private readonly subscriptions = new Map<string, Set<Subscription>>();

  constructor(connect: Connector) {
    this.ready = new Promise<KorvelObject>((resolve, reject) => {
      try {
        connect(
          (korvel) => {
            this.attach(korvel);
            resolve(korvel);
          },
          reject,
        );
      } catch (error) {
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
    // Callers see the failure through their own calls; this only keeps it from going unhandled.
    this.ready.catch(() => undefined);
  }

  static overQWebChannel(QWebChannel: QWebChannelConstructor, webChannelTransport: unknown): BridgeTransport {
    return new BridgeTransport((onReady, onFail) => {
      new QWebChannel(webChannelTransport, (channel) => {
        const korvel = channel.objects[PUBLISHED_OBJECT_NAME];
        if (isKorvelObject(korvel)) onReady(korvel);
        else onFail(new Error(`The shell did not publish the "${PUBLISHED_OBJECT_NAME}" bridge object.`));
      });
    });
  }

  get isReady(): boolean {
    return this.korvel !== null;
  }

  /** The shell's own platform name, once the channel is up. */
  get shellPlatform(): string | undefined {
    return this.korvel?.platform;
  }

  get shellConfig(): Readonly<Record<string, unknown>> | undefined {
    return this.korvel?.config;
  }

  channel<T>(onmessage: (message: T) => void): Channel<T> {
    return new Channel<T>(this.nextId('channel'), onmessage);
  }

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const callId = this.nextId('call');
    const channels = Object.values(args).filter((value): value is Channel => value instanceof Channel);
    const wireArgs = Object.fromEntries(
      Object.entries(args).map(([key, value]) => [key, value instanceof Channel ? value.toJSON() : value]),
    );
    return new Promise<T>((resolve, reject) => {
      this.ready.then(
        (korvel) => {
          this.pending.set(callId, {
            command,
            channelIds: channels.map((channel) => channel.id),
            resolve: resolve as (value: unknown) => void,
            reject,
          });
          for (const channel of channels) this.channels.set(channel.id, channel as Channel);
          try {
            korvel.invoke(command, wireArgs, callId);
          } catch (error) {
            this.settle(callId, false, error instanceof Error ? error.message : String(error));
          }
        },
        (error: Error) => reject(new BridgeError(command, error.message)),
      );
    });
  }

  /**
   * Subscribes to a broadcast event. The subscription takes effect once the channel is up; dropping
   * it earlier means it never takes effect.
   */
  listen(name: string, handler: (payload: unknown) => void): Unsubscribe {
    const subscription: Subscription = { handler, live: true };
    const confirm = () => {
      if (!subscription.live) return;
      let set = this.subscriptions.get(name);
      if (!set) {
        set = new Set();
        this.subscriptions.set(name, set);
      }
      set.add(subscription);
    };
    if (this.korvel) confirm();
    else this.ready.then(confirm, () => undefined);
    return () => {
      subscription.live = false;
      this.subscriptions.get(name)?.delete(subscription);
    };
  }

  log(level: LogLevel, message: string): void {
    const write = (korvel: KorvelObject) => {
      try {
        korvel.log(level, message);
      } catch (error) {
        console.error('[bridge] log failed', error);
      }
    };
    if (this.korvel) write(this.korvel);
    else this.ready.then(write, () => undefined);
  }

  private attach(korvel: KorvelObject): void {
    korvel.settled.connect((callId, ok, value, kind) => this.settle(callId, ok, value, kind));
    korvel.broadcast.connect((name, payload) => this.dispatch(name, payload));
    korvel.channelMessage.connect((channelId, message) => this.channels.get(channelId)?.onmessage(message));
    this.korvel = korvel;
  }

  private settle(callId: string, ok: boolean, value: unknown, kind?: unknown): void {
    const call = this.pending.get(callId);
    if (!call) return; // another page's call, or settled twice
    this.pending.delete(callId);
    for (const id of call.channelIds) this.channels.delete(id);
    if (ok) call.resolve(value);
    else {
      const text = typeof value === 'string' ? value : (JSON.stringify(value) ?? '');
      call.reject(new BridgeError(call.command, text, asErrorKind(kind)));
    }
  }

  private dispatch(name: string, payload: unknown): void {
    const set = this.subscriptions.get(name);
    if (!set) return;
    for (const subscription of [...set]) {
      if (!subscription.live) continue;
      try {
        subscription.handler(payload);
      } catch (error) {
        // One failing listener must not starve the others.
        console.error(`[bridge] listener for "${name}" failed`, error);
      }
    }
  }

  private nextId(kind: string): string {
    this.sequence += 1;
    return `${this.idPrefix}-${kind}-${this.sequence}`;
  }
}

function isKorvelObject(value: unknown): value is KorvelObject {
  if (typeof value !== 'object' || value === null) return false;
  const object = value as Partial<Record<keyof KorvelObject, unknown>>;
  return (
    typeof object.invoke === 'function' &&
    typeof object.log === 'function' &&
    hasConnect(object.settled) &&
    hasConnect(object.broadcast) &&
    hasConnect(object.channelMessage)
  );
}

function hasConnect(signal: unknown): boolean {
  return typeof signal === 'object' && signal !== null && typeof (signal as { connect?: unknown }).connect === 'function';
}

function randomIdPrefix(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}
