// One standalone korvel-localcloud as the cloud of two app instances (two "devices", each with
// its own data folder): both are pointed at it by KORVEL_LOCALCLOUD_URL and start no services of
// their own; both sign in to the same local account through the desktop sign-in; a meeting ended
// in the overlay of the first is read back by the second after a sync. An address off loopback
// is refused and the app falls back to its own services.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Cdp } from './lib/cdp.mjs';
import { freePort, makeProfile, startApp, waitFor } from './lib/app.mjs';
import { firebaseAccount } from './lib/local_account.mjs';
import { installSystemBrowser } from './lib/system_browser.mjs';
import { storedMeetings } from './lib/page_store.mjs';

const localCloudBin = process.env.KORVEL_LOCALCLOUD_BIN ?? path.resolve('../../build/localcloud/korvel-localcloud');
const EMAIL = 'grace@korvel.localhost';

let cloudRoot;
let services;
let ready;
let secretFile;
let browser;
const profiles = [];
let app;
let workspace;

// The standalone services keep their data where the app would keep its own (the helper that
// signs in from here finds the client secret there).
const cloudDataHome = () => ({ env: { XDG_DATA_HOME: cloudRoot } });

const pointedAtStandalone = () => ({
  ...browser.env,
  KORVEL_LOCALCLOUD_URL: ready.baseUrl,
  KORVEL_LOCALCLOUD_CLIENT_SECRET_FILE: secretFile,
});

