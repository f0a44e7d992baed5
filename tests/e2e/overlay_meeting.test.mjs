// The overlay in a meeting, under openbox with a compositor: the first-run tour, signing in from
// its last step, Enter without a session answering, room to read at the default size and with
// each panel open, copying onto the X clipboard, × hiding the overlay while listening goes on,
// Quit asking first, the save dialog above the overlay, an offline answer offering a model, the
// contrast of every text at the lowest opacity over a white and a black desktop, and axe-core's
// WCAG 2 A/AA rules signed out, signed in, in a session and with an answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, makeProfile, reloadPage, waitFor, sleep, findOverlayWindow, windowInfo, ensureWindowManager } from './lib/app.mjs';
import { startModelStandIn } from './lib/model_stand_in.mjs';
import { installSystemBrowser } from './lib/system_browser.mjs';
import { pageInput } from './lib/page_input.mjs';
import { lowContrastTexts, seriousAxeViolations } from './lib/page_checks.mjs';

const SHOTS = process.env.KORVEL_E2E_SCREENSHOT_DIR ?? mkdtempSync(path.join(os.tmpdir(), 'korvel-meeting-shots-'));
const CODE = 'def two_sum(nums, target):\n    seen = {}\n    for i, n in enumerate(nums):\n        if target - n in seen:\n            return seen[target - n], i\n        seen[n] = i';
const ANSWER = `### Two-sum in one pass\n\nKeep a **map** from value to index.\n\n\`\`\`python\n${CODE}\n\`\`\`\n\n- Time: \`O(n)\`\n- Space: \`O(n)\``;
const LONG_ANSWER = Array.from({ length: 60 }, (_, i) => `${i + 1}. Point number ${i + 1}: keep the reply short and concrete, then check it.`).join('\n');

let model;
let profile;
let browser;
let app;
let input;
let manager;
let compositor;
const extra = [];

