import { describe, expect, it } from 'vitest';
import { dateTitle, displayTitle, exportFileName, firstQuestion, isSuggestedTitle, suggestedTitle } from './meetingNames';

const at = new Date(2026, 11, 18, 14, 5).getTime();
const said = (...texts: string[]) => texts.map((text, i) => ({ id: `s${i}`, at, text }));

describe('meeting titles', () => {
  it.each([
    ['the context preset wins', 'Team standup', said('What ships this week?'), 'Team standup'],
    ['else the first question asked', null, said('Hello all.', 'So, what ships this week? And who owns it?'), 'So, what ships this week?'],
    ['short tags are not questions', '  ', said('Okay? Right?', 'Shall we look at the roadmap now?'), 'Shall we look at the roadmap now?'],
    ['else the date', null, said('No questions here.'), dateTitle(at, 'en-US')],
    [
      'a long question is cut at a word',
      null,
      said('Could you walk me through how the deployment pipeline handles a failed database migration in production?'),
      'Could you walk me through how the deployment pipeline…',
    ],
  ])('%s', (_name, contextName, segments, title) => {
    expect(suggestedTitle({ contextName, segments, startedAt: at }, 'en-US')).toBe(title);
  });

  it('skips capture gaps and reads the date in the user\'s locale', () => {
    expect(firstQuestion([{ text: 'Listening paused by you?', gap: true }])).toBeNull();
    expect(dateTitle(at, 'en-US')).toBe('Meeting on Dec 18, 2026');
  });

  it('replaces only titles the app chose, and shows a real name for old "Meeting" records', () => {
    const source = { contextName: 'Team standup', segments: said('Why?'), startedAt: at };
    for (const title of ['', 'Meeting', 'Team standup', dateTitle(at)]) expect(isSuggestedTitle(title, source), title).toBe(true);
    expect(isSuggestedTitle('Budget review', source)).toBe(false);
    expect(displayTitle({ ...source, title: 'Meeting' })).toBe('Team standup');
    expect(displayTitle({ ...source, title: 'Budget review' })).toBe('Budget review');
  });
});

describe('export file names', () => {
  it.each([
    ['Team standup', '2026-12-18 14-05 Team standup.md'],
    ['Q4: plan / budget?', '2026-12-18 14-05 Q4- plan - budget-.md'],
    ['a\\b*c"d<e>f|g', '2026-12-18 14-05 a-b-c-d-e-f-g.md'],
    ['  ..hidden\tname\n ', '2026-12-18 14-05 hidden name.md'],
    ['Встреча 会议', '2026-12-18 14-05 Встреча 会议.md'],
    ['', '2026-12-18 14-05.md'],
  ])('%j becomes %j', (title, name) => {
    expect(exportFileName(at, title)).toBe(name);
  });

  it('stays within 100 characters before the extension', () => {
    const name = exportFileName(at, 'x'.repeat(300));
    expect([...name.replace(/\.md$/, '')]).toHaveLength(100);
  });
});
