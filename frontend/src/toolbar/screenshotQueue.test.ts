import { describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../bridge/testing/fakeShell';
import { reduceQueue, ScreenshotQueue, type Notice, type ScreenshotQueueState } from './screenshotQueue';

const shot = (n: number) => ({ path: `/shots/${n}.png`, preview: `data:image/png;base64,${n}` });
const paths = (state: ScreenshotQueueState) => state.items.map((s) => s.path);

async function setup(options: { session?: string | null } = {}) {
  const shell = new FakeShell();
  const api = shell.bridge();
  shell.connect();
  await api.ready;
  const notices: Notice[] = [];
  let session: string | null = options.session === undefined ? 'sess-1' : options.session;
  const queue = new ScreenshotQueue({
    api,
    notify: (n) => notices.push(n),
    sessionId: () => session,
    recentContext: () => [1, 2, 3, 4].map((i) => ({ question: `q${i}`, answer: `a${i}` })),
  });
  const detach = queue.attach();
  const take = (...ns: number[]) => ns.forEach((n) => shell.emit('screenshot-taken', shot(n)));
  return { shell, queue, notices, detach, take, setSession: (s: string | null) => (session = s) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('screenshot queue events', () => {
  it('keeps the newest five and follows analysis results', async () => {
    const { shell, queue, take } = await setup();
    take(1, 2, 3, 4, 5, 6);
    expect(paths(queue.getSnapshot())).toEqual(['/shots/2.png', '/shots/3.png', '/shots/4.png', '/shots/5.png', '/shots/6.png']);
    shell.emit('solution-success', { consumed_paths: ['/shots/2.png', '/shots/4.png'], session_id: 'sess-1' });
    expect(paths(queue.getSnapshot())).toEqual(['/shots/3.png', '/shots/5.png', '/shots/6.png']);
    shell.emit('solution-success', { session_id: 'sess-1' });
    expect(queue.getSnapshot().items).toEqual([]);
  });

  it('reduces analysis ends to a cleared flag', () => {
    const busy: ScreenshotQueueState = { items: [shot(1)], analysing: true };
    expect(reduceQueue(busy, { type: 'solution-error' })).toEqual({ items: [shot(1)], analysing: false });
    expect(reduceQueue(busy, { type: 'no-screenshots' })).toEqual({ items: [], analysing: false });
  });

  it('an empty backend queue empties ours and says so', async () => {
    const { shell, queue, notices, take } = await setup();
    take(1);
    shell.emit('processing-no-screenshots');
    expect(queue.getSnapshot().items).toEqual([]);
    expect(notices).toEqual([
      {
        title: 'No screenshots to analyze',
        description: 'The capture queue was already empty. Take a new screenshot and try again.',
        variant: 'neutral',
      },
    ]);
  });
});

describe('screenshot queue actions', () => {
  it('captures only with an active session, and reports a failed capture', async () => {
    const { shell, queue, notices, setSession } = await setup({ session: null });
    await queue.capture();
    expect(shell.callsOf('take_screenshot')).toHaveLength(0);
    expect(notices.pop()).toMatchObject({ title: 'No active session', description: 'Start a session before capturing screenshots.' });

    setSession('sess-1');
    shell.handle('take_screenshot', () => {
      throw new Error('  ');
    });
    await queue.capture();
    expect(shell.callsOf('take_screenshot')).toHaveLength(1);
    expect(notices.pop()).toEqual({
      title: 'Screenshot failed',
      description: "We couldn't capture the screenshot. Please try again.",
      variant: 'error',
    });
  });

  it('analyses with the last three pairs and the session, once at a time', async () => {
    const { shell, queue, notices, take } = await setup();
    take(1, 2);
    const run = queue.analyse();
    expect(queue.getSnapshot().analysing).toBe(true);
    await queue.analyse();
    expect(notices.pop()).toMatchObject({ title: 'Already analyzing' });
    await queue.analyse(true);
    expect(notices).toEqual([]);
    const [call] = shell.callsOf('process_screenshots');
    expect(call!.args).toEqual({
      recentContext: [2, 3, 4].map((i) => ({ question: `q${i}`, answer: `a${i}` })),
      sessionId: 'sess-1',
    });
    shell.settle(call!.callId, true, { success: false, reason: 'already_in_flight' });
    await run;
    expect(queue.getSnapshot().analysing).toBe(false);
    expect(shell.callsOf('process_screenshots')).toHaveLength(1);
  });

  it.each([
    ['an empty queue', [], 'sess-1', 'No screenshots to analyze', 'Capture at least one screenshot, then try again.'],
    ['no session', [1], null, 'No active session', 'Start a session before analyzing screenshots.'],
  ])('refuses to analyse with %s', async (_, shots, session, title, description) => {
    const { shell, queue, notices, take } = await setup({ session });
    take(...shots);
    await queue.analyse();
    expect(notices).toEqual([{ title, description, variant: 'neutral' }]);
    expect(shell.callsOf('process_screenshots')).toHaveLength(0);
  });

  it('reports a failed analysis, unless the session changed meanwhile', async () => {
    const { shell, queue, notices, take, setSession } = await setup();
    take(1);
    shell.handle('process_screenshots', () => {
      throw new Error('proxy down');
    });
    await queue.analyse();
    expect(notices.pop()).toEqual({ title: 'Analysis failed', description: 'proxy down', variant: 'error' });
    shell.handle('process_screenshots', () => {
      setSession('sess-2');
      throw new Error('late');
    });
    await queue.analyse();
    expect(notices).toEqual([]);
    expect(queue.getSnapshot().analysing).toBe(false);
  });

  it('removes one after the backend did, and keeps it when the call fails', async () => {
    const { shell, queue, notices, take } = await setup();
    take(1, 2);
    shell.handle('delete_screenshot', () => ({ success: true }));
    await queue.remove('/shots/1.png');
    expect(shell.callsOf('delete_screenshot')[0]!.args).toEqual({ path: '/shots/1.png' });
    expect(paths(queue.getSnapshot())).toEqual(['/shots/2.png']);
    shell.handle('delete_screenshot', () => {
      throw new Error('');
    });
    await queue.remove('/shots/2.png');
    expect(paths(queue.getSnapshot())).toEqual(['/shots/2.png']);
    expect(notices.pop()).toMatchObject({ title: "Couldn't remove screenshot", description: "The screenshot couldn't be removed. Please try again." });
  });

  it('clears at once, reports a failed clear, and clears quietly when the session ends', async () => {
    const { shell, queue, notices, take } = await setup();
    take(1, 2);
    shell.handle('clear_screenshots', () => {
      throw new Error('disk');
    });
    const cleared = queue.clearAll();
    expect(queue.getSnapshot().items).toEqual([]);
    await cleared;
    expect(notices.pop()).toMatchObject({ title: "Couldn't clear screenshots", description: 'disk' });

    take(3);
    queue.sessionEnded();
    await flush();
    expect(queue.getSnapshot().items).toEqual([]);
    expect(shell.callsOf('clear_screenshots')).toHaveLength(2);
    expect(notices).toEqual([]);
  });

  it('stops following events when detached', async () => {
    const { queue, detach, take } = await setup();
    const listener = vi.fn();
    queue.subscribe(listener);
    detach();
    take(1);
    expect(queue.getSnapshot().items).toEqual([]);
    expect(listener).not.toHaveBeenCalled();
  });
});
