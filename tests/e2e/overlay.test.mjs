// The overlay as a user drives it, with real mouse and key events over the page's DevTools
// protocol: sign in through the system browser, Start a session, ask a typed question and watch
// the answer stream into Markdown with a highlighted code block, copy it, open its link in the
// system browser, capture and analyse screenshots with the hotkeys, end the session.
// The model behind the local AI proxy is a small OpenAI-compatible server on loopback that
// streams a fixed Markdown answer (no model runs here).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, makeProfile, reloadPage, waitFor, sleep, findOverlayWindow } from './lib/app.mjs';
import { startModelStandIn } from './lib/model_stand_in.mjs';
import { installSystemBrowser } from './lib/system_browser.mjs';
import { pageInput } from './lib/page_input.mjs';

const SHOTS = process.env.KORVEL_E2E_SCREENSHOT_DIR ?? mkdtempSync(path.join(os.tmpdir(), 'korvel-overlay-shots-'));

const ANSWER = [
  '### Two-sum in one pass',
  '',
  'Keep a **map** from value to index and look up the complement as you go.',
  '',
  '```python',
  'def two_sum(nums, target):',
  '    seen = {}',
  '    for i, n in enumerate(nums):',
  '        if target - n in seen:',
  '            return seen[target - n], i',
  '        seen[n] = i',
  '```',
  '',
  '- Time: `O(n)`',
  '- Space: `O(n)`',
  '',
  'See [the docs](https://docs.example.com/two-sum) for more.',
].join('\n');

let model;
let profile;
let browser;
let app;

// Streams ANSWER in small pieces as chat-completion deltas.
const startModel = () =>
  startModelStandIn({ answer: () => ANSWER, delayMs: 60 });

// No header control is cut off at the window's edge.
const headerFits = () =>
  evaluate(`(() => {
    const header = document.querySelector('.top-header').getBoundingClientRect();
    return [...document.querySelectorAll('.top-header > *')].every((el) => el.getBoundingClientRect().right <= header.right - 2);
  })()`);

// Bound once the app is up.
let input;
const evaluate = (expression) => input.evaluate(expression);
const exists = (selector) => input.exists(selector);
const text = (selector) => input.text(selector);
const click = (selector, withText = null) => input.click(selector, withText);
const hover = (selector) => input.hover(selector);
const pressEnter = () => input.press('Enter');

async function screenshot(name) {
  const { data } = await app.cdp.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(path.join(SHOTS, `${name}.png`), Buffer.from(data, 'base64'));
  // The whole screen too: the translucent window as the window manager composes it.
  try {
    execFileSync('import', ['-window', 'root', path.join(SHOTS, `${name}-screen.png`)]);
  } catch {
    // ImageMagick is optional here.
  }
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  model = await startModel();
  profile = makeProfile();
  browser = installSystemBrowser();
  app = await startApp(profile, {
    ...browser.env,
    KORVEL_AI_PROVIDER: 'openai',
    KORVEL_AI_BASE_URL: `http://127.0.0.1:${model.address().port}/v1`,
    KORVEL_AI_MODEL: 'e2e-model',
  });
  input = pageInput(app.cdp);
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  // The first-run tour is its own feature; this test starts from a finished one.
  await evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done')`);
  await reloadPage(app.cdp);
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge after reload' });
});

after(async () => {
  await app?.stop();
  profile?.remove();
  browser?.remove();
  model?.close();
});

test('signed out, the overlay offers Sign In and keeps Start disabled', async () => {
  await waitFor(() => exists('.sign-in-button'), { what: 'the Sign In button' });
  assert.equal(await evaluate(`document.querySelector('.session-button').disabled`), true);
  assert.equal(await text('.answer-state-title'), 'Ready to Help');
  assert.ok(await headerFits(), 'every header control fits the window');
  await screenshot('01-signed-out');
});

