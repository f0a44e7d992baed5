// Load on the real app against its built-in local services: three assists streaming at once with
// a chat that has to retry, a session summary and a running audio capture; then a cancel storm
// (every running answer cancelled and re-sent with the same id, round after round). Prints what
// completed, was cancelled or failed, the running-answers registry afterwards, and the memory of
// the korvel process (and its renderer) before, at peak and after. Exits 1 when a figure is off.
//
// Run through bench/load/run (it starts Xvfb and PulseAudio when none is given).
// Environment: KORVEL_BIN, KORVEL_LOAD_ROUNDS (200), KORVEL_LOAD_SHOTS (folder for a screenshot).
import { createServer } from 'node:http';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, makeProfile, waitFor, sleep, freePort } from '../../tests/e2e/lib/app.mjs';
import { firebaseIdToken } from '../../tests/e2e/lib/local_account.mjs';
import { processMemory } from './memory.mjs';

const ROUNDS = Number(process.env.KORVEL_LOAD_ROUNDS ?? 200);
const SETTLE_LIMIT_MS = 120000; // an answer still open this long after the storm is a deadlock
const RETRY_MARK = '[load: fail the first attempt]';

if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run bench/load/run');
if (!process.env.PULSE_SERVER) throw new Error('PULSE_SERVER is not set: run bench/load/run');

// ---- a pass-through in front of the local AI proxy that fails a marked request once -------------

// The app reaches the proxy through AI_PROXY_URL; everything is piped unchanged except the first
// request carrying RETRY_MARK, which gets a 503 before any byte of an answer (the chat retries it).
function faultyForwarder(target) {
  const seen = new Map();
  const server = createServer((req, res) => {
    const body = [];
    req.on('data', (d) => body.push(d));
    req.on('end', async () => {
      const payload = Buffer.concat(body);
      const text = payload.toString('utf8');
      if (text.includes(RETRY_MARK)) {
        const count = (seen.get(RETRY_MARK) ?? 0) + 1;
        seen.set(RETRY_MARK, count);
        if (count === 1) {
          res.writeHead(503, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ error: 'The model is overloaded; try again.' }));
          return;
        }
      }
      const controller = new AbortController();
      res.on('close', () => controller.abort()); // a cancelled answer closes its request upstream too
      try {
        const upstream = await fetch(target, {
          method: req.method,
          headers: Object.fromEntries(Object.entries(req.headers).filter(([k]) => !['host', 'connection', 'content-length'].includes(k))),
          body: req.method === 'POST' ? payload : undefined,
          signal: controller.signal,
        });
        res.writeHead(upstream.status, Object.fromEntries(upstream.headers));
        if (upstream.body) for await (const chunk of upstream.body) res.write(chunk);
        res.end();
      } catch {
        res.destroy();
      }
    });
  });
  return { server, attempts: () => seen.get(RETRY_MARK) ?? 0 };
}

// ---- page-side harness ------------------------------------------------------------------------

// Installed in the page: every call goes through the typed desktopAPI, as the page's own code does,
// and each outcome is kept: completed (resolved, text = joined fragments), cancelled ("Answer
// stopped.") or failed (anything else, with its error).
const HARNESS = `(() => {
  const api = window.desktopAPI;
  const outcomes = [];
  const classify = async (kind, id, run) => {
    const started = performance.now();
    const fragments = [];
    let firstFragment;
    const first = new Promise((resolve) => (firstFragment = resolve));
    const done = run((f) => { fragments.push(f); firstFragment(); }).then(
      (value) => {
        const text = typeof value === 'string' ? value : JSON.stringify(value);
        const whole = typeof value !== 'string' || fragments.length === 0 || fragments.join('') === value;
        outcomes.push({ kind, id, outcome: whole ? 'completed' : 'failed', error: whole ? null : 'fragments differ from the answer', ms: performance.now() - started, chars: text.length });
      },
      (error) => {
        const message = String(error?.message ?? error);
        outcomes.push({ kind, id, outcome: message === 'Answer stopped.' ? 'cancelled' : 'failed', error: message, ms: performance.now() - started });
      },
    );
    return { done, first };
  };
  const evidence = Array.from({ length: 40 }, (_, i) =>
    'Meeting note ' + i + ': the quarterly budget review covers hiring, travel, infrastructure and the launch timeline for region ' + i + '.').join('\\n');
  const question = (tag) => 'What does the budget review say about hiring, travel and the launch timeline? (' + tag + ')';
  const request = (id, tag) => ({ id, question: question(tag), evidence, includeScreen: false, research: false, outputLanguage: 'English' });
  const capture = { chunks: 0, errors: [], timer: null };
  window.__load = {
    outcomes,
    capture,
    assist: (id, tag) => classify('assist', id, (on) => api.assist.send(request(id, tag), on)),
    chat: (message) => classify('chat', 'chat', (on) => api.chat.sendStreaming(message, [{ question: 'Earlier?', answer: 'Yes.' }], on)),
    summary: () => classify('summary', 'summary', () => api.session.generateSummary('load-session',
      Array.from({ length: 25 }, (_, i) => ({ type: 'chat', question: 'Question ' + i + ' about the budget?', answer: 'Answer ' + i + ': hiring is on track.' })))),
    async startCapture() {
      const status = await api.transcription.start({ includeMicrophone: true, microphoneDevice: null });
      capture.timer = setInterval(() => api.transcription.readChunks().then((c) => (capture.chunks += c.length), (e) => capture.errors.push(String(e?.message ?? e))), 100);
      return status;
    },
    async stopCapture() {
      clearInterval(capture.timer);
      await api.transcription.cancel();
      return { chunks: capture.chunks, errors: capture.errors };
    },
    running: () => api.debug.runningAnswers(),
  };
  return true;
})()`;

