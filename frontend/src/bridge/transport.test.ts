// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { FakeShell } from './testing/fakeShell';
import { BridgeError, BridgeTransport } from './transport';

function connected(shell = new FakeShell()) {
  const transport = BridgeTransport.overQWebChannel(shell.QWebChannel, shell.webChannelTransport);
  return { shell, transport };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('invoke', () => {
  it('holds calls made before the channel is up and sends them in order once it is', async () => {
    const { shell, transport } = connected();
    const first = transport.invoke('get_opacity');
    const second = transport.invoke('set_opacity', { value: 0.5 });
    await flush();
    expect(shell.calls).toEqual([]);

    shell.connect();
    await flush();
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ['get_opacity', {}],
      ['set_opacity', { value: 0.5 }],
    ]);
    const [a, b] = shell.calls;
    expect(a!.callId).not.toEqual(b!.callId);

    shell.settle(b!.callId, true, null);
    shell.settle(a!.callId, true, 0.7);
    await expect(first).resolves.toBe(0.7);
    await expect(second).resolves.toBeNull();
  });

  it('rejects with the backend text as the message, naming the command', async () => {
    const { shell, transport } = connected();
    shell.handle('set_opacity', () => {
      throw new Error('Invalid args for set_opacity: missing key value');
    });
    shell.connect();
    const error = await transport.invoke('set_opacity').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BridgeError);
    expect(error).toMatchObject({ message: 'Invalid args for set_opacity: missing key value', command: 'set_opacity' });
  });

  it('ignores settlements of calls it did not make and settles each call once', async () => {
    const { shell, transport } = connected();
    shell.connect();
    const result = transport.invoke('get_opacity');
    await flush();
    shell.settle('someone-else-1', false, 'not mine');
    const { callId } = shell.calls[0]!;
    shell.settle(callId, true, 0.9);
    shell.settle(callId, false, 'late duplicate');
    await expect(result).resolves.toBe(0.9);
  });

  it('fails every call with a clear text when the shell publishes no bridge object', async () => {
    const { shell, transport } = connected();
    shell.connect({});
    await expect(transport.invoke('get_opacity')).rejects.toThrow('The shell did not publish the "korvel" bridge object.');
  });
});

describe('stream channels', () => {
  it('delivers channel messages in order before the call settles and drops any after', async () => {
    const { shell, transport } = connected();
    shell.connect();
    const seen: string[] = [];
    const channel = transport.channel<string>((fragment) => seen.push(fragment));
    const other = transport.channel<string>(() => seen.push('wrong channel'));
    const answer = transport.invoke<string>('assist_stream', { request: { id: 'a1' }, onEvent: channel }).then((text) => {
      seen.push(`settled:${text}`);
      return text;
    });
    await flush();

    const call = shell.calls[0]!;
    expect(call.args).toEqual({ request: { id: 'a1' }, onEvent: { __channel: channel.id } });
    expect(channel.id).not.toEqual(other.id);
    shell.send(channel.id, 'Hel');
    shell.send(other.id, 'x'); // never handed to a call
    shell.send(channel.id, 'lo');
    shell.settle(call.callId, true, 'Hello');
    shell.send(channel.id, 'after the end');
    await answer;
    expect(seen).toEqual(['Hel', 'lo', 'settled:Hello']);
  });
});

describe('event subscriptions', () => {
  it('undoes a subscription dropped before the channel was up, and keeps the others', async () => {
    const { shell, transport } = connected();
    const dropped = vi.fn();
    const kept = vi.fn();
    const unsubscribe = transport.listen('toggle-transcription', dropped);
    transport.listen('toggle-transcription', kept);
    unsubscribe();

    shell.connect();
    await flush();
    shell.emit('toggle-transcription');
    expect(dropped).not.toHaveBeenCalled();
    expect(kept).toHaveBeenCalledTimes(1);
  });

  it('stops delivering after unsubscribe, also from inside a delivery, and survives a throwing listener', async () => {
    const { shell, transport } = connected();
    shell.connect();
    await flush();
    const received: unknown[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    transport.listen('screenshot-taken', () => {
      throw new Error('listener bug');
    });
    const stopSelf: () => void = transport.listen('screenshot-taken', (payload) => {
      received.push(payload);
      stopSelf();
    });
    const stopOther = transport.listen('screenshot-taken', (payload) => received.push(['other', payload]));

    shell.emit('screenshot-taken', { path: '/a.png', preview: 'p' });
    shell.emit('screenshot-taken', { path: '/b.png', preview: 'p' });
    stopOther();
    stopOther(); // a second call is harmless
    shell.emit('screenshot-taken', { path: '/c.png', preview: 'p' });
    shell.emit('analyze-screenshots');

    expect(received).toEqual([
      { path: '/a.png', preview: 'p' },
      ['other', { path: '/a.png', preview: 'p' }],
      ['other', { path: '/b.png', preview: 'p' }],
    ]);
    expect(error).toHaveBeenCalledTimes(3);
  });
});

describe('log', () => {
  it('writes lines made before and after the channel is up, in order', async () => {
    const { shell, transport } = connected();
    transport.log('info', 'early');
    shell.connect();
    await flush();
    transport.log('error', 'late');
    expect(shell.logLines).toEqual([
      { level: 'info', message: 'early' },
      { level: 'error', message: 'late' },
    ]);
  });
});