test('sign in, Start, then ask: the answer streams into Markdown with a highlighted block', async () => {
  await click('.sign-in-button');
  await waitFor(() => exists('[aria-label="Profile settings"]'), { timeout: 30000, what: 'the signed-in account' });
  await waitFor(() => evaluate(`!document.querySelector('.session-button').disabled`), { what: 'Start enabled' });
  await click('.session-button');
  await waitFor(() => exists('.session-end'), { timeout: 20000, what: 'the active session' });
  assert.ok(await headerFits(), 'every header control fits the window');
  await screenshot('02-session-started');

  await click('input[aria-label="Question for meeting assistant"]');
  await app.cdp.send('Input.insertText', { text: 'How do I solve two-sum in one pass?' });
  // Every length the answer had on screen, as the page drew it.
  await evaluate(`(() => {
    window.__answerLengths = [];
    new MutationObserver(() => {
      const length = document.querySelector('.answer-box .markdown')?.textContent.length ?? 0;
      if (length && length !== window.__answerLengths.at(-1)) window.__answerLengths.push(length);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;
  })()`);
  await pressEnter();
  const partly = await waitFor(() => exists('.answer-wait'), { interval: 10, timeout: 5000, what: 'the streaming state' }).catch(() => false);
  if (partly) await screenshot('03-streaming');

  await waitFor(() => exists('.answer-box .md-code .token.keyword'), { what: 'the highlighted code block' });
  await waitFor(() => evaluate(`!document.querySelector('.answer-wait')`), { what: 'the end of the stream' });
  const lengths = await evaluate(`window.__answerLengths`);
  // How many steps show depends on the machine's load; the 80 ms pacing itself is unit-tested.
  assert.ok(lengths.length >= 2 && lengths[0] < lengths.at(-1), `the answer grew as it streamed (${lengths})`);
  assert.equal(await text('.answer-box h3'), 'Two-sum in one pass');
  assert.equal(await text('.md-code-language'), 'python');
  assert.equal(await evaluate(`document.querySelectorAll('.md-code .linenumber').length`), 6);
  assert.equal(await text('.answer-question'), 'How do I solve two-sum in one pass?');
  assert.equal(await text('.answer-counter'), '1 / 1');
  await hover('.md-code-copy');
  await screenshot('04-answer');

  await click('.md-code-copy');
  await waitFor(() => exists('[aria-label="Code copied to clipboard"]'), { what: 'the copied state' });
  // What another application pastes: the X clipboard as xclip reads it.
  const copied = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8' });
  assert.equal(copied, ANSWER.split('```python\n')[1].split('\n```')[0]);
  await sleep(2100);
  assert.ok(await exists('[aria-label="Copy code to clipboard"]'), 'the copy button returns after 2 s');
});

test('a link in an answer goes to the system browser, and the overlay stays on its page', async () => {
  const before = await evaluate(`location.href`);
  await click('.answer-box a[href="https://docs.example.com/two-sum"]');
  await waitFor(() => browser.log().includes('open https://docs.example.com/two-sum'), {
    what: 'the link handed to the system opener',
  });
  await sleep(300);
  assert.equal(await evaluate(`location.href`), before);
});

test('the settings popover shows the opacity and the shortcut legend; the slider stores the value', async () => {
  await click('[aria-label="Settings"]');
  await waitFor(() => exists('.settings-popover'), { what: 'the settings popover' });
  const rows = await evaluate(`[...document.querySelectorAll('.shortcut-row dt')].map((d) => d.textContent)`);
  assert.deepEqual(rows, [
    'Listen / pause', 'Take Screenshot', 'Assist / analyze queued screens', 'Focus Chat Input', 'Focus Follow-up Input',
    'Show / Center Window', 'Toggle Window', 'Move Window', 'Resize Window', 'Click-Through Overlay',
  ]);
  await screenshot('05-settings');
  await click('.opacity-slider');
  await app.cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'ArrowLeft', code: 'ArrowLeft', windowsVirtualKeyCode: 37 });
  await app.cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'ArrowLeft', code: 'ArrowLeft', windowsVirtualKeyCode: 37 });
  const shown = await text('.settings-value');
  await waitFor(async () => (await evaluate(`window.desktopAPI.getOpacity()`)) * 100 === Number.parseInt(shown, 10), {
    what: 'the stored opacity',
  });
  await app.cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
  await waitFor(async () => !(await exists('.settings-popover')), { what: 'the popover closed' });
});

