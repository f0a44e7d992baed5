// Two hours of a meeting through the local services' live transcription socket, faster than real
// time: numbered utterances (four tones, one per digit, then a pause) are streamed in 20 ms
// chunks as the page sends them, over as many leased connections as the leases require (a goAway
// moves the stream to a new lease, as the page does). The recogniser is an OpenAI-compatible
// transcription server on loopback that reads the digits back from the audio it is sent, so the
// transcript names every utterance it heard. Checks that the transcript holds every utterance
// once and in order, and samples the memory of korvel-localcloud. Exits 1 when a figure is off.
//
// Usage: node bench/soak/transcript.mjs [simulated seconds, default 7200]
// Environment: KORVEL_LOCALCLOUD_BIN (default build/localcloud/korvel-localcloud).
import { createRequire } from 'node:module';
import { processMemory } from '../load/memory.mjs';
import { CHUNK, UTTERANCE_S, utterance, utteranceText, quiet, startSoakServices } from './soak_services.mjs';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const WebSocket = require('ws');

const SECONDS = Number(process.argv[2] ?? 7200);
const AHEAD = 8; // utterances sent but not yet transcribed (keeps the socket's backlog far under its cap)

const services = await startSoakServices();
const { cloud, pid } = services;
const lease = () => services.callable('createLiveTranscriptionToken', { language: 'en' });

// One live connection: resolves once set up; `heard` collects its transcription fragments.
function connect(liveLease) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`${cloud.liveUrl}?access_token=${encodeURIComponent(liveLease.token)}`);
    const connection = { socket, heard: [], goAway: false, turnComplete: false, closed: null, error: null };
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.setupComplete) resolve(connection);
      const text = message.serverContent?.inputTranscription?.text;
      if (text) connection.heard.push(text);
      if (message.serverContent?.turnComplete) connection.turnComplete = true;
      if (message.goAway) connection.goAway = true;
      if (message.error) connection.error = message.error.message;
    });
    socket.on('close', (code, reason) => {
      connection.closed = `${code} ${reason}`;
      reject(new Error(`closed before setup: ${code} ${reason}`));
    });
    socket.on('error', reject);
    socket.on('open', () =>
      socket.send(JSON.stringify({ setup: { model: liveLease.model, generationConfig: { responseModalities: ['TEXT'] }, inputAudioTranscription: { languageCodes: ['en'], mode: 'SMART' } } })),
    );
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const waitUntil = async (fn, ms, what) => {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(5);
  }
};

// Sends one utterance in 20 ms chunks, yielding to the event loop now and then.
async function sendUtterance(socket, samples) {
  for (let at = 0; at < samples.length; at += CHUNK) {
    const chunk = Buffer.from(samples.buffer, samples.byteOffset + at * 2, Math.min(CHUNK, samples.length - at) * 2);
    socket.send(JSON.stringify({ realtimeInput: { audio: { data: chunk.toString('base64'), mimeType: 'audio/pcm;rate=16000' } } }));
  }
  if (socket.bufferedAmount > 1 << 20) await waitUntil(() => socket.bufferedAmount < 1 << 18, 60000, 'the socket to drain');
}

// Ends a connection's audio and waits for its last fragment.
async function finish(connection) {
  connection.socket.send(JSON.stringify({ realtimeInput: { audioStreamEnd: true } }));
  await waitUntil(() => connection.turnComplete || connection.closed || connection.error, 120000, 'the turn to complete');
  connection.socket.close();
}

// ---- the run ------------------------------------------------------------------------------------

let failures = 0;
const check = (ok, what) => {
  if (!ok) failures += 1;
  console.log(`[soak transcript] ${ok ? 'ok  ' : 'FAIL'} ${what}`);
};

try {
  const total = Math.floor(SECONDS / UTTERANCE_S);
  const memory = [];
  const started = Date.now();
  const transcript = [];
  let connections = 0;
  let connection = null;
  let sentOnConnection = 0;
  let heardBefore = 0; // fragments of earlier connections
  for (let n = 0; n < total; n += 1) {
    if (!connection || connection.goAway) {
      if (connection) {
        await finish(connection);
        transcript.push(...connection.heard);
        heardBefore = transcript.length;
      }
      connection = await connect(await lease());
      connections += 1;
      sentOnConnection = 0;
    }
    await sendUtterance(connection.socket, utterance(n));
    sentOnConnection += 1;
    await waitUntil(() => connection.heard.length >= sentOnConnection - AHEAD || connection.error || connection.closed, 120000, `utterance ${n - AHEAD} to be heard`);
    if (connection.error || connection.closed) throw new Error(`the live connection ended: ${connection.error ?? connection.closed}`);
    if (n % Math.round(60 / UTTERANCE_S) === 0) memory.push({ at: n * UTTERANCE_S, ...(await processMemory(pid, { samples: 1 })) });
  }
  // A last pause so the final utterance ends by itself, then the end of the audio.
  await sendUtterance(connection.socket, quiet());
  await finish(connection);
  transcript.push(...connection.heard);
  const wall = (Date.now() - started) / 1000;

  const expected = Array.from({ length: total }, (_, n) => utteranceText(n));
  const missing = expected.filter((e) => !transcript.includes(e));
  const inOrder = transcript.length === expected.length && transcript.every((t, i) => t === expected[i]);
  const after = await processMemory(pid, { settleMs: 3000 });
  const warm = memory.filter((m) => m.at >= 300).map((m) => m.korvel);
  const base = warm.slice(0, 5).sort((a, b) => a - b)[2] ?? warm[0];
  const spread = warm.length ? Math.max(...warm.map((v) => Math.abs(v - base))) / base : 0;
  console.log(`[soak transcript] ${(total * UTTERANCE_S).toFixed(0)} s of meeting audio (${total} utterances) in ${wall.toFixed(1)} s wall (${((total * UTTERANCE_S) / wall).toFixed(1)}x real time) over ${connections} live connection(s); ${services.asrRequests()} recogniser requests`);
  console.log(`[soak transcript] transcript: ${transcript.length} fragments, ${missing.length} missing${missing.length ? ` (first: ${missing.slice(0, 5).join(', ')})` : ''}, in order: ${inOrder}`);
  if (warm.length) console.log(`[soak transcript] korvel-localcloud RSS KiB after warm-up ${base}, min ${Math.min(...warm)}, max ${Math.max(...warm)}, after ${after.korvel} (spread ${(spread * 100).toFixed(2)} %)`);
  check(missing.length === 0 && inOrder, 'the transcript holds every utterance once, in order');
  if (warm.length >= 3) check(spread <= 0.05, 'korvel-localcloud memory flat within 5 % after warm-up');
  else console.log('[soak transcript] too short after the 300 s warm-up for a memory figure');
} catch (error) {
  failures += 1;
  console.error(`[soak transcript] FAIL ${error.stack ?? error}`);
} finally {
  await services.stop();
}
console.log(failures === 0 ? '[soak transcript] PASS' : `[soak transcript] ${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
