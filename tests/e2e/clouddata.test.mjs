// Cloud data in the real app: a meeting the overlay saves lands in IndexedDB on the disk-backed
// profile and in the local services, and is still there after the app is killed outright.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, makeProfile, waitFor } from './lib/app.mjs';
import { installSystemBrowser } from './lib/system_browser.mjs';
import { storedMeetings } from './lib/page_store.mjs';

let profile;
let browser;
let app;

const start = () => startApp(profile, browser.env);
const evaluate = (expression) => app.cdp.evaluate(expression);
const visible = (selector) => evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);
const clickButton = (text) =>
  evaluate(`(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled);
    if (!button) return false;
    button.click();
    return true;
  })()`);

before(async () => {
  profile = makeProfile();
  browser = installSystemBrowser();
  app = await start();
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
});

after(async () => {
  await app?.stop();
  profile?.remove();
  browser?.remove();
});

test('a meeting ended in the overlay is saved locally and survives a SIGKILL of the app', async () => {
  // The first-run tour is another test's subject: mark it seen and reload.
  await evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done'); location.reload(); true`);
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => !!document.querySelector('.sign-in-button'))`), {
    what: 'the Sign In button',
  });
  await evaluate(`document.querySelector('.sign-in-button').click()`);
  await waitFor(() => visible('[aria-label="Profile settings"]'), { timeout: 30000, what: 'the signed-in account' });

  await waitFor(() => clickButton('Start'), { timeout: 20000, what: 'the Start button' });
  await waitFor(() => visible('.session-end'), { timeout: 20000, what: 'the active session' });
  assert.ok(await clickButton('End'));
  await waitFor(() => clickButton('End?'), { what: 'the armed End button' });
  // Ended: the header offers Start again (pressing it here would begin the next session).
  await waitFor(() => visible('.session-button:not(.session-end)'), { timeout: 20000, what: 'the ended session' });

  const saved = await waitFor(async () => {
    const meetings = await storedMeetings(app.cdp);
    return meetings.find((m) => m.value.ended) ?? null;
  }, { timeout: 20000, what: 'the ended meeting in IndexedDB' });
  // No context preset and no question asked: named after its day.
  assert.match(saved.value.title, /^Meeting on \w{3} \d{1,2}, \d{4}$/);
  assert.equal(saved.key, `${saved.value.owner}/meeting/${saved.value.id}`);

  app.child.kill('SIGKILL');
  await app.exited;
  app.cdp.close();
  app = await start();
  await waitFor(() => evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge after restart' });
  const after = await waitFor(async () => {
    const meetings = await storedMeetings(app.cdp);
    return meetings.find((m) => m.key === saved.key) ?? null;
  }, { what: 'the meeting after the restart' });
  assert.deepEqual(after.value, saved.value);
});
