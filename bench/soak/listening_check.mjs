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

// Walks the played sentences and the stored utterances in order. A sentence is found in the
// first of the next few utterances that holds at least `share` of its words in order (the
// recogniser gets words wrong); utterances passed over are extra. Returns the indexes of the
// sentences not found and the number of extra utterances.
export function matchSentences(sentences, utterances, { share = 0.4, lookAhead = 3 } = {}) {
  const heard = utterances.map(words);
  const missing = [];
  let extra = 0;
  let next = 0;
  sentences.forEach((sentence, index) => {
    const reference = words(sentence);
    for (let k = next; k < Math.min(heard.length, next + lookAhead); k += 1) {
      if (commonWords(reference, heard[k]) >= share * reference.length) {
        extra += k - next;
        next = k + 1;
        return;
      }
    }
    missing.push(index);
  });
  extra += heard.length - next;
  return { missing, extra };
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
