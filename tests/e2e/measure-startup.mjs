// Cold start of the real app under the current DISPLAY: time to a mapped overlay window
// and to a mounted page (median of N fresh profiles), then the idle RSS of the process tree.
// Usage: DISPLAY=:99 node measure-startup.mjs [runs]
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { startApp, makeProfile, waitFor, sleep, findOverlayWindow, windowInfo } from './lib/app.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function treeRssKiB(pid) {
  const children = (p) => {
    try {
      return readFileSync(`/proc/${p}/task/${p}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {}
    stack.push(...children(p));
  }
  return total;
}

const mapped = [];
const mounted = [];
let rss = 0;
for (let i = 0; i < runs; i++) {
  const profile = makeProfile();
  const t0 = performance.now();
  const app = await startApp(profile);
  const id = await waitFor(() => findOverlayWindow(app.child.pid), { interval: 5 });
  await waitFor(() => windowInfo(id).viewable, { interval: 5 });
  mapped.push(performance.now() - t0);
  await waitFor(() => app.cdp.evaluate(`document.getElementById('root')?.childElementCount > 0`), { interval: 5 });
  mounted.push(performance.now() - t0);
  if (i === runs - 1) {
    await sleep(5000);
    rss = treeRssKiB(app.child.pid);
  }
  await app.stop();
  profile.remove();
}
console.log(`overlay mapped: median ${median(mapped).toFixed(0)} ms  (${mapped.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`page mounted:   median ${median(mounted).toFixed(0)} ms  (${mounted.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`idle RSS of the process tree after 5 s: ${(rss / 1024).toFixed(0)} MiB`);
