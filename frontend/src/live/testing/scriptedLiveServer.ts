// A scripted live transcription service on 127.0.0.1 for tests: records what clients send and
// lets the test answer as the real service would.
import { WebSocket as NodeWebSocket, WebSocketServer } from 'ws';
import type { SocketFactory, SocketLike } from '../liveConnection';

export interface ServerPeer {
  url: string;
  received: Record<string, unknown>[];
  send(message: unknown): void;
  /** A transcript fragment; of one named stream when `stream` is given. */
  fragment(text: string, stream?: string): void;
  close(code?: number): void;
  readonly open: boolean;
}

export interface ScriptedLiveServer {
  url: string;
  peers: ServerPeer[];
  /** When false, set-up is never confirmed. */
  confirmSetup: boolean;
  /** Answers audioStreamEnd with turnComplete. */
  completeTurns: boolean;
  openPeers(): ServerPeer[];
  stop(): Promise<void>;
}

export async function startScriptedLiveServer(): Promise<ScriptedLiveServer> {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise<void>((resolve) => wss.once('listening', () => resolve()));
  const address = wss.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  const server: ScriptedLiveServer = {
    url: `ws://127.0.0.1:${port}/ws/live`,
    peers: [],
    confirmSetup: true,
    completeTurns: true,
    openPeers: () => server.peers.filter((peer) => peer.open),
    stop: () =>
      new Promise<void>((resolve) => {
        for (const client of wss.clients) client.terminate();
        wss.close(() => resolve());
      }),
  };
  wss.on('connection', (socket, request) => {
    const send = (message: unknown) => {
      if (socket.readyState === NodeWebSocket.OPEN) socket.send(JSON.stringify(message));
    };
    const peer: ServerPeer = {
      url: request.url ?? '',
      received: [],
      send,
      fragment: (text, stream) => send({ serverContent: { inputTranscription: stream ? { text, stream } : { text } } }),
      close: (code = 1011) => socket.close(code),
      get open() {
        return socket.readyState === NodeWebSocket.OPEN;
      },
    };
    server.peers.push(peer);
    socket.on('message', (data) => {
      const message = JSON.parse(String(data)) as Record<string, unknown>;
      peer.received.push(message);
      if ('setup' in message && server.confirmSetup) send({ setupComplete: {} });
      const input = message.realtimeInput as Record<string, unknown> | undefined;
      if (input?.audioStreamEnd && server.completeTurns) send({ serverContent: { turnComplete: true } });
    });
  });
  return server;
}

export const nodeSocket: SocketFactory = (url) => new NodeWebSocket(url) as unknown as SocketLike;

/** Waits (in real time, whatever the fake clock does) until `condition` holds. */
export async function until(condition: () => boolean, what = 'condition', limitMs = 3000): Promise<void> {
  const started = performance.now();
  while (!condition()) {
    if (performance.now() - started > limitMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}
