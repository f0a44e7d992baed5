// @vitest-environment node
// The session holder and the connection-failure codes through the real SDK and local services.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { signOut } from '../cloud/auth';
import { isUnavailable } from '../cloud/errors';
import { doc, getDoc } from '../cloud/firestore';
import { cloudFunctionsFor, type CloudFunctions } from '../cloud/functions';
import type { FirebaseServices } from '../cloud/firebase';
import { signedInDevice, startLocalCloud, type LocalCloudProcess } from '../cloud/testing/localCloud';
import { SESSION_MESSAGES, SessionController } from './sessions';

let cloud: LocalCloudProcess;
beforeAll(async () => {
  cloud = await startLocalCloud();
}, 30000);
afterAll(async () => {
  await cloud?.stop();
});

let people = 0;
async function holder() {
  const services = await signedInDevice(cloud, `session${++people}-${Date.now()}@example.com`);
  const calls: string[] = [];
  const real = cloudFunctionsFor(services.functions);
  const counted = new Proxy(real, {
    get: (target, name: keyof CloudFunctions) => {
      calls.push(String(name));
      return target[name];
    },
  });
  const controller = new SessionController({ functions: () => counted, firebaseUid: () => services.auth.currentUser?.uid ?? null });
  const uid = services.auth.currentUser!.uid;
  controller.follow(uid, null);
  return { services, controller, calls, uid, real };
}

const activeSessionId = async (services: FirebaseServices, uid: string) =>
  (await getDoc(doc(services.db, 'users', uid))).data()?.activeSessionId ?? null;

describe('cloud sessions', () => {
  it('makes one session of two quick Start presses and ends it with the reply in lastEndedSession', async () => {
    const { controller, services, uid, real, calls } = await holder();
    const results = await Promise.allSettled([controller.start(), controller.start()]);
    expect(results.map((r) => r.status).sort()).toEqual(['fulfilled', 'rejected']);
    const failed = results.find((r) => r.status === 'rejected') as PromiseRejectedResult;
    expect(String(failed.reason?.message)).toContain(SESSION_MESSAGES.alreadyActive);
    const session = controller.getSnapshot().currentSession!;
    expect((await real.getActiveSession()).session?.id).toBe(session.id);
    expect(session.startedAt).toBeInstanceOf(Date);

    // The account record now names the session: following it fetches nothing.
    calls.length = 0;
    controller.follow(uid, await activeSessionId(services, uid));
    await new Promise((r) => setTimeout(r, 250));
    expect(calls).toEqual([]);

    await new Promise((r) => setTimeout(r, 1000));
    await controller.end();
    const state = controller.getSnapshot();
    expect(state.currentSession).toBeNull();
    expect(state.lastEndedSession).toMatchObject({ id: session.id, isActive: false, status: 'ended' });
    expect(state.lastEndedSession!.durationSeconds).toBeGreaterThanOrEqual(1);
    expect(state.lastEndedSession!.updatedAt).toEqual(state.lastEndedSession!.endedAt);
    expect(await activeSessionId(services, uid)).toBeNull();
  });

  it('resumes a session named by the account record, and drops a reply that arrives after sign-out', async () => {
    const first = await holder();
    const started = await first.real.startSession({ jobContext: {} });
    first.controller.follow(first.uid, started.session.id);
    await expect.poll(() => first.controller.getSnapshot().currentSession?.id, { timeout: 3000 }).toBe(started.session.id);

    const second = await holder();
    const other = await second.real.startSession({ jobContext: {} });
    second.controller.follow(second.uid, other.session.id);
    await expect.poll(() => second.calls.includes('getActiveSession'), { timeout: 3000 }).toBe(true);
    await signOut(second.services.auth);
    second.controller.follow(null, null);
    await new Promise((r) => setTimeout(r, 300));
    expect(second.controller.getSnapshot()).toMatchObject({ currentSession: null, loading: false, error: null });
  });

  it('reports a connection that failed as unavailable from Firestore and the functions, and recovers', async () => {
    const services = await signedInDevice(cloud, `offline-${Date.now()}@example.com`);
    const uid = services.auth.currentUser!.uid;
    const functions = cloudFunctionsFor(services.functions);
    await cloud.kill();
    try {
      const firestoreFailure = await getDoc(doc(services.db, 'users', uid)).catch((e: unknown) => e);
      expect(isUnavailable(firestoreFailure)).toBe(true);
      const functionsFailure = await functions.getActiveSession().catch((e: unknown) => e);
      expect(functionsFailure).toMatchObject({ code: 'functions/unavailable' });
    } finally {
      await cloud.restart();
    }
    // The same signed-in device carries on once the services are back.
    expect(await functions.getActiveSession()).toEqual({ session: null });
    expect((await getDoc(doc(services.db, 'users', uid))).exists()).toBe(false);
  });
});
