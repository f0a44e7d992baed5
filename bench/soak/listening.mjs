#!/usr/bin/env node
// A long meeting on the real app: signed in to the built-in local services, a session started and
// listening, a spoken sentence (flite, about 6 s) played into the speakers every 20 s. Each minute
// it samples the process tree's memory (PSS and private dirty per process), the main process's CPU
// time, the page's JavaScript heap and the stored meeting (utterances, gap markers); at the end it
// prints the per-minute table, the least-squares slopes over the run and over its last hour, and
// checks that the stored meeting holds one utterance for every sentence played.
//
//   bench/soak/listen [--minutes 120] [--short] [--every 20] [--bin build/src/app/korvel]
//                     [--json out.json] [--heaptrack out-prefix] [--heap-snapshots]
//
// --heap-snapshots takes a snapshot of the page's JavaScript heap at minute 2 and at the end and
// prints the constructors whose live objects grew most in between.
//
// bench/soak/listen starts a private Xvfb and PulseAudio when DISPLAY / PULSE_SERVER are unset.
// Exits 1 when a sentence is missing, an utterance is extra, or a gap marker appears (the run
// causes none: the live connection's scheduled renewals hand over without a gap).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clickButton as clickPageButton, startApp, makeProfile, waitFor, sleep } from '../../tests/e2e/lib/app.mjs';
import { persistSignedInUser } from '../../tests/e2e/lib/local_account.mjs';
import { appBinary, commandLine } from '../lib/options.mjs';
import { countByConstructor, heapGrowth, takeHeapSnapshot } from '../lib/heap_snapshot.mjs';
import { CLOCK_TICKS, processLabel, processSample, processTree } from '../lib/process_tree.mjs';
import { leastSquaresSlope, matchSentences, splitUtterances } from './listening_check.mjs';

const { option, flag } = commandLine();
const minutes = Number(option('minutes', flag('short') ? '10' : '120'));
const everySeconds = Number(option('every', '20'));
const sampleSeconds = Number(option('sample', '60'));
const bin = appBinary(option);
const jsonOut = option('json', null);
const heaptrack = option('heaptrack', null);
const heapSnapshots = flag('heap-snapshots');
const perSentence = flag('per-sentence-streams');
const SENTENCE_SECONDS = 6;

// Sentences without commas (a comma's pause would end an utterance early), in two voices.
const SENTENCES = [
  ['rms', 'We need to finish the budget review before the end of the month and plan the next release.'],
  ['slt', 'The new design is ready and the team will test it with customers early next week.'],
  ['rms', 'Please send me the quarterly report by Friday afternoon so I can read it over the weekend.'],
  ['slt', 'Our sales numbers look strong this quarter and the support queue is finally getting shorter.'],
  ['rms', 'Let us move the planning meeting to Thursday morning because the office will be closed on Monday.'],
  ['slt', 'The server migration went well and nobody noticed any downtime during the night.'],
];

const gapKind = (text) =>
  text.startsWith('Live connection renewed') ? 'renewed' : text.startsWith('Connection interrupted') ? 'interrupted' : 'other';

function makeSpeech(dir) {
  return SENTENCES.map(([voice, text], i) => {
    const wav = path.join(dir, `s${i}.wav`);
    const make = (stretch) => {
      execFileSync('flite', ['-voice', voice, '--setf', `duration_stretch=${stretch}`, '-t', text, '-o', wav]);
      return Number(execFileSync('soxi', ['-D', wav], { encoding: 'utf8' }));
    };
    const natural = make(1);
    const seconds = make(SENTENCE_SECONDS / natural);
    const pcm = execFileSync('sox', [wav, '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', '-'], {
      maxBuffer: 1 << 24,
    });
    return { text, wav, seconds, pcm };
  });
}

