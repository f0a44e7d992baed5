import { describe, expect, it, vi } from 'vitest';
import { finishSession, MEETING_TRANSCRIPT_QUESTION, planSessionEnd, SessionEndFollower, type HistoryQueue, type SessionEndInput } from './sessionEnd';
import type { SummaryItem } from './summaryDocument';

const session = { id: 's1', userId: 'u1', startedAt: Date.UTC(2026, 11, 15, 9), durationSeconds: 125, interviewRole: 'PM' };
const answer = (id: string, status?: SummaryItem['status']): SummaryItem => ({
  id,
  type: 'chat',
  question: `q ${id}`,
  answer: `a ${id}`,
  timestamp: 1,
  ...(status ? { status } : {}),
});

const input = (over: Partial<SessionEndInput>): SessionEndInput => ({
  session,
  signedInUid: 'u1',
  transcript: '',
  items: [],
  saveHistory: true,
  contextName: null,
  ...over,
});

describe('session end', () => {
  it('opens nothing and queues nothing without answers or transcript', () => {
    expect(planSessionEnd(input({ transcript: '  ' }))).toEqual({ summary: null, history: null });
  });

  it('opens the summary with only the transcript and queues nothing', () => {
    const plan = planSessionEnd(input({ transcript: '[09:00] hello there' }));
    expect(plan.history).toBeNull();
    expect(plan.summary).toEqual({
      sessionId: 's1',
      ownerUid: 'u1',
      durationSeconds: 125,
      items: [
        {
          id: 'meeting-s1',
          type: 'transcript',
          question: MEETING_TRANSCRIPT_QUESTION,
          answer: '[09:00] hello there',
          timestamp: session.startedAt,
          status: 'complete',
        },
      ],
    });
  });

  it('queues the answered items with the session metadata, failed ones and the transcript left out', () => {
    const plan = planSessionEnd(
      input({ transcript: 'spoken', items: [answer('a'), answer('b', 'failed'), answer('c', 'partial')], contextName: 'Standup' }),
    );
    expect(plan.summary?.items.map((i) => i.id)).toEqual(['meeting-s1', 'a', 'b', 'c']);
    expect(plan.history).toEqual({
      uid: 'u1',
      sessionId: 's1',
      items: [answer('a'), answer('c', 'partial')],
      meta: { startedAt: '2026-12-15T09:00:00.000Z', durationSeconds: 125, contextName: 'Standup', interviewRole: 'PM' },
    });
  });

  it.each([
    ['history saving is off', { saveHistory: false }],
    ['another user is signed in', { signedInUid: 'u2' }],
  ])('queues nothing when %s', (_why, over) => {
    expect(planSessionEnd(input({ items: [answer('a')], ...over })).history).toBeNull();
  });

  it('opens no summary for another user', () => {
    expect(planSessionEnd(input({ items: [answer('a')], signedInUid: null })).summary).toBeNull();
  });
});

describe('following the session store', () => {
  const active = { ...session, isActive: true };
  const recorded = { ...session, isActive: false, durationSeconds: 300 };
  const other = { ...session, id: 's2', isActive: true };

  it.each([
    ['the active session went away: the store record of it', [active], [null, recorded], recorded],
    ['the active session went away without a record: the last one seen', [active], [null, null], active],
    ['a record of another session does not stand in for it', [active], [null, { ...recorded, id: 's0' }], active],
    ['no session before', [null], [null, recorded], null],
    ['still active', [active], [active, null], null],
    ['replaced by another session', [active], [other, null], null],
    ['an inactive session went away', [{ ...active, isActive: false }], [null, null], null],
  ] as const)('%s', (_, [initial], [current, lastEnded], ended) => {
    const follower = new SessionEndFollower<typeof active>(initial);
    expect(follower.next(current, lastEnded)).toEqual(ended);
  });

  it('says so once per end', () => {
    const follower = new SessionEndFollower<typeof active>(null);
    expect(follower.next(active, null)).toBeNull();
    expect(follower.next(null, null)).toEqual(active);
    expect(follower.next(null, recorded)).toBeNull();
  });

  it('queues the history and returns the summary; a failed queue write loses the summary nothing', async () => {
    const enqueue = vi.fn<HistoryQueue['enqueue']>().mockRejectedValue(new Error('quota'));
    const summary = finishSession(input({ items: [answer('a1')] }), () => ({ enqueue }));
    expect(summary?.items.map((item) => item.id)).toEqual(['a1']);
    expect(enqueue).toHaveBeenCalledWith('u1', 's1', [answer('a1')], expect.objectContaining({ durationSeconds: 125 }));
    await Promise.resolve();
    const none = vi.fn();
    expect(finishSession(input({ signedInUid: 'u2', items: [answer('a1')] }), () => ({ enqueue: none }))).toBeNull();
    expect(none).not.toHaveBeenCalled();
  });
});
