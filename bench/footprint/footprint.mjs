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
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, makeProfile, waitFor, sleep } from '../../tests/e2e/lib/app.mjs';
import { askSignedIn } from '../../tests/e2e/lib/local_account.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const settleSeconds = Number(option('settle', '15'));
const idleSeconds = Number(option('idle', '60'));
const json = args.includes('--json');
const use = args.includes('--use');
const bin = path.resolve(option('bin', path.join(here, '../../build/src/app/korvel')));
const clockTicks = 100; // USER_HZ on Linux

const read = (file) => {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return null;
  }
};

// The process and all its descendants, with each one's parent.
function tree(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = read(`/proc/${entry}/stat`);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(entry), Number(fields[1]));
  }
  const pids = [root];
  for (let i = 0; i < pids.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === pids[i]) pids.push(pid);
  }
  return { pids, parents };
}

const processType = (pid) =>
  (read(`/proc/${pid}/cmdline`) ?? '').split('\0').find((a) => a.startsWith('--type='))?.slice(7);

function label(pid, root, parents) {
  const argv = (read(`/proc/${pid}/cmdline`) ?? '').split('\0');
  if (pid === root) return 'korvel (main, local services in-process)';
  // Renderers are forked from the zygote and keep its command line.
  if (processType(pid) === 'zygote' && processType(parents.get(pid)) === 'zygote') return 'QtWebEngineProcess renderer';
  const type = argv.find((a) => a.startsWith('--type='))?.slice(7);
  const utility = argv.find((a) => a.startsWith('--utility-sub-type='))?.slice(19);
  const name = path.basename(argv[0] ?? `pid ${pid}`);
  return type ? `${name} ${type}${utility ? ` (${utility})` : ''}` : name;
}

function sample(pid) {
  const rollup = read(`/proc/${pid}/smaps_rollup`) ?? '';
  const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
  const stat = read(`/proc/${pid}/stat`) ?? '';
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpuTicks = Number(fields[11] ?? 0) + Number(fields[12] ?? 0); // utime + stime, all threads
  let switches = 0;
  let threads = 0;
  for (const task of readdirSync(`/proc/${pid}/task`, { withFileTypes: false })) {
    const status = read(`/proc/${pid}/task/${task}/status`) ?? '';
    for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) switches += Number(m[1]);
    threads++;
  }
  return { pss: kib('Pss'), dirty: kib('Private_Dirty'), rss: kib('Rss'), cpuTicks, switches, threads };
}

async function measure(root) {
  const { pids, parents } = tree(root);
  const before = new Map(pids.map((pid) => [pid, sample(pid)]));
  const started = Date.now();
  await sleep(idleSeconds * 1000);
  const seconds = (Date.now() - started) / 1000;
  const rows = [];
  for (const pid of pids) {
    const a = before.get(pid);
    let b;
    try {
      b = sample(pid);
    } catch {
      continue; // ended during the window
    }
    rows.push({
      pid,
      process: label(pid, root, parents),
      pssMiB: b.pss / 1024,
      dirtyMiB: b.dirty / 1024,
      rssMiB: b.rss / 1024,
      threads: b.threads,
      cpuPercent: ((b.cpuTicks - a.cpuTicks) / clockTicks / seconds) * 100,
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
