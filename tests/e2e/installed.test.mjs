// The installed layout: `cmake --install` of the existing build into a temporary root (or, with
// KORVEL_INSTALLED_PREFIX, an installed package such as /usr), started through its bin/korvel
// launcher from an empty folder with a fresh HOME. The page must come from lib/korvel/page beside
// the binary, not from the source tree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { KORVEL_BIN, startApp, makeProfile, waitFor, findOverlayWindow, windowInfo } from './lib/app.mjs';

const buildDir = path.resolve(path.dirname(KORVEL_BIN), '../..');
let profile;
let app;
let prefix;
let marker;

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
  const home = path.join(profile.root, 'home');
  mkdirSync(empty);
  mkdirSync(home);
  delete process.env.KORVEL_PAGE_DIR;
  app = await startApp(profile, { HOME: home }, { bin: path.join(prefix, 'bin/korvel'), cwd: empty });
});

after(async () => {
  await app?.stop();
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
