#!/usr/bin/env node
// Processor time of the whole listening path on the real app: signed in to the built-in local
// services and listening while a conversation plays, one side at a time ("Them" into the
// speakers, "You" into the virtual microphone). Prints the CPU seconds of the app's whole process
// tree (capture, echo canceller, local recognisers, page, web engine) per second of conversation,
// and what the transcript showed under each label.
//
//   node bench/live/listen_cpu.mjs [--bin build/src/app/korvel] [--rounds 3]
//
// Needs DISPLAY and PULSE_SERVER as scripts/test sets them (scripts/lib/xvfb.sh, pulse.sh).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clickButton as clickPageButton, startApp, makeProfile, reloadPage, waitFor } from '../../tests/e2e/lib/app.mjs';
import { persistSignedInUser } from '../../tests/e2e/lib/local_account.mjs';
import { appBinary, commandLine } from '../lib/options.mjs';
import { CLOCK_TICKS, processSample, processTree } from '../lib/process_tree.mjs';

const { option } = commandLine();
const bin = appBinary(option);
const rounds = Number(option('rounds', '3'));

const TURNS = [
  ['speakers', 'rms', 'Thanks for joining, could you start by telling me about your current role?'],
  ['mic_feed', 'slt', 'I lead a small team that builds the payment service for our online store.'],
  ['speakers', 'awb', 'What was the hardest problem you solved there last year?'],
  ['mic_feed', 'slt', 'We moved every customer to the new billing system without any downtime.'],
];

const dir = mkdtempSync(path.join(os.tmpdir(), 'korvel-listen-cpu-'));
const profile = makeProfile();
let app;
const play = (wav, sink) => new Promise((resolve) => spawn('paplay', ['-d', sink, wav]).on('exit', resolve));
const treeTicks = (root) => processTree(root).pids.reduce((sum, pid) => sum + (processSample(pid)?.cpuTicks ?? 0), 0);

try {
  app = await startApp(profile, {}, { bin });
  const evaluate = (expression) => app.cdp.evaluate(expression);
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  const localCloud = await evaluate(`window.desktopAPI.config.localCloud`);
  await persistSignedInUser(app.cdp, localCloud, profile);
  await reloadPage(app.cdp);
  await waitFor(() => clickPageButton(app.cdp, 'Skip tour'), { what: 'the tour', timeout: 30000 });
  await waitFor(() => clickPageButton(app.cdp, 'Start'), { what: 'the Start button', timeout: 30000 });
  await waitFor(() => clickPageButton(app.cdp, 'Listen'), { what: 'the Listen button', timeout: 30000 });
  await waitFor(async () => (await evaluate(`document.querySelector('.tb-status')?.textContent ?? ''`)).includes('Listening'), {
    what: 'listening',
    timeout: 30000,
  });
  const wavs = TURNS.map(([sink, voice, text], i) => {
    const wav = path.join(dir, `turn${i}.wav`);
    execFileSync('flite', ['-voice', voice, '-t', text, '-o', wav]);
    return { sink, wav };
  });
  // A first round loads the recognisers; the measured rounds follow.
  for (const { sink, wav } of wavs) await play(wav, sink);
  const root = app.child.pid;
  const ticks = treeTicks(root);
  const started = performance.now();
  for (let round = 0; round < rounds; round += 1) for (const { sink, wav } of wavs) await play(wav, sink);
  const seconds = (performance.now() - started) / 1000;
  const cpu = (treeTicks(root) - ticks) / CLOCK_TICKS;
  const rows = await evaluate(`[...document.querySelectorAll('[aria-label="Live transcript"] .transcript-line:not(.is-gap)')].map((l) => l.textContent)`);
  console.log(rows.slice(-4).join('\n'));
  console.log(`listening path: ${cpu.toFixed(1)} s CPU over ${seconds.toFixed(1)} s of conversation = ${(cpu / seconds).toFixed(2)} s per s (${os.cpus().length} cores)`);
} finally {
  await app?.stop();
  profile.remove();
  rmSync(dir, { recursive: true, force: true });
}
