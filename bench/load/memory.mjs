// Resident memory of a process and of its page renderer, read from /proc. Figures are medians of
// several samples taken after a quiet spell: the machine is shared, one reading is noise.
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

function status(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return { rss: kb('VmRSS'), hwm: kb('VmHWM'), ppid: Number(/^PPid:\s+(\d+)/m.exec(text)?.[1] ?? 0) };
  } catch {
    return null;
  }
}

// The processes below pid (the web engine's zygote and its renderers sit two levels down).
function descendants(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const s = status(entry);
    if (s) parents.set(Number(entry), s.ppid);
  }
  const below = [];
  const wanted = new Set([pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [child, parent] of parents) {
      if (wanted.has(parent) && !wanted.has(child)) {
        wanted.add(child);
        below.push(child);
        grew = true;
      }
    }
  }
  return below;
}

// Renderers are forked by the web engine's zygote (they keep its command line): the engine's
// processes one level further down than the zygote itself.
function renderers(pid) {
  return descendants(pid).filter((p) => {
    const parent = status(p)?.ppid;
    try {
      return parent !== pid && readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('QtWebEngineProcess');
    } catch {
      return false;
    }
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// kB: { korvel, renderer, korvelHwm } after settleMs, the median of `samples` readings 1 s apart.
export async function processMemory(pid, { settleMs = 0, samples = 5 } = {}) {
  if (settleMs) await sleep(settleMs);
  const own = [];
  const page = [];
  let hwm = 0;
  for (let i = 0; i < samples; i += 1) {
    if (i) await sleep(1000);
    const s = status(pid);
    if (!s) throw new Error(`process ${pid} is gone`);
    own.push(s.rss);
    hwm = s.hwm;
    page.push(renderers(pid).reduce((sum, p) => sum + (status(p)?.rss ?? 0), 0));
  }
  return { korvel: median(own), renderer: median(page), korvelHwm: hwm };
}
