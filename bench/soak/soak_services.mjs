// What both transcript soaks share: numbered utterances as 16 kHz audio, an OpenAI-compatible
// transcription server on loopback that reads the numbers back from the audio it is sent, and a
// korvel-localcloud that uses it, with a signed-in account and its callable functions.
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';

export const RATE = 16000;
export const CHUNK = 320; // 20 ms, as the capture engine hands them out
const PAUSE_S = 0.9; // longer than the 0.6 s that ends an utterance
const DIGIT_S = 0.25;
export const UTTERANCE_S = PAUSE_S + 4 * DIGIT_S;
const digitHz = (d) => 500 + 150 * d;

let noiseSeed = 1;
const noise = () => {
  noiseSeed = (noiseSeed * 1103515245 + 12345) & 0x7fffffff;
  return ((noiseSeed / 0x7fffffff) * 2 - 1) * 40;
};

export const utteranceText = (n) => `utterance ${String(n).padStart(4, '0')}`;

// Utterance n as 16 kHz samples: a room-noise pause, then one 250 ms tone per decimal digit.
export function utterance(n) {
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

// A second of room noise: lets the last utterance end by itself.
export function quiet(seconds = 1) {
  const out = new Int16Array(Math.round(seconds * RATE));
  for (let i = 0; i < out.length; i += 1) out[i] = noise();
  return out;
}

// 16 kHz samples as the base64 20 ms chunks the page reads from the backend.
export function chunksOf(samples) {
  const chunks = [];
  for (let at = 0; at < samples.length; at += CHUNK) {
    chunks.push(Buffer.from(samples.buffer, samples.byteOffset + at * 2, Math.min(CHUNK, samples.length - at) * 2).toString('base64'));
  }
  return chunks;
}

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

// Starts the recogniser and a korvel-localcloud using it (KORVEL_LOCALCLOUD_BIN or the build's).
export async function startSoakServices() {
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
  const google = await sdk.googleIdToken(cloud, 'soak@local.test', 'Soak Test');
  const signIn = await (
    await fetch(`${cloud.authEmulatorUrl}/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=${cloud.apiKey}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ postBody: `id_token=${google}&providerId=google.com`, requestUri: 'http://localhost', returnSecureToken: true }),
    })
  ).json();
  if (!signIn.idToken) throw new Error(`sign-in failed: ${JSON.stringify(signIn)}`);
  // A callable function as the Firebase SDK calls it; resolves with its result.
  const callable = async (name, data) => {
    const reply = await fetch(`http://${cloud.functionsHost}:${cloud.functionsPort}/${cloud.projectId}/${cloud.region}/${name}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${signIn.idToken}` },
      body: JSON.stringify({ data }),
    });
    const body = await reply.json();
    if (!reply.ok || !('result' in body)) throw new Error(`${name} failed: ${JSON.stringify(body)}`);
    return body.result;
  };
  return {
    cloud,
    pid,
    uid: signIn.localId,
    asrRequests: asr.requests,
    callable,
    async stop() {
      await cloud.stop();
      asr.server.close();
    },
  };
}
