#!/usr/bin/env node
// Idle footprint of the running app's process tree: PSS, private dirty and RSS per process (from
// /proc/PID/smaps_rollup). PSS splits library pages among every process that maps them, so it
// drops while other Qt WebEngine programs run; private dirty (heaps, stacks, written data) is
// this app's own and does not. Then CPU time and context switches (each one a wake-up of some thread)
// over an idle window, and the totals.
//
//   DISPLAY=:99 node bench/footprint/footprint.mjs [--settle 15] [--idle 60] [--bin path/to/korvel] [--json]
//   node bench/footprint/footprint.mjs --pid 1234 [--idle 60]    (a Korvel that already runs)
//   DISPLAY=:99 node bench/footprint/footprint.mjs --use     (then signs in, asks one question and has
//                                                          one screenshot analysed, settles, measures again)
//
// Without --pid it starts the binary (default build/src/app/korvel) with a fresh profile, waits
// for the page to mount, lets it settle, then measures. Needs an X server (Xvfb is fine).
import { startApp, makeProfile, waitFor, sleep } from '../../tests/e2e/lib/app.mjs';
import { askSignedIn } from '../../tests/e2e/lib/local_account.mjs';
import { appBinary, commandLine } from '../lib/options.mjs';
import { CLOCK_TICKS, processLabel, processSample, processTree } from '../lib/process_tree.mjs';

const { option, flag } = commandLine();
const settleSeconds = Number(option('settle', '15'));
const idleSeconds = Number(option('idle', '60'));
const json = flag('json');
const use = flag('use');
const bin = appBinary(option);

async function measure(root) {
  const { pids, parents } = processTree(root);
  const before = new Map(pids.map((pid) => [pid, processSample(pid)]));
  const started = Date.now();
  await sleep(idleSeconds * 1000);
  const seconds = (Date.now() - started) / 1000;
  const rows = [];
  for (const pid of pids) {
    const a = before.get(pid);
    const b = processSample(pid);
    if (!a || !b) continue; // ended during the window
    rows.push({
      pid,
      process: processLabel(pid, root, parents),
      pssMiB: b.pss / 1024,
      dirtyMiB: b.dirty / 1024,
      rssMiB: b.rss / 1024,
      threads: b.threads,
      cpuPercent: ((b.cpuTicks - a.cpuTicks) / CLOCK_TICKS / seconds) * 100,
      wakeupsPerSecond: (b.switches - a.switches) / seconds,
    });
  }
  const sum = (key) => rows.reduce((t, r) => t + r[key], 0);
  const total = {
    pid: '',
    process: 'total',
    pssMiB: sum('pssMiB'),
    dirtyMiB: sum('dirtyMiB'),
    rssMiB: sum('rssMiB'),
    threads: sum('threads'),
    cpuPercent: sum('cpuPercent'),
    wakeupsPerSecond: sum('wakeupsPerSecond'),
  };
  return { seconds, rows, total };
}

// What a user does first: one answer against the built-in responder, one screenshot analysed.
async function useOnce(app, profile) {
  const { answer } = await askSignedIn(app, profile, {
    id: 'footprint-1',
    question: 'When is the launch review?',
    evidence: 'The launch review is on Friday at 10.',
  });
  await app.cdp.evaluate(`new Promise((resolve, reject) => {
    const off = window.desktopAPI.onScreenshotTaken(() => { off(); resolve(true); });
    window.desktopAPI.takeScreenshot().catch(reject);
    setTimeout(() => reject(new Error('no screenshot-taken event')), 15000);
  })`);
  const analysis = await app.cdp.evaluate(`window.desktopAPI.processScreenshots([], 'footprint')`);
  if (!answer || analysis?.success === false) throw new Error(`use failed: ${JSON.stringify({ answer, analysis })}`);
}

function print({ seconds, rows, total }) {
  const cells = (r) => [
    String(r.pid).padStart(7),
    r.process.padEnd(44),
    r.pssMiB.toFixed(1).padStart(8),
    r.dirtyMiB.toFixed(1).padStart(8),
    r.rssMiB.toFixed(1).padStart(8),
    String(r.threads).padStart(7),
    r.cpuPercent.toFixed(2).padStart(7),
    r.wakeupsPerSecond.toFixed(1).padStart(9),
  ];
  console.log(`idle window ${seconds.toFixed(1)} s`);
  console.log(['    pid', 'process'.padEnd(44), ' PSS MiB', 'Dirty MiB', ' RSS MiB', 'threads', '  CPU %', 'wakeups/s'].join(' '));
  for (const r of rows) console.log(cells(r).join(' '));
  console.log(cells(total).join(' '));
}

let app;
let profile;
try {
  let root = Number(option('pid', '0'));
  if (!root) {
    profile = makeProfile();
    app = await startApp(profile, {}, { bin });
    await waitFor(() => app.cdp.evaluate(`document.getElementById('root')?.childElementCount > 0`), {
      what: 'the page to mount',
      timeout: 30000,
    });
    root = app.child.pid;
    await sleep(settleSeconds * 1000);
  }
  const result = await measure(root);
  if (json && !use) console.log(JSON.stringify(result, null, 2));
  else if (!json) print(result);
  if (use) {
    if (!app) throw new Error('--use needs the app this script starts (no --pid)');
    await useOnce(app, profile);
    await sleep(settleSeconds * 1000);
    const after = await measure(root);
    if (json) console.log(JSON.stringify({ idle: result, afterUse: after }, null, 2));
    else {
      console.log('\nafter one answer and one screenshot analysis');
      print(after);
      const change = (key) => `${(((after.total[key] - result.total[key]) / result.total[key]) * 100).toFixed(1)} %`;
      console.log(`change: PSS ${change('pssMiB')}, RSS ${change('rssMiB')}`);
    }
  }
} finally {
  await app?.stop();
  profile?.remove();
}
