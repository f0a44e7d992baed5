// A one-call stream channel: handed to a streaming command among its arguments; the backend
// pushes messages on it, in order, before the call settles.

export interface ChannelMarker {
  __channel: string;
}

export class Channel<T = unknown> {
  constructor(
    readonly id: string,
    public onmessage: (message: T) => void,
  ) {}

  toJSON(): ChannelMarker {
    return { __channel: this.id };
  }
}
