// @vitest-environment node
// The account state with the real Firebase SDK against a real korvel-localcloud: sign-in,
// token hand-off to the backend, sign-out, and results that arrive too late.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../bridge/testing/fakeShell';
import { cloudFunctionsFor } from '../cloud/functions';
import { NOT_CONFIGURED_MESSAGE, createAccountService, type UserData } from './account.service';
import { AuthController, PERMISSION_DENIED_MESSAGE, UNAVAILABLE_MESSAGE, type AuthService } from './authController';
import { startIdentityCloud, type IdentityCloud } from './testing/identityCloud';

let cloud: IdentityCloud;
beforeAll(async () => {
  cloud = await startIdentityCloud();
}, 30000);
afterAll(async () => {
  await cloud?.stop();
});

function setUp(email: string, name: string, signIn?: () => Promise<unknown>) {
  const shell = new FakeShell();
  const api = shell.install({ navigator: { platform: 'Linux' } } as unknown as Window);
  shell.handle('google_oauth_sign_in', signIn ?? (async () => ({ idToken: await cloud.googleIdToken(email, name) })));
  shell.handle('auth_set_token', () => ({ success: true }));
  shell.connect();
  const services = cloud.services(email);
  const service = createAccountService({ cloud: () => services, desktop: () => api });
  return { shell, services, service };
}

function control(service: AuthService) {
  const controller = new AuthController(service);
  const stop = controller.start();
  const state = () => controller.getSnapshot();
  return { controller, stop, state };
}

const sentTokens = (shell: FakeShell) => shell.callsOf('auth_set_token').map((call) => call.args.token);

describe('AuthController', () => {
  it('signs in, loads the record, hands each token to the backend, and signs out', async () => {
    const { shell, services, service } = setUp('ada@korvel.test', 'Ada Lovelace');
    const { controller, stop, state } = control(service);
    expect(state()).toMatchObject({ user: null, loading: true, error: null });
    await vi.waitFor(() => expect(state().loading).toBe(false));
    expect(state().user).toBeNull();

    const signingIn = controller.signIn();
    expect(state().loading).toBe(true);
    await signingIn;
    await vi.waitFor(() => expect(state().userData?.displayName).toBe('Ada Lovelace'));
    expect(state()).toMatchObject({ loading: false, error: null });
    expect(state().user?.uid).toBe(services.auth.currentUser?.uid);
    const idToken = await services.auth.currentUser!.getIdToken();
    await vi.waitFor(() => expect(sentTokens(shell).at(-1)).toBe(idToken));

    await controller.signOut();
    expect(state()).toMatchObject({ user: null, userData: null, error: null });
    await vi.waitFor(() => expect(sentTokens(shell).at(-1)).toBeNull());
    stop();
  });

  it('never stores the record of a user who signed out while it was loading', async () => {
    const { service } = setUp('late@korvel.test', 'Late Record');
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let loads = 0;
    const slow: AuthService = {
      ...service,
      getUserData: async (uid: string): Promise<UserData | null> => {
        loads += 1;
        const record = await service.getUserData(uid);
        await gate;
        return record;
      },
    };
    const { controller, stop, state } = control(slow);
    await controller.signIn();
    await vi.waitFor(() => expect(loads).toBe(1));
    await controller.signOut();
    release();
    await new Promise((r) => setTimeout(r, 50));
    expect(state()).toMatchObject({ user: null, userData: null, loading: false });
    stop();
  });

  it('shows the set-up message for "not_configured" and the backend text for other sign-in failures', async () => {
    for (const [backend, shown] of [
      ['not_configured', NOT_CONFIGURED_MESSAGE],
      ['OAuth state mismatch — possible CSRF, please try again', 'OAuth state mismatch — possible CSRF, please try again'],
    ]) {
      const { service } = setUp('x@korvel.test', 'X', () => Promise.reject(new Error(backend)));
      const { controller, stop, state } = control(service);
      await vi.waitFor(() => expect(state().loading).toBe(false));
      await expect(controller.signIn()).rejects.toThrow(shown);
      expect(state()).toMatchObject({ loading: false, user: null });
      expect(state().error?.message).toBe(shown);
      stop();
    }
  });

  it('keeps the user signed in when the record fails, with the message for its code', async () => {
    const { service } = setUp('rules@korvel.test', 'Rules');
    for (const [code, message] of [
      ['permission-denied', PERMISSION_DENIED_MESSAGE],
      ['unavailable', UNAVAILABLE_MESSAGE],
      ['internal', 'boom'],
    ]) {
      const failing: AuthService = {
        ...service,
        syncUserDocument: () => Promise.reject(Object.assign(new Error('boom'), { code })),
      };
      const { controller, stop, state } = control(failing);
      await controller.signIn();
      await vi.waitFor(() => expect(state().error?.message).toBe(message));
      expect(state()).toMatchObject({ loading: false, userData: null });
      expect(state().user).not.toBeNull();
      stop();
      await service.signOut();
    }
  });
});

