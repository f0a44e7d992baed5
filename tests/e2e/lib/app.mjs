// Starts the real korvel binary with its page exposed over CDP on loopback, and helpers to
// read its X11 window.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Cdp } from './cdp.mjs';

export const KORVEL_BIN = process.env.KORVEL_BIN ?? path.resolve('../../build/src/app/korvel');

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, { timeout = 15000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// Reloads the page and waits for the new one's bridge: Page.reload returns before the old page
// goes, so a mark tells them apart.
export async function reloadPage(cdp) {
  await cdp.evaluate('window.__beforeReload = true');
  await cdp.send('Page.reload', {});
  await waitFor(() => cdp.evaluate(`!window.__beforeReload && window.desktopAPI?.ready.then(() => true)`), {
    what: 'the bridge after reload',
  });
}

// One isolated user profile: its own data, config and cache folders.
export function makeProfile() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'korvel-e2e-'));
  return {
    root,
    env: {
      XDG_DATA_HOME: path.join(root, 'data'),
      XDG_CONFIG_HOME: path.join(root, 'config'),
      XDG_CACHE_HOME: path.join(root, 'cache'),
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

// options.bin starts another binary (an installed launcher), options.cwd another working folder.
export function launch(profile, extraEnv = {}, options = {}) {
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run under Xvfb (scripts/test starts one)');
  return spawn(options.bin ?? KORVEL_BIN, [], {
    cwd: options.cwd,
    env: { ...process.env, ...profile.env, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

// Collects the app's output, waits for its page on the CDP port and connects. An app whose page
// never comes is killed, and its output is in the error.
export async function attachToPage(child, port, timeout = 15000) {
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const target = await waitFor(
    async () => {
      const res = await fetch(`http://127.0.0.1:${port}/json`);
      const list = await res.json();
      return list.find((t) => t.type === 'page' && t.url.startsWith('app://localhost/'));
    },
    { timeout, what: `the page on CDP port ${port}` },
  ).catch((e) => {
    child.kill('SIGKILL');
    throw new Error(`${e.message}\n--- app output ---\n${output}`);
  });
  const cdp = await Cdp.connect(target.webSocketDebuggerUrl);
  return { cdp, exited, output: () => output };
}

export async function startApp(profile, extraEnv = {}, options = {}) {
  const port = await freePort();
  const child = launch(profile, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...extraEnv }, options);
  const { cdp, exited, output } = await attachToPage(child, port);
  return {
    child,
    cdp,
    exited,
    output,
    async stop() {
      cdp.close();
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([exited, sleep(3000)]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
    },
  };
}

function x(cmd, args) {
  return execFileSync(cmd, args, { encoding: 'utf8', env: process.env });
}

function hasWindowManager() {
  // xprop's complaint about a stale id is expected here, not worth printing.
  const prop = (args) => execFileSync('xprop', args, { encoding: 'utf8', env: process.env, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    // The root names the manager's check window; a manager that exited leaves a stale id behind.
    const id = /window id # (0x[0-9a-f]+)/.exec(prop(['-root', '_NET_SUPPORTING_WM_CHECK']))?.[1];
    return !!id && /_NET_WM_NAME/.test(prop(['-id', id, '_NET_WM_NAME']));
  } catch {
    return false;
  }
}

// Focus, the close key and window moves need a window manager: starts openbox when none runs
// and returns its process (undefined when one was already there).
export async function ensureWindowManager() {
  if (hasWindowManager()) return undefined;
  const manager = spawn('openbox', [], { stdio: 'ignore' });
  await waitFor(hasWindowManager, { what: 'openbox' });
  return manager;
}

// The overlay's X11 window of a process: the visible window titled "Korvel".
export function findOverlayWindow(pid) {
  const ids = x('xdotool', ['search', '--all', '--pid', String(pid), '--name', '^Korvel$']).trim().split('\n');
  return ids.filter(Boolean).at(-1);
}

export function windowInfo(id) {
  const out = x('xwininfo', ['-id', id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    viewable: /Map State:\s+IsViewable/.test(out),
  };
}

// Clicks the enabled button labelled exactly `label`; false when there is none.
export const clickButton = (cdp, label) =>
  cdp.evaluate(`(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)} && !b.disabled);
    if (!button) return false;
    button.click();
    return true;
  })()`);

// A signed-in overlay's first session as a user starts it: past the first-start tour, the
// header's Start; the header's End then says the session is on (Listen is enabled before a
// session too, as it starts one).
export async function startSessionFromHeader(cdp) {
  await waitFor(() => cdp.evaluate(`[...document.querySelectorAll('button')].some((b) => ['Skip tour', 'Start'].includes(b.textContent.trim()))`), {
    what: 'the signed-in overlay',
    timeout: 30000,
  });
  await clickButton(cdp, 'Skip tour');
  await waitFor(() => clickButton(cdp, 'Start'), { what: 'the Start button of a signed-in user', timeout: 30000 });
  await waitFor(() => cdp.evaluate(`!!document.querySelector('.session-end')`), { what: 'an active session', timeout: 30000 });
}
