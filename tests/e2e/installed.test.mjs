// The installed layout: `cmake --install` of the existing build into a temporary root (or, with
// KORVEL_INSTALLED_PREFIX, an installed package such as /usr), started through its bin/korvel
// launcher from an empty folder with a fresh HOME. The page must come from lib/korvel/page beside
// the binary, not from the source tree. Also the launcher's command line, the package's own
// update rule and the single instance as a second start from the menu meets it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import {
  KORVEL_BIN,
  startApp,
  makeProfile,
  waitFor,
  findOverlayWindow,
  windowInfo,
  ensureWindowManager,
  launch,
} from './lib/app.mjs';
import { askSignedIn } from './lib/local_account.mjs';

const buildDir = path.resolve(path.dirname(KORVEL_BIN), '../..');
let profile;
let app;
let prefix;
let marker;
let home;
let manager;

before(async () => {
  profile = makeProfile();
  prefix = process.env.KORVEL_INSTALLED_PREFIX;
  if (!prefix) {
    prefix = path.join(profile.root, 'usr');
    execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'ignore' });
    // A mark only the installed copy carries proves which page was served.
    marker = `installed-${process.pid}`;
    const index = path.join(prefix, 'lib/korvel/page/index.html');
    writeFileSync(index, readFileSync(index, 'utf8').replace('<head>', `<head><meta name="korvel-install" content="${marker}">`));
  }
  const empty = path.join(profile.root, 'empty');
  home = path.join(profile.root, 'home');
  mkdirSync(empty);
  mkdirSync(home);
  delete process.env.KORVEL_PAGE_DIR;
  manager = await ensureWindowManager();
  app = await startApp(profile, { HOME: home }, { bin: path.join(prefix, 'bin/korvel'), cwd: empty });
});

after(async () => {
  await app?.stop();
  manager?.kill();
  profile?.remove();
});

test('the install holds the launcher, the app, its page and the desktop files', () => {
  for (const file of [
    'bin/korvel',
    'lib/korvel/korvel',
    'lib/korvel/korvel-localcloud',
    'lib/korvel/page/index.html',
    'share/applications/com.korvel.app.desktop',
    'share/metainfo/com.korvel.app.metainfo.xml',
    'share/icons/hicolor/scalable/apps/com.korvel.app.svg',
    'share/icons/hicolor/128x128/apps/com.korvel.app.png',
    'share/icons/hicolor/256x256/apps/com.korvel.app.png',
    'share/man/man1/korvel.1.gz',
    'lib/korvel/package-managed',
  ]) {
    assert.ok(existsSync(path.join(prefix, file)), `${file} is installed`);
  }
});

test('the installed launcher shows the overlay with the installed page mounted', async () => {
  await waitFor(() => app.cdp.evaluate(`document.getElementById('root')?.childElementCount > 0`), {
    what: 'the page to mount',
  });
  const page = await app.cdp.evaluate(`({
    marker: document.querySelector('meta[name="korvel-install"]')?.content ?? null,
    failed: document.body.innerText.includes('Korvel failed to start'),
    bridge: typeof window.desktopAPI === 'object',
  })`);
  assert.deepEqual(page, { marker: marker ?? null, failed: false, bridge: true });
  const id = await waitFor(() => findOverlayWindow(app.child.pid), { what: 'the overlay X window' });
  await waitFor(() => windowInfo(id).viewable, { what: 'the overlay to be mapped' });
});

test('signed in against the installed local services, a question is answered by the built-in responder', async () => {
  const { fragments, answer } = await askSignedIn(app, profile, {
    id: 'installed-1',
    question: 'When is the launch review?',
    evidence: 'The launch review is on Friday at 10.',
  });
  assert.ok(fragments.length > 0, 'the answer streamed');
  assert.match(answer, /launch review/i);
});

test('a packaged copy leaves updates to the package manager: the page is told to offer the download', async () => {
  const status = await app.cdp.evaluate(`window.desktopAPI.updates.status()`);
  assert.deepEqual(status, { configured: false });
});

// The command line as a user types it: no display, so anything that opened a window, the web
// engine or the local services would fail or leave files behind.
test('the launcher\'s command line prints and exits without starting the app', async () => {
  const config = path.join(profile.root, 'cli-config');
  const data = path.join(profile.root, 'cli-data');
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: config, XDG_DATA_HOME: data };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const korvel = (...args) => spawnSync(path.join(prefix, 'bin/korvel'), args, { env, encoding: 'utf8', timeout: 20000 });
  const entry = path.join(config, 'autostart/com.korvel.app.desktop');
  const version = await app.cdp.evaluate(`window.desktopAPI.config.version`);

  const cases = [
    [['--version'], 0, new RegExp(`^Korvel ${version.replaceAll('.', '\\.')}\n$`), /^$/],
    [['--help'], 0, /^Usage: korvel \[OPTION\]\n[\s\S]*--autostart on\|off/, /^$/],
    [['--frobnicate'], 2, /^$/, /^korvel: unknown option '--frobnicate'\nTry 'korvel --help' for more information\.\n$/],
    [['--autostart', 'maybe'], 2, /^$/, /^korvel: --autostart takes on or off, not 'maybe'\n/],
    [['--autostart', 'on'], 0, /^Korvel will start when you log in/, /^$/],
    [['--autostart', 'on'], 0, /^Korvel will start when you log in/, /^$/],
  ];
  for (const [args, code, stdout, stderr] of cases) {
    const r = korvel(...args);
    assert.equal(r.status, code, `${args.join(' ')}: exit ${r.status}, signal ${r.signal}, ${r.stderr}`);
    assert.match(r.stdout, stdout, args.join(' '));
    assert.match(r.stderr, stderr, args.join(' '));
  }
  assert.deepEqual(readdirSync(path.dirname(entry)), ['com.korvel.app.desktop'], 'one entry after two "on"');
  const text = readFileSync(entry, 'utf8');
  assert.match(text, new RegExp(`^Exec=${path.join(prefix, 'bin/korvel').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'));
  execFileSync('desktop-file-validate', [entry]);
  assert.equal(korvel('--autostart', 'off').status, 0);
  assert.equal(existsSync(entry), false);
  assert.equal(existsSync(data), false, 'no data folder: nothing of the app started');
});

test('a second start from the menu brings the running overlay back and exits', async () => {
  const id = await waitFor(() => findOverlayWindow(app.child.pid), { what: 'the overlay X window' });
  await waitFor(() => windowInfo(id).viewable, { what: 'the overlay to be mapped' });
  execFileSync('xdotool', ['windowminimize', id]);
  await waitFor(() => !windowInfo(id).viewable, { what: 'the overlay to be minimised' });

  const second = launch(profile, { HOME: home }, { bin: path.join(prefix, 'bin/korvel'), cwd: path.join(profile.root, 'empty') });
  let output = '';
  second.stdout.on('data', (d) => (output += d));
  second.stderr.on('data', (d) => (output += d));
  const code = await new Promise((resolve) => second.on('exit', resolve));
  assert.equal(code, 0, output);
  assert.match(output, /already running/);
  await waitFor(() => windowInfo(id).viewable, { what: 'the overlay to come back' });
  assert.equal(app.child.exitCode, null, 'the first instance keeps running');
});