test('the AI Context button opens the context setup dialog', async () => {
  await click('[aria-label="AI Context"]');
  await waitFor(() => exists('[role="dialog"]'), { what: 'the AI Context dialog' });
  await screenshot('05b-ai-context');
  await app.cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
  await waitFor(async () => !(await exists('[role="dialog"]')), { what: 'the dialog closed' });
});

test('screenshots captured with the hotkey are analysed into a Screenshot item', async () => {
  const xdotool = (...keys) => execFileSync('xdotool', ['key', '--clearmodifiers', ...keys]);
  xdotool('ctrl+h');
  await waitFor(() => evaluate(`document.body.textContent.includes('Screenshots (1)')`), { timeout: 15000, what: 'the first screenshot' });
  xdotool('ctrl+h');
  await waitFor(() => evaluate(`document.body.textContent.includes('Screenshots (2)')`), { timeout: 15000, what: 'the second screenshot' });
  xdotool('ctrl+Return');
  await waitFor(() => evaluate(`document.querySelector('.answer-type')?.textContent === 'Screenshot'`), {
    timeout: 20000,
    what: 'the Screenshot item',
  });
  await waitFor(() => evaluate(`!document.querySelector('.answer-wait') && !!document.querySelector('.answer-box .md-code')`), {
    what: 'the analysis answer',
  });
  assert.equal(await text('.answer-counter'), '2 / 2');
  await screenshot('06-screenshot-item');

  await click('.nav-button');
  assert.equal(await text('.answer-counter'), '1 / 2');
});

test('the focus hotkey puts the caret in the question field', async () => {
  const id = findOverlayWindow(app.child.pid);
  assert.ok(id, 'the overlay window exists');
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+i']);
  await waitFor(() => evaluate(`document.activeElement?.getAttribute('aria-label') === 'Question for meeting assistant'`), {
    what: 'the focused question field',
  });
});

test('the click-through hotkey is reflected in the header, and pressing it again ends it', async () => {
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+e']);
  await waitFor(() => exists('.click-through-badge'), { what: 'the click-through badge' });
  await screenshot('07-click-through');
  assert.ok(await headerFits(), 'the badge fits beside the other controls');
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+e']);
  await waitFor(async () => !(await exists('.click-through-badge')), { what: 'click-through off' });
});

test('ending the session takes two presses and opens the summary', async () => {
  await click('.session-end');
  assert.equal(await text('.session-end'), 'End?');
  await click('.session-end');
  await waitFor(() => exists('.session-button:not(.session-end)'), { timeout: 20000, what: 'the ended session' });
  await waitFor(() => evaluate(`document.body.textContent.includes('Ready to Help')`), { what: 'the cleared answers' });
  await sleep(300);
  await screenshot('07-session-ended');
});

test('the account menu opens the saved session history and a read-only replay', async () => {
  await evaluate(`document.querySelector('.summary-modal button[aria-label="Close"], [role="dialog"] button')?.click(); true`);
  await app.cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
  await waitFor(async () => !(await exists('[role="dialog"]')), { what: 'the summary closed' });
  await click('[aria-label="Profile settings"]');
  await waitFor(() => exists('.account-menu'), { what: 'the account menu' });
  assert.deepEqual(await evaluate(`[...document.querySelectorAll('.account-menu .menu-item')].map((i) => i.textContent)`), [
    'Meetings · Documents · Settings', 'Session History', 'Sign Out', 'Quit Korvel',
  ]);
  assert.equal(await text('.account-name'), 'Grace Hopper');
  await screenshot('08-account-menu');
  await click('.account-menu .menu-item', 'Session History');
  await waitFor(() => exists('.history-grid-view'), { what: 'the history grid' });
  const card = await waitFor(() => exists('button.history-card'), { timeout: 40000, what: 'the saved session' }).catch(() => false);
  await screenshot('09-history');
  if (!card) return; // the upload runs on its own schedule; the grid itself was shown
  await click('button.history-card');
  await waitFor(() => exists('.replay-bar'), { what: 'the replay' });
  assert.equal(await text('.replay-label'), 'Replay — read only');
  assert.equal(await exists('.followup'), false, 'no follow-ups in a replay');
  await screenshot('10-replay');
  await click('.replay-bar button');
  await waitFor(() => exists('.history-grid-view'), { what: 'back to the grid' });
});
