// Korvel in a Wayland session: a headless sway with XWayland, PipeWire and the desktop portal
// (scripts/lib/sway.sh), the real app running there as the session's unprivileged user. The
// overlay floats above a terminal, `korvel --action` reaches the running instance (from the
// shell and from a sway key binding pressed with wtype), screenshots come through the
// Screenshot portal, and audio capture works on pipewire-pulse.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Cdp } from './lib/cdp.mjs';
import { KORVEL_BIN, freePort, sleep, waitFor } from './lib/app.mjs';
import { installSystemBrowser } from './lib/system_browser.mjs';

const ROOT = path.resolve('../..');
const SWAY = path.join(ROOT, 'scripts/lib/sway.sh');
const SHOTS = process.env.KORVEL_E2E_SHOTS; // folder for screenshots of the desktop, when set
// sway xdg-desktop-portal-wlr 0.7 always writes the portal's screenshot here.
const PORTAL_FILE = '/tmp/out.png';
const SHOW_KEYS = ['-M', 'ctrl', '-M', 'alt', 'k', '-m', 'alt', '-m', 'ctrl'];

const check = spawnSync('bash', [SWAY, 'check'], { encoding: 'utf8' });
const skip = check.status === 0 ? false : `no headless Wayland session here: ${(check.stdout + check.stderr).trim()}`;
if (skip) console.log(`# wayland: skipped, ${skip}`);

let dir; // the session's folder
let session; // its environment (WAYLAND_DISPLAY, SWAYSOCK, DBUS_SESSION_BUS_ADDRESS, HOME, ...)
let app;
let browser;
let terminal;

/** Runs a program inside the session as its user; returns its standard output. */
function inSession(args, options = {}) {
  return execFileSync('bash', [SWAY, 'exec', dir, ...args], { encoding: 'utf8', timeout: 30000, ...options });
}

