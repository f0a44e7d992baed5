// Dragging the frameless overlay by its header, with the real pointer under a real window
// manager: the press goes to the page, the backend hands the move to the window manager.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { ensureWindowManager, findOverlayWindow, makeProfile, sleep, startApp, waitFor, windowInfo } from './lib/app.mjs';

let app;
let profile;
let windowManager;

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { env: process.env });

before(async () => {
  windowManager = await ensureWindowManager();
  profile = makeProfile();
  app = await startApp(profile);
  await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  await app.cdp.evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done'); location.reload(); true`);
  await waitFor(() => app.cdp.evaluate(`!!document.querySelector('.top-header')`), { what: 'the header' });
});

after(async () => {
  await app?.stop();
  profile?.remove();
  windowManager?.kill();
});

test('pressing the header and moving the pointer moves the overlay; a press on a control does not', async () => {
  const id = await waitFor(() => findOverlayWindow(app.child.pid), { what: 'the overlay window' });
  await waitFor(() => windowInfo(id).viewable, { what: 'the overlay to be shown' });
  // A free spot of the header: the wordmark carries no control.
  const spot = await app.cdp.evaluate(`(() => {
    const r = document.querySelector('.top-header .wordmark, .top-header > :first-child').getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
  })()`);
  const before = windowInfo(id);

  xdotool('mousemove', before.x + spot.x, before.y + spot.y);
  await sleep(100);
  xdotool('mousedown', 1);
  await sleep(300);
  for (let i = 1; i <= 10; i++) {
    xdotool('mousemove', before.x + spot.x + i * 15, before.y + spot.y + i * 8);
    await sleep(40);
  }
  xdotool('mouseup', 1);

  const moved = await waitFor(
    () => {
      const now = windowInfo(id);
      return Math.abs(now.x - (before.x + 150)) <= 4 && Math.abs(now.y - (before.y + 80)) <= 4 ? now : null;
    },
    { what: 'the overlay to follow the pointer', timeout: 5000 },
  );
  assert.equal(moved.width, before.width);

  // Opening the settings popover is a click, not a move.
  const gear = await app.cdp.evaluate(`(() => {
    const b = document.querySelector('.top-header button[aria-label="Settings"]').getBoundingClientRect();
    return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
  })()`);
  xdotool('mousemove', moved.x + gear.x, moved.y + gear.y);
  await sleep(100);
  xdotool('mousedown', 1);
  xdotool('mousemove', moved.x + gear.x + 40, moved.y + gear.y + 40);
  xdotool('mouseup', 1);
  await sleep(500);
  const after = windowInfo(id);
  assert.deepEqual([after.x, after.y], [moved.x, moved.y]);
});