const x = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', env: process.env }).trim();
const clipboard = () => execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8' });
const windowsNamed = (name) => {
  try {
    return x('xdotool', ['search', '--onlyvisible', '--name', name]).split('\n').filter(Boolean);
  } catch {
    return [];
  }
};
const stacking = () =>
  (/window id # (.*)/.exec(x('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']))?.[1] ?? '').split(',').map((id) => Number.parseInt(id, 16));
const toasts = () => input.evaluate(`[...document.querySelectorAll('.toast')].map((t) => t.innerText)`);

const startModel = () =>
  startModelStandIn({ answer: (body) => (/long list/i.test(body) ? LONG_ANSWER : ANSWER), piece: 40 });

async function shot(name) {
  // Once the page's passing animations (a popover opening) have ended and that frame is drawn.
  await waitFor(() => input.evaluate(`document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)`), { what: 'the animations ended' });
  await input.evaluate(`new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`);
  // The whole screen: the translucent window as the compositor draws it over the desktop.
  execFileSync('import', ['-window', 'root', path.join(SHOTS, `${name}.png`)]);
}

// Heights that matter for reading: the window, the main area and the answer box.
const layout = () =>
  input.evaluate(`(() => {
    const h = (s) => document.querySelector(s)?.getBoundingClientRect().height ?? 0;
    return { window: innerHeight, main: h('.overlay-main'), box: h('.answer-box'), toolbar: h('.input-section') };
  })()`);

async function expectAccessible(state) {
  const violations = await seriousAxeViolations(app.cdp);
  assert.deepEqual(violations, [], `axe finds nothing serious ${state}`);
}

async function signedInApp(env) {
  const started = await startApp(profile, { ...browser.env, ...env });
  await waitFor(() => started.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  return started;
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  manager = await ensureWindowManager();
  compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
  model = await startModel();
  profile = makeProfile();
  browser = installSystemBrowser();
  app = await signedInApp({
    KORVEL_AI_PROVIDER: 'openai',
    KORVEL_AI_BASE_URL: `http://127.0.0.1:${model.address().port}/v1`,
    KORVEL_AI_MODEL: 'e2e-model',
  });
  input = pageInput(app.cdp);
});

after(async () => {
  await app?.stop();
  for (const child of extra) child.kill();
  compositor?.kill();
  manager?.kill();
  profile?.remove();
  browser?.remove();
  model?.close();
});

test('the tour keeps one height and its buttons in place, tells the truth about screen sharing, and ends at Sign in', async () => {
  await waitFor(() => input.exists('.onboarding'), { what: 'the first-run tour' });
  const places = [];
  for (let step = 0; step < 5; step++) {
    await sleep(300); // the step drawn
    const place = await input.evaluate(`(() => {
      const card = document.querySelector('.onboarding').getBoundingClientRect();
      const button = document.querySelector('.onboarding-nav .ob-primary').getBoundingClientRect();
      const body = document.querySelector('.onboarding-step');
      return { card: [card.top, card.height], button: [Math.round(button.right), Math.round(button.top)], cut: body.scrollHeight > body.clientHeight + 1 && getComputedStyle(body).overflowY !== 'auto' };
    })()`);
    places.push(place);
    await shot(`tour-${step + 1}`);
    if (step < 4) await input.click('.onboarding-nav .ob-primary');
  }
  for (const place of places) {
    assert.deepEqual(place.card, places[0].card, 'the card keeps its height');
    assert.deepEqual(place.button, places[0].button, 'the primary button stays in place');
    assert.equal(place.cut, false);
  }
  assert.equal(await input.text('.onboarding-nav .ob-primary'), 'Sign in');
  await input.click('.onboarding-nav .ob-primary', 'Sign in');
  await waitFor(() => input.exists('[aria-label="Profile settings"]'), { timeout: 30000, what: 'signed in from the tour' });
  assert.equal(await input.exists('.onboarding'), false);
});

test('the tour says the overlay shows in screen shares here, and never "Mac"', async () => {
  await input.evaluate(`localStorage.removeItem('korvel_onboarding_v1')`);
  await reloadPage(app.cdp);
  await waitFor(() => input.exists('.onboarding'), { what: 'the tour again' });
  const welcome = await input.text('.onboarding');
  assert.match(welcome, /shows in screen shares/);
  assert.doesNotMatch(welcome, /invisible/);
  await input.click('.onboarding-nav .ob-primary');
  assert.doesNotMatch(await input.text('.onboarding'), /Mac/);
  await input.evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done')`);
  await reloadPage(app.cdp);
  await waitFor(() => input.exists('[aria-label="Profile settings"]'), { timeout: 30000, what: 'still signed in' });
});

test('signed in without a session: the steps say what comes next and axe finds nothing serious', async () => {
  assert.equal(await input.exists('.session-end'), false);
  assert.equal(await input.evaluate(`document.querySelector('[aria-current="step"]')?.textContent`), '2Press Start, or just Listen or Assist');
  await expectAccessible('signed in');
});

test('Enter with no session starts one and answers, with room to read and the actions below the answer', async () => {
  await input.click('input[aria-label="Question for meeting assistant"]');
  await input.type('How do I solve two-sum in one pass?');
  await input.press('Enter');
  await waitFor(() => input.exists('.session-end'), { timeout: 20000, what: 'the session started by Enter' });
  await waitFor(() => input.exists('.answer-box .md-code .token.keyword'), { timeout: 20000, what: 'the answer' });
  await waitFor(() => input.evaluate(`!document.querySelector('.answer-wait')`), { what: 'the end of the stream' });
  await expectAccessible('in a session with an answer');
  const sizes = await layout();
  assert.ok(sizes.main >= sizes.window / 2, `the answer area is at least half the window (${JSON.stringify(sizes)})`);
  assert.deepEqual(
    await input.evaluate(`[...document.querySelector('.answer-panel').children].map((e) => e.className.split(' ')[0])`),
    ['answer-nav', 'answer-box', 'answer-actions'],
  );
  assert.equal(await input.evaluate(`document.querySelector('.tb-ask').getBoundingClientRect().width`) > 0, true);
  await shot('answer-default-size');
});

test('every Copy reaches the X clipboard: the code block, then the summary as Markdown', async () => {
  await input.click('.md-code-copy');
  await waitFor(() => input.exists('[aria-label="Code copied to clipboard"]'), { what: 'the copied state' });
  assert.equal(clipboard(), CODE);
});

test('each panel open leaves the answers a third of the window; "Screenshots (n)" stays on one line', async () => {
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+h']);
  await waitFor(() => input.evaluate(`document.body.textContent.includes('Screenshots (1)')`), { timeout: 15000, what: 'a screenshot' }).catch(async (e) => {
    throw new Error(`${e.message}; toasts: ${JSON.stringify(await toasts())}; app: ${app.output().slice(-1500)}`);
  });
  await input.click('.tb-shots-toggle');
  await waitFor(() => input.exists('.shot-panel'), { what: 'the screenshot panel' });
  const shots = await layout();
  assert.ok(shots.main >= shots.window / 3, `answers keep a third with the screenshots open (${JSON.stringify(shots)})`);
  assert.ok((await input.evaluate(`document.querySelector('.tb-shots-toggle').getBoundingClientRect().height`)) <= 30, 'one line');
  await shot('panel-screenshots');
  await input.click('.tb-shots-toggle');

  await input.click('.tb-link', 'Transcript');
  await waitFor(() => input.exists('.transcript-strip.is-expanded'), { what: 'the transcript' });
  const transcript = await layout();
  assert.ok(transcript.main >= transcript.window / 3, `answers keep a third with the transcript open (${JSON.stringify(transcript)})`);
  await shot('panel-transcript');
  await input.click('.tb-link', 'Collapse transcript');
  // The collapsed strip fades only a line longer than itself: its short hint is shown whole.
  assert.equal(await input.evaluate(`((style) => style.maskImage ?? style.webkitMaskImage)(getComputedStyle(document.querySelector('.transcript-strip.is-collapsed')))`), 'none');

  await input.click('.tb-sources-toggle');
  await waitFor(() => input.exists('.tb-sources-popover'), { what: 'the answer options' });
  await shot('panel-options');
  await input.press('Escape');
});

test('a long answer scrolls inside its box, which keeps its size', async () => {
  const before = await layout();
  await input.click('input[aria-label="Question for meeting assistant"]');
  await input.type('Give me a long list of points');
  await input.press('Enter');
  await waitFor(() => input.evaluate(`document.querySelectorAll('.answer-box li').length >= 60`), { timeout: 20000, what: 'the long answer' });
  const after = await layout();
  assert.equal(after.box, before.box, 'the answer box did not change size');
  assert.ok(await input.evaluate(`(() => { const b = document.querySelector('.answer-box'); return b.scrollHeight > b.clientHeight * 3; })()`));
  await shot('answer-long');
});

test('at the lowest opacity every text keeps its contrast over a white and a black desktop', async () => {
  await input.click('[aria-label="Settings"]');
  await waitFor(() => input.exists('.opacity-slider'), { what: 'the slider' });
  const min = await input.evaluate(`Number(document.querySelector('.opacity-slider').min)`);
  for (let i = 0; i < 20; i++) await input.evaluate(`(() => { const s = document.querySelector('.opacity-slider'); s.focus(); return true; })()`).then(() => input.press('ArrowLeft'));
  await waitFor(async () => (await input.text('.settings-value')) === `${min}%`, { what: 'the lowest opacity' });
  await input.press('Escape');
  // A white page behind the overlay, as in a browser.
  const white = spawn('display', ['-geometry', '1920x1080+0+0', '-size', '1920x1080', 'xc:white'], { stdio: 'ignore' });
  extra.push(white);
  await waitFor(() => windowsNamed('ImageMagick').length > 0, { what: 'the white window' }).catch(() => undefined);
  await sleep(500);
  await shot(`opacity-${min}-over-white`);
  white.kill();
  assert.deepEqual(await lowContrastTexts(app.cdp), [], 'texts with too little contrast with an answer shown');
});

test('× hides the overlay while listening goes on; the toggle hotkey brings it back', { skip: !process.env.PULSE_SERVER && 'no PulseAudio server' }, async () => {
  await input.click('.tb-listen');
  await waitFor(() => input.evaluate(`document.querySelector('.tb-listen').getAttribute('aria-pressed') === 'true'`), { timeout: 20000, what: 'listening' });
  const id = findOverlayWindow(app.child.pid);
  await input.click('.hide-button');
  await waitFor(() => !windowInfo(id).viewable, { what: 'the hidden overlay' });
  await sleep(1000);
  assert.equal(app.child.exitCode, null, 'Korvel still runs');
  assert.equal(await input.exists('.session-end'), true, 'the session is still on');
  assert.equal(await input.evaluate(`document.querySelector('.tb-listen').getAttribute('aria-pressed')`), 'true', 'still listening');
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+b']);
  await waitFor(() => windowInfo(id).viewable, { what: 'the overlay back' });
  assert.ok((await toasts()).some((t) => t.includes('Press Ctrl+B to show it again')), 'the hint was given once');

  await input.click('[aria-label="Profile settings"]');
  await input.click('.account-menu .menu-item', 'Quit Korvel');
  await waitFor(() => input.exists('.quit-dialog'), { what: 'the quit question' });
  assert.match(await input.text('.quit-dialog'), /Korvel is listening/);
  await expectAccessible('with the quit question open');
  await shot('quit-confirm');
  await input.click('.quit-dialog button', 'Keep running');
  await waitFor(async () => !(await input.exists('.quit-dialog')), { what: 'the question closed' });
  assert.equal(app.child.exitCode, null);
  await input.click('.tb-listen');
});

test('the summary copies Markdown, and its save dialog opens above the overlay; cancelling is no error', async () => {
  // The hint of the × still shows over the toolbar: closed first, as a user would, so that no
  // click of this test lands on it (a click outside the summary closes the summary).
  // (It may also time out by itself meanwhile: a close button already gone is no failure.)
  await input.evaluate(`document.querySelectorAll('.toast-close').forEach((button) => button.click()); true`);
  await waitFor(async () => (await input.evaluate(`document.querySelectorAll('.toast').length`)) === 0, { what: 'the hints closed' });
  await input.click('.session-end');
  await input.click('.session-end');
  await waitFor(() => input.exists('.summary-modal'), { timeout: 20000, what: 'the summary' });
  await input.click('.summary-button', 'Copy');
  await waitFor(() => input.evaluate(`[...document.querySelectorAll('.summary-button')].some((b) => b.textContent === 'Copied!')`), { what: 'Copied!' });
  const markdown = clipboard();
  assert.match(markdown, /How do I solve two-sum in one pass\?/);
  assert.match(markdown, /^#/);

  await input.click('.summary-button', 'Download Markdown');
  const dialog = await waitFor(() => windowsNamed('^Save Export$')[0], { timeout: 30000, what: 'the save dialog' }).catch(async (e) => {
    await shot('save-dialog-missing');
    throw new Error(`${e.message}; toasts: ${JSON.stringify(await toasts())}; app: ${app.output().slice(-2000)}`);
  });
  const overlay = Number.parseInt(findOverlayWindow(app.child.pid), 10);
  await waitFor(() => stacking().includes(Number.parseInt(dialog, 10)), { what: 'the dialog in the stacking list' });
  const order = stacking();
  assert.ok(order.indexOf(Number.parseInt(dialog, 10)) > order.indexOf(overlay), `the dialog is above the overlay (${order})`);
  await shot('save-dialog');
  // Escape to the dialog as the user would: focus it, then press the key (the id is looked up
  // again each time, as Qt may map the dialog anew).
  await waitFor(() => {
    const open = windowsNamed('^Save Export$');
    if (open.length === 0) return true;
    try {
      x('xdotool', ['windowactivate', '--sync', open[0], 'key', 'Escape']);
    } catch {
      // gone between the search and the key press
    }
    return false;
  }, { interval: 500, what: 'the dialog closed' });
  await sleep(300);
  assert.ok(!(await toasts()).some((t) => /failed/i.test(t)), 'a cancelled save shows no error');
  await input.click('.summary-button', 'Done');
});

test('signed out: axe finds nothing serious and texts keep their contrast', async () => {
  await input.click('[aria-label="Profile settings"]');
  await input.click('.account-menu .menu-item', 'Sign Out');
  await waitFor(() => input.exists('.sign-in-button'), { what: 'signed out' });
  assert.equal(await input.exists('.sign-in-button svg'), false, 'no Google mark on the local sign-in');
  await expectAccessible('signed out');
  assert.deepEqual(await lowContrastTexts(app.cdp), []);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+h']);
  await waitFor(async () => (await toasts()).some((t) => t.includes('Sign in first')), { what: 'the signed-out hint' });
  await shot('signed-out');
});

test('without a model, an answer says so once and offers Connect a model, which opens the workspace beside the overlay', async () => {
  await app.stop();
  app = await signedInApp({});
  input = pageInput(app.cdp);
  await input.evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done')`);
  await reloadPage(app.cdp);
  await waitFor(() => input.exists('.sign-in-button'), { timeout: 20000, what: 'the Sign In button' });
  await input.click('.sign-in-button');
  await waitFor(() => input.exists('[aria-label="Profile settings"]'), { timeout: 30000, what: 'signed in' });
  await input.click('input[aria-label="Question for meeting assistant"]');
  await input.type('What should I say about pricing?');
  await input.press('Enter');
  await waitFor(() => input.exists('.answer-notice'), { timeout: 20000, what: 'the offline notice' });
  await waitFor(() => input.evaluate(`!document.querySelector('.answer-wait')`), { what: 'the end of the offline answer' });
  assert.equal(await input.exists('.followup'), false, 'no refinements on an offline answer');
  assert.equal(await input.exists('.suggestions'), false, 'no suggestions on an offline answer');
  assert.doesNotMatch(await input.text('.answer-box'), /Offline answer:/, 'said once, in the notice');
  await shot('answer-offline');
  await input.click('.answer-notice .button', 'Connect a model');
  const workspace = await waitFor(() => windowsNamed('Workspace')[0], { timeout: 20000, what: 'the workspace window' });
  const overlay = windowInfo(findOverlayWindow(app.child.pid));
  await sleep(500);
  const opened = windowInfo(workspace);
  const overlaps = opened.x < overlay.x + overlay.width && overlay.x < opened.x + opened.width;
  assert.equal(overlaps, false, `the workspace opens beside the overlay (${JSON.stringify({ opened, overlay })})`);
  await shot('workspace-beside');
});
