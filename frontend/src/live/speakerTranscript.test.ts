import { describe, expect, it } from 'vitest';
import { placeUtterances, SpeakerTranscript, type LiveStream } from './speakerTranscript';
import type { TranscriptSegment } from './transcriptSegments';

// [ms since the start, stream, fragment]; 'finish' ends the connection.
type Step = [number, LiveStream, string] | [number, 'finish'];

// Runs the steps through a transcript and the segment list as the live session does; returns
// what is shown after every step as "speaker: text" lines.
function play(steps: readonly Step[]): string[][] {
  let clock = 0;
  let ids = 0;
  const transcript = new SpeakerTranscript(() => `u${++ids}`, () => clock);
  let segments: TranscriptSegment[] = [];
  const shown: string[][] = [];
  for (const step of steps) {
    clock = step[0];
    if (step[1] === 'finish') transcript.finish();
    else transcript.add(step[1], step[2]);
    segments = placeUtterances(segments, transcript.decisions());
    shown.push(segments.map((s) => `${s.speaker}: ${s.text}`));
  }
  return shown;
}

describe('two streams as "You" and "Them" utterances', () => {
  it.each<[string, Step[], string[]]>([
    [
      'a headset conversation: each side is labelled, in the order spoken',
      [
        [0, 'system', 'How was'],
        [700, 'system', 'the launch?'],
        [5000, 'microphone', 'It went'],
        [5600, 'microphone', 'really well.'],
        [9000, 'system', 'Great.'],
      ],
      ['them: How was the launch?', 'you: It went really well.', 'them: Great.'],
    ],
    [
      'the call leaking into the microphone: the repeat is never shown as the user\'s',
      [
        [0, 'system', 'What time does'],
        [200, 'microphone', 'what time'],
        [900, 'system', 'the meeting start?'],
        [1100, 'microphone', 'does the meeting start.'],
      ],
      ['them: What time does the meeting start?'],
    ],
    [
      'a leak recognised later than the call, with a word misheard',
      [
        [0, 'system', 'We should review the budget next week.'],
        [1500, 'microphone', 'we should review the bridge next week.'],
      ],
      ['them: We should review the budget next week.'],
    ],
    [
      'the user answering right after the question is kept once both are complete',
      [
        [0, 'system', 'Can you hear me?'],
        [1500, 'microphone', 'Yes I can'],
        [2300, 'microphone', 'hear you fine.'],
      ],
      ['them: Can you hear me?', 'you: Yes I can hear you fine.'],
    ],
    [
      'an utterance cut off by the end of the connection is decided then',
      [
        [0, 'system', 'So the plan is'],
        [400, 'microphone', 'so the plan'],
        [3000, 'finish'],
      ],
      ['them: So the plan is'],
    ],
    [
      'the user talking over an unfinished call sentence is shown when the connection ends',
      [
        [0, 'system', 'Let me share'],
        [500, 'microphone', 'Sorry to interrupt'],
        [3000, 'finish'],
      ],
      ['them: Let me share', 'you: Sorry to interrupt'],
    ],
  ])('%s', (_name, steps, expected) => {
    const shown = play(steps);
    expect(shown.at(-1)).toEqual(expected);
    // What is shown for the user at any moment is the start of what they finally said: a repeat
    // of the call never appears as theirs, not even for a moment.
    const finalYou = expected.filter((line) => line.startsWith('you:'));
    for (const lines of shown) {
      for (const line of lines.filter((l) => l.startsWith('you:'))) expect(finalYou.some((f) => f.startsWith(line))).toBe(true);
    }
  });

  it('shows the user\'s words as they come when the call is quiet', () => {
    const shown = play([
      [0, 'microphone', 'I think'],
      [600, 'microphone', 'we are ready.'],
    ]);
    expect(shown).toEqual([['you: I think'], ['you: I think we are ready.']]);
  });

  it('places utterances among earlier segments by time and leaves those segments alone', () => {
    const earlier: TranscriptSegment[] = [
      { id: 'a', at: 100, text: 'Earlier words.' },
      { id: 'g', at: 200, text: 'Live connection renewed; a brief capture gap is possible.', gap: true },
    ];
    const placed = placeUtterances(earlier, [
      { segment: { id: 'x', at: 300, text: 'Second.', speaker: 'them' }, shown: true },
      { segment: { id: 'y', at: 250, text: 'First.', speaker: 'you' }, shown: true },
      { segment: { id: 'z', at: 260, text: 'Hidden.', speaker: 'you' }, shown: false },
    ]);
    expect(placed.map((s) => s.id)).toEqual(['a', 'g', 'y', 'x']);
    expect(placed.slice(0, 2)).toEqual(earlier);
    expect(placeUtterances(placed, [{ segment: { id: 'y', at: 250, text: 'First.', speaker: 'you' }, shown: false }]).map((s) => s.id)).toEqual(['a', 'g', 'x']);
  });
});
