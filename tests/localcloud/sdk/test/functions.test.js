// The callable functions through the real SDK: sessions, live leases, notes, deletions.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { collection, doc, getDoc, getDocs, setDoc, writeBatch } from 'firebase/firestore/lite';
import { signedInClient } from './firebase.js';
import { startServer } from './server.js';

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

const activeSessionId = async (client) => (await getDoc(doc(client.db, 'users', client.user.uid))).data()?.activeSessionId;

describe('session lifecycle', () => {
  it('starts, refuses a second start, resumes, and ends a session', async () => {
    expect(await ada.call('getActiveSession', {})).toEqual({ session: null });

    const { session } = await ada.call('startSession', { jobContext: {} });
    expect(session).toMatchObject({ userId: ada.user.uid, isActive: true, status: 'active', endedAt: null, pausedAt: null });
    for (const key of ['startedAt', 'createdAt', 'updatedAt']) expect(Number.isNaN(Date.parse(session[key]))).toBe(false);
    expect(await activeSessionId(ada)).toBe(session.id);

    const second = await ada.call('startSession', { jobContext: {} }).catch((e) => e);
    expect(second.code).toBe('functions/failed-precondition');
    expect(second.message).toContain('You already have an active session. Please end it first.');
    expect((await ada.call('getActiveSession', {})).session.id).toBe(session.id);
    expect((await bob.call('getActiveSession', {})).session).toBeNull();

    await new Promise((r) => setTimeout(r, 1100));
    const ended = await ada.call('endSession', { sessionId: session.id, reason: 'user' });
    expect(ended.status).toBe('ended');
    expect(ended.durationSeconds).toBeGreaterThanOrEqual(1);
    expect(Date.parse(ended.endedAt)).toBeGreaterThanOrEqual(Date.parse(session.startedAt));
    expect(await ada.call('getActiveSession', {})).toEqual({ session: null });
    expect(await activeSessionId(ada)).toBeNull();

    // Ending again is harmless and reports the same end.
    expect(await ada.call('endSession', { sessionId: session.id, reason: 'user' })).toEqual(ended);
  });

  it.each([
    ['endSession without an id', 'endSession', {}, 'functions/invalid-argument'],
    ["endSession of another user's session", 'endSession', { sessionId: 'nope' }, 'functions/not-found'],
    ['an unknown function', 'noSuchFunction', {}, 'functions/not-found'],
    ['releaseLiveTranscriptionToken without a lease', 'releaseLiveTranscriptionToken', {}, 'functions/invalid-argument'],
  ])('rejects %s', async (_, name, data, code) => {
    await expect(bob.call(name, data)).rejects.toMatchObject({ code });
  });
});

describe('live transcription leases', () => {
  it('leases a token with a model and releases it once', async () => {
    const lease = await ada.call('createLiveTranscriptionToken', { language: 'auto' });
    expect(lease.token).toMatch(/^lt-/);
    expect(lease.model).toBeTruthy();
    expect(lease.leaseId).toBeTruthy();
    expect(await bob.call('releaseLiveTranscriptionToken', { leaseId: lease.leaseId })).toEqual({ released: false });
    expect(await ada.call('releaseLiveTranscriptionToken', { leaseId: lease.leaseId })).toEqual({ released: true });
    expect(await ada.call('releaseLiveTranscriptionToken', { leaseId: lease.leaseId })).toEqual({ released: false });
  });
});

describe('meeting notes and deletion', () => {
  async function seedMeeting(client, id, segments) {
    const base = doc(client.db, 'users', client.user.uid, 'meetings', id);
    await setDoc(base, { id, owner: client.user.uid, title: 'Planning', startedAt: 1, updatedAt: 1, notes: '', ended: true });
    const batch = writeBatch(client.db);
    for (const s of segments) batch.set(doc(base, 'segments', `${s.id}-${s.offset}`), s);
    await batch.commit();
    return base;
  }

  it('writes offline notes from the joined pieces and counts revisions', async () => {
    const ref = await seedMeeting(ada, 'meet-1', [
      { id: 'b', at: 2000, text: 'We ship on Friday.', gap: false, offset: 0 },
      { id: 'a', at: 1000, text: 'Budget review ', gap: false, offset: 0 },
      { id: 'a', at: 1000, text: 'is done.', gap: false, offset: 14 },
    ]);
    const first = await ada.call('generateMeetingNotes', { meetingId: 'meet-1' });
    expect(first.notesRevision).toBe(1);
    expect(first.notes).toContain('Offline notes');
    expect(first.notes.indexOf('Budget review is done.')).toBeLessThan(first.notes.indexOf('We ship on Friday.'));
    const stored = (await getDoc(ref)).data();
    expect(stored).toMatchObject({ notes: first.notes, notesRevision: 1 });
    expect((await ada.call('generateMeetingNotes', { meetingId: 'meet-1' })).notesRevision).toBe(2);
    await expect(bob.call('generateMeetingNotes', { meetingId: 'meet-1' })).rejects.toMatchObject({ code: 'functions/not-found' });
  });

  it('deletes a meeting with its pieces, and only that meeting', async () => {
    const gone = await seedMeeting(ada, 'meet-2', [{ id: 'x', at: 1, text: 't', gap: false, offset: 0 }]);
    const kept = await seedMeeting(ada, 'meet-3', [{ id: 'y', at: 1, text: 't', gap: false, offset: 0 }]);
    await ada.call('deleteMeeting', { meetingId: 'meet-2' });
    expect((await getDoc(gone)).exists()).toBe(false);
    expect((await getDocs(collection(gone, 'segments'))).size).toBe(0);
    expect((await getDoc(kept)).exists()).toBe(true);
  });

  it("deletes the caller's account and data, and nobody else's", async () => {
    const victim = await signedInClient(server, 'carol@example.com', 'Carol');
    await seedMeeting(victim, 'meet-c', [{ id: 'z', at: 1, text: 't', gap: false, offset: 0 }]);
    await victim.call('deleteMyAccount', {});
    // Its still-unexpired ID token no longer opens anything.
    await expect(getDoc(doc(victim.db, 'users', victim.user.uid, 'meetings', 'meet-c'))).rejects.toMatchObject({ code: 'unauthenticated' });
    await expect(victim.call('getActiveSession', {})).rejects.toMatchObject({ code: 'functions/unauthenticated' });
    await expect(victim.user.reload()).rejects.toMatchObject({ code: 'auth/user-token-expired' });
    const again = await signedInClient(server, 'carol@example.com', 'Carol');
    expect(again.user.uid).not.toBe(victim.user.uid);
    expect((await getDocs(collection(again.db, 'users', victim.user.uid, 'meetings')).catch((e) => e)).code).toBe('permission-denied');
    expect((await getDoc(doc(ada.db, 'users', ada.user.uid, 'meetings', 'meet-3'))).exists()).toBe(true);
    await victim.close();
    await again.close();
  });
});