// ---- the run ------------------------------------------------------------------------------------

const profile = makeProfile();
const localPort = await freePort();
const forwarderPort = await freePort();
const forwarder = faultyForwarder(`http://127.0.0.1:${localPort}/aiProxy`);
await new Promise((resolve) => forwarder.server.listen(forwarderPort, '127.0.0.1', resolve));

// KORVEL_LOAD_DIRECT=1: straight to the local proxy (no refused first chat attempt).
const direct = process.env.KORVEL_LOAD_DIRECT === '1';
const app = await startApp(profile, {
  KORVEL_DEBUG: '1',
  KORVEL_LOCALCLOUD_PORT: String(localPort),
  ...(direct ? {} : { AI_PROXY_URL: `http://127.0.0.1:${forwarderPort}/aiProxy` }),
});
const evaluate = (expression) => app.cdp.evaluate(expression);
const pid = app.child.pid;
let failures = 0;
const check = (ok, what) => {
  if (!ok) failures += 1;
  console.log(`[load] ${ok ? 'ok  ' : 'FAIL'} ${what}`);
};

try {
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  const localCloud = await evaluate(`window.desktopAPI.config.localCloud`);
  // The backend's AI client signed in with a Firebase ID token of a local account, as the page
  // hands it over after its own sign-in (the page itself stays signed out: it never clears it).
  await sleep(2000);
  const token = await firebaseIdToken(localCloud, profile, { email: 'load@local.test', name: 'Load Test' });
  await evaluate(`window.desktopAPI.auth.setToken(${JSON.stringify(token)})`);
  await evaluate(HARNESS);
  await sleep(3000);
  const cold = await processMemory(pid);

  // Warm-up: each path once, so first-use allocations are not counted as growth.
  const warm = `(async () => {
    const a = await window.__load.assist('warm', 'warm-up'); await a.done;
    const c = await window.__load.chat('Warm-up chat.'); await c.done;
    const s = await window.__load.summary(); await s.done;
    await window.__load.startCapture(); await new Promise((r) => setTimeout(r, 1500)); await window.__load.stopCapture();
    return window.__load.outcomes.splice(0).map((o) => o.outcome + (o.error ? ': ' + o.error : ''));
  })()`;
  const warmed = await evaluate(warm);
  check(warmed.every((o) => o === 'completed'), `warm-up: ${warmed.join(', ')}`);
  await evaluate(`(window.__load.capture.chunks = 0, true)`);
  const before = await processMemory(pid, { settleMs: 5000 });

  // Peak: sampled every 250 ms while the load runs.
  let peak = { korvel: before.korvel, renderer: before.renderer };
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      const m = await processMemory(pid, { samples: 1 });
      peak = { korvel: Math.max(peak.korvel, m.korvel), renderer: Math.max(peak.renderer, m.renderer) };
      await sleep(250);
    }
  })();

  // 1. Everything at once: three assists, a chat that must retry, a summary, a running capture.
  const t0 = Date.now();
  const mixed = await evaluate(`(async () => {
    const status = await window.__load.startCapture();
    const runs = await Promise.all([
      window.__load.assist('mixed-1', 'one'), window.__load.assist('mixed-2', 'two'), window.__load.assist('mixed-3', 'three'),
      window.__load.chat(${JSON.stringify(`Summarise the hiring plan. ${RETRY_MARK}`)}),
      window.__load.summary(),
    ]);
    await Promise.all(runs.map((r) => r.done));
    await new Promise((r) => setTimeout(r, 2000));
    const capture = await window.__load.stopCapture();
    return { status, capture, outcomes: window.__load.outcomes.splice(0) };
  })()`);
  const mixedMs = Date.now() - t0;
  const mixedCount = (o) => mixed.outcomes.filter((x) => x.outcome === o).length;
  console.log(`[load] mixed: ${mixed.outcomes.map((o) => `${o.kind}:${o.id}=${o.outcome}${o.error ? ` (${o.error})` : ''} ${Math.round(o.ms)} ms`).join('; ')}`);
  check(mixedCount('completed') === 5, `mixed load: 5 of 5 completed in ${mixedMs} ms (3 assists, chat, summary)`);
  if (!direct) check(forwarder.attempts() === 2, `the chat was refused once and retried (${forwarder.attempts()} attempts)`);
  check(mixed.capture.chunks > 0 && mixed.capture.errors.length === 0,
    `audio capture ran alongside: ${mixed.capture.chunks} chunks of 20 ms, ${mixed.capture.errors.length} read errors`);

  // 2. The cancel storm: three lanes; each round starts an answer per lane, cancels it (after its
  // first fragment on even rounds, at once on odd ones) and re-sends the same id in the next round
  // without waiting for the cancelled one to settle. The last round runs to completion.
  const storm = await evaluate(`(async () => {
    const lanes = ['storm-1', 'storm-2', 'storm-3'];
    const pending = [];
    for (let round = 0; round < ${ROUNDS}; round += 1) {
      await Promise.all(lanes.map(async (id) => {
        const run = await window.__load.assist(id, 'round ' + round);
        pending.push(run.done);
        if (round % 2 === 0) await Promise.race([run.first, run.done]);
        await window.desktopAPI.assist.cancel(id);
      }));
    }
    const last = await Promise.all(lanes.map((id) => window.__load.assist(id, 'last')));
    pending.push(...last.map((r) => r.done));
    const settled = await Promise.race([
      Promise.all(pending).then(() => true),
      new Promise((r) => setTimeout(() => r(false), ${SETTLE_LIMIT_MS})),
    ]);
    return { settled, outcomes: window.__load.outcomes.splice(0), started: pending.length };
  })()`);
  sampling = false;
  await sampler;
  const count = (o) => storm.outcomes.filter((x) => x.outcome === o).length;
  const stormFailures = storm.outcomes.filter((x) => x.outcome === 'failed');
  const errors = [...new Set(stormFailures.map((x) => x.error))];
  console.log(`[load] storm: ${storm.started} answers started over ${ROUNDS} rounds x 3 lanes + 3 final`);
  check(storm.settled && storm.outcomes.length === storm.started, `every answer settled (no deadlock): ${storm.outcomes.length}/${storm.started}`);
  check(stormFailures.length === 0, `storm: completed ${count('completed')}, cancelled ${count('cancelled')}, failed ${stormFailures.length}${errors.length ? ` (${errors.join(' | ')})` : ''}`);
  const lastRound = storm.outcomes.filter((x) => /^storm-/.test(x.id)).slice(-3);
  check(lastRound.every((x) => x.outcome === 'completed'), 'the last round after the storm completes');

  const running = await evaluate(`window.__load.running()`);
  check(Array.isArray(running) && running.length === 0, `running-answers registry afterwards: [${running.join(', ')}]`);

  const after = await processMemory(pid, { settleMs: 10000 });
  const mb = (kb) => (kb / 1024).toFixed(1);
  const growth = (after.korvel - before.korvel) / before.korvel;
  console.log(`[load] memory korvel RSS MiB: cold ${mb(cold.korvel)}, before ${mb(before.korvel)}, peak ${mb(peak.korvel)} (high-water ${mb(after.korvelHwm)}), after ${mb(after.korvel)} (${(growth * 100).toFixed(1)} %)`);
  console.log(`[load] memory renderer RSS MiB: cold ${mb(cold.renderer)}, before ${mb(before.renderer)}, peak ${mb(peak.renderer)}, after ${mb(after.renderer)} (${(((after.renderer - before.renderer) / before.renderer) * 100).toFixed(1)} %)`);
  check(Math.abs(growth) <= 0.1, 'korvel memory back within 10 % of where it started');
  const all = [...mixed.outcomes, ...storm.outcomes];
  console.log(`[load] totals: completed ${all.filter((o) => o.outcome === 'completed').length}, cancelled ${all.filter((o) => o.outcome === 'cancelled').length}, failed ${all.filter((o) => o.outcome === 'failed').length}`);

  if (process.env.KORVEL_LOAD_SHOTS) {
    const { data } = await app.cdp.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path.join(process.env.KORVEL_LOAD_SHOTS, 'load-after.png'), Buffer.from(data, 'base64'));
  }
  check(app.child.exitCode === null, 'the app is still running');
} catch (error) {
  failures += 1;
  console.error(`[load] FAIL ${error.stack ?? error}\n--- app output (tail) ---\n${app.output().slice(-4000)}`);
} finally {
  await app.stop();
  forwarder.server.close();
  profile.remove();
}
console.log(failures === 0 ? '[load] PASS' : `[load] ${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
