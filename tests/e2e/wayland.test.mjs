// Korvel in a Wayland session: a headless sway with XWayland, PipeWire and the desktop portal
// (scripts/lib/sway.sh), the real app running there as the session's unprivileged user. The
// overlay floats above a terminal, `korvel --action` reaches the running instance (from the
// shell and from a sway key binding pressed with wtype), screenshots come from grim through a
// pipe (never through the portal's shared file), and audio capture works on pipewire-pulse.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { sleep, waitFor } from './lib/app.mjs';
import { SwaySession, startKorvelIn, swayUnavailable } from './lib/sway_session.mjs';
import { installSystemBrowser } from './lib/system_browser.mjs';

const SHOTS = process.env.KORVEL_E2E_SHOTS; // folder for screenshots of the desktop, when set
// xdg-desktop-portal-wlr 0.7 always writes the portal's screenshot here, readable by everyone.
const PORTAL_FILE = '/tmp/out.png';
const SHOW_KEYS = ['-M', 'ctrl', '-M', 'alt', 'k', '-m', 'alt', '-m', 'ctrl'];

const skip = swayUnavailable();

let sway;
let BIN; // korvel, as the session's user can run it
let dir; // the session's folder
let app;
let browser;

const inSession = (args, options) => sway.exec(args, options);
const spawnInSession = (args, env) => sway.spawn(args, env);
const tree = () => sway.tree();
const overlayNode = () => sway.overlay();
const page = (expression) => app.cdp.evaluate(expression);
const dataDir = () => path.join(sway.env.HOME, '.local/share/com.korvel.app');
/** `korvel ARGS` as the session's user, in its environment. */
const korvel = (...args) => sway.run([BIN, ...args], sway.env);

function grim(file, area) {
  inSession(['grim', ...(area ? ['-g', area] : []), file]);
  return file;
}

function keepShot(file, name) {
  if (SHOTS) writeFileSync(path.join(SHOTS, `${name}.png`), readFileSync(file));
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

/** Two pictures' pixels as a root-mean-square difference from 0 (same) to 1. */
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
  sway = SwaySession.start();
  dir = sway.dir;
  BIN = sway.programs().korvel;
  inSession(['swaymsg', `bindsym Ctrl+Alt+k exec ${BIN} --action show`]);
  // A terminal full of coloured bands: captures of it have something to compare.
  const bands = path.join(dir, 'bands.sh');
  writeFileSync(bands, `for i in $(seq 1 80); do printf '\\e[4%dm%*s\\e[0m\\n' $((i % 8)) $((i * 3 % 250)) ''; done; sleep 3600\n`);
  chmodSync(bands, 0o755);
  inSession(['swaymsg', 'exec', `foot bash ${bands}`]);
  await waitFor(() => tree().some((n) => n.app_id === 'foot'), { what: 'the terminal window' });
  browser = installSystemBrowser({ name: 'Wayland User', email: 'wayland@korvel.localhost' });
  const browserDir = path.dirname(browser.env.BROWSER);
  chmodSync(browserDir, 0o777); // the session's user runs it and writes its log there
  app = await startKorvelIn(sway, [BIN], { PATH: `${browserDir}:/usr/local/bin:/usr/bin:/bin`, BROWSER: browser.env.BROWSER });
  await waitFor(() => page(`!!document.querySelector('[aria-label="Meeting controls"]')`), { timeout: 30000, what: 'the overlay page' });
  await page(`localStorage.setItem('korvel_onboarding_v1', 'done'); location.reload(); true`);
  await waitFor(() => page(`!!document.querySelector('[aria-label="Meeting controls"]')`), { what: 'the page after reload' });
  await waitFor(() => overlayNode()?.visible, { what: 'the overlay in sway' });
});

after(async () => {
  if (skip) return;
  await app?.quit();
  sway?.stop();
  browser?.remove();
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
  assert.equal(caps.screenCapture, 'grim', 'screenshots come from grim through a pipe on wlroots');
  assert.equal(caps.hotkeys, 'desktop-bindings', 'xdg-desktop-portal 1.16 has no GlobalShortcuts');
  assert.equal(caps.contentProtection, false);
  assert.ok(await page(`!!document.querySelector('.share-visible')`), 'the "visible to screen sharing" mark shows');
  keepShot(grim(path.join(dir, 'desktop.png')), 'wayland-overlay-over-terminal');
});