function spawnInSession(args, env = {}) {
  const vars = Object.entries(env).map(([k, v]) => `${k}=${v}`);
  return spawn('bash', [SWAY, 'exec', dir, 'env', ...vars, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
}

function tree() {
  const all = [];
  const walk = (node, floating) => {
    all.push({ ...node, floating });
    for (const child of node.nodes ?? []) walk(child, false);
    for (const child of node.floating_nodes ?? []) walk(child, true);
  };
  walk(JSON.parse(inSession(['swaymsg', '-r', '-t', 'get_tree'])), false);
  return all;
}

const overlayNode = () =>
  tree().find((n) => n.name === 'Korvel' && (n.window_properties?.class === 'com.korvel.app' || n.app_id === 'korvel'));
const page = (expression) => app.cdp.evaluate(expression);
const dataDir = () => path.join(session.HOME, '.local/share/com.korvel.app');

function grim(file, area) {
  inSession(['grim', ...(area ? ['-g', area] : []), file]);
  return file;
}

function keepShot(file, name) {
  if (SHOTS) writeFileSync(path.join(SHOTS, `${name}.png`), readFileSync(file));
}

async function startKorvel() {
  const port = await freePort();
  browser = installSystemBrowser({ name: 'Wayland User', email: 'wayland@korvel.localhost' });
  const browserDir = path.dirname(browser.env.BROWSER);
  chmodSync(browserDir, 0o777); // the session's user runs it and writes its log there
  const child = spawnInSession([KORVEL_BIN], {
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    KORVEL_LOCALCLOUD_PORT: String(await freePort()),
    PATH: `${browserDir}:/usr/local/bin:/usr/bin:/bin`,
    BROWSER: browser.env.BROWSER,
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const target = await waitFor(
    async () => {
      const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      return list.find((t) => t.type === 'page' && t.url.startsWith('app://localhost/'));
    },
    { timeout: 30000, what: `the page on CDP port ${port}` },
  ).catch((e) => {
    child.kill('SIGKILL');
    throw new Error(`${e.message}\n--- app output ---\n${output}`);
  });
  const cdp = await Cdp.connect(target.webSocketDebuggerUrl);
  return { child, cdp, output: () => output };
}

async function click(selector, text) {
  const box = await page(`(() => {
    const want = ${JSON.stringify(text ?? null)};
    const el = [...document.querySelectorAll(${JSON.stringify(selector)})]
      .find((e) => want === null || [e.textContent.trim(), e.getAttribute('aria-label'), e.title].includes(want));
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  assert.ok(box, `no ${selector} ${text ?? ''} on the page`);
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
    await app.cdp.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
  }
}

/** The area's pixels of two pictures, as a root-mean-square difference from 0 (same) to 1. */
function difference(a, b, mask) {
  const masked = (file) => {
    const out = `${file}.masked.png`;
    const draw = mask ? ['-fill', 'black', '-draw', `rectangle ${mask.x},${mask.y} ${mask.x + mask.width},${mask.y + mask.height}`] : [];
    execFileSync('convert', [file, '-alpha', 'off', ...draw, out]);
    return out;
  };
  const r = spawnSync('compare', ['-metric', 'RMSE', masked(a), masked(b), 'null:'], { encoding: 'utf8' });
  const value = /\(([\d.e-]+)\)/.exec(r.stderr)?.[1];
  assert.ok(value !== undefined, `compare said: ${r.stderr}`);
  return Number(value);
}

before(async () => {
  if (skip) return;
  dir = mkdtempSync(path.join(os.tmpdir(), 'korvel-sway-'));
  execFileSync('bash', [SWAY, 'start', dir], {
    env: { ...process.env, KORVEL_SWAY_EXTRA_CONFIG: `bindsym Ctrl+Alt+k exec ${KORVEL_BIN} --action show` },
    stdio: 'inherit',
  });
  session = Object.fromEntries(
    readFileSync(path.join(dir, 'session.env'), 'utf8').trim().split('\n').map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
  rmSync(PORTAL_FILE, { force: true });
  // A terminal full of coloured bands: captures of it have something to compare.
  const bands = path.join(dir, 'bands.sh');
  writeFileSync(bands, `for i in $(seq 1 80); do printf '\\e[4%dm%*s\\e[0m\\n' $((i % 8)) $((i * 3 % 250)) ''; done; sleep 3600\n`);
  chmodSync(bands, 0o755);
  inSession(['swaymsg', 'exec', `foot bash ${bands}`]);
  await waitFor(() => tree().some((n) => n.app_id === 'foot'), { what: 'the terminal window' });
  app = await startKorvel();
  await waitFor(() => page(`!!document.querySelector('[aria-label="Meeting controls"]')`), { timeout: 30000, what: 'the overlay page' });
  await page(`localStorage.setItem('korvel_onboarding_v1', 'done'); location.reload(); true`);
  await waitFor(() => page(`!!document.querySelector('[aria-label="Meeting controls"]')`), { what: 'the page after reload' });
  await waitFor(() => overlayNode()?.visible, { what: 'the overlay in sway' });
});

after(async () => {
  if (skip) return;
  app?.cdp.close();
  app?.child.kill('SIGTERM');
  await sleep(500);
  if (app && app.child.exitCode === null) app.child.kill('SIGKILL');
  execFileSync('bash', [SWAY, 'stop', dir]);
  browser?.remove();
  if (process.env.KORVEL_KEEP_SWAY) console.log(`# wayland: session folder kept: ${dir}`);
  else rmSync(dir, { recursive: true, force: true });
});

test('the overlay floats on every workspace above a terminal, and says it is visible to screen sharing', { skip }, async () => {
  const overlay = overlayNode();
  assert.ok(overlay.floating, 'the overlay is a floating window');
  assert.equal(overlay.sticky, true, 'the overlay is on every workspace');
  assert.equal(overlay.shell, 'xwayland', 'the overlay runs on XWayland (stay-on-top and click-through)');
  const foot = tree().find((n) => n.app_id === 'foot');
  assert.equal(foot.floating, false, 'the terminal is tiled, under the floating overlay');
  const o = overlay.rect;
  const f = foot.rect;
  assert.ok(o.x < f.x + f.width && f.x < o.x + o.width && o.y < f.y + f.height && f.y < o.y + o.height, 'the overlay lies over the terminal');

  const caps = await page(`window.desktopAPI.platformCapabilities()`);
  assert.equal(caps.session, 'wayland');
  assert.equal(caps.screenCapture, 'portal');
  assert.equal(caps.hotkeys, 'desktop-bindings', 'xdg-desktop-portal 1.16 has no GlobalShortcuts');
  assert.equal(caps.contentProtection, false);
  assert.ok(await page(`!!document.querySelector('.share-visible')`), 'the "visible to screen sharing" mark shows');
  keepShot(grim(path.join(dir, 'desktop.png')), 'wayland-overlay-over-terminal');
});

test('korvel --action screenshot queues a capture made through the portal that matches grim', { skip, timeout: 120000 }, async () => {
  await click('button', 'Sign In');
  await waitFor(() => page(`!!document.querySelector('[aria-label="Profile settings"]')`), { timeout: 30000, what: `sign-in (browser: ${browser.log()})` });
  await click('button', 'Start');
  await waitFor(() => page(`document.querySelector('.tb-listen')?.disabled === false`), { timeout: 30000, what: 'an active session' });
  await page(`window.__shots = []; window.desktopAPI.onScreenshotTaken((s) => window.__shots.push(s.path)); true`);

  const env = Object.entries(session).map(([k, v]) => `${k}=${v}`);
  const forwarded = spawnSync('bash', [SWAY, 'exec', dir, 'env', ...env, KORVEL_BIN, '--action', 'screenshot'], { encoding: 'utf8' });
  assert.equal(forwarded.status, 0, forwarded.stderr);
  const [shot] = await waitFor(() => page(`window.__shots.length ? window.__shots : null`), { timeout: 30000, what: 'screenshot-taken' });
  assert.ok(shot.startsWith(path.join(dataDir(), 'screenshots')), shot);
  assert.equal(existsSync(PORTAL_FILE), false, "the portal's file of the user's screen is gone");

  // grim sees the desktop with the overlay back on it: compare everything but the overlay.
  const overlay = overlayNode().rect;
  const reference = grim(path.join(dir, 'grim.png'));
  const queued = path.join(dir, 'queued.png');
  writeFileSync(queued, readFileSync(shot));
  const identify = (file) => execFileSync('identify', ['-format', '%wx%h', file], { encoding: 'utf8' });
  assert.equal(identify(queued), identify(reference), 'a 1920x1080 display needs no downscale');
  const rmse = difference(queued, reference, overlay);
  assert.ok(rmse < 0.02, `the capture matches grim outside the overlay (RMSE ${rmse})`);
  const crop = (file) => {
    const out = `${file}.overlay.png`;
    execFileSync('convert', [file, '-alpha', 'off', '-crop', `${overlay.width}x${overlay.height}+${overlay.x}+${overlay.y}`, '+repage', out]);
    return out;
  };
  assert.ok(difference(crop(queued), crop(reference)) > 0.05, 'the overlay was hidden while its own screenshot was taken');
  keepShot(queued, 'wayland-portal-capture');

  const timing = /\[screenshot\] \d+x\d+ capture=(\S+)/.exec(app.output())?.[1];
  console.log(`# wayland: portal capture time ${timing} (X11 capture of 1920x1080 takes about 1 ms)`);
  assert.equal(statSync(shot).mode & 0o077, 0, 'the queued screenshot is for the user only');
});

test('a sway key binding to korvel --action show, pressed with wtype, hides and shows the overlay', { skip }, async () => {
  assert.ok(overlayNode()?.visible);
  inSession(['wtype', '-s', '300', ...SHOW_KEYS]);
  await waitFor(() => !overlayNode()?.visible, { what: 'the overlay to hide' });
  inSession(['wtype', '-s', '300', ...SHOW_KEYS]);
  await waitFor(() => overlayNode()?.visible, { what: 'the overlay to show again' });
  // sway runs a window's for_window rules once: shown again, the overlay floats (a utility
  // window) but is no longer sticky. The README says so.
  assert.ok(overlayNode().floating, 'still floating after showing again');
});

test('korvel --action: an unknown name is exit code 2, no running instance is said plainly', { skip }, async () => {
  const env = Object.entries(session).map(([k, v]) => `${k}=${v}`);
  const bad = spawnSync('bash', [SWAY, 'exec', dir, 'env', ...env, KORVEL_BIN, '--action', 'hide'], { encoding: 'utf8' });
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /unknown action 'hide'; the actions are assist, listen, show/);
  const elsewhere = spawnSync('bash', [SWAY, 'exec', dir, 'env', ...env, `HOME=${dir}`, KORVEL_BIN, '--action', 'show'], { encoding: 'utf8' });
  assert.equal(elsewhere.status, 1);
  assert.match(elsewhere.stderr, /Korvel is not running/);
});

test('the GlobalShortcuts portal (a stand-in on a bus of its own) runs the listen action', { skip, timeout: 90000 }, async () => {
  // xdg-desktop-portal 1.16 has no GlobalShortcuts: a second Korvel gets a session bus of its
  // own where the stand-in owns the portal's name, and activates "listen" once bound.
  const standIn = path.resolve(path.dirname(KORVEL_BIN), '../../tests/portal_stand_in');
  assert.ok(existsSync(standIn), `${standIn} is built with the tests`);
  const home = path.join(dir, 'second-home');
  inSession(['mkdir', '-p', home]);
  const port = await freePort();
  const child = spawnInSession(
    ['dbus-run-session', '--', 'bash', '-c', `"$0" --activate listen & s=$!; "$1"; kill $s`, standIn, KORVEL_BIN],
    {
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      KORVEL_LOCALCLOUD_PORT: String(await freePort()),
    },
  );
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  let cdp;
  try {
    const target = await waitFor(
      async () => (await (await fetch(`http://127.0.0.1:${port}/json`)).json()).find((t) => t.url.startsWith('app://localhost/')),
      { timeout: 30000, what: 'the second instance' },
    );
    cdp = await Cdp.connect(target.webSocketDebuggerUrl);
    await waitFor(() => cdp.evaluate(`!!window.desktopAPI`), { what: 'the bridge' });
    await cdp.evaluate(`window.__toggles = 0; window.desktopAPI.onToggleTranscription(() => window.__toggles++); true`);
    await waitFor(() => cdp.evaluate(`window.__toggles > 0`), { timeout: 20000, what: `toggle-transcription from the portal\n${output}` });
    const caps = await cdp.evaluate(`window.desktopAPI.platformCapabilities()`);
    assert.equal(caps.hotkeys, 'portal');
    assert.equal(caps.desktopShortcuts.listen, 'Ctrl+n', "the desktop's own words for the binding");
    assert.match(output, /GlobalShortcuts portal bound 12 actions/);
  } finally {
    await cdp?.evaluate(`window.desktopAPI.quitApp().catch(() => undefined); true`).catch(() => undefined);
    cdp?.close();
    await Promise.race([new Promise((r) => child.on('exit', r)), sleep(5000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
  }
});

test('audio capture on pipewire-pulse hears speech played into the default output', { skip }, async () => {
  const wav = path.join(dir, 'speech.wav');
  execFileSync('flite', ['-voice', 'rms', '-t', 'Can you hear me on this Wayland desktop?', '-o', wav]);
  chmodSync(wav, 0o644);
  const status = await page(`window.desktopAPI.transcription.start({ includeMicrophone: false, microphoneDevice: null })`);
  assert.ok(status, 'capture started');
  const player = spawnInSession(['paplay', wav], { PULSE_SERVER: session.PULSE_SERVER });
  let peak = 0;
  const end = Date.now() + 6000;
  while (Date.now() < end && peak < 0.05) {
    const chunks = await page(`window.desktopAPI.transcription.readChunks()`);
    for (const chunk of chunks) {
      const pcm = Buffer.from(chunk, 'base64');
      let sum = 0;
      for (let i = 0; i + 1 < pcm.length; i += 2) sum += (pcm.readInt16LE(i) / 32768) ** 2;
      peak = Math.max(peak, Math.sqrt(sum / (pcm.length / 2)));
    }
    await sleep(100);
  }
  player.kill();
  await page(`window.desktopAPI.transcription.cancel()`);
  assert.ok(peak >= 0.05, `speech energy in the captured chunks (RMS peak ${peak.toFixed(3)})`);
});
