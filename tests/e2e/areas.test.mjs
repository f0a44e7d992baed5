// Each backend area reached through the real page bridge of the running app: screen
// capture, the assistant against the built-in local services, and listening to the
// sound server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, makeProfile, waitFor } from './lib/app.mjs';
import { askSignedIn } from './lib/local_account.mjs';

let profile;
let app;
let localCloud;

before(async () => {
  profile = makeProfile();
  app = await startApp(profile);
  await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  localCloud = await app.cdp.evaluate(`window.desktopAPI.config.localCloud`);
  assert.ok(localCloud?.baseUrl?.startsWith('http://127.0.0.1:'), 'local mode serves on loopback');
});

after(async () => {
  await app?.stop();
  profile?.remove();
});

test('a screenshot is captured, queued with a preview, and cleared', async () => {
  const taken = await app.cdp.evaluate(`new Promise((resolve, reject) => {
    const off = window.desktopAPI.onScreenshotTaken((payload) => { off(); resolve(payload); });
    window.desktopAPI.takeScreenshot().catch(reject);
    setTimeout(() => reject(new Error('no screenshot-taken event')), 15000);
  })`);
  assert.match(taken.preview, /^data:image\/png;base64,/);
  assert.match(path.basename(taken.path), /^\d+-[0-9a-f]+\.png$/);
  assert.ok(existsSync(taken.path), 'the screenshot file is on disk');
  const header = execFileSync('head', ['-c', '8', taken.path]);
  assert.deepEqual([...header], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

  const cleared = await app.cdp.evaluate(`window.desktopAPI.clearScreenshots()`);
  assert.deepEqual(cleared, { cleared: 1, failed: 0, success: true });
  assert.ok(!existsSync(taken.path));
});

test('a signed-in question streams an answer from the built-in local services', async () => {
  const unauthenticated = await app.cdp.evaluate(`window.desktopAPI.assist
    .send({ id: 'e2e-0', question: 'Hello?', evidence: '', includeScreen: false, research: false, outputLanguage: 'English' }, () => {})
    .then(() => 'resolved', (e) => e.message)`);
  assert.equal(unauthenticated, 'Not authenticated. Please sign in to use AI features.');

  const { fragments, answer } = await askSignedIn(app, profile, {
    id: 'e2e-1',
    question: 'When is the launch review?',
    evidence: 'The launch review is on Friday at 10.\nLunch is at noon.',
  });
  assert.ok(fragments.length > 0, 'fragments arrive on the channel');
  assert.equal(fragments.join(''), answer, 'the result is the whole streamed answer');
  assert.match(answer, /launch review/i, 'the offline answer cites the evidence');
});

test('listening returns the played speech as 16 kHz chunks', { skip: !process.env.PULSE_SERVER && 'no PulseAudio server (scripts/test starts one)' }, async () => {
  const status = await app.cdp.evaluate(`window.desktopAPI.transcription.start({ includeMicrophone: false, microphoneDevice: null })`);
  assert.equal(status.microphone, false);
  const dir = mkdtempSync(path.join(os.tmpdir(), 'korvel-e2e-speech-'));
  const wav = path.join(dir, 'speech.wav');
  execFileSync('flite', ['-voice', 'rms', '-t', 'Korvel is listening to this call.', '-o', wav]);
  const player = spawn('paplay', [wav]);
  const energies = [];
  const end = Date.now() + 6000;
  while (Date.now() < end) {
    const chunks = await app.cdp.evaluate(`window.desktopAPI.transcription.readChunks()`);
    for (const chunk of chunks) {
      assert.equal(chunk.length, 856, 'a chunk is 320 samples as base64');
      const pcm = new Int16Array(Buffer.from(chunk, 'base64').buffer.slice(0));
      energies.push(pcm.reduce((sum, s) => sum + Math.abs(s), 0) / pcm.length);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  await new Promise((r) => (player.exitCode === null ? player.on('exit', r) : r()));
  await app.cdp.evaluate(`window.desktopAPI.transcription.cancel()`);
  assert.ok(energies.length > 150, `about 50 chunks a second arrive (got ${energies.length})`);
  assert.ok(energies.filter((e) => e > 200).length > 20, 'the speech is in the chunks');
  const afterCancel = await app.cdp.evaluate(`window.desktopAPI.transcription.readChunks().then(() => 'ok', (e) => e.message)`);
  assert.equal(afterCancel, 'No capture is running.');
});
