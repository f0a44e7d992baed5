import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloudFunctions, SessionRecordWire } from '../cloud';
import { FOLLOW_DELAY_MS, SESSION_MESSAGES, SessionController } from './sessions';

const wire = (id: string, patch: Partial<SessionRecordWire> = {}): SessionRecordWire => ({
  id,
  userId: 'u1',
  startedAt: '2026-12-15T10:00:00.000Z',
  createdAt: '2026-12-15T10:00:00.000Z',
  updatedAt: '2026-12-15T10:00:00.000Z',
  endedAt: null,
  pausedAt: null,
  isActive: true,
  status: 'active',
  extra: 'kept',
  ...patch,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Speaks the functions' contract: one active session per user, replies held until released.
function fakeCloud() {
  let active: SessionRecordWire | null = null;
  let next = 0;
  const calls: string[] = [];
  const held: { name: string; release(): void }[] = [];
  const hold = <T>(name: string, answer: () => T): Promise<T> => {
    calls.push(name);
    const d = deferred<T>();
    held.push({
      name,
      release: () => {
        try {
          d.resolve(answer());
        } catch (error) {
          d.reject(error);
        }
      },
    });
    return d.promise;
  };
  const functions = {
    startSession: () =>
      hold('startSession', () => {
        if (active) throw Object.assign(new Error(SESSION_MESSAGES.alreadyActive), { code: 'functions/failed-precondition' });
        active = wire(`s${++next}`);
        return { session: active };
      }),
    getActiveSession: () => hold('getActiveSession', () => ({ session: active })),
    endSession: ({ sessionId }: { sessionId: string }) =>
      hold('endSession', () => {
        if (active?.id === sessionId) active = null;
        return { endedAt: '2026-12-15T10:05:00.000Z', durationSeconds: 300, status: 'ended' };
      }),
  } as unknown as CloudFunctions;
  const settle = async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  };
  const releaseAll = async () => {
    await settle();
    while (held.length) {
      held.shift()!.release();
      await settle();
    }
  };
  return { functions, calls, releaseAll, setActive: (s: SessionRecordWire | null) => (active = s) };
}

describe('session holder', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  function setup(uid: string | null = 'u1') {
    const cloud = fakeCloud();
    let firebaseUid = uid;
    const controller = new SessionController({ functions: () => cloud.functions, firebaseUid: () => firebaseUid });
    return { cloud, controller, signOut: () => (firebaseUid = null) };
  }

  it('starts one session when Start is pressed twice quickly, and refuses a third press', async () => {
    const { cloud, controller } = setup();
    controller.follow('u1', null);
    const first = controller.start();
    const second = controller.start();
    expect(controller.getSnapshot().loading).toBe(true);
    await cloud.releaseAll();
    const session = await first;
    await expect(second).rejects.toThrow(SESSION_MESSAGES.alreadyActive);
    expect(controller.getSnapshot().currentSession).toMatchObject({ id: session.id, isActive: true, extra: 'kept' });
    expect(controller.getSnapshot().currentSession?.startedAt).toEqual(new Date('2026-12-15T10:00:00.000Z'));
    expect(controller.getSnapshot().loading).toBe(false);
    await expect(controller.start()).rejects.toThrow(SESSION_MESSAGES.alreadyActive);
    expect(cloud.calls.filter((c) => c === 'startSession')).toHaveLength(2);
  });

  it('follows activeSessionId after 100 ms, but not when it names the current active session', async () => {
    const { cloud, controller } = setup();
    cloud.setActive(wire('s9'));
    controller.follow('u1', 's9');
    vi.advanceTimersByTime(FOLLOW_DELAY_MS - 1);
    expect(cloud.calls).toEqual([]);
    vi.advanceTimersByTime(1);
    await cloud.releaseAll();
    expect(controller.getSnapshot().currentSession?.id).toBe('s9');

    controller.follow('u1', 's9');
    cloud.setActive(null); // ended on another device
    controller.follow('u1', null);
    expect(controller.getSnapshot().currentSession).toBeNull();
    cloud.calls.length = 0;
    const started = controller.start();
    await cloud.releaseAll();
    const session = await started;
    controller.follow('u1', session.id);
    vi.advanceTimersByTime(1000);
    expect(cloud.calls).toEqual(['startSession']);
  });

  // The overlay's first Assist or Listen right after a restart: the session that survived it is
  // used, not refused as "already active" by a second start.
  it.each([
    ['its read still pending', false],
    ['its read running', true],
  ])('ensure uses the active session with %s, and starts one only when there is none', async (_case, readStarted) => {
    const { cloud, controller } = setup();
    cloud.setActive(wire('s9'));
    controller.follow('u1', 's9');
    if (readStarted) vi.advanceTimersByTime(FOLLOW_DELAY_MS);
    const ensured = controller.ensure();
    await cloud.releaseAll();
    await expect(ensured).resolves.toMatchObject({ id: 's9', isActive: true });
    expect(cloud.calls).toEqual(['getActiveSession']);

    cloud.setActive(null); // ended elsewhere
    controller.follow('u1', null);
    const fresh = controller.ensure();
    await cloud.releaseAll();
    await expect(fresh).resolves.toMatchObject({ id: 's1', isActive: true });
    expect(cloud.calls).toEqual(['getActiveSession', 'startSession']);
  });

  it('ends with the reply in lastEndedSession and no current session in one update', async () => {
    const { cloud, controller } = setup();
    controller.follow('u1', null);
    const started = controller.start();
    await cloud.releaseAll();
    await started;
    const updates: unknown[] = [];
    controller.subscribe((state) => updates.push([state.currentSession?.id ?? null, state.lastEndedSession?.id ?? null]));
    const ended = controller.end();
    await cloud.releaseAll();
    await ended;
    expect(updates).toContainEqual([null, 's1']);
    expect(updates).not.toContainEqual([null, null]);
    expect(controller.getSnapshot().lastEndedSession).toMatchObject({
      id: 's1',
      isActive: false,
      status: 'ended',
      durationSeconds: 300,
      endedAt: new Date('2026-12-15T10:05:00.000Z'),
      updatedAt: new Date('2026-12-15T10:05:00.000Z'),
    });
  });

  it('drops an active-session reply that arrives after sign-out', async () => {
    const { cloud, controller, signOut } = setup();
    cloud.setActive(wire('s5'));
    controller.follow('u1', 's5');
    vi.advanceTimersByTime(FOLLOW_DELAY_MS);
    expect(cloud.calls).toEqual(['getActiveSession']);
    signOut();
    controller.follow(null, null);
    await cloud.releaseAll();
    expect(controller.getSnapshot()).toMatchObject({ currentSession: null, loading: false, error: null });
  });

  it('keeps one fetch at a time and stores a failed fetch as the error', async () => {
    const { cloud, controller } = setup();
    controller.follow('u1', 's1');
    vi.advanceTimersByTime(FOLLOW_DELAY_MS);
    void controller.fetchActive();
    expect(cloud.calls).toEqual(['getActiveSession']);
    await cloud.releaseAll();

    const failing = new SessionController({
      functions: () => ({ getActiveSession: () => Promise.reject(new Error('offline')) }) as unknown as CloudFunctions,
      firebaseUid: () => 'u1',
    });
    failing.follow('u1', 's1');
    vi.advanceTimersByTime(FOLLOW_DELAY_MS);
    await vi.waitFor(() => expect(failing.getSnapshot().loading).toBe(false));
    expect(failing.getSnapshot()).toMatchObject({ currentSession: null, error: new Error('offline') });
  });

  it.each([
    ['start without a user', null, 'u1', (c: SessionController) => c.start(), SESSION_MESSAGES.notSignedIn],
    ['start for another user', 'u1', 'u2', (c: SessionController) => c.start(), SESSION_MESSAGES.startForOther],
  ])('refuses %s', async (_case, holderUid, firebaseUid, run, message) => {
    const cloud = fakeCloud();
    const controller = new SessionController({ functions: () => cloud.functions, firebaseUid: () => firebaseUid });
    controller.follow(holderUid, null);
    await expect(run(controller)).rejects.toThrow(message);
    expect(cloud.calls).toEqual([]);
  });
});
