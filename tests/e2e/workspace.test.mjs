// The workspace window end to end: with a user signed in earlier on this device (the Firebase SDK
// restores the session it persisted), the overlay's account menu opens a second window (a second call focuses the same one); a meeting saved on this device
// is found by a word spoken in it, its notes are edited and saved, it is exported through the
// real save dialog (driven with xdotool) and read back; a preference changed in the workspace
// reaches the overlay without a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Cdp } from './lib/cdp.mjs';
import { ensureWindowManager, findOverlayWindow, makeProfile, sleep, startApp, waitFor, windowInfo } from './lib/app.mjs';
import { restoreSignedInUser, waitForSignedIn } from './lib/local_account.mjs';
import { pageInput } from './lib/page_input.mjs';
import { describeViolations, seriousViolations } from './lib/axe.mjs';

const SHOTS = process.env.KORVEL_E2E_SCREENSHOT_DIR ?? mkdtempSync(path.join(os.tmpdir(), 'korvel-workspace-shots-'));
const MEETING_ID = 'e2e-meeting-1';
const SPOKEN = 'We should move the lighthouse launch to the second week of March.';

let profile;
let uid;
let app;
let windowManager;

let workspace;

const x = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', env: process.env }).trim();
const windowsNamed = (name) => {
  try {
    return x('xdotool', ['search', '--onlyvisible', '--name', name]).split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

// While a dialog is open the overlay still takes the user's clicks: a real X click on the
// overlay's question field, beside the dialog, reaches its page (an application-modal dialog eats it).
async function expectOverlayTakesClicksBeside(dialog) {
  // Out of the overlay's way: the dialog opens where the window manager likes.
  x('xdotool', ['windowmove', '--sync', dialog, '1000', '600']);
  const box = windowInfo(dialog);
  const overlay = windowInfo(await waitFor(() => findOverlayWindow(app.child.pid), { what: 'the overlay X window' }));
  const field = await app.cdp.evaluate(`(() => {
    const r = document.querySelector('[aria-label="Question for meeting assistant"]').getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  })()`);
  const spot = [0.1, 0.5, 0.9]
    .map((f) => [Math.round(overlay.x + field.x + field.width * f), Math.round(overlay.y + field.y + field.height / 2)])
    .find(([px, py]) => !(px >= box.x && px < box.x + box.width && py >= box.y && py < box.y + box.height));
  assert.ok(spot, 'part of the question field is beside the dialog');
  await app.cdp.evaluate(`window.__overlayClicks = 0; addEventListener('mousedown', () => { window.__overlayClicks += 1; }, true); true`);
  x('xdotool', ['mousemove', '--sync', String(spot[0]), String(spot[1]), 'click', '1']);
  await waitFor(() => app.cdp.evaluate('window.__overlayClicks > 0'), { timeout: 5000, what: 'the click in the overlay while the dialog is open' });
  assert.ok(windowsNamed('^Save Export$').length > 0, 'the dialog is still open');
}

async function shot(cdp, name) {
  const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(path.join(SHOTS, name), Buffer.from(data, 'base64'));
}

// Real pointer and key input.
const clickOn = (cdp, finder) => pageInput(cdp).clickWhen(finder);
const typeText = (cdp, text) => pageInput(cdp).typeKeys(text);
const byText = (selector, text) =>
  `() => [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim().startsWith(${JSON.stringify(text)}))`;
const bySelector = (selector) => `() => document.querySelector(${JSON.stringify(selector)})`;

const shownText = (cdp, text) => cdp.evaluate(`document.body.innerText.includes(${JSON.stringify(text)})`);

async function workspaceTargets(port) {
  const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
  return list.filter((t) => t.type === 'page' && t.url.includes('view=workspace'));
}

before(async () => {
  windowManager = await ensureWindowManager();
  profile = makeProfile();
  app = await startApp(profile);
  await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  // The first-start tour would cover the overlay; this test is about the workspace.
  await app.cdp.evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done')`);
  uid = (await restoreSignedInUser(app.cdp, profile, { email: 'grace@korvel.localhost', name: 'Grace Hopper' })).localId;
});

after(async () => {
  workspace?.close();
  await app?.stop();
  profile?.remove();
  windowManager?.kill();
});

test('the account menu opens the workspace window once, and again only focuses it', async () => {
  await waitForSignedIn(app.cdp);

  // A meeting recorded earlier on this device, as the overlay's live save leaves it.
  const startedAt = Date.now() - 3600_000;
  const meeting = {
    id: MEETING_ID, owner: uid, title: 'Launch planning', startedAt, updatedAt: startedAt + 600_000, notes: '', ended: true,
    segments: [
      { id: 'seg-1', at: startedAt + 1000, text: SPOKEN },
      { id: 'gap-1', at: startedAt + 2000, text: 'Listening paused by you.', gap: true },
      { id: 'seg-2', at: startedAt + 3000, text: 'Ana owns the press kit.' },
    ],
  };
  await app.cdp.evaluate(`new Promise((resolve, reject) => {
    const open = indexedDB.open('korvel-meetings', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('records', { keyPath: 'key' });
    open.onsuccess = () => {
      const tx = open.result.transaction('records', 'readwrite');
      tx.objectStore('records').put({ key: ${JSON.stringify(`${uid}/meeting/${MEETING_ID}`)}, value: ${JSON.stringify(meeting)} });
      tx.oncomplete = () => { open.result.close(); resolve(true); };
      tx.onerror = () => reject(tx.error);
    };
  })`);

  const openFromMenu = async () => {
    await clickOn(app.cdp, bySelector('[aria-label="Profile settings"]'));
    await clickOn(app.cdp, byText('[role="menuitem"]', 'Meetings · Documents · Settings'));
  };
  const port = Number(new URL(app.cdp.ws.url).port);
  await openFromMenu();
  const [target] = await waitFor(async () => {
    const list = await workspaceTargets(port);
    return list.length ? list : null;
  }, { what: 'the workspace page' });
  // Named once: Qt appends no second "— Korvel".
  await waitFor(() => windowsNamed('^Korvel — Workspace$').length === 1, { what: 'the workspace X11 window' });
  // A window that comes up while the menu is open takes the focus and closes the menu: open it
  // again once the new window has settled and shows its page.
  await waitFor(() => x('xdotool', ['getactivewindow', 'getwindowname']) === 'Korvel — Workspace', {
    what: 'the workspace window active',
  });
  workspace = await Cdp.connect(target.webSocketDebuggerUrl);
  await waitFor(() => shownText(workspace, 'Your conversations, remembered.'), { timeout: 20000, what: 'the dashboard' });

  await openFromMenu();
  await sleep(800);
  assert.equal((await workspaceTargets(port)).length, 1);
  assert.equal(windowsNamed('^Korvel — Workspace$').length, 1);
  const active = x('xdotool', ['getactivewindow', 'getwindowname']);
  assert.equal(active, 'Korvel — Workspace');
});

test('a spoken word finds the meeting; notes are edited, saved and exported through the save dialog', async () => {
  await waitFor(() => shownText(workspace, 'Launch planning'), { what: 'the meeting row' });
  await clickOn(workspace, bySelector('input[aria-label="Search meetings"]'));
  await typeText(workspace, 'lighthouse');
  await waitFor(() => shownText(workspace, 'Launch planning'), { what: 'the search hit' });
  await typeText(workspace, 'zz');
  await waitFor(() => shownText(workspace, 'No conversations found'), { what: 'the empty search' });
  for (let i = 0; i < 2; i++) await workspace.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
  await clickOn(workspace, byText('.ws-meeting-row', 'Launch planning'));
  await waitFor(() => shownText(workspace, 'Saved meeting'), { what: 'the meeting detail' });
  await shot(workspace, 'workspace-meeting.png');

  await clickOn(workspace, bySelector('.ws-detail textarea'));
  await typeText(workspace, 'Decision: launch moves to March, week 2.');
  await waitFor(() => shownText(workspace, 'Unsaved changes'), { what: 'the dirty badge' });
  await clickOn(workspace, byText('button', 'Save changes'));
  await waitFor(() => shownText(workspace, 'Notes saved'), { timeout: 20000, what: 'the save' });
  assert.ok(await shownText(workspace, 'Saved meeting'));
  // Saved notes read rendered; Edit brings the plain text back.
  await waitFor(() => workspace.evaluate(`!!document.querySelector('.ws-notes-rendered') && !document.querySelector('.ws-detail textarea')`), { what: 'the rendered notes' });

  const target = path.join(profile.root, 'exported-meeting.md');
  await clickOn(workspace, byText('button', 'Export'));
  const dialog = await waitFor(() => windowsNamed('^Save Export$')[0], { timeout: 20000, what: 'the save dialog' });
  await expectOverlayTakesClicksBeside(dialog);
  x('xdotool', ['windowactivate', '--sync', dialog]);
  await sleep(300);
  x('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  x('xdotool', ['type', '--delay', '5', target]);
  x('xdotool', ['key', 'Return']);
  // Where it went, beside a way to open its folder.
  await waitFor(() => shownText(workspace, target), { timeout: 20000, what: 'the saved path in a notification' });
  assert.ok(await workspace.evaluate(`[...document.querySelectorAll('.toast button')].some((b) => b.textContent === 'Show in folder')`));
  await shot(workspace, 'workspace-export-saved.png');
  const text = readFileSync(target, 'utf8');
  assert.match(text, /^# Launch planning\n\nDecision: launch moves to March, week 2\.\n\n## Transcript\n\n\[[^\]\n]+\] We should move the lighthouse launch/);
  assert.match(text, /\n\n\[[^\]\n]+\] \[Capture gap\] Listening paused by you\.\n\n/);
  assert.ok(existsSync(target));
  // Closing the dialog is a choice, not a failure: nothing red, no notification.
  await workspace.evaluate(`document.querySelectorAll('.toast-close').forEach((b) => b.click()); true`);
  await waitFor(() => workspace.evaluate(`document.querySelectorAll('.toast').length === 0`), { what: 'the notifications closed' });
  await clickOn(workspace, byText('button', 'Export'));
  const again = await waitFor(() => windowsNamed('^Save Export$')[0], { timeout: 20000, what: 'the save dialog again' });
  x('xdotool', ['windowactivate', '--sync', again, 'key', 'Escape']);
  await waitFor(() => windowsNamed('^Save Export$').length === 0, { what: 'the closed dialog' });
  await sleep(500);
  assert.equal(await workspace.evaluate(`document.querySelectorAll('.toast, [role="alert"]').length`), 0);
});

test('a preference changed in the workspace reaches the overlay without a restart', async () => {
  await clickOn(workspace, byText('.ws-nav-button', 'Settings'));
  await waitFor(() => shownText(workspace, 'Make it yours'), { what: 'the settings' });
  const sizeInOverlay = () => app.cdp.evaluate(`getComputedStyle(document.querySelector('.overlay-shell')).fontSize`);
  assert.equal(await sizeInOverlay(), '15px');

  // Keys on a focused, closed select change it as they would for a user (no popup to drive).
  const focusField = (label) =>
    workspace.evaluate(`[...document.querySelectorAll('label')].find((l) => l.textContent === ${JSON.stringify(label)}).control.focus()`);
  await focusField('Answer language');
  await typeText(workspace, 'F');
  await waitFor(
    () => workspace.evaluate(`[...document.querySelectorAll('label')].find((l) => l.textContent === 'Answer language').control.value === 'French'`),
    { what: 'the chosen language' },
  );
  // The save runs quietly; the next control is usable again once it is written.
  await waitFor(
    () => workspace.evaluate(`![...document.querySelectorAll('label')].find((l) => l.textContent === 'Assistant text size').control.disabled`),
    { what: 'the language saved' },
  );
  await focusField('Assistant text size');
  await workspace.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'End', code: 'End', windowsVirtualKeyCode: 35 });
  await waitFor(async () => (await sizeInOverlay()) === '22px', { what: 'the overlay text size' });
  await shot(workspace, 'workspace-settings.png');

  const stored = await app.cdp.evaluate(`new Promise((resolve) => {
    const open = indexedDB.open('korvel-meetings', 1);
    open.onsuccess = () => {
      const req = open.result.transaction('records').objectStore('records').getAll();
      req.onsuccess = () => resolve(req.result.find((e) => e.key.endsWith('/preferences'))?.value ?? null);
    };
  })`);
  assert.equal(stored.outputLanguage, 'French');
  assert.equal(stored.textSize, 22);
});

// A key press as CDP sends it from the keyboard (modifiers: Alt 1, Ctrl 2, Meta 4, Shift 8).
async function pressKeys(cdp, { key, code, keyCode, modifiers = 0 }) {
  await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key, code, windowsVirtualKeyCode: keyCode, modifiers });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code, windowsVirtualKeyCode: keyCode, modifiers });
}

