// The app's process tree read from /proc: which processes, what each one is, and each one's
// memory (smaps_rollup) and CPU time. PSS splits library pages among every process that maps
// them, so it drops while other Qt WebEngine programs run; private dirty (heaps, stacks, written
// data) is the process's own and does not.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

export const CLOCK_TICKS = 100; // USER_HZ on Linux

export const readProc = (file) => {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return null;
  }
};

// The process and all its descendants, with each one's parent.
export function processTree(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readProc(`/proc/${entry}/stat`);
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
  (readProc(`/proc/${pid}/cmdline`) ?? '').split('\0').find((a) => a.startsWith('--type='))?.slice(7);

export function processLabel(pid, root, parents) {
  const argv = (readProc(`/proc/${pid}/cmdline`) ?? '').split('\0');
  if (pid === root) return 'korvel (main, local services in-process)';
  // Renderers are forked from the zygote and keep its command line.
  if (processType(pid) === 'zygote' && processType(parents.get(pid)) === 'zygote') return 'QtWebEngineProcess renderer';
  const type = argv.find((a) => a.startsWith('--type='))?.slice(7);
  const utility = argv.find((a) => a.startsWith('--utility-sub-type='))?.slice(19);
  const name = path.basename(argv[0] ?? `pid ${pid}`);
  return type ? `${name} ${type}${utility ? ` (${utility})` : ''}` : name;
}

// kB figures and CPU ticks (utime + stime, all threads) of one process; null once it has ended.
export function processSample(pid) {
  const rollup = readProc(`/proc/${pid}/smaps_rollup`);
  const stat = readProc(`/proc/${pid}/stat`);
  if (rollup === null || stat === null) return null;
  const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpuTicks = Number(fields[11] ?? 0) + Number(fields[12] ?? 0);
  let tasks;
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return null;
  }
  let switches = 0;
  let threads = 0;
  for (const task of tasks) {
    const status = readProc(`/proc/${pid}/task/${task}/status`) ?? '';
    for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) switches += Number(m[1]);
    threads++;
  }
  return { pss: kib('Pss'), dirty: kib('Private_Dirty'), rss: kib('Rss'), cpuTicks, switches, threads };
}
