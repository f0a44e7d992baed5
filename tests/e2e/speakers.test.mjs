// Who said what, through the real page and the local services: the call is played into the
// speakers (system audio) and the user's voice into the virtual microphone; each comes out under
// its own label. With the call also leaking into the microphone (quieter, late, over room noise)
// no sentence is shown twice. The meeting keeps its labels in the local store across a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clickButton as clickPageButton, startApp, makeProfile, reloadPage, startSessionFromHeader, waitFor } from './lib/app.mjs';
import { persistSignedInUser } from './lib/local_account.mjs';

const skip = !process.env.PULSE_SERVER && 'no PulseAudio server (scripts/test starts one)';
let profile;
let app;
let uid;
let speechDir;

const evaluate = (expression) => app.cdp.evaluate(expression);
const clickButton = (label) => clickPageButton(app.cdp, label);
const statusText = () => evaluate(`document.querySelector('.tb-status')?.textContent ?? ''`);

// ---- sound --------------------------------------------------------------------------------

function speech(name, text, voice) {
  const wav = path.join(speechDir, `${name}.wav`);
  execFileSync('flite', ['-voice', voice, '-t', text, '-o', wav]);
  return wav;
}

// The call as the microphone hears it through the speakers: `db` quieter, `delayMs` late, over room noise.
function leaked(wav, { db, delayMs }) {
  const quieter = wav.replace(/\.wav$/, '-leak-voice.wav');
  const noise = wav.replace(/\.wav$/, '-leak-noise.wav');
  const out = wav.replace(/\.wav$/, '-leak.wav');
  execFileSync('sox', ['-D', wav, quieter, 'vol', `-${db}dB`, 'pad', String(delayMs / 1000), '0.3']);
  const seconds = execFileSync('soxi', ['-D', quieter], { encoding: 'utf8' }).trim();
  execFileSync('sox', ['-D', '-n', '-r', '16000', '-c', '1', noise, 'synth', seconds, 'pinknoise', 'vol', '0.01']);
  execFileSync('sox', ['-D', '-m', quieter, noise, out]);
  return out;
}

const play = (wav, sink) =>
  new Promise((resolve, reject) => {
    const player = spawn('paplay', ['-d', sink, wav]);
    player.on('error', reject);
    player.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`paplay ended with ${code}`))));
  });

// ---- the transcript as the page shows it -------------------------------------------------------

// The strip's rows as { speaker, text }; gap markers left out.
const rows = () =>
  evaluate(`[...document.querySelectorAll('[aria-label="Live transcript"] .transcript-line:not(.is-gap)')].map((line) => {
    const words = line.cloneNode(true);
    words.querySelectorAll('time, .transcript-speaker').forEach((part) => part.remove());
    return { speaker: line.querySelector('.transcript-speaker')?.textContent ?? '', text: words.textContent.trim() };
  })`);

