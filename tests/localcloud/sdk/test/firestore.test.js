// The real Firebase JS SDK (Auth + Firestore Lite) against the local services.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  collection, doc, getDoc, getDocs, limit, orderBy, query, runTransaction, serverTimestamp, setDoc,
  startAfter, Timestamp, where, writeBatch,
} from 'firebase/firestore/lite';
import { signedInClient } from './firebase.js';
import { signJwt, startServer } from './server.js';

let server;
let ada;
let bob;

beforeAll(async () => {
  server = await startServer();
  ada = await signedInClient(server, 'ada@example.com', 'Ada Lovelace');
  bob = await signedInClient(server, 'bob@example.com', 'Bob');
});
afterAll(async () => {
  await ada?.close();
  await bob?.close();
  await server?.stop();
});

// What the page does at every sign-in: create the account record once, then touch it.
async function syncUserDocument(client) {
  const { db, user } = client;
  const ref = doc(db, 'users', user.uid);
  await runTransaction(db, async (tx) => {
    const snap = await tx.get(ref);
    if (!snap.exists()) {
      tx.set(ref, {
        uid: user.uid, email: user.email, displayName: user.displayName || 'User', photoURL: user.photoURL || '',
        activeSessionId: null, createdAt: serverTimestamp(), updatedAt: serverTimestamp(),
      });
    } else {
      tx.update(ref, { updatedAt: serverTimestamp() });
    }
  });
  return ref;
}

describe('Auth emulator', () => {
  it('signs in with the OAuth-issued Google ID token and gives a verified profile', async () => {
    expect(ada.user.uid).toMatch(/^u[0-9a-f]{27}$/);
    expect(ada.user).toMatchObject({ email: 'ada@example.com', displayName: 'Ada Lovelace' });
    expect(ada.user.providerData[0].providerId).toBe('google.com');
    const result = await ada.user.getIdTokenResult();
    expect(result.claims).toMatchObject({ sub: ada.user.uid, aud: server.projectId, email: 'ada@example.com' });
    expect(bob.user.uid).not.toBe(ada.user.uid);
  });

  it('refreshes the ID token on request', async () => {
    const before = await ada.user.getIdToken();
    await new Promise((r) => setTimeout(r, 1100));
    const after = await ada.user.getIdToken(true);
    expect(after).not.toBe(before);
    await ada.user.reload();
    expect(ada.user.email).toBe('ada@example.com');
  });

  it('signs the same Google account in to the same uid again', async () => {
    const again = await signedInClient(server, 'ada@example.com', 'Ada Lovelace');
    expect(again.user.uid).toBe(ada.user.uid);
    await again.close();
  });
});