describe('AuthController after the cloud was unreachable', () => {
  /** A clock the test drives: scheduled work runs when the test says so. */
  function manualClock() {
    const pending: { ms: number; work: () => void }[] = [];
    return {
      pending,
      schedule: (ms: number, work: () => void) => {
        const entry = { ms, work };
        pending.push(entry);
        return () => void pending.splice(pending.indexOf(entry), 1);
      },
      runNext: () => pending.shift()!.work(),
    };
  }

  it('reads the record again with back-off until the cloud answers, then clears the error', async () => {
    const { service } = setUp('offline@korvel.test', 'Offline Start');
    let outage = 3;
    const flaky: AuthService = {
      ...service,
      syncUserDocument: () => Promise.reject(Object.assign(new Error('offline'), { code: 'unavailable' })),
      getUserData: (uid) => (outage-- > 0 ? Promise.reject(Object.assign(new Error('offline'), { code: 'unavailable' })) : service.getUserData(uid)),
    };
    const clock = manualClock();
    const controller = new AuthController(flaky, { schedule: clock.schedule, focusTarget: undefined });
    const stop = controller.start();
    const state = () => controller.getSnapshot();
    await controller.signIn();
    await vi.waitFor(() => expect(state().error?.message).toBe(UNAVAILABLE_MESSAGE));
    expect(state().userData).toBeNull();
    const waits: number[] = [];
    for (;;) {
      await vi.waitFor(() => expect(clock.pending.length === 1 || state().userData !== null).toBe(true));
      if (state().userData !== null) break;
      waits.push(clock.pending[0]!.ms);
      clock.runNext();
    }
    expect(waits).toEqual([5000, 10000, 20000, 40000]);
    await vi.waitFor(() => expect(state()).toMatchObject({ error: null, userData: { displayName: 'Offline Start' } }));
    expect(clock.pending).toHaveLength(0);
    stop();
    await service.signOut();
  });

  it('re-reads the record when the window gains focus (a session may have ended on another device)', async () => {
    const { service, services } = setUp('focus@korvel.test', 'Focus');
    const focus = new EventTarget();
    const controller = new AuthController(service, { focusTarget: focus as unknown as Window });
    const stop = controller.start();
    const state = () => controller.getSnapshot();
    await controller.signIn();
    await vi.waitFor(() => expect(state().userData?.displayName).toBe('Focus'));
    expect(state().userData?.activeSessionId ?? null).toBeNull();
    // A session started elsewhere: the cloud sets the record's activeSessionId.
    const { session } = await cloudFunctionsFor(services.functions).startSession({ jobContext: {} });
    expect(state().userData?.activeSessionId ?? null).toBeNull();
    focus.dispatchEvent(new Event('focus'));
    await vi.waitFor(() => expect(state().userData?.activeSessionId).toBe(session.id));
    await cloudFunctionsFor(services.functions).endSession({ sessionId: session.id, reason: 'user' });
    focus.dispatchEvent(new Event('focus'));
    await vi.waitFor(() => expect(state().userData?.activeSessionId ?? null).toBeNull());
    stop();
    await service.signOut();
  });
});