async function startInstance(env) {
  const profile = makeProfile();
  profiles.push(profile);
  const instance = await startApp(profile, env);
  await waitFor(() => instance.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  // The first-run tour is another test's subject.
  await instance.cdp.evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done'); location.reload(); true`);
  await waitFor(() => instance.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge after reload' });
  return { ...instance, profile };
}

const evaluate = (expression, cdp = app.cdp) => cdp.evaluate(expression);
const visible = (selector, cdp) => evaluate(`!!document.querySelector(${JSON.stringify(selector)})`, cdp);
const clickButton = (text, cdp) =>
  evaluate(`(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled);
    if (!button) return false;
    button.click();
    return true;
  })()`, cdp);

async function signIn() {
  await waitFor(() => visible('.sign-in-button'), { timeout: 20000, what: 'the Sign In button' });
  await evaluate(`document.querySelector('.sign-in-button').click()`);
  await waitFor(() => visible('[aria-label="Profile settings"]'), { timeout: 30000, what: 'the signed-in account' });
}

// The meeting headers the standalone services hold for the account, read over their Firestore API.
async function cloudMeetings(account) {
  const url = `${ready.baseUrl}/v1/projects/${ready.projectId}/databases/(default)/documents/users/${account.localId}:runQuery`;
  const reply = await fetch(url, {
    method: 'POST',
    headers: { authorization: `Bearer ${account.idToken}`, 'content-type': 'application/json' },
    body: JSON.stringify({ structuredQuery: { from: [{ collectionId: 'meetings' }] } }),
  });
  if (!reply.ok) throw new Error(`${reply.status} ${await reply.text()}`);
  return (await reply.json()).filter((r) => r.document).map((r) => r.document);
}

before(async () => {
  cloudRoot = mkdtempSync(path.join(os.tmpdir(), 'korvel-shared-cloud-'));
  const dataDir = path.join(cloudRoot, 'com.korvel.app', 'localcloud');
  secretFile = path.join(dataDir, 'oauth-client-secret');
  services = spawn(localCloudBin, ['--port', '0', '--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  services.stdout.on('data', (chunk) => { out += chunk; });
  ready = await waitFor(() => {
    const line = out.split('\n').find((l) => l.startsWith('{"ready"') && l.endsWith('}'));
    return line && JSON.parse(line).ready;
  }, { what: 'the ready line of korvel-localcloud' });
  browser = installSystemBrowser({ name: 'Grace Hopper', email: EMAIL });
});

after(async () => {
  workspace?.close();
  await app?.stop();
  services?.kill('SIGTERM');
  for (const profile of profiles) profile.remove();
  browser?.remove();
  if (cloudRoot) rmSync(cloudRoot, { recursive: true, force: true });
});

let saved;

test('the first instance uses the standalone services: signs in there and syncs an ended meeting to them', async () => {
  app = await startInstance(pointedAtStandalone());
  const { localCloud } = await evaluate('window.desktopAPI.config');
  assert.equal(localCloud.baseUrl, ready.baseUrl);
  assert.equal(localCloud.oauthClientId, ready.oauthClientId);
  assert.ok(!existsSync(path.join(app.profile.env.XDG_DATA_HOME, 'com.korvel.app', 'localcloud')), 'no services of its own');

  await signIn();
  assert.match(browser.log(), new RegExp(`^authorize ${ready.oauthAuthorizeUrl.replace(/[.?]/g, '\\$&')}\\?client_id=`, 'm'));

  await waitFor(() => clickButton('Start'), { timeout: 20000, what: 'the Start button' });
  await waitFor(() => visible('.session-end'), { timeout: 20000, what: 'the active session' });
  assert.ok(await clickButton('End'));
  await waitFor(() => clickButton('End?'), { what: 'the armed End button' });
  saved = await waitFor(async () => (await storedMeetings(app.cdp)).find((m) => m.value.ended) ?? null, {
    timeout: 20000,
    what: 'the ended meeting in IndexedDB',
  });

  // The same account, signed in from here: the meeting's header is in the shared services.
  const account = await firebaseAccount(ready, cloudDataHome(), { email: EMAIL, name: 'Grace Hopper' });
  assert.equal(account.localId, saved.value.owner);
  const headers = await waitFor(async () => {
    const documents = await cloudMeetings(account);
    return documents.some((d) => d.name.endsWith(`/meetings/${saved.value.id}`) && d.fields.ended?.booleanValue) && documents;
  }, { timeout: 20000, what: 'the ended meeting in the standalone services' });
  assert.equal(headers.length, 1);
  await app.stop();
  app = null;
});

test('a second instance with its own data folder reads the meeting back after a sync', async () => {
  assert.ok(saved, 'needs the meeting of the first instance');
  app = await startInstance(pointedAtStandalone());
  await signIn();
  assert.deepEqual(await storedMeetings(app.cdp), []);

  await evaluate('window.desktopAPI.openWorkspace()');
  const port = Number(new URL(app.cdp.ws.url).port);
  const target = await waitFor(async () => {
    const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
    return list.find((t) => t.type === 'page' && t.url.includes('view=workspace'));
  }, { timeout: 20000, what: 'the workspace page' });
  workspace = await Cdp.connect(target.webSocketDebuggerUrl);
  await waitFor(() => visible('.ws-button', workspace), { timeout: 30000, what: 'the dashboard' });
  // Sync again while nothing arrived (a first press can come before the window's sign-in is restored).
  const pulled = await waitFor(async () => {
    const found = (await storedMeetings(app.cdp)).find((m) => m.key === saved.key);
    if (!found) await clickButton('Sync', workspace);
    return found ?? null;
  }, { timeout: 30000, interval: 1000, what: 'the pulled meeting' });
  for (const field of ['id', 'owner', 'title', 'startedAt', 'ended']) assert.deepEqual(pulled.value[field], saved.value[field], field);
  await waitFor(() => evaluate(`!!document.querySelector('.ws-meeting-row')`, workspace), { what: 'the meeting in the list' });
  if (process.env.KORVEL_E2E_SCREENSHOT_DIR) {
    const { data } = await workspace.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path.join(process.env.KORVEL_E2E_SCREENSHOT_DIR, 'korvel-shared-cloud-pulled.png'), Buffer.from(data, 'base64'));
  }
});

test('an address off loopback is refused: the app says so and starts its own services', async () => {
  workspace?.close();
  workspace = null;
  await app?.stop();
  app = await startInstance({ KORVEL_LOCALCLOUD_URL: 'http://192.0.2.7:8080', KORVEL_LOCALCLOUD_PORT: String(await freePort()) });
  const { localCloud } = await evaluate('window.desktopAPI.config');
  assert.notEqual(localCloud.baseUrl, 'http://192.0.2.7:8080');
  assert.match(localCloud.baseUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.match(app.output(), /KORVEL_LOCALCLOUD_URL .*http:\/\/192\.0\.2\.7:8080.* refused/);
});