const legendKeys = (label) =>
  app.cdp.evaluate(`(() => {
    const row = [...document.querySelectorAll('.shortcut-legend dt')].find((dt) => dt.textContent === ${JSON.stringify(label)});
    return row ? [...row.nextElementSibling.querySelectorAll('kbd')].map((k) => k.textContent) : null;
  })()`);

test('a shortcut is recorded from a key press, refused at the field when unsafe, and the overlay shows it', async () => {
  await clickOn(workspace, byText('.ws-nav-button', 'Settings'));
  const recorder = bySelector('[aria-labelledby="shortcut-assist shortcut-keys-assist"]');
  await waitFor(() => workspace.evaluate(`(${recorder})()?.textContent === 'Ctrl+↵'`), { what: 'the assist binding' });

  // A letter alone would take over typing: refused at the field, nothing saved.
  await clickOn(workspace, recorder);
  await pressKeys(workspace, { key: 'k', code: 'KeyK', keyCode: 75 });
  await waitFor(() => shownText(workspace, 'A shortcut needs Ctrl, Alt or Super'), { what: 'the refusal at the field' });
  assert.equal(await workspace.evaluate(`(${recorder})().closest('li').querySelector('[role="alert"]') !== null`), true);
  assert.equal((await app.cdp.evaluate('window.desktopAPI.shortcuts.get()')).assist, 'CmdOrCtrl+Enter');

  await pressKeys(workspace, { key: 'K', code: 'KeyK', keyCode: 75, modifiers: 2 | 8 });
  await waitFor(() => shownText(workspace, 'Saved. Ask the assistant is now Ctrl+Shift+K.'), { what: 'the saved shortcut' });
  await shot(workspace, 'workspace-shortcuts.png');
  assert.equal((await app.cdp.evaluate('window.desktopAPI.shortcuts.get()')).assist, 'CmdOrCtrl+Shift+K');

  // The overlay's legend follows at once (no restart, no reload).
  await clickOn(app.cdp, bySelector('button[aria-label="Settings"]'));
  await waitFor(async () => JSON.stringify(await legendKeys('Assist / analyze queued screens')) === '["Ctrl","Shift","K"]', { what: 'the new keys in the overlay legend' });
  await shot(app.cdp, 'overlay-legend-after-change.png');
  await app.cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });

  await app.cdp.evaluate(`window.desktopAPI.shortcuts.set('assist', 'CmdOrCtrl+Enter')`);
});

