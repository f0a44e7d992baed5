import { describe, expect, it } from 'vitest';
import { repeatsThem, withoutRepeats, type SpokenUtterance } from './speakerEcho';

const them = (text: string, at: number, end?: number): SpokenUtterance => ({ speaker: 'them', text, at, end });
const you = (text: string, at: number, end?: number): SpokenUtterance => ({ speaker: 'you', text, at, end });

describe('the duplicate rule', () => {
  const question = them('Could you walk me through the last project you shipped?', 10_000, 13_000);
  it.each([
    ['the same words at the same moment', you('could you walk me through the last project you shipped', 10_200, 13_100), true],
    ['a few words misheard, a second late', you('could you walk me through a last project you ship', 11_000, 14_000), true],
    ['the same words 2 s after it ended', you('walk me through the last project you shipped', 15_000), true],
    ['the same words 2.5 s after it ended', you('walk me through the last project you shipped', 15_500), false],
    ['the same words 2 s before it began', you('could you walk me through the last project', 7_000, 8_000), true],
    ['the user answering while it is still heard', you('sure I built the payment service last year', 12_000, 14_000), false],
    ['a reply that reuses a few of its words', you('the last project I shipped was the payment service', 14_000), false],
    ['a short repeat matching every word', you('the last project', 12_000), true],
    ['a short reply with one word in common', you('yes project', 12_000), false],
    ['nothing recognised', you('  ', 11_000), false],
    ['a garbled leak with half its words from it', you('could you walk me the lost perfect in ship', 10_400), true],
    ['the opening words at the same moment, the rest garbled', you('could you wash my fork', 10_900), true],
    ['the same opening words 2 s later', you('could you please say it again', 12_100), false],
    ['punctuation and case do not matter', you("COULD YOU walk me, through the last project you've shipped", 10_500), true],
  ])('%s → a repeat: %s', (_, utterance, repeat) => {
    expect(repeatsThem(utterance, [question])).toBe(repeat);
  });

  it('compares only with what the other side said', () => {
    expect(repeatsThem(you('we should ship the release on friday', 1_000), [you('we should ship the release on friday', 1_000)])).toBe(false);
    expect(repeatsThem(them('we should ship the release on friday', 1_000), [them('we should ship the release on friday', 1_000)])).toBe(false);
  });

  it('drops the repeats from a conversation and keeps everything else in order', () => {
    const conversation = [
      them('How did you decide which parts to build first?', 0, 2_500),
      you('how did you decide which parts to build first', 300, 2_700),
      you('We started with what the customers asked for most', 4_000, 6_500),
      them('We started with what the customers asked for most?', 30_000),
    ];
    expect(withoutRepeats(conversation)).toEqual([conversation[0], conversation[2], conversation[3]]);
  });
});