test('korvel --action screenshot queues a capture from grim through a pipe, with no shared file on the way', { skip, timeout: 120000 }, async () => {
  await click('button', 'Sign In');
  await waitFor(() => page(`!!document.querySelector('[aria-label="Profile settings"]')`), { timeout: 30000, what: `sign-in (browser: ${browser.log()})` });
  await click('button', 'Start');
  await waitFor(() => page(`document.querySelector('.tb-listen')?.disabled === false`), { timeout: 30000, what: 'an active session' });
  await page(`window.__shots = []; window.desktopAPI.onScreenshotTaken((s) => window.__shots.push(s.path)); true`);

  // The portal's file name taken by a folder the session's user cannot write in: a capture
  // through the portal would fail.
  rmSync(PORTAL_FILE, { force: true });
  mkdirSync(PORTAL_FILE, { mode: 0o755 });
  try {
    await capturesThroughAPipe();
  } finally {
    rmSync(PORTAL_FILE, { recursive: true, force: true });
  }
});

async function capturesThroughAPipe() {
  const forwarded = korvel('--action', 'screenshot');
  assert.equal(forwarded.status, 0, forwarded.stderr);
  const [shot] = await waitFor(() => page(`window.__shots.length ? window.__shots : null`), { timeout: 30000, what: 'screenshot-taken' });
  assert.ok(shot.startsWith(path.join(dataDir(), 'screenshots')), shot);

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
  keepShot(queued, 'wayland-grim-capture');

  // What grim through a pipe costs: four more captures, the median of the logged capture times.
  for (let i = 0; i < 4; i++) await page(`window.desktopAPI.takeScreenshot().then(() => true)`);
  await waitFor(() => page(`window.__shots.length >= 5`), { timeout: 30000, what: 'four more screenshots' });
  const times = [...app.output().matchAll(/\[screenshot\] \d+x\d+ capture=([\d.]+)(ms|s)/g)]
    .map(([, v, unit]) => Number(v) * (unit === 's' ? 1000 : 1))
    .sort((a, b) => a - b);
  console.log(`# wayland: grim capture of 1920x1080, median of ${times.length}: ${times[times.length >> 1].toFixed(1)} ms (${times.map((t) => t.toFixed(0)).join(', ')} ms)`);
  assert.ok(statSync(PORTAL_FILE).isDirectory(), 'the portal never wrote its file');
  assert.equal(statSync(shot).mode & 0o077, 0, 'the queued screenshot is for the user only');
}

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
  const bad = korvel('--action', 'hide');
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /unknown action 'hide'; the actions are assist, listen, show/);
  const elsewhere = sway.run([BIN, '--action', 'show'], { ...sway.env, HOME: dir });
  assert.equal(elsewhere.status, 1);
  assert.match(elsewhere.stderr, /Korvel is not running/);
});

test('audio capture on pipewire-pulse hears speech played into the default output', { skip }, async () => {
  const wav = path.join(dir, 'speech.wav');
  execFileSync('flite', ['-voice', 'rms', '-t', 'Can you hear me on this Wayland desktop?', '-o', wav]);
  chmodSync(wav, 0o644);
  const status = await page(`window.desktopAPI.transcription.start({ includeMicrophone: false, microphoneDevice: null })`);
  assert.ok(status, 'capture started');
  const player = spawnInSession(['paplay', wav], { PULSE_SERVER: sway.env.PULSE_SERVER });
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

test("without grim's route, the portal's world-readable /tmp/out.png is refused and deleted unread", { skip, timeout: 120000 }, async () => {
  // The same desktop, but not recognised as wlroots: captures go through the portal.
  await app.quit();
  app = await startKorvelIn(sway, [BIN], { XDG_CURRENT_DESKTOP: 'GNOME', SWAYSOCK: '' });
  await waitFor(() => page(`!!window.desktopAPI`), { what: 'the bridge' });
  assert.equal((await page(`window.desktopAPI.platformCapabilities()`)).screenCapture, 'portal');
  const error = await page(`window.desktopAPI.takeScreenshot().then(() => 'taken', (e) => String(e?.message ?? e))`);
  assert.match(error, /refused the screenshot portal's file \/tmp\/out\.png: other users can read it \(mode 644\), so it was deleted unused/);
  assert.equal(existsSync(PORTAL_FILE), false, "the portal's file is gone");
});
