// The soak's arithmetic: utterances of a stored transcript, which played sentence each one is, and
// the least-squares slope of a series.

// The recogniser closes every utterance with "." or "?".
export const splitUtterances = (text) =>
  text
    .split(/(?<=[.?!])\s+/)
    .map((u) => u.trim())
    .filter((u) => /[a-z]/i.test(u));

const words = (text) => text.toLowerCase().replace(/[^a-z' ]/g, ' ').split(/\s+/).filter(Boolean);

function commonWords(a, b) {
  const row = new Array(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i += 1) {
    let diagonal = 0;
    for (let j = 1; j <= b.length; j += 1) {
      const above = row[j];
      row[j] = a[i - 1] === b[j - 1] ? diagonal + 1 : Math.max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.length];
}

// Aligns the played sentences with the stored utterances, both in order: the alignment that finds
// the most sentences (then the most words) wins, where a sentence may pair with an utterance that
// holds at least `share` of its words in order (the recogniser gets words wrong). A repeated or
// split utterance is left over as extra without moving the alignment off its place. Returns the
// indexes of the sentences not found, the number of extra utterances and the pairs
// [sentence, utterance].
export function matchSentences(sentences, utterances, { share = 0.4 } = {}) {
  const heard = utterances.map(words);
  const n = sentences.length;
  const m = heard.length;
  // best[i][j]: [sentences found, words matched] over the first i sentences and j utterances.
  const best = Array.from({ length: n + 1 }, () => Array.from({ length: m + 1 }, () => [0, 0]));
  const better = (a, b) => a[0] > b[0] || (a[0] === b[0] && a[1] > b[1]);
  const pairScore = [];
  for (let i = 1; i <= n; i += 1) {
    const reference = words(sentences[i - 1]);
    pairScore[i] = [];
    for (let j = 1; j <= m; j += 1) {
      const common = commonWords(reference, heard[j - 1]);
      pairScore[i][j] = reference.length > 0 && common >= share * reference.length ? common : -1;
      let cell = better(best[i - 1][j], best[i][j - 1]) ? best[i - 1][j] : best[i][j - 1];
      if (pairScore[i][j] >= 0) {
        const paired = [best[i - 1][j - 1][0] + 1, best[i - 1][j - 1][1] + pairScore[i][j]];
        if (better(paired, cell)) cell = paired;
      }
      best[i][j] = cell;
    }
  }
  const pairs = [];
  for (let i = n, j = m; i > 0 && j > 0; ) {
    const here = best[i][j];
    const diagonal = best[i - 1][j - 1];
    if (pairScore[i][j] >= 0 && here[0] === diagonal[0] + 1 && here[1] === diagonal[1] + pairScore[i][j]) {
      pairs.unshift([i - 1, j - 1]);
      i -= 1;
      j -= 1;
    } else if (best[i - 1][j][0] === here[0] && best[i - 1][j][1] === here[1]) {
      i -= 1;
    } else {
      j -= 1;
    }
  }
  const found = new Set(pairs.map(([i]) => i));
  const missing = sentences.map((_, i) => i).filter((i) => !found.has(i));
  return { missing, extra: m - pairs.length, pairs };
}

// Slope of y over x by least squares; 0 for fewer than two points.
export function leastSquaresSlope(points) {
  const n = points.length;
  if (n < 2) return 0;
  const mx = points.reduce((t, [x]) => t + x, 0) / n;
  const my = points.reduce((t, [, y]) => t + y, 0) / n;
  let num = 0;
  let den = 0;
  for (const [x, y] of points) {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  }
  return den ? num / den : 0;
}
