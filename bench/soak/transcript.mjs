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
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { processMemory } from '../load/memory.mjs';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const WebSocket = require('ws');

const SECONDS = Number(process.argv[2] ?? 7200);
const RATE = 16000;
const CHUNK = 320; // 20 ms, as the capture engine hands them out
const PAUSE_S = 0.9; // longer than the 0.6 s that ends an utterance
const DIGIT_S = 0.25;
const UTTERANCE_S = PAUSE_S + 4 * DIGIT_S;
const AHEAD = 8; // utterances sent but not yet transcribed (keeps the socket's backlog far under its cap)
const digitHz = (d) => 500 + 150 * d;

// ---- the audio --------------------------------------------------------------------------------

let noiseSeed = 1;
const noise = () => {
  noiseSeed = (noiseSeed * 1103515245 + 12345) & 0x7fffffff;
  return ((noiseSeed / 0x7fffffff) * 2 - 1) * 40;
};

// Utterance n as 16 kHz samples: a room-noise pause, then one 250 ms tone per decimal digit.
function utterance(n) {
  const digits = String(n).padStart(4, '0');
  const out = new Int16Array(Math.round(UTTERANCE_S * RATE));
  const pause = Math.round(PAUSE_S * RATE);
  for (let i = 0; i < pause; i += 1) out[i] = noise();
  const per = Math.round(DIGIT_S * RATE);
  for (let d = 0; d < 4; d += 1) {
    const hz = digitHz(Number(digits[d]));
    for (let i = 0; i < per; i += 1) out[pause + d * per + i] = Math.round(6000 * Math.sin((2 * Math.PI * hz * i) / RATE) + noise());
  }
  return out;
}

// ---- the recogniser ---------------------------------------------------------------------------

// Reads the four digits back: the loud span split in quarters, each quarter's frequency from its
// zero crossings.
function recognise(samples) {
  const frame = 320;
  const loud = [];
  for (let f = 0; f + frame <= samples.length; f += frame) {
    let sum = 0;
    for (let i = f; i < f + frame; i += 1) sum += samples[i] * samples[i];
    if (Math.sqrt(sum / frame) > 1000) loud.push(f);
  }
  if (loud.length === 0) return '';
  const start = loud[0];
  const end = loud.at(-1) + frame;
  const quarter = (end - start) / 4;
  let digits = '';
  for (let d = 0; d < 4; d += 1) {
    const from = Math.round(start + quarter * (d + 0.25));
    const to = Math.round(start + quarter * (d + 0.75));
    let crossings = 0;
    for (let i = from + 1; i < to; i += 1) if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings += 1;
    const hz = crossings / 2 / ((to - from) / RATE);
    const digit = Math.round((hz - 500) / 150);
    digits += digit >= 0 && digit <= 9 ? String(digit) : '?';
  }
  return `utterance ${digits}`;
}

function transcriptionServer() {
  let requests = 0;
  const server = createServer((req, res) => {
    const body = [];
    req.on('data', (d) => body.push(d));
    req.on('end', () => {
      requests += 1;
      const data = Buffer.concat(body);
      const riff = data.indexOf('RIFF');
      if (req.url !== '/v1/audio/transcriptions' || riff < 0) {
        res.writeHead(400, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'expected a WAV file' } }));
        return;
      }
      const bytes = data.readUInt32LE(riff + 40);
      const samples = new Int16Array(bytes / 2);
      for (let i = 0; i < samples.length; i += 1) samples[i] = data.readInt16LE(riff + 44 + 2 * i);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ text: recognise(samples) }));
    });
  });
  return { server, requests: () => requests };
}

// ---- the local services -----------------------------------------------------------------------

const asr = transcriptionServer();
await new Promise((resolve) => asr.server.listen(0, '127.0.0.1', resolve));
process.env.KORVEL_ASR_PROVIDER = 'openai';
process.env.KORVEL_ASR_BASE_URL = `http://127.0.0.1:${asr.server.address().port}/v1`;
process.env.KORVEL_ASR_MODEL = 'digits';
const sdk = await import('../../tests/localcloud/sdk/test/server.js');
const cloud = await sdk.startServer();
// The server's process: the one started with this data folder.
const pid = Number(
  readdirSync('/proc').find((entry) => {
    try {
      return /^\d+$/.test(entry) && readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').includes(cloud.dataDir);
    } catch {
      return false;
    }
  }),
);

async function idToken() {
  const google = await sdk.googleIdToken(cloud, 'soak@local.test', 'Soak Test');
  const reply = await fetch(`${cloud.authEmulatorUrl}/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=${cloud.apiKey}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ postBody: `id_token=${google}&providerId=google.com`, requestUri: 'http://localhost', returnSecureToken: true }),
  });
  const body = await reply.json();
  if (!body.idToken) throw new Error(`sign-in failed: ${JSON.stringify(body)}`);
  return body.idToken;
}

async function lease(token) {
  const url = `http://${cloud.functionsHost}:${cloud.functionsPort}/${cloud.projectId}/${cloud.region}/createLiveTranscriptionToken`;
  const reply = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify({ data: { language: 'en' } }),
  });
  const body = await reply.json();
  if (!body.result?.token) throw new Error(`lease failed: ${JSON.stringify(body)}`);
  return body.result;
}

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
  const token = await idToken();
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
      connection = await connect(await lease(token));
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
  const tail = new Int16Array(RATE);
  for (let i = 0; i < tail.length; i += 1) tail[i] = noise();
  await sendUtterance(connection.socket, tail);
  await finish(connection);
  transcript.push(...connection.heard);
  const wall = (Date.now() - started) / 1000;

  const expected = Array.from({ length: total }, (_, n) => `utterance ${String(n).padStart(4, '0')}`);
  const missing = expected.filter((e) => !transcript.includes(e));
  const inOrder = transcript.length === expected.length && transcript.every((t, i) => t === expected[i]);
  const after = await processMemory(pid, { settleMs: 3000 });
  const warm = memory.filter((m) => m.at >= 300).map((m) => m.korvel);
  const base = warm.slice(0, 5).sort((a, b) => a - b)[2] ?? warm[0];
  const spread = warm.length ? Math.max(...warm.map((v) => Math.abs(v - base))) / base : 0;
  console.log(`[soak transcript] ${(total * UTTERANCE_S).toFixed(0)} s of meeting audio (${total} utterances) in ${wall.toFixed(1)} s wall (${((total * UTTERANCE_S) / wall).toFixed(1)}x real time) over ${connections} live connection(s); ${asr.requests()} recogniser requests`);
  console.log(`[soak transcript] transcript: ${transcript.length} fragments, ${missing.length} missing${missing.length ? ` (first: ${missing.slice(0, 5).join(', ')})` : ''}, in order: ${inOrder}`);
  console.log(`[soak transcript] korvel-localcloud RSS KiB after warm-up ${base}, min ${Math.min(...warm)}, max ${Math.max(...warm)}, after ${after.korvel} (spread ${(spread * 100).toFixed(2)} %)`);
  check(missing.length === 0 && inOrder, 'the transcript holds every utterance once, in order');
  if (warm.length >= 3) check(spread <= 0.05, 'korvel-localcloud memory flat within 5 % after warm-up');
  else console.log('[soak transcript] too short after the 300 s warm-up for a memory figure');
} catch (error) {
  failures += 1;
  console.error(`[soak transcript] FAIL ${error.stack ?? error}`);
} finally {
  await cloud.stop();
  asr.server.close();
}
console.log(failures === 0 ? '[soak transcript] PASS' : `[soak transcript] ${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
