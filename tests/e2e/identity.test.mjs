// Desktop sign-in end to end: the overlay's "Sign In" opens the system browser (here a test
// program installed as xdg-open) on the local OAuth consent page, which it allows; the app
// exchanges the code, the page signs in to the local Auth emulator, shows the account and hands
// the token to the backend, so assist requests reach the local proxy. The sign-in survives a
// restart; signing out makes the backend refuse again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, makeProfile, waitFor } from './lib/app.mjs';
import { installSystemBrowser } from './lib/system_browser.mjs';

const NOT_SIGNED_IN = 'Not authenticated. Please sign in to use AI features.';
const SHOTS = process.env.KORVEL_E2E_SCREENSHOT_DIR ?? os.tmpdir();

async function screenshot(name) {
  const file = path.join(SHOTS, `korvel-identity-${name}.png`);
  const { data } = await app.cdp.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(file, Buffer.from(data, 'base64'));
  return file;
}

let profile;
let browser;
let app;

const start = () => startApp(profile, browser.env);

async function pageReady() {
  await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
}

// The first-run tour is its own feature; these tests start from a finished one. (Set again after
// a restart: a web-storage write shortly before the app is stopped does not always reach the disk.)
async function skipTour() {
  await app.cdp.evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done'); location.reload(); true`);
  await pageReady();
}

const visible = (selector) => app.cdp.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);
// A real mouse press and release at the element's centre.
async function click(selector) {
  const box = await app.cdp.evaluate(`(() => {
    const element = document.querySelector(${JSON.stringify(selector)});
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  if (!box) return false;
  const { x, y } = box;
  await app.cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  await app.cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
  await app.cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
  return true;
}

const ask = (id) =>
  app.cdp.evaluate(`window.desktopAPI.assist
    .send({ id: ${JSON.stringify(id)}, question: 'When is the review?', evidence: 'The review is on Friday.',
            includeScreen: false, research: false, outputLanguage: 'English' }, () => {})
    .then((answer) => ({ answer }), (error) => ({ error: error.message }))`);

before(async () => {
  profile = makeProfile();
  browser = installSystemBrowser({ name: 'Ada Lovelace', email: 'ada@korvel.localhost' });
  app = await start();
  await pageReady();
  await skipTour();
});

after(async () => {
  await app?.stop();
  profile?.remove();
  browser?.remove();
});

test('signing in through the system browser shows the account and authorises assist requests', async () => {
  await waitFor(() => visible('.sign-in-button'), { what: 'the Sign In button' });
  assert.deepEqual(await ask('before'), { error: NOT_SIGNED_IN });

  assert.ok(await click('.sign-in-button'));
  await waitFor(() => visible('[aria-label="Profile settings"]'), { timeout: 30000, what: 'the signed-in account' });

  const log = browser.log();
  // The browser's command line carries only the app's one-time start address; the listener
  // sends the browser on to the consent page.
  assert.match(log, /^open http:\/\/127\.0\.0\.1:\d+\/start\/[\w-]{22}$/m);
  assert.match(log, /^authorize http:\/\/127\.0\.0\.1:\d+\/o\/oauth2\/v2\/auth\?client_id=/m);
  assert.match(log, /^cmdline-leaks none$/m);
  assert.match(log, /^callback http:\/\/127\.0\.0\.1:\d+$/m);
  assert.match(log, /^shown 200 <html><body><h2>Signed in to Korvel<\/h2>/m);

  const signedIn = await waitFor(async () => {
    const reply = await ask('signed-in');
    return reply.answer ? reply : null;
  }, { what: 'an answer with the signed-in token' });
  assert.match(signedIn.answer, /review/i);

  assert.ok(existsSync(await screenshot('signed-in')));
});

test('the sign-in survives a restart, and signing out makes the backend refuse again', async () => {
  await app.stop();
  app = await start();
  await pageReady();
  await skipTour();
  await waitFor(() => visible('[aria-label="Profile settings"]'), { timeout: 20000, what: 'the account after restart' });
  const restored = await waitFor(async () => {
    const reply = await ask('after-restart');
    return reply.answer ? reply : null;
  }, { what: 'an answer after the restart' });
  assert.match(restored.answer, /review/i);

  assert.ok(await click('[aria-label="Profile settings"]'));
  await waitFor(
    () => app.cdp.evaluate(`[...document.querySelectorAll('[role="menuitem"]')].some((e) => e.textContent.trim() === 'Sign Out')`),
    { what: 'the account menu' },
  );
  await screenshot('account-menu');
  await app.cdp.evaluate(`[...document.querySelectorAll('[role="menuitem"]')]
    .find((e) => e.textContent.trim() === 'Sign Out').setAttribute('data-e2e', 'sign-out')`);
  assert.ok(await click('[data-e2e="sign-out"]'));
  await waitFor(() => visible('.sign-in-button'), { what: 'the signed-out header' });
  const refused = await waitFor(async () => {
    const reply = await ask('signed-out');
    return reply.error === NOT_SIGNED_IN ? reply : null;
  }, { what: 'the not-signed-in answer' });
  assert.equal(refused.error, NOT_SIGNED_IN);
});