test('a meeting that ends in the assistant shows as ended in the list without Refresh', async () => {
  const id = 'e2e-live-meeting';
  const startedAt = Date.now() - 600_000;
  const record = (ended) => ({ id, owner: uid, title: 'Standup', startedAt, updatedAt: Date.now(), notes: '', ended, segments: [] });
  const put = (value) => `new Promise((resolve, reject) => {
    const open = indexedDB.open('korvel-meetings', 1);
    open.onsuccess = () => {
      const tx = open.result.transaction('records', 'readwrite');
      tx.objectStore('records').put({ key: ${JSON.stringify(`${uid}/meeting/${id}`)}, value: ${JSON.stringify(value)} });
      tx.oncomplete = () => { open.result.close(); resolve(true); };
      tx.onerror = () => reject(tx.error);
    };
  })`;
  await app.cdp.evaluate(put(record(false)));
  await clickOn(workspace, byText('.ws-nav-button', 'Meetings'));
  await clickOn(workspace, byText('button', 'Refresh'));
  const badge = `(() => [...document.querySelectorAll('.ws-meeting-row')].find((r) => r.textContent.startsWith('Standup'))?.querySelector('.ws-badge')?.textContent)()`;
  await waitFor(async () => (await workspace.evaluate(badge)) === 'Live', { what: 'the live meeting' });
  // What the overlay does when a session ends: the final local save, then the signal.
  await app.cdp.evaluate(`${put(record(true))}.then(() => { const c = new BroadcastChannel(${JSON.stringify(`korvel-meetings-${uid}`)}); c.postMessage('changed'); c.close(); return true; })`);
  await waitFor(async () => (await workspace.evaluate(badge)) === 'Completed', { timeout: 5000, what: 'the ended meeting without Refresh' });
});