const words = (text) => text.toLowerCase().replace(/[^a-z' ]/g, ' ').split(/\s+/).filter(Boolean);

// Share of `reference`'s words that `heard` has, in order (longest common subsequence).
function shared(reference, heard) {
  let previous = new Array(heard.length + 1).fill(0);
  for (const word of reference) {
    const row = new Array(heard.length + 1).fill(0);
    for (let j = 0; j < heard.length; j += 1) row[j + 1] = word === heard[j] ? previous[j] + 1 : Math.max(previous[j + 1], row[j]);
    previous = row;
  }
  return reference.length ? previous[heard.length] / reference.length : 0;
}

// A finished utterance (the recogniser closes each with its sentence mark) under `speaker` that
// has most of `sentence`'s words.
const heardAs = async (speaker, sentence) =>
  (await rows()).find((row) => row.speaker === speaker && /[.?!]$/.test(row.text) && shared(words(sentence), words(row.text)) >= 0.5);

const waitHeard = (speaker, sentence, what) => waitFor(() => heardAs(speaker, sentence), { what, timeout: 60000, interval: 200 });

// ---- the app ----------------------------------------------------------------------------------

const meetingRecord = () =>
  evaluate(`(async () => {
    const db = await new Promise((resolve, reject) => { const r = indexedDB.open('korvel-meetings'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
    const entries = await new Promise((resolve) => { const r = db.transaction('records').objectStore('records').getAll(); r.onsuccess = () => resolve(r.result); });
    return entries.map((entry) => entry.value ?? entry).find((value) => value?.owner === ${JSON.stringify(uid)} && Array.isArray(value.segments) && value.ended) ?? null;
  })()`);

before(async () => {
  if (skip) return;
  speechDir = mkdtempSync(path.join(os.tmpdir(), 'korvel-e2e-speakers-'));
  profile = makeProfile();
  app = await startApp(profile);
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  const localCloud = await evaluate(`window.desktopAPI.config.localCloud`);
  uid = (await persistSignedInUser(app.cdp, localCloud, profile)).localId;
  await reloadPage(app.cdp);
  await startSessionFromHeader(app.cdp);
});

after(async () => {
  await app?.stop();
  profile?.remove();
  if (speechDir) rmSync(speechDir, { recursive: true, force: true });
});

const THEM = 'Could you tell me about the last project you shipped?';
const YOU = 'I built the payment service for our online store.';
const THEM_AGAIN = 'We should review the budget before the end of the month.';
const YOU_AGAIN = 'That sounds good to me.';

test('the call and the microphone come out as "Them" and "You", a leak is not doubled, and the labels outlive a restart', { skip, timeout: 300000 }, async () => {
  assert.ok(await clickButton('Listen'));
  await waitFor(async () => (await statusText()).includes('Listening'), { what: 'the Listening status', timeout: 30000 });

  // A headset: the call only in the speakers, the user only in the microphone.
  await play(speech('them', THEM, 'rms'), 'speakers');
  await waitHeard('Them', THEM, 'the call under "Them"');
  await play(speech('you', YOU, 'slt'), 'mic_feed');
  await waitHeard('You', YOU, 'the user under "You"');

  // Speakers: the microphone also hears the call, 9 dB down and 80 ms late.
  const call = speech('them-again', THEM_AGAIN, 'rms');
  await Promise.all([play(call, 'speakers'), play(leaked(call, { db: 9, delayMs: 80 }), 'mic_feed')]);
  await waitHeard('Them', THEM_AGAIN, 'the second call sentence under "Them"');
  // The microphone's recogniser works in order: once the user's next sentence is shown, what it
  // made of the leak before has been decided.
  await play(speech('you-again', YOU_AGAIN, 'slt'), 'mic_feed');
  await waitHeard('You', YOU_AGAIN, 'the user\'s reply under "You"');

  const shown = await rows();
  console.log(`[speakers e2e] ${shown.map((row) => `${row.speaker}: ${row.text}`).join(' | ')}`);
  for (const sentence of [THEM, THEM_AGAIN]) {
    const repeats = shown.filter((row) => row.speaker === 'You' && shared(words(row.text), words(sentence)) >= 0.5);
    assert.deepEqual(repeats, [], `the call's "${sentence}" is not shown as the user's`);
  }
  for (const sentence of [YOU, YOU_AGAIN]) {
    assert.ok(!shown.some((row) => row.speaker === 'Them' && shared(words(sentence), words(row.text)) >= 0.5), `"${sentence}" is not the call's`);
  }

  // End the meeting, restart the app: the stored meeting still says who spoke.
  await waitFor(() => clickButton('End'), { what: 'the End button' });
  await waitFor(() => clickButton('End?'), { what: 'the End confirmation' });
  await waitFor(meetingRecord, { what: 'the ended meeting in the local store', timeout: 20000 });
  await app.stop();
  app = await startApp(profile);
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge after the restart' });
  const stored = await waitFor(meetingRecord, { what: 'the stored meeting after the restart' });
  const spoken = stored.segments.filter((segment) => !segment.gap);
  const said = (speaker, sentence) => spoken.some((s) => s.speaker === speaker && shared(words(sentence), words(s.text)) >= 0.5);
  assert.ok(said('them', THEM) && said('them', THEM_AGAIN), 'the call is stored as "them"');
  assert.ok(said('you', YOU) && said('you', YOU_AGAIN), 'the user is stored as "you"');
  assert.ok(spoken.every((s) => s.speaker === 'you' || s.speaker === 'them'), 'every utterance has its speaker');
});
