// Listening through the real page: speech made with flite is played into the sound server while
// the overlay listens; the transcript strip shows it through the local services' recogniser, a
// spoken question is answered, a dropped live socket is recovered, and the meeting is kept.
// Prints the word latency (end of a spoken word → its text in the strip) and the word error rate.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clickButton as clickPageButton, startApp, makeProfile, reloadPage, startSessionFromHeader, waitFor, sleep } from './lib/app.mjs';
import { persistSignedInUser } from './lib/local_account.mjs';

const skip = !process.env.PULSE_SERVER && 'no PulseAudio server (scripts/test starts one)';
let profile;
let app;
let localCloud;
let uid;
let idToken;
let speechDir;
let leaseId = null;

// ---- speech with word timings --------------------------------------------------------------

const phones = (text, voice) =>
  execFileSync('flite', ['-voice', voice, '-t', text, '-ps', '-o', 'none'], { encoding: 'utf8' })
    .trim()
    .split(/\s+/)
    .filter((p) => p && p !== 'pau');

// A sentence as a WAV file, with the end time (s) of each of its words.
function utter(text, { voice = 'kal', stretch = 1, name }) {
  const wav = path.join(speechDir, `${name}.wav`);
  const args = ['-voice', voice, '--setf', `duration_stretch=${stretch}`, '-t', text, '-psdur', '-o', wav];
  const segments = execFileSync('flite', args, { encoding: 'utf8' })
    .trim()
    .split(/\s+/)
    .map((s) => {
      const at = s.lastIndexOf(':');
      return { phone: s.slice(0, at), end: Number(s.slice(at + 1)) };
    });
  const spoken = segments.filter((s) => s.phone !== 'pau');
  const words = text.toLowerCase().replace(/[^a-z' ]/g, '').split(/\s+/).filter(Boolean);
  const ends = [];
  let index = 0;
  for (const word of words) {
    index += phones(word, voice).length;
    ends.push(spoken[Math.min(index, spoken.length) - 1]?.end ?? 0);
  }
  const duration = Number(execFileSync('soxi', ['-D', wav], { encoding: 'utf8' }));
  return { text, words, ends, wav, duration };
}

function play(utterance, sink) {
  const startedAt = Date.now();
  const player = spawn('paplay', [...(sink ? ['-d', sink] : []), utterance.wav]);
  const done = new Promise((resolve) => player.on('exit', resolve));
  return { startedAt, done };
}

// ---- page helpers ---------------------------------------------------------------------------

const evaluate = (expression) => app.cdp.evaluate(expression);
const clickButton = (label) => clickPageButton(app.cdp, label);

// Every change of the strip's speech (gap markers left out), with the time it was seen.
const installTranscriptRecorder = () =>
  evaluate(`(() => {
    window.__transcript = [];
    const read = () => [...document.querySelectorAll('[aria-label="Live transcript"] .transcript-line:not(.is-gap)')]
      .map((line) => {
        // The words only: without the time and the speaker's label.
        const words = line.cloneNode(true);
        words.querySelectorAll('time, .transcript-speaker').forEach((part) => part.remove());
        return words.textContent.trim();
      })
      .join(' ');
    let last = '';
    const record = () => {
      const text = read();
      if (text !== last) { last = text; window.__transcript.push({ at: Date.now(), text }); }
    };
    new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;
  })()`);
const transcriptLog = () => evaluate(`window.__transcript`);
const stripText = () => evaluate(`document.querySelector('[aria-label="Live transcript"]')?.textContent ?? ''`);
const gapLines = () =>
  evaluate(`[...document.querySelectorAll('[aria-label="Live transcript"] .transcript-line.is-gap')].map((l) => l.textContent)`);
const statusText = () => evaluate(`document.querySelector('.tb-status')?.textContent ?? ''`);

const words = (text) => text.toLowerCase().replace(/[^a-z' ]/g, ' ').split(/\s+/).filter(Boolean);

// Word-level alignment: for each reference word, the index of the heard word it matched (or -1).
function align(reference, heard) {
  const d = Array.from({ length: reference.length + 1 }, (_, i) => Array.from({ length: heard.length + 1 }, (_, j) => (i === 0 ? j : j === 0 ? i : 0)));
  for (let i = 1; i <= reference.length; i += 1) {
    for (let j = 1; j <= heard.length; j += 1) {
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (reference[i - 1] === heard[j - 1] ? 0 : 1));
    }
  }
  const matched = new Array(reference.length).fill(-1);
  let i = reference.length;
  let j = heard.length;
  while (i > 0 && j > 0) {
    if (d[i][j] === d[i - 1][j - 1] + (reference[i - 1] === heard[j - 1] ? 0 : 1)) {
      if (reference[i - 1] === heard[j - 1]) matched[i - 1] = j - 1;
      i -= 1;
      j -= 1;
    } else if (d[i][j] === d[i - 1][j] + 1) i -= 1;
    else j -= 1;
  }
  return { errors: d[reference.length][heard.length], matched };
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

// Signs the page in the way the Firebase SDK restores a user: its persisted record, then a reload.
async function firebaseSignIn() {
  const account = await persistSignedInUser(app.cdp, localCloud, profile);
  idToken = account.idToken;
  await reloadPage(app.cdp);
  return account.localId;
}

// The lease id of the newest live token the page leased, read from its network traffic.
async function followLeases() {
  const requests = new Set();
  app.cdp.ws.on('message', async (data) => {
    const message = JSON.parse(data.toString());
    if (message.method === 'Network.requestWillBeSent' && message.params.request.url.includes('createLiveTranscriptionToken')) {
      requests.add(message.params.requestId);
    } else if (message.method === 'Network.loadingFinished' && requests.has(message.params.requestId)) {
      const reply = await app.cdp.send('Network.getResponseBody', { requestId: message.params.requestId }).catch(() => null);
      if (reply) leaseId = JSON.parse(reply.body).result?.leaseId ?? leaseId;
    }
  });
  await app.cdp.send('Network.enable', {});
}

// Releases the live lease behind the page's socket, as the cloud does when a lease ends: the
// local services close that socket at once, mid-sentence.
async function cutLiveSocket() {
  const url = `http://${localCloud.functionsHost}:${localCloud.functionsPort}/${localCloud.projectId}/${localCloud.region}/releaseLiveTranscriptionToken`;
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${idToken}` },
    body: JSON.stringify({ data: { leaseId } }),
  });
  assert.equal(response.status, 200, await response.text());
}

// Waits until the strip's speech has not changed for `quietMs` (the recogniser may lag on a busy machine).
async function settle(quietMs = 3000, limitMs = 90000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const log = await transcriptLog();
    if (log.length > 0 && Date.now() - log.at(-1).at > quietMs) return;
    await sleep(250);
  }
}

// ---- the app --------------------------------------------------------------------------------

before(async () => {
  if (skip) return;
  speechDir = mkdtempSync(path.join(os.tmpdir(), 'korvel-e2e-live-'));
  profile = makeProfile();
  app = await startApp(profile);
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  localCloud = await evaluate(`window.desktopAPI.config.localCloud`);
  uid = await firebaseSignIn();
  await followLeases();
  // A first sign-in opens the tour; a user would skip it before starting.
  await startSessionFromHeader(app.cdp);
});

after(async () => {
  await app?.stop();
  profile?.remove();
  if (speechDir) rmSync(speechDir, { recursive: true, force: true });
});

const SENTENCES = [
  { text: 'Good morning everyone and thank you for joining the call today.', voice: 'kal' },
  { text: 'We need to finish the budget review before the end of the month.', voice: 'rms' },
  { text: 'The new design is ready and the team will test it next week.', voice: 'slt', stretch: 1.15 },
  { text: 'Please send me the report by Friday afternoon.', voice: 'awb', stretch: 0.9 },
  // The question in the clearest voice: the test is about detecting it, not about recognising kal.
  { text: 'What time does the meeting start tomorrow?', voice: 'rms' },
];

test('played speech appears in the transcript strip, a spoken question is answered, and the meeting is kept', { skip, timeout: 240000 }, async () => {
  // The switch sits in the answer options' popover.
  await evaluate(`(document.querySelector('.tb-sources-toggle')?.click(), true)`);
  await waitFor(() => evaluate(`!!document.querySelector('.tb-sources-popover')`), { what: 'the answer options' });
  await evaluate(`(() => { const box = [...document.querySelectorAll('label')].find((l) => l.textContent.includes('Auto-answer spoken questions'))?.querySelector('input'); if (box && !box.checked) box.click(); return !!box; })()`);
  await evaluate(`(document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), true)`);
  await installTranscriptRecorder();
  assert.ok(await clickButton('Listen'));
  await waitFor(async () => (await statusText()).includes('Listening'), { what: 'the Listening status', timeout: 30000 });
  await sleep(500);

  const spoken = [];
  for (const [index, sentence] of SENTENCES.entries()) {
    const utterance = utter(sentence.text, { ...sentence, name: `s${index}` });
    // A second speaker on the microphone for one sentence; the rest is call audio.
    const playing = play(utterance, index === 2 ? 'mic_feed' : undefined);
    await playing.done;
    spoken.push({ ...utterance, startedAt: playing.startedAt });
    await sleep(900);
  }
  await settle();

  // Latency: each word heard correctly, from the end of its sound to its first sight in the strip.
  const log = await transcriptLog();
  const finalWords = words(log.at(-1)?.text ?? '');
  const reference = spoken.flatMap((u) => u.words);
  const ends = spoken.flatMap((u) => u.ends.map((end) => u.startedAt + end * 1000));
  const { errors, matched } = align(reference, finalWords);
  const latencies = [];
  matched.forEach((heardIndex, i) => {
    if (heardIndex < 0) return;
    const seen = log.find((entry) => words(entry.text).length > heardIndex);
    if (seen) latencies.push((seen.at - ends[i]) / 1000);
  });
  const wer = errors / reference.length;
  console.log(`[live e2e] heard: ${log.at(-1)?.text}`);
  console.log(
    `[live e2e] word latency over ${latencies.length} words: median ${percentile(latencies, 0.5).toFixed(2)} s, ` +
      `p90 ${percentile(latencies, 0.9).toFixed(2)} s; word error rate ${(wer * 100).toFixed(1)} % (${errors}/${reference.length})`,
  );
  assert.ok(latencies.length >= 30, `at least 30 words were heard (got ${latencies.length})`);
  assert.ok(wer < 0.5, `most words are recognised (WER ${wer})`);

  if (process.env.KORVEL_E2E_SHOTS) {
    const { data } = await app.cdp.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path.join(process.env.KORVEL_E2E_SHOTS, 'live-listening.png'), Buffer.from(data, 'base64'));
  }

  // The spoken question is detected and, with auto-answer on, answered.
  await waitFor(() => evaluate(`!!document.querySelector('.answer-panel')`), { what: 'an answer to the spoken question', timeout: 40000 });

  // Loss: the live socket is cut mid-sentence; the words before survive, a marker appears and listening resumes.
  await settle();
  const before = words((await transcriptLog()).at(-1).text).length;
  assert.ok(leaseId, 'the page leased a live token');
  const utterance = utter('The quarterly numbers look strong and the sales team did very well.', { voice: 'rms', name: 'loss' });
  const playing = play(utterance);
  await sleep(utterance.duration * 500);
  await cutLiveSocket();
  await playing.done;
  await waitFor(async () => (await gapLines()).some((l) => l.includes('Connection interrupted; speech during recovery may be missing.')), {
    what: 'the interruption marker',
  });
  await waitFor(async () => (await statusText()).includes('Listening'), { what: 'listening to resume by itself', timeout: 30000 });
  const afterDrop = words((await transcriptLog()).at(-1).text).length;
  assert.ok(afterDrop >= before, 'the transcript before the drop is kept');
  await play(utter('Thank you all for your time today.', { voice: 'rms', name: 'resume' })).done;
  await waitFor(async () => words((await transcriptLog()).at(-1).text).length > afterDrop, { what: 'speech after recovery', timeout: 90000 });

  // Ending the session keeps the meeting with its segments in the local store.
  const sessionId = await evaluate(`(async () => {
    const db = await new Promise((resolve, reject) => { const r = indexedDB.open('korvel-meetings'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
    const keys = await new Promise((resolve) => { const r = db.transaction('records').objectStore('records').getAllKeys(); r.onsuccess = () => resolve(r.result); });
    return keys.find((k) => k.startsWith(${JSON.stringify(`${uid}/meeting/`)}))?.split('/').at(-1) ?? null;
  })()`);
  assert.ok(sessionId, 'the meeting is saved while listening');
  await waitFor(() => clickButton('End'), { what: 'the End button' });
  await waitFor(() => clickButton('End?'), { what: 'the End confirmation' });
  const stored = await waitFor(
    () =>
      evaluate(`(async () => {
        const db = await new Promise((resolve, reject) => { const r = indexedDB.open('korvel-meetings'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
        const entry = await new Promise((resolve) => { const r = db.transaction('records').objectStore('records').get(${JSON.stringify(`${uid}/meeting/${sessionId}`)}); r.onsuccess = () => resolve(r.result); });
        return entry?.value?.ended ? entry.value : null;
      })()`),
    { what: 'the ended meeting in the local store', timeout: 20000 },
  );
  const text = stored.segments.map((s) => s.text).join(' ');
  assert.match(text, /budget/i);
  assert.ok(stored.segments.some((s) => s.gap && s.text === 'Connection interrupted; speech during recovery may be missing.'));
  assert.ok(!(await stripText()).includes('Listening'));
});