test('axe (WCAG 2 A and AA) finds no serious or critical problem in any section', async () => {
  const sections = [
    ['meetings', async () => clickOn(workspace, byText('.ws-nav-button', 'Meetings'))],
    ['meeting', async () => clickOn(workspace, byText('.ws-meeting-row', 'Launch planning'))],
    ['context library', async () => clickOn(workspace, byText('.ws-nav-button', 'Context library'))],
    ['settings', async () => clickOn(workspace, byText('.ws-nav-button', 'Settings'))],
  ];
  const found = [];
  for (const [name, open] of sections) {
    await open();
    await sleep(400);
    const violations = await seriousViolations(workspace);
    if (violations.length) found.push(`${name}:\n${describeViolations(violations)}`);
    await shot(workspace, `workspace-axe-${name.replace(/ /g, '-')}.png`);
  }
  assert.equal(found.join('\n'), '');
});

test('closing the window with unsaved notes asks first; Cancel keeps it, OK closes it', async () => {
  await clickOn(workspace, byText('.ws-nav-button', 'Meetings'));
  await clickOn(workspace, byText('.ws-meeting-row', 'Launch planning'));
  await clickOn(workspace, byText('.ws-notes-head button', 'Edit'));
  await clickOn(workspace, bySelector('.ws-detail textarea'));
  await typeText(workspace, ' Draft.');
  await waitFor(() => shownText(workspace, 'Unsaved changes'), { what: 'the dirty badge' });

  const closeWindow = async () => {
    const [id] = windowsNamed('^Korvel — Workspace$');
    x('xdotool', ['windowactivate', '--sync', id, 'key', 'alt+F4']);
    return waitFor(() => windowsNamed('^Javascript Confirm')[0], { what: 'the leave-page confirmation' });
  };
  x('xdotool', ['windowactivate', '--sync', await closeWindow(), 'key', 'Escape']);
  await sleep(500);
  assert.equal(windowsNamed('^Korvel — Workspace$').length, 1);
  x('xdotool', ['windowactivate', '--sync', await closeWindow(), 'key', 'Return']);
  await waitFor(() => windowsNamed('^Korvel — Workspace$').length === 0, { what: 'the closed window' });

  // The closed window is gone with its page; opening it again loads a fresh one from what was saved.
  workspace.close();
  const port = Number(new URL(app.cdp.ws.url).port);
  await app.cdp.evaluate('window.desktopAPI.openWorkspace()');
  const [target] = await waitFor(async () => {
    const list = await workspaceTargets(port);
    return list.length ? list : null;
  }, { what: 'the new workspace page' });
  workspace = await Cdp.connect(target.webSocketDebuggerUrl);
  await clickOn(workspace, byText('.ws-meeting-row', 'Launch planning'));
  await waitFor(() => shownText(workspace, 'Saved meeting'), { what: 'the saved meeting' });
  await clickOn(workspace, byText('.ws-notes-head button', 'Edit'));
  const notes = await workspace.evaluate(`document.querySelector('.ws-detail textarea').value`);
  assert.equal(notes, 'Decision: launch moves to March, week 2.');
});

