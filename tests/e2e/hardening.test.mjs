// What the running app leaves on disk and tells the user: private data files, the warning
// when Chromium's sandbox is off, and local services that could not start; and that another
// account on the machine cannot use the sign-in of the app's local services.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startApp, makeProfile, waitFor, sleep } from './lib/app.mjs';

// Every folder and file below root, with its permission bits.
function walk(root) {
  const out = [];
  const visit = (p) => {
    const st = statSync(p, { throwIfNoEntry: false });
    if (!st) return; // gone while walking (Chromium's temporary files)
    out.push({ path: p, dir: st.isDirectory(), mode: st.mode & 0o777 });
    if (st.isDirectory()) for (const name of readdirSync(p)) visit(path.join(p, name));
  };
  visit(root);
  return out;
}

test('the data folder is private and every file the app writes there is 0600', async () => {
  const profile = makeProfile();
  const app = await startApp(profile);
  try {
    await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
    // A screenshot, a store write and some log lines.
    await app.cdp.evaluate(`window.desktopAPI.takeScreenshot()`);
    await app.cdp.evaluate(`window.desktopAPI.setOpacity(0.8)`);
    await sleep(1500);
    const dataDir = path.join(profile.env.XDG_DATA_HOME, 'com.korvel.app');
    const entries = walk(dataDir);
    assert.ok(entries.some((e) => e.path.endsWith('.png')), 'a screenshot was written');
    assert.ok(entries.some((e) => e.path.endsWith('korvel.log')), 'the log is there');
    assert.equal(entries[0].mode, 0o700, 'the data folder');
    const open = entries.filter((e) => (e.mode & 0o077) !== 0).map((e) => `${e.path} ${e.mode.toString(8)}`);
    assert.deepEqual(open, [], 'nothing under the data folder is open to group or others');
    if (process.getuid() === 0) {
      assert.match(app.output(), /Running as root: the page's renderer runs without Chromium's sandbox/);
    }
  } finally {
    await app.stop();
    profile.remove();
  }
});

test('local services that cannot start reach the page', async () => {
  // Hold the port the services would take.
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  const profile = makeProfile();
  const app = await startApp(profile, { KORVEL_LOCALCLOUD_PORT: String(blocker.address().port) });
  try {
    await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
    const config = await app.cdp.evaluate(`window.desktopAPI.config`);
    assert.equal(config.localCloud, undefined);
    assert.match(config.localCloudError ?? '', /^The local services did not start: /);
  } finally {
    await app.stop();
    profile.remove();
    blocker.close();
  }
});

// Another local account (nobody) acting with setpriv, as CI runs (as root).
const otherAccount = process.getuid() === 0 ? false : 'acting as another account needs root';

test('the sign-in page and token endpoint of the app\'s local services refuse another account', { skip: otherAccount }, async () => {
  const profile = makeProfile();
  const app = await startApp(profile);
  try {
    await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
    const { localCloud } = await app.cdp.evaluate(`window.desktopAPI.config`);
    const page = new URL(localCloud.oauthAuthorizeUrl);
    Object.entries({
      client_id: localCloud.oauthClientId, redirect_uri: 'http://127.0.0.1:9', response_type: 'code', scope: 'openid',
      state: 's', code_challenge: 'c'.repeat(43), code_challenge_method: 'S256',
    }).forEach(([k, v]) => page.searchParams.set(k, v));
    const probe = `Promise.all([
      fetch(${JSON.stringify(page.href)}).then((r) => r.status),
      fetch(${JSON.stringify(localCloud.oauthTokenUrl)}, { method: 'POST', body: new URLSearchParams({ code: 'x' }) }).then((r) => r.status),
    ]).then((s) => console.log(JSON.stringify(s)))`;
    const statuses = (uidArgs) =>
      JSON.parse(execFileSync('setpriv', [...uidArgs, process.execPath, '-e', probe], { cwd: '/', encoding: 'utf8' }));
    assert.deepEqual(statuses(['--reuid=65534', '--regid=65534', '--clear-groups']), [403, 403]);
    // The user's own account gets the page and a token endpoint that looks at the request.
    assert.deepEqual(statuses([]), [200, 401]);
  } finally {
    await app.stop();
    profile.remove();
  }
});
