// The overlay app as a user gets it: the page mounts, the bridge reaches the backend, the
// window follows the page's content size, and a second launch brings the first one back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startApp, launch, makeProfile, waitFor, sleep, findOverlayWindow, windowInfo } from './lib/app.mjs';

let profile;
let app;

before(async () => {
  profile = makeProfile();
  app = await startApp(profile);
  await waitFor(() => app.cdp.evaluate(`typeof window.desktopAPI === 'object' && document.readyState === 'complete'`), {
    what: 'desktopAPI in the page',
  });
});

after(async () => {
  await app?.stop();
  profile?.remove();
});

test('the page mounts and the boot failure panel is gone', async () => {
  // The panel is removed after the app's first render, which may follow readyState.
  await waitFor(() => app.cdp.evaluate(`!document.body.innerText.includes('Korvel failed to start')`), {
    timeout: 10000,
    what: 'the boot failure panel to go',
  });
  const state = await app.cdp.evaluate(`({
    failed: document.body.innerText.includes('Korvel failed to start'),
    mounted: document.getElementById('root')?.childElementCount > 0,
    platform: window.desktopAPI.platform,
  })`);
  assert.deepEqual(state, { failed: false, mounted: true, platform: 'linux' });
});

test('opacity is clamped and stored through the real bridge', async () => {
  await app.cdp.evaluate(`window.desktopAPI.setOpacity(0.1)`);
  assert.equal(await app.cdp.evaluate(`window.desktopAPI.getOpacity()`), 0.4);
  await app.cdp.evaluate(`window.desktopAPI.setOpacity(0.95)`);
  assert.equal(await app.cdp.evaluate(`window.desktopAPI.getOpacity()`), 0.95);
});

test('a burst of content sizes resizes the X11 window once, to the fitted size', async () => {
  const id = await waitFor(() => findOverlayWindow(app.child.pid), { what: 'the overlay X window' });
  await waitFor(() => windowInfo(id).viewable, { what: 'the overlay to be visible' });
  await sleep(600); // let the page's own first size report settle
  await app.cdp.evaluate(`(async () => {
    window.__sizes = [];
    window.addEventListener('resize', () => window.__sizes.push([innerWidth, innerHeight]));
    const sizes = [[500, 450], [600, 480.4], [700, 520.2]];
    for (const [width, height] of sizes) {
      window.desktopAPI.updateContentDimensions({ width, height });
      await new Promise((r) => setTimeout(r, 40));
    }
  })()`);
  await waitFor(() => {
    const g = windowInfo(id);
    return g.width === 700 && g.height === 521;
  }, { what: 'the window to reach 700x521' });
  await sleep(500);
  const seen = await app.cdp.evaluate(`window.__sizes`);
  const distinct = [...new Set(seen.map((s) => s.join('x')))];
  assert.deepEqual(distinct, ['700x521'], `the window took these sizes: ${JSON.stringify(seen)}`);
  const g = windowInfo(id);
  assert.ok(g.x + g.width <= 1920 && g.y + g.height <= 1080, 'the window stays on its monitor');
});

test('a second launch exits and shows the running overlay', async () => {
  const id = findOverlayWindow(app.child.pid);
  execFileSync('xdotool', ['windowunmap', '--sync', id]);
  assert.equal(windowInfo(id).viewable, false);
  const second = launch(profile);
  const code = await new Promise((resolve) => second.on('exit', resolve));
  assert.equal(code, 0);
  await waitFor(() => windowInfo(id).viewable, { what: 'the first overlay to be shown again' });
  assert.equal(app.child.exitCode, null, 'the first instance keeps running');
});
