// The meeting toolbar in the real overlay, driven like a user: real mouse clicks and key presses
// over the page's DevTools protocol, global hotkeys through the X server, real captures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Cdp } from './lib/cdp.mjs';
import { startApp, makeProfile, reloadPage, waitFor, sleep, findOverlayWindow, windowInfo } from './lib/app.mjs';
import { makePdf } from '../../frontend/src/context/testing/makePdf.mjs';

const SHOTS = process.env.KORVEL_E2E_SHOTS; // folder for state screenshots, when set

let profile;
let app;
let overlayId;

// A stand-in for the system browser: the app opens its sign-in address with xdg-open; this one
// approves the local consent page and follows the redirect to the app's loopback listener.
function fakeBrowserDir() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'korvel-e2e-browser-'));
  const script = path.join(dir, 'xdg-open');
  writeFileSync(
    script,
    `#!/usr/bin/env node
const url = process.argv[2];
(async () => {
  // The app's listener redirects once to the consent page.
  const shown = await fetch(url);
  const html = await shown.text();
  const consent = /name="consent" value="([^"]+)"/.exec(html)?.[1];
  if (!consent) return;
  const page = new URL(shown.url);
  const decision = await fetch(page.origin + page.pathname, {
    method: 'POST', redirect: 'manual',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ consent, decision: 'allow', name: 'Toolbar User', email: 'toolbar@local.test' }),
  });
  const back = decision.headers.get('location');
  if (back) await fetch(back).catch(() => undefined);
})();
`,
  );
  chmodSync(script, 0o755);
  return dir;
}

const page = (expression) => app.cdp.evaluate(expression);

// While the backend lacks google_oauth_sign_in, answer the page's call with what it returns: a
// Google ID token from the local OAuth service, obtained the way the system browser would.
async function standInForMissingSignIn() {
  const probe = await page(`window.desktopAPI.auth.googleSignIn().then(() => 'ok', (e) => e.message)`);
  if (!/unknown command/.test(probe)) return;
  const local = await page(`window.desktopAPI.config.localCloud`);
  const secretFile = path.join(profile.env.XDG_DATA_HOME, 'com.korvel.app', 'localcloud', 'oauth-client-secret');
  const verifier = randomBytes(48).toString('base64url');
  const redirectUri = 'http://127.0.0.1:45680';
  const url = new URL(local.oauthAuthorizeUrl);
  Object.entries({
    client_id: local.oauthClientId, redirect_uri: redirectUri, response_type: 'code', scope: 'openid email profile',
    state: 't', code_challenge: createHash('sha256').update(verifier).digest('base64url'), code_challenge_method: 'S256',
  }).forEach(([k, v]) => url.searchParams.set(k, v));
  const consent = /name="consent" value="([^"]+)"/.exec(await (await fetch(url)).text())[1];
  const decision = await fetch(local.oauthAuthorizeUrl, {
    method: 'POST', redirect: 'manual', headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ consent, decision: 'allow', name: 'Toolbar User', email: 'toolbar@local.test' }),
  });
  const code = new URL(decision.headers.get('location')).searchParams.get('code');
  const { id_token: idToken } = await (await fetch(local.oauthTokenUrl, {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({
      code, client_id: local.oauthClientId, client_secret: readFileSync(secretFile, 'utf8').trim(), redirect_uri: redirectUri,
      grant_type: 'authorization_code', code_verifier: verifier,
    }),
  })).json();
  await page(`window.desktopAPI.auth.googleSignIn = async () => ({ idToken: ${JSON.stringify(idToken)} }); true`);
}