test('the sound check hears the microphone through the page (granted to the app origin only)', { skip: !process.env.PULSE_SERVER && 'needs the test PulseAudio server (scripts/test starts it)' }, async () => {
  // A 440 Hz tone "spoken" into the virtual microphone for the length of the check.
  const tone = path.join(profile.root, 'tone.wav');
  execFileSync('sox', ['-D', '-n', '-r', '48000', '-c', '1', tone, 'synth', '6', 'sine', '440', 'vol', '0.5']);
  const player = spawn('paplay', ['-d', 'mic_feed', tone], { stdio: 'ignore' });
  try {
    await clickOn(workspace, byText('.ws-nav-button', 'Settings'));
    await clickOn(workspace, byText('button', 'Test for 15 seconds'));
    await waitFor(() => shownText(workspace, 'Sound detected'), { timeout: 10000, what: 'sound in the level test' });
    const level = await workspace.evaluate(`Number(document.querySelector('[aria-label="Microphone level"]').getAttribute('aria-valuenow'))`);
    assert.ok(level > 0, `meter ${level}`);
    await shot(workspace, 'workspace-sound-check.png');
    await clickOn(workspace, byText('button', 'Stop test'));
    await waitFor(() => shownText(workspace, 'Test for 15 seconds'), { what: 'the stopped test' });
  } finally {
    player.kill();
  }
});