describe('Firestore Lite', () => {
  it('creates users/{uid} in a transaction with server timestamps and reads it back', async () => {
    const ref = await syncUserDocument(ada);
    const snap = await getDoc(ref);
    expect(snap.exists()).toBe(true);
    expect(snap.data()).toMatchObject({ uid: ada.user.uid, displayName: 'Ada Lovelace', activeSessionId: null });
    expect(snap.data().createdAt).toBeInstanceOf(Timestamp);
    const created = snap.data().createdAt.toMillis();
    expect(Math.abs(created - Date.now())).toBeLessThan(10000);

    await new Promise((r) => setTimeout(r, 5));
    await syncUserDocument(ada);
    const again = (await getDoc(ref)).data();
    expect(again.createdAt.toMillis()).toBe(created);
    expect(again.updatedAt.toMillis()).toBeGreaterThan(created);
  });

  it('merges writes field by field, server timestamps included', async () => {
    const ref = doc(ada.db, 'users', ada.user.uid, 'meetings', 'merge-me');
    await setDoc(ref, { title: 'First', notes: 'keep', nested: { a: 1, b: 2 }, startedAt: 1 });
    await setDoc(ref, { title: 'Second', nested: { b: 3 }, updatedAt: serverTimestamp() }, { merge: true });
    const data = (await getDoc(ref)).data();
    expect(data).toMatchObject({ title: 'Second', notes: 'keep', nested: { a: 1, b: 3 }, startedAt: 1 });
    expect(data.updatedAt).toBeInstanceOf(Timestamp);
  });

  it('retries a transaction whose read went stale and keeps both increments', async () => {
    const ref = doc(ada.db, 'users', ada.user.uid, 'counters', 'c');
    await setDoc(ref, { n: 0 });
    let attempts = 0;
    const bump = () => runTransaction(ada.db, async (tx) => {
      attempts += 1;
      const n = (await tx.get(ref)).data().n;
      await new Promise((r) => setTimeout(r, 30));
      tx.set(ref, { n: n + 1 });
    });
    await Promise.all([bump(), bump()]);
    expect((await getDoc(ref)).data().n).toBe(2);
    expect(attempts).toBeGreaterThan(2);
  });

  it('pages 250 meetings by startedAt descending, 100 at a time with a cursor', async () => {
    const meetings = collection(ada.db, 'users', ada.user.uid, 'pages');
    const batch = writeBatch(ada.db);
    // Pairs share a start time so the name order breaks ties across page boundaries.
    for (let i = 0; i < 250; i += 1) {
      batch.set(doc(meetings, `m${String(i).padStart(3, '0')}`), {
        startedAt: Timestamp.fromMillis(1_700_000_000_000 + Math.floor(i / 2) * 1000), revision: i % 3 === 0 ? 'r1' : 'r2',
      });
    }
    await batch.commit();

    const seen = [];
    const pageSizes = [];
    let cursor = null;
    for (;;) {
      const q = cursor
        ? query(meetings, orderBy('startedAt', 'desc'), startAfter(cursor), limit(100))
        : query(meetings, orderBy('startedAt', 'desc'), limit(100));
      const page = await getDocs(q);
      pageSizes.push(page.size);
      seen.push(...page.docs.map((d) => d.id));
      if (page.size < 100) break;
      cursor = page.docs[page.docs.length - 1];
    }
    expect(pageSizes).toEqual([100, 100, 50]);
    const expected = Array.from({ length: 250 }, (_, i) => `m${String(249 - i).padStart(3, '0')}`);
    expect(seen).toEqual(expected);
  });

  it('answers an equality query with exactly the matching documents', async () => {
    const meetings = collection(ada.db, 'users', ada.user.uid, 'pages');
    const result = await getDocs(query(meetings, where('revision', '==', 'r1')));
    expect(result.size).toBe(84);
    expect(result.docs.every((d) => d.data().revision === 'r1')).toBe(true);
    expect((await getDocs(query(meetings, where('revision', '==', 'none')))).size).toBe(0);
  });

  it("denies one user another user's documents", async () => {
    await syncUserDocument(bob);
    const adaDoc = doc(bob.db, 'users', ada.user.uid);
    const attempts = [
      () => getDoc(adaDoc),
      () => setDoc(adaDoc, { takenOver: true }, { merge: true }),
      () => getDocs(query(collection(bob.db, 'users', ada.user.uid, 'pages'), limit(1))),
      () => getDocs(collection(bob.db, 'users')),
      () => getDoc(doc(bob.db, 'elsewhere', 'x')),
    ];
    for (const attempt of attempts) await expect(attempt()).rejects.toMatchObject({ code: 'permission-denied' });
    expect((await getDoc(doc(ada.db, 'users', ada.user.uid))).data().takenOver).toBeUndefined();
  });
});

describe('ID token checks', () => {
  const batchGet = (token) => fetch(
    `http://${server.firestoreHost}:${server.firestorePort}/v1/projects/${server.projectId}/databases/(default)/documents:batchGet`,
    {
      method: 'POST',
      headers: { 'content-type': 'text/plain', origin: 'app://localhost', ...(token ? { authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify({
        documents: [`projects/${server.projectId}/databases/(default)/documents/users/${ada.user.uid}`],
      }),
    },
  );
  const claimsFor = (uid, offsetSeconds) => {
    const now = Math.floor(Date.now() / 1000) + offsetSeconds;
    return {
      iss: `https://securetoken.google.com/${server.projectId}`, aud: server.projectId, sub: uid, user_id: uid,
      auth_time: now, iat: now, exp: now + 3600,
    };
  };

  it.each([
    ['a token signed with another key', () => signJwt(claimsFor(ada.user.uid, 0), Buffer.from('not the key')), 401],
    ['an expired token', () => signJwt(claimsFor(ada.user.uid, -7200), server.idTokenKey), 401],
    ['an unsigned token', () => signJwt(claimsFor(ada.user.uid, 0), server.idTokenKey, { alg: 'none' }).replace(/[^.]+$/, ''), 401],
    ['a token for another project', () => signJwt({ ...claimsFor(ada.user.uid, 0), aud: 'other' }, server.idTokenKey), 401],
    ['no token', () => null, 403],
    ['a valid token (control)', () => signJwt(claimsFor(ada.user.uid, 0), server.idTokenKey), 200],
  ])('%s', async (_, token, status) => {
    const response = await batchGet(token());
    expect(response.status).toBe(status);
    expect(response.headers.get('access-control-allow-origin')).toBe('app://localhost');
  });
});