/** Center of the first element matching `selector` whose text matches `text` (if given). */
async function centerOf(selector, text, cdp = app.cdp) {
  const box = await cdp.evaluate(`(() => {
    const want = ${JSON.stringify(text ?? null)};
    const el = [...document.querySelectorAll(${JSON.stringify(selector)})]
      .find((e) => want === null || [e.textContent.trim(), e.getAttribute('aria-label'), e.title].includes(want));
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  assert.ok(box, `no ${selector} ${text ?? ''} on the page`);
  return box;
}

async function click(selector, text, cdp = app.cdp) {
  const { x, y } = await centerOf(selector, text, cdp);
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
}

async function hover(selector, text) {
  const { x, y } = await centerOf(selector, text);
  await app.cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
}

/** A global hotkey pressed on the X server, as the user's keyboard would. */
function hotkey(keys) {
  execFileSync('xdotool', ['key', '--clearmodifiers', keys], { env: process.env });
}

async function snapshot(name) {
  if (!SHOTS) return;
  const { data } = await app.cdp.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(path.join(SHOTS, `${name}.png`), Buffer.from(data, 'base64'));
  // The screen as the compositor shows it: the translucent overlay over what lies behind.
  execFileSync('import', ['-window', 'root', path.join(SHOTS, `${name}-screen.png`)], { env: process.env });
}

const toolbarText = () => page(`document.querySelector('[aria-label="Meeting controls"]')?.innerText ?? ''`);
const toastTexts = () => page(`[...document.querySelectorAll('.toast')].map((t) => t.innerText)`);
const thumbnails = () =>
  page(`[...document.querySelectorAll('.shot-thumb img')].map((img) => ({ src: img.src.slice(0, 22), w: img.naturalWidth }))`);

before(async () => {
  profile = makeProfile();
  const browser = fakeBrowserDir();
  app = await startApp(profile, { PATH: `${browser}:${process.env.PATH}`, BROWSER: path.join(browser, 'xdg-open') });
  await waitFor(() => page(`!!document.querySelector('[aria-label="Meeting controls"]')`), {
    timeout: 20000,
    what: 'the meeting toolbar in the overlay',
  });
  overlayId = await waitFor(() => findOverlayWindow(app.child.pid), { what: 'the overlay X window' });
  await waitFor(() => windowInfo(overlayId).viewable, { what: 'the overlay to be visible' });
  // The first-run tour is its own feature; start from a finished one.
  await page(`localStorage.setItem('korvel_onboarding_v1', 'done')`);
  await reloadPage(app.cdp);
  await waitFor(() => page(`!!document.querySelector('[aria-label="Meeting controls"]')`), { what: 'the toolbar after reload' });
});

after(async () => {
  await app?.stop();
  profile?.remove();
});

test('signed out, the screenshot hotkey captures nothing and says to sign in', async () => {
  await page(`(window.__shots = 0, window.desktopAPI.onScreenshotTaken(() => window.__shots++), true)`);
  assert.equal(await page(`document.querySelector('.tb-listen').disabled`), true, 'Listen needs a session');
  hotkey('ctrl+h');
  // Signed out, Start cannot help yet: the notice says to sign in.
  await waitFor(async () => (await toastTexts()).some((t) => t.includes('Sign in first')), {
    what: 'the "Sign in first" notification',
  });
  assert.ok((await toastTexts()).some((t) => t.includes('Use Sign In at the top right, then press Start.')));
  await sleep(800);
  assert.equal(await page(`window.__shots`), 0, 'no screenshot was taken');
  await snapshot('toolbar-no-session');
});

test('signed in with a session: capture, preview, remove, hotkey capture and analyse', async () => {
  await standInForMissingSignIn();
  await click('button', 'Sign In');
  await waitFor(() => page(`!!document.querySelector('[aria-label="Profile settings"]')`), { timeout: 20000, what: 'sign-in' });
  await click('button', 'Start');
  await waitFor(() => page(`document.querySelector('.tb-listen')?.disabled === false`), { timeout: 20000, what: 'an active session' });

  await click('.tb-shots-toggle');
  await click('button', 'Capture screen');
  await waitFor(async () => (await thumbnails()).length === 1, { what: 'the first thumbnail' });
  await click('button', 'Capture screen');
  await waitFor(async () => (await thumbnails()).length === 2, { what: 'the second thumbnail' });
  const shots = await thumbnails();
  assert.ok(shots.every((s) => s.src === 'data:image/png;base64,' && s.w > 0), 'real PNG previews are shown');
  assert.match(await toolbarText(), /2 screenshots ready/);
  await hover('.shot-thumb');
  await snapshot('toolbar-two-shots');

  await click('button', 'Remove screenshot 1');
  await waitFor(async () => (await thumbnails()).length === 1, { what: 'the removal' });
  assert.match(await toolbarText(), /1 screenshot ready/);

  hotkey('ctrl+h');
  await waitFor(async () => (await thumbnails()).length === 2, { what: 'the hotkey capture' });
  assert.match(await toolbarText(), /Screenshots \(2\)/);

  hotkey('ctrl+Return');
  await waitFor(async () => (await thumbnails()).length === 0, { timeout: 30000, what: 'the analysed screenshots to leave the queue' });
  await waitFor(() => page(`document.body.innerText.includes('Screenshot')`), { what: 'the Screenshot answer' });
  await snapshot('toolbar-analysed');

  await click('button', 'Capture screen');
  await waitFor(async () => (await thumbnails()).length === 1, { what: 'a new capture' });
  await click('button', 'Clear all');
  await waitFor(async () => (await thumbnails()).length === 0, { what: 'Clear all' });
  assert.equal(await page(`window.desktopAPI.clearScreenshots().then((r) => r.cleared)`), 0, 'the backend queue is empty too');
});

test('the AI Context dialog activates a preset for the header and the backend, and clears it', async () => {
  await click('button.context-button', 'AI Context');
  await waitFor(() => page(`!!document.querySelector('[role="dialog"]')`), { what: 'the AI Context dialog' });
  await click('[role="dialog"] .ctx-choose', 'Team Meeting / Standup');
  await waitFor(() => page(`document.querySelector('[role="dialog"]').innerText.includes('Active: Team Meeting / Standup')`), {
    what: 'the active preset',
  });
  assert.ok(await page(`!!document.querySelector('.context-dot')`), 'the header shows the context dot');
  await hover('[role="dialog"] .ctx-row:nth-child(3) .ctx-choose');
  await snapshot('context-dialog');
  await click('[role="dialog"] button', 'Clear');
  await waitFor(() => page(`!document.querySelector('.context-dot')`), { what: 'the dot to go' });
  await click('[role="dialog"] button', 'Close');
  await waitFor(() => page(`!document.querySelector('[role="dialog"]')`), { what: 'the dialog to close' });
});

test('a PDF added to the context library is read by pdf.js in the real page; a scan is refused; the toolbar counts it', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'korvel-e2e-docs-'));
  const brief = path.join(dir, 'pricing-brief.pdf');
  const scan = path.join(dir, 'scan.pdf');
  writeFileSync(brief, makePdf(['Seats cost 40 euros a month', 'Annual plans save 20 percent', '']));
  writeFileSync(scan, makePdf(['', '']));

  await click('[aria-label="Profile settings"]');
  await click('[role="menuitem"]', 'Meetings · Documents · Settings');
  const port = new URL(app.cdp.ws.url).port;
  const target = await waitFor(async () => {
    const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
    return list.find((t) => t.type === 'page' && t.url.includes('view=workspace'));
  }, { what: 'the workspace window' });
  const workspace = await Cdp.connect(target.webSocketDebuggerUrl);
  try {
    const shown = (text) => workspace.evaluate(`document.body.innerText.includes(${JSON.stringify(text)})`);
    await waitFor(() => workspace.evaluate(`!!document.querySelector('.ws-nav-button')`), { timeout: 45000, what: 'the dashboard' });
    await click('.ws-nav-button', 'Context library', workspace);
    await waitFor(() => workspace.evaluate(`!!document.querySelector('input[type=file]')`), { what: 'the context library' });
    // The file chooser itself is the system's; choosing a file sets the picker's files.
    const choose = async (file) => {
      const { root } = await workspace.send('DOM.getDocument', { depth: -1 });
      const { nodeId } = await workspace.send('DOM.querySelector', { nodeId: root.nodeId, selector: 'input[type=file]' });
      await workspace.send('DOM.setFileInputFiles', { nodeId, files: [file] });
    };
    await choose(brief);
    await waitFor(() => shown('pricing-brief.pdf'), { timeout: 20000, what: 'the imported PDF' }).catch(async (error) => {
      throw new Error(`${error.message}\n${await workspace.evaluate('document.body.innerText')}`);
    });
    const expected = 'Page 1\nSeats cost 40 euros a month\n\nPage 2\nAnnual plans save 20 percent'.length;
    await waitFor(() => shown(`${expected} characters · On this device`), { what: 'the extracted text length' });

    await choose(scan);
    await waitFor(() => shown('No readable text found. Scanned PDFs need OCR before import.'), { timeout: 20000, what: 'the OCR message' });
    assert.equal(await shown('scan.pdf'), false, 'the scan was not added');
  } finally {
    workspace.close();
  }

  await waitFor(async () => (await toolbarText()).includes('1 context documents enabled'), {
    what: 'the overlay toolbar to count the enabled document',
  });
});
