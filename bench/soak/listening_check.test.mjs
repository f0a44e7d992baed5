// The soak's transcript check: which played sentences the stored utterances hold.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { leastSquaresSlope, matchSentences, splitUtterances } from './listening_check.mjs';

const A = 'We need to finish the budget review before the end of the month and plan the next release.';
const B = 'The new design is ready and the team will test it with customers early next week.';
const C = 'Please send me the quarterly report by Friday afternoon so I can read it over the weekend.';
const D = 'Our sales numbers look strong this quarter and the support queue is finally getting shorter.';
const E = 'The server migration went well and nobody noticed any downtime during the night.';

describe('matching played sentences to stored utterances', () => {
  const cases = [
    ['every sentence once', [A, B, C], [A, B, C], [], 0],
    ['recogniser word errors', [A, B], ['We need to fish the budget review for the end of a month.', 'The nude sign is ready and the team will test it.'], [], 0],
    ['a sentence not heard', [A, B, C], [A, C], [1], 0],
    ['a sentence cut in two: one part found, one extra', [A, B, C], [A, 'The new design is ready and the team', 'will test it with customers early next week.', C], [], 1],
    // A block heard twice after a reconnection: the look-ahead walk lost its place here.
    ['a block repeated', [A, B, C, D, E, A], [A, B, C, D, B, C, D, E, A], [], 3],
    ['noise between sentences', [A, B], ['Hmm.', A, 'Uh huh.', 'Okay.', 'Right.', B], [], 4],
    ['the same sentence played twice, heard once', [A, B, A], [A, B], [2], 0],
    ['nothing stored', [A, B], [], [0, 1], 0],
    ['nothing played', [], [A], [], 1],
  ];
  for (const [name, played, stored, missing, extra] of cases) {
    it(name, () => {
      const result = matchSentences(played, stored);
      assert.deepEqual({ missing: result.missing, extra: result.extra }, { missing, extra });
      // Pairs are in order on both sides.
      for (let k = 1; k < result.pairs.length; k += 1) {
        assert.ok(result.pairs[k][0] > result.pairs[k - 1][0] && result.pairs[k][1] > result.pairs[k - 1][1]);
      }
    });
  }

  it('stays in place over a long meeting with a duplicated block early on', () => {
    const sentences = [A, B, C, D, E];
    const played = Array.from({ length: 300 }, (_, i) => sentences[i % 5]);
    const stored = [...played.slice(0, 10), ...played.slice(5, 10), ...played.slice(10)];
    const result = matchSentences(played, stored);
    assert.deepEqual(result.missing, []);
    assert.equal(result.extra, 5);
  });
});

describe('the rest of the arithmetic', () => {
  it('splits a transcript into utterances at closing punctuation', () => {
    assert.deepEqual(splitUtterances('One two. Three? Four! . five'), ['One two.', 'Three?', 'Four!', 'five']);
  });
  it('fits a least-squares slope', () => {
    assert.equal(leastSquaresSlope([[1, 5]]), 0);
    assert.equal(leastSquaresSlope([[1, 1], [2, 3], [3, 5]]), 2);
  });
});
