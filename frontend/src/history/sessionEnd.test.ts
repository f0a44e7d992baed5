import { describe, expect, it } from 'vitest';
import { MEETING_TRANSCRIPT_QUESTION, planSessionEnd, type SessionEndInput } from './sessionEnd';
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
