// @vitest-environment node
// The account service with the real Firebase SDK against a real korvel-localcloud; the desktop
// shell's side of the bridge answers google_oauth_sign_in with an ID token from the local
// OAuth stand-in, as the backend does.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeShell } from '../bridge/testing/fakeShell';
import type { DesktopAPI } from '../bridge';
import { doc, setDoc } from '../cloud/firestore';
import { FirebaseConfigurationError, type FirebaseServices } from '../cloud';
import { CACHE_TTL, NOT_CONFIGURED_MESSAGE, createAccountService } from './account.service';
import { startIdentityCloud, type IdentityCloud } from './testing/identityCloud';

let cloud: IdentityCloud;
beforeAll(async () => {
  cloud = await startIdentityCloud();
}, 30000);
afterAll(async () => {
  await cloud?.stop();
});

/** The desktop bridge over a stand-in shell whose sign-in command answers as given. */
function desktopShell(signIn: () => Promise<unknown>): { api: DesktopAPI; shell: FakeShell } {
  const shell = new FakeShell();
  const api = shell.install({ navigator: { platform: 'Linux' } } as unknown as Window);
  shell.handle('google_oauth_sign_in', signIn);
  shell.handle('auth_set_token', () => ({ success: true }));
  shell.connect();
  return { api, shell };
}

function accountFor(services: FirebaseServices, signIn: () => Promise<unknown>, extra = {}) {
  const { api } = desktopShell(signIn);
  return createAccountService({ cloud: () => services, desktop: () => api, ...extra });
}

const idTokenFor = (email: string, name: string) => async () => ({ idToken: await cloud.googleIdToken(email, name) });

describe('account service', () => {
  it('without cloud settings fails before the browser consent opens', async () => {
    const { api, shell } = desktopShell(async () => ({ idToken: 'never used' }));
    const missing = new FirebaseConfigurationError('missing apiKey');
    const account = createAccountService({
      cloud: () => {
        throw missing;
      },
      desktop: () => api,
    });
    await expect(account.ready()).rejects.toBe(missing);
    await expect(account.signInWithGoogle()).rejects.toBe(missing);
    expect(shell.callsOf('google_oauth_sign_in')).toHaveLength(0);
  });

  it('a first sign-in creates users/{uid} with "User" for a nameless profile; a later one updates the name', async () => {
    const first = cloud.services('first');
    const account = accountFor(first, idTokenFor('nameless@korvel.test', ''));
    const user = await account.signInWithGoogle();
    expect(user.email).toBe('nameless@korvel.test');
    await account.syncUserDocument(user);
    const created = await account.getUserData(user.uid);
    expect(created).toMatchObject({
      uid: user.uid,
      email: 'nameless@korvel.test',
      displayName: 'User',
      photoURL: '',
      activeSessionId: null,
    });
    expect(created?.createdAt).toBeInstanceOf(Date);
    expect(Math.abs((created?.createdAt.getTime() ?? 0) - Date.now())).toBeLessThan(60000);

    const second = cloud.services('second');
    const again = accountFor(second, idTokenFor('nameless@korvel.test', 'Grace Hopper'));
    const sameUser = await again.signInWithGoogle();
    expect(sameUser.uid).toBe(user.uid);
    await again.syncUserDocument(sameUser);
    const updated = await again.getUserData(user.uid);
    expect(updated?.displayName).toBe('Grace Hopper');
    expect(updated?.createdAt.getTime()).toBe(created?.createdAt.getTime());
    expect(updated?.updatedAt.getTime()).toBeGreaterThanOrEqual(created?.updatedAt.getTime() ?? 0);
  });

  it('serves the cached record for 60 s, and creates a missing record for the signed-in user', async () => {
    let now = 1_000_000;
    const services = cloud.services('cache');
    const account = accountFor(services, idTokenFor('cache@korvel.test', 'Ada'), { now: () => now });
    const user = await account.signInWithGoogle();
    const created = await account.getUserData(user.uid);
    expect(created?.displayName).toBe('Ada');

    await setDoc(doc(services.db, 'users', user.uid), { displayName: 'Changed elsewhere' }, { merge: true });
    now += CACHE_TTL - 1;
    expect((await account.getUserData(user.uid))?.displayName).toBe('Ada');
    now += 1;
    expect((await account.getUserData(user.uid))?.displayName).toBe('Changed elsewhere');

    await setDoc(doc(services.db, 'users', user.uid), { displayName: 'Again' }, { merge: true });
    account.clearCache(user.uid);
    expect((await account.getUserData(user.uid))?.displayName).toBe('Again');
  });

  it('turns the backend\'s "not_configured" into the set-up message and passes other failures on', async () => {
    const services = cloud.services('unconfigured');
    const notConfigured = accountFor(services, () => Promise.reject(new Error('not_configured')));
    await expect(notConfigured.signInWithGoogle()).rejects.toThrow(NOT_CONFIGURED_MESSAGE);
    const timedOut = accountFor(services, () => Promise.reject(new Error('Sign-in timed out — please try again')));
    await expect(timedOut.signInWithGoogle()).rejects.toThrow(/^Sign-in timed out — please try again$/);
    expect(services.auth.currentUser).toBeNull();
  });

  it('reads the record through three lost connections, waiting 1 s, 2 s and 4 s, and gives up on the fourth', async () => {
    const waits: number[] = [];
    const services = cloud.services('retry');
    const account = accountFor(services, idTokenFor('retry@korvel.test', 'Retry'), {
      // The services come back during the third wait.
      sleep: async (ms: number) => {
        waits.push(ms);
        if (waits.length === 3) await cloud.start();
      },
    });
    const user = await account.signInWithGoogle();
    await account.syncUserDocument(user);
    account.clearCache();
    await cloud.halt();
    const record = await account.getUserData(user.uid);
    expect(record?.displayName).toBe('Retry');
    expect(waits).toEqual([1000, 2000, 4000]);

    const giveUp: number[] = [];
    const failing = accountFor(services, idTokenFor('retry@korvel.test', 'Retry'), {
      sleep: async (ms: number) => void giveUp.push(ms),
    });
    await cloud.halt();
    await expect(failing.getUserData(user.uid)).rejects.toMatchObject({ code: 'unavailable' });
    expect(giveUp).toEqual([1000, 2000, 4000]);
    await cloud.start();
  }, 30000);
});