// One playback stream for the whole meeting, as a call keeps one open: each turn (a sentence,
// then silence up to the next or the end of the run) is written when it is due. With
// `perSentence` every sentence is its own short stream (paplay) instead.
function speaker(perSentence) {
  if (perSentence) {
    return {
      play: (sentence) =>
        new Promise((resolve) => {
          const player = spawn('paplay', [sentence.wav], { stdio: 'ignore' });
          player.on('exit', resolve);
          player.on('error', resolve);
        }),
      close: () => {},
    };
  }
  const stream = spawn('pacat', ['--playback', '--format=s16le', '--rate=16000', '--channels=1', '--latency-msec=100'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  // Silence still queued when the stream is stopped at the end fails to write; that is expected.
  stream.stdin.on('error', () => {});
  return {
    play: async (sentence, turnSeconds) => {
      const turn = Buffer.alloc(Math.round(Math.max(turnSeconds, sentence.seconds) * 16000) * 2);
      sentence.pcm.copy(turn, 0, 0, Math.min(sentence.pcm.length, turn.length));
      stream.stdin.write(turn);
      await sleep(sentence.seconds * 1000);
    },
    // The silence still queued is of no use once the run is over.
    close: () => {
      stream.stdin.end();
      setTimeout(() => stream.kill(), 2000).unref();
    },
  };
}

// The main korvel process (named as --bin): the app itself, or the one the heaptrack wrapper starts.
function mainPid(root) {
  for (const pid of processTree(root).pids) {
    try {
      if (path.basename(readlinkSync(`/proc/${pid}/exe`)) === path.basename(bin)) return pid;
    } catch {
      // ended
    }
  }
  return root;
}

const MiB = (kib) => kib / 1024;

async function main() {
  const speechDir = mkdtempSync(path.join(os.tmpdir(), 'korvel-soak-speech-'));
  const profile = makeProfile();
  let app;
  let wrapper;
  try {
    const speech = makeSpeech(speechDir);
    let launchBin = bin;
    if (heaptrack) {
      wrapper = path.join(speechDir, 'korvel-heaptrack');
      writeFileSync(wrapper, `#!/bin/sh\nexec heaptrack -o ${JSON.stringify(path.resolve(heaptrack))} ${JSON.stringify(bin)} "$@"\n`, { mode: 0o755 });
      launchBin = wrapper;
    }
    app = await startApp(profile, {}, { bin: launchBin });
    const evaluate = (expression) => app.cdp.evaluate(expression);
    const clickButton = (label) => clickPageButton(app.cdp, label);
    const statusText = () => evaluate(`document.querySelector('.tb-status')?.textContent ?? ''`);

    await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge', timeout: 60000 });
    const localCloud = await evaluate(`window.desktopAPI.config.localCloud`);
    const account = await persistSignedInUser(app.cdp, localCloud, profile);
    const uid = account.localId;
    // The first-start tour would cover the overlay; this run is about listening.
    await evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done')`);
    await app.cdp.send('Page.reload', {});
    await sleep(500);
    await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge after reload', timeout: 60000 });
    await waitFor(() => clickButton('Start'), { what: 'the Start button', timeout: 60000 });
    // A click that lands while the session is still being set up is ignored: click again.
    let clickedAt = 0;
    await waitFor(async () => {
      if ((await statusText()).includes('Listening')) return true;
      if (Date.now() - clickedAt > 10000 && (await clickButton('Listen'))) clickedAt = Date.now();
      return false;
    }, { what: 'the Listening status', timeout: 90000, interval: 250 }).catch(async (error) => {
      const page = await evaluate(`document.body.innerText`).catch(() => '');
      throw new Error(`${error.message}\n--- page ---\n${page}\n--- app output ---\n${app.output().slice(-4000)}`);
    });

    // The stored meeting of this user (saved locally while listening).
    const storedMeeting = () =>
      evaluate(`(async () => {
        const db = await new Promise((resolve, reject) => { const r = indexedDB.open('korvel-meetings'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
        try {
          const store = db.transaction('records').objectStore('records');
          const keys = await new Promise((resolve) => { const r = store.getAllKeys(); r.onsuccess = () => resolve(r.result); });
          const key = keys.find((k) => k.startsWith(${JSON.stringify(`${uid}/meeting/`)}));
          if (!key) return null;
          const entry = await new Promise((resolve) => { const r = store.get(key); r.onsuccess = () => resolve(r.result); });
          return entry?.value ?? null;
        } finally { db.close(); }
      })()`);
    const transcriptCounts = (meeting) => {
      const segments = meeting?.segments ?? [];
      const gaps = segments.filter((s) => s.gap).map((s) => gapKind(s.text));
      const text = segments.filter((s) => !s.gap).map((s) => s.text).join(' ');
      return {
        utterances: splitUtterances(text).length,
        // One segment per live connection, or (microphone and call recognised apart) per utterance.
        segments: segments.filter((s) => !s.gap).length,
        renewed: gaps.filter((g) => g === 'renewed').length,
        otherGaps: gaps.filter((g) => g !== 'renewed').length,
      };
    };

    const root = app.child.pid;
    const korvel = await waitFor(() => {
      const pid = mainPid(root);
      return pid !== root || !heaptrack ? pid : 0;
    }, { what: 'the korvel process' });
    const loadAverage = () => os.loadavg()[0];
    const startedAt = Date.now();
    const endAt = startedAt + minutes * 60000;
    const played = [];
    const voice = speaker(perSentence);

    // The speaker: a sentence every `everySeconds` while one still fits before the end.
    const speaking = (async () => {
      for (let i = 0; ; i += 1) {
        const due = startedAt + i * everySeconds * 1000;
        if (due + SENTENCE_SECONDS * 1000 > endAt) break;
        if (due > Date.now()) await sleep(due - Date.now());
        const sentence = speech[i % speech.length];
        played.push({ at: Date.now() - startedAt, text: sentence.text });
        await voice.play(sentence, Math.min(everySeconds, (endAt - Date.now()) / 1000));
      }
    })();

    const rows = [];
    let firstHeap = null;
    const firstCpu = processSample(korvel)?.cpuTicks ?? 0;
    let previousCpu = firstCpu;
    let previousAt = Date.now();
    const sampleOnce = async (minute) => {
      const { pids, parents } = processTree(root);
      const byKind = new Map();
      let treePss = 0;
      let treeDirty = 0;
      let main;
      for (const pid of pids) {
        const s = processSample(pid);
        if (!s) continue;
        treePss += s.pss;
        treeDirty += s.dirty;
        if (pid === korvel) main = s;
        const kind = pid === korvel ? 'main' : processLabel(pid, root, parents);
        if (pid !== korvel && pid !== root) byKind.set(kind, (byKind.get(kind) ?? 0) + s.pss);
      }
      const now = Date.now();
      const cpuSeconds = ((main?.cpuTicks ?? previousCpu) - previousCpu) / CLOCK_TICKS;
      const cpuPercent = (cpuSeconds / ((now - previousAt) / 1000)) * 100;
      previousCpu = main?.cpuTicks ?? previousCpu;
      previousAt = now;
      const heap = await app.cdp.send('Runtime.getHeapUsage').catch(() => null);
      const dom = await app.cdp.send('Memory.getDOMCounters').catch(() => null);
      const counts = transcriptCounts(await storedMeeting().catch(() => null));
      const row = {
        minute,
        mainPss: MiB(main?.pss ?? 0),
        mainDirty: MiB(main?.dirty ?? 0),
        treePss: MiB(treePss),
        treeDirty: MiB(treeDirty),
        rendererPss: MiB(byKind.get('QtWebEngineProcess renderer') ?? 0),
        pageHeap: heap ? heap.usedSize / 2 ** 20 : NaN,
        domNodes: dom ? dom.nodes : NaN,
        listeners: dom ? dom.jsEventListeners : NaN,
        cpuPercent,
        cpuTotal: ((main?.cpuTicks ?? firstCpu) - firstCpu) / CLOCK_TICKS,
        load: loadAverage(),
        played: played.length,
        ...counts,
      };
      rows.push(row);
      printRow(row);
      return row;
    };

    printHeader();
    for (let minute = 1; startedAt + minute * sampleSeconds * 1000 <= endAt; minute += 1) {
      const due = startedAt + minute * sampleSeconds * 1000;
      if (due > Date.now()) await sleep(due - Date.now());
      if (app.child.exitCode !== null) throw new Error(`the app exited (${app.child.exitCode})\n${app.output().slice(-4000)}`);
      await sampleOnce(minute);
      if (heapSnapshots && minute === 2) firstHeap = countByConstructor(await takeHeapSnapshot(app.cdp));
    }
    await speaking;
    voice.close();

    // The last sentences are recognised and saved (the local save runs every second; a loaded
    // recogniser lags): wait until every sentence is found and the text holds still, or until it
    // has not changed for 20 s, 90 s at most.
    let final;
    let text = '';
    let unchangedSince = Date.now();
    const waitUntil = Date.now() + 90000;
    for (;;) {
      await sleep(5000);
      final = await storedMeeting();
      const now = (final?.segments ?? []).filter((s) => !s.gap).map((s) => s.text).join(' ');
      if (now !== text) {
        text = now;
        unchangedSince = Date.now();
        if (Date.now() > waitUntil) break;
        continue;
      }
      const allFound = matchSentences(played.map((p) => p.text), splitUtterances(text)).missing.length === 0;
      if (allFound || Date.now() - unchangedSince >= 20000 || Date.now() > waitUntil) break;
    }
    const utterances = splitUtterances(text);
    const match = matchSentences(played.map((p) => p.text), utterances);
    const counts = transcriptCounts(final);
    summarise(rows, { played, utterances, match, counts });
    printHandovers(final?.segments ?? []);
    if (firstHeap) printHeapGrowth(firstHeap, countByConstructor(await takeHeapSnapshot(app.cdp)), rows.length);
    const segments = (final?.segments ?? []).map((s) => ({ at: s.at, gap: Boolean(s.gap), speaker: s.speaker, text: s.text }));
    if (jsonOut) writeFileSync(jsonOut, JSON.stringify({ bin, minutes, everySeconds, rows, played, utterances, match, counts, segments }, null, 2));
    const ok = match.missing.length === 0 && match.extra === 0 && counts.renewed === 0 && counts.otherGaps === 0;
    process.exitCode = ok ? 0 : 1;
  } finally {
    // heaptrack runs korvel as its child: end korvel itself, so heaptrack writes its data and ends.
    if (heaptrack && app) {
      const pid = mainPid(app.child.pid);
      if (pid !== app.child.pid) {
        process.kill(pid, 'SIGTERM');
        await waitFor(() => app.child.exitCode !== null, { what: 'heaptrack to finish', timeout: 600000, interval: 500 }).catch(() => {});
      }
    }
    await app?.stop();
    profile.remove();
    rmSync(speechDir, { recursive: true, force: true });
  }
}

const COLUMNS = [
  ['min', (r) => String(r.minute), 4],
  ['main PSS', (r) => r.mainPss.toFixed(1), 9],
  ['main dirty', (r) => r.mainDirty.toFixed(1), 11],
  ['tree PSS', (r) => r.treePss.toFixed(1), 9],
  ['tree dirty', (r) => r.treeDirty.toFixed(1), 11],
  ['renderer PSS', (r) => r.rendererPss.toFixed(1), 13],
  ['page heap', (r) => r.pageHeap.toFixed(1), 10],
  ['DOM nodes', (r) => String(r.domNodes), 10],
  ['listeners', (r) => String(r.listeners), 10],
  ['main CPU %', (r) => r.cpuPercent.toFixed(1), 11],
  ['CPU s', (r) => r.cpuTotal.toFixed(0), 7],
  ['load', (r) => r.load.toFixed(2), 6],
  ['played', (r) => String(r.played), 7],
  ['utter.', (r) => String(r.utterances), 7],
  ['segments', (r) => String(r.segments), 9],
  ['gaps', (r) => String(r.renewed + r.otherGaps), 5],
];
const printHeader = () => console.log(COLUMNS.map(([name, , width]) => name.padStart(width)).join(' '));
const printRow = (row) => console.log(COLUMNS.map(([, cell, width]) => cell(row).padStart(width)).join(' '));

// Where one live connection handed over to the next: the last words before and the first after.
function printHandovers(segments) {
  const spoken = segments.filter((s) => !s.gap);
  if (spoken.some((s) => s.speaker)) return; // a segment per utterance: connections do not show
  for (let k = 1; k < spoken.length; k += 1) {
    const before = splitUtterances(spoken[k - 1].text).at(-1) ?? '';
    const after = splitUtterances(spoken[k].text)[0] ?? '';
    console.log(`  connection ${k} -> ${k + 1}: "${before}" | "${after}"`);
  }
}

function printHeapGrowth(before, after, minutes) {
  const total = (counts) => [...counts.values()].reduce((t, e) => t + e.bytes, 0) / 2 ** 20;
  console.log(`\npage heap after garbage collection: minute 2 ${total(before).toFixed(2)} MiB, minute ${minutes} ${total(after).toFixed(2)} MiB; grew most:`);
  for (const row of heapGrowth(before, after)) {
    console.log(`  ${(row.bytes / 1024).toFixed(1).padStart(9)} KiB ${String(row.count).padStart(7)} objects  ${row.key.slice(0, 80)} (now ${row.countAfter})`);
  }
}

function summarise(rows, { played, utterances, match, counts }) {
  console.log('\nMiB (page heap: used JavaScript heap); slopes by least squares, MiB a minute');
  const lastHour = rows.filter((r) => r.minute > rows.length - 60);
  const at = (minute) => rows.find((r) => r.minute === minute) ?? rows.at(-1);
  for (const [name, key] of [['main PSS', 'mainPss'], ['main private dirty', 'mainDirty'], ['tree PSS', 'treePss'], ['tree private dirty', 'treeDirty'], ['renderer PSS', 'rendererPss'], ['page heap', 'pageHeap']]) {
    const slope = (list) => leastSquaresSlope(list.map((r) => [r.minute, r[key]]));
    const from = at(Math.min(10, rows.length));
    const to = rows.at(-1);
    console.log(
      `${name.padEnd(20)} minute ${from.minute} ${from[key].toFixed(1)} -> minute ${to.minute} ${to[key].toFixed(1)} ` +
        `(${(((to[key] - from[key]) / from[key]) * 100).toFixed(1)} %); slope whole run ${slope(rows).toFixed(3)}, ` +
        `last ${lastHour.length} min ${slope(lastHour).toFixed(3)}`,
    );
  }
  const listening = rows.filter((r) => r.minute > 1);
  const cpu = listening.reduce((t, r) => t + r.cpuPercent, 0) / Math.max(1, listening.length);
  const load = rows.reduce((t, r) => t + r.load, 0) / Math.max(1, rows.length);
  console.log(`main process CPU while listening: ${cpu.toFixed(1)} % of one core on average (${rows.at(-1)?.cpuTotal.toFixed(0)} CPU s in ${rows.length} min); mean 1-min load average ${load.toFixed(2)}`);
  console.log(
    `sentences played ${played.length}, utterances stored ${utterances.length}, sentences found ${played.length - match.missing.length}, ` +
      `extra utterances ${match.extra}; transcript segments ${counts.segments}; gap markers: ${counts.renewed} renewal, ${counts.otherGaps} other`,
  );
  for (const i of match.missing) console.log(`  missing: sentence ${i + 1} played at ${(played[i].at / 1000).toFixed(0)} s: ${played[i].text}`);
  const paired = new Set(match.pairs.map(([, j]) => j));
  utterances.forEach((u, j) => {
    if (!paired.has(j)) console.log(`  extra: utterance ${j + 1}: ${u}`);
  });
}

await main();
