// Another account on the same computer (uid 65534, started with setpriv the way CI runs as
// root) against the single-instance channel: it can neither stand in for the user's Korvel nor
// send it actions, and the user's `korvel --action` never talks to it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { KORVEL_BIN, makeProfile, startApp, waitFor } from './lib/app.mjs';

const NOBODY = 65534;
const skip = process.getuid() !== 0 ? 'needs root to run a second account with setpriv' : false;

// A unix-socket server or client of the other account; what it receives or hears goes to its output.
const INTRUDER = `
import net from 'node:net';
import fs from 'node:fs';
const [mode, file, message] = process.argv.slice(1);
if (mode === 'server') {
  net.createServer((c) => c.on('data', (d) => process.stdout.write('GOT ' + d))).listen(file, () => {
    fs.chmodSync(file, 0o777);
    process.stdout.write('LISTENING\\n');
  });
} else {
  const c = net.connect(file, () => c.end(message));
  c.on('data', (d) => process.stdout.write('HEARD ' + d));
  c.on('close', () => process.stdout.write('CLOSED\\n'));
  c.on('error', (e) => process.stdout.write('ERROR ' + e.message + '\\n'));
}
`;

function asNobody(...args) {
  const child = spawn('setpriv', [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', process.execPath,
    '--input-type=module', '-e', INTRUDER, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const exited = new Promise((r) => child.on('exit', r));
  return { child, exited, output: () => out, stop: () => child.kill('SIGKILL') };
}

async function intruderServer(file) {
  const server = asNobody('server', file);
  await waitFor(() => server.output().includes('LISTENING'), { what: `the other account's server on ${file}\n${server.output()}` });
  return server;
}

// The user's profile with a private runtime folder (what a desktop session gives).
function userProfile() {
  const profile = makeProfile();
  const runtime = path.join(profile.root, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  profile.env.XDG_RUNTIME_DIR = runtime;
  const dataDir = path.join(profile.env.XDG_DATA_HOME, 'com.korvel.app');
  const name = `com.korvel.app-${createHash('sha256').update(dataDir).digest('hex').slice(0, 16)}`;
  return { profile, socket: path.join(runtime, name), oldSocket: path.join(os.tmpdir(), name) };
}

function korvelAction(profile, action) {
  return new Promise((resolve) => {
    const c = spawn(KORVEL_BIN, ['--action', action], { env: { ...process.env, ...profile.env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    c.stderr.on('data', (d) => (stderr += d));
    c.on('exit', (code) => resolve({ code, stderr }));
  });
}

let shared; // a folder the other account may write, for its sockets before they are moved

before(() => {
  if (skip) return;
  shared = mkdtempSync(path.join(os.tmpdir(), 'korvel-intruder-'));
  chmodSync(shared, 0o1777);
});

after(() => shared && rmSync(shared, { recursive: true, force: true }));

test("another account's socket under the old shared name neither stops Korvel nor receives its actions", { skip }, async () => {
  const { profile, oldSocket } = userProfile();
  const intruder = await intruderServer(oldSocket);
  let app;
  try {
    app = await startApp(profile);
    await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
    assert.doesNotMatch(app.output(), /already running/);
    const action = await korvelAction(profile, 'show');
    assert.equal(action.code, 0, action.stderr);
    await waitFor(() => /Action show from the command line/.test(app.output()), { what: "the user's own instance to run the action" });
    assert.equal(intruder.output().includes('GOT'), false, `the other account heard: ${intruder.output()}`);
  } finally {
    await app?.stop();
    intruder.stop();
    rmSync(oldSocket, { force: true });
    profile.remove();
  }
});

test("a socket of another account at the user's own path is refused by --action and replaced at start", { skip }, async (t) => {
  for (const [label, owner, refusal] of [
    ['owned by the other account', NOBODY, /is not this user's socket \(owner uid 65534\)/],
    ['owned by the user, served by the other account', 0, /runs as another user \(uid 65534\)/],
  ]) {
    await t.test(label, async () => {
      const { profile, socket } = userProfile();
      // The other account listens in a folder it may write; the socket is then moved into place.
      const staged = path.join(shared, path.basename(socket));
      const intruder = await intruderServer(staged);
      renameSync(staged, socket);
      chownSync(socket, owner, owner);
      let app;
      try {
        const action = await korvelAction(profile, 'show');
        assert.equal(action.code, 1);
        assert.match(action.stderr, refusal);
        app = await startApp(profile);
        await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
        assert.doesNotMatch(app.output(), /Korvel is already running/);
        const again = await korvelAction(profile, 'show');
        assert.equal(again.code, 0, again.stderr);
        await waitFor(() => /Action show from the command line/.test(app.output()), { what: 'the action in the new instance' });
        assert.equal(intruder.output().includes('GOT'), false, `the other account heard: ${intruder.output()}`);
      } finally {
        await app?.stop();
        intruder.stop();
        profile.remove();
      }
    });
  }
});

test("the running instance refuses another account's connection even when it can reach the socket", { skip }, async () => {
  const { profile, socket } = userProfile();
  const app = await startApp(profile);
  try {
    await waitFor(() => existsSync(socket), { what: `the socket ${socket}` });
    // A permissions slip that lets the other account reach the socket.
    chmodSync(profile.root, 0o711);
    chmodSync(path.dirname(socket), 0o711);
    chmodSync(socket, 0o777);
    const client = asNobody('client', socket, JSON.stringify({ args: ['korvel', '--action', 'show'], cwd: '/' }) + '\n');
    await client.exited;
    assert.match(client.output(), /CLOSED/, client.output());
    await waitFor(() => /Refused a second-launch connection from another user \(uid 65534\)/.test(app.output()), {
      what: `the refusal in the log\n${app.output()}`,
    });
    assert.doesNotMatch(app.output(), /Action show from the command line/);
  } finally {
    await app.stop();
    profile.remove();
  }
});
