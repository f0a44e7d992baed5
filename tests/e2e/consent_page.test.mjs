// The local sign-in page in a real browser (headless Chromium, as the user's system browser):
// Continue reaches the app's loopback listener with a code, and a page of another site that
// frames the sign-in page gets nothing to click on.
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Cdp } from './lib/cdp.mjs';
import { waitFor } from './lib/app.mjs';

const chromium = process.env.KORVEL_CHROMIUM ?? '/usr/bin/chromium';
const localCloudBin = process.env.KORVEL_LOCALCLOUD_BIN ?? path.resolve('../../build/localcloud/korvel-localcloud');
const skip = !existsSync(chromium) && 'no Chromium here';

let services;
let browser;
let cdp;
let listener;
let callbacks = [];
const dirs = [];
const tempDir = (name) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), name));
  dirs.push(dir);
  return dir;
};

before(async () => {
  if (skip) return;
  services = spawn(localCloudBin, ['--port', '0', '--data-dir', tempDir('korvel-consent-data-')], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  services.stdout.on('data', (chunk) => { out += chunk; });
  const ready = await waitFor(() => {
    const line = out.split('\n').find((l) => l.startsWith('{"ready"') && l.endsWith('}'));
    return line && JSON.parse(line).ready;
  }, { what: 'the ready line' });
  // The app's loopback listener, which also serves a page of "another site" framing the sign-in page.
  listener = http.createServer((req, res) => {
    if (req.url.startsWith('/callback')) {
      callbacks.push(new URL(req.url, 'http://x').searchParams);
      res.end('You can close this window.');
      return;
    }
    res.setHeader('content-type', 'text/html');
    res.end(`<iframe id="framed" src="${listener.authorizeUrl.replace(/"/g, '&quot;')}"></iframe>`);
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  const verifier = randomBytes(48).toString('base64url');
  listener.authorizeUrl = `${ready.oauthAuthorizeUrl}?${new URLSearchParams({
    client_id: ready.oauthClientId, redirect_uri: `http://127.0.0.1:${listener.address().port}/callback`, response_type: 'code',
    state: 'st', code_challenge: createHash('sha256').update(verifier).digest('base64url'), code_challenge_method: 'S256',
  })}`;

  const profile = tempDir('korvel-consent-browser-');
  browser = spawn(chromium, ['--headless=new', '--no-sandbox', '--disable-gpu', '--remote-debugging-port=0',
    `--user-data-dir=${profile}`, 'about:blank'], { stdio: 'ignore' });
  const portFile = path.join(profile, 'DevToolsActivePort');
  const port = await waitFor(() => existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0], { what: 'Chromium' });
  const page = await waitFor(async () => (await (await fetch(`http://127.0.0.1:${port}/json`)).json()).find((t) => t.type === 'page'),
    { what: 'a page target' });
  cdp = await Cdp.connect(page.webSocketDebuggerUrl);
  await cdp.send('Page.enable');
});

after(async () => {
  cdp?.ws.close();
  for (const child of [browser, services]) {
    if (child && child.exitCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
  }
  listener?.close();
  for (const dir of dirs) rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

test('Continue on the sign-in page sends the browser to the loopback listener with a code', { skip }, async () => {
  await cdp.send('Page.navigate', { url: listener.authorizeUrl });
  await waitFor(() => cdp.evaluate("!!document.getElementById('allow')"), { what: 'the sign-in page' });
  await cdp.evaluate("document.getElementById('allow').click()");
  const reply = await waitFor(() => callbacks[0], { what: 'the redirect to the listener' });
  assert.equal(reply.get('state'), 'st');
  assert.match(reply.get('code'), /^4\//);
});

test('another site framing the sign-in page gets an empty frame', { skip }, async () => {
  await cdp.send('Page.navigate', { url: `http://127.0.0.1:${listener.address().port}/other-site` });
  await waitFor(() => cdp.evaluate("document.readyState === 'complete'"), { what: 'the framing page' });
  const { frameTree } = await cdp.send('Page.getFrameTree');
  const framed = frameTree.childFrames?.[0]?.frame;
  assert.ok(framed, 'the frame exists');
  // Chromium refused to render it: the frame shows its error page instead of the sign-in form.
  assert.equal(framed.unreachableUrl, listener.authorizeUrl);
  assert.notEqual(framed.url, listener.authorizeUrl);
});
