// The bridge belongs to the app's own page: the window never leaves app://localhost, and the
// page's policy keeps requests, forms and images on the sources the app uses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startApp, makeProfile, waitFor, sleep } from './lib/app.mjs';

let profile;
let app;
let server;
let serverHits = 0;

before(async () => {
  // A loopback server that is not the local services: the page must not reach it.
  server = http.createServer((req, res) => {
    serverHits += 1;
    res.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'text/plain' });
    res.end('reached');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  profile = makeProfile();
  app = await startApp(profile);
  await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
});

after(async () => {
  await app?.stop();
  profile?.remove();
  server?.close();
});

const here = () => app.cdp.evaluate(`location.href`);
const bridgeWorks = () => app.cdp.evaluate(`window.desktopAPI.getOpacity().then((v) => typeof v === 'number')`);

test('navigating away leaves the page where it is and the bridge working', async () => {
  const start = await here();
  assert.match(start, /^app:\/\/localhost\//);
  for (const target of ['https://example.com/', `http://127.0.0.1:${server.address().port}/`, 'file:///etc/passwd']) {
    await app.cdp.evaluate(`window.__marker = 'still here'; location.href = ${JSON.stringify(target)}; true`);
    await sleep(800);
    assert.equal(await here(), start, `after location.href = ${target}`);
    assert.equal(await app.cdp.evaluate(`window.__marker`), 'still here', `the page was not reloaded (${target})`);
    assert.equal(await bridgeWorks(), true, `the bridge answers after ${target}`);
  }
  assert.equal(serverHits, 0, 'the refused navigation never reached the other server');
});

test('the page policy blocks other loopback ports, form posts and remote images', async () => {
  const port = server.address().port;
  const outcome = await app.cdp.evaluate(`(async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const local = window.desktopAPI.config.localCloud;
    const own = local ? await fetch(local.baseUrl + '/').then(() => 'reached', () => 'blocked') : 'no local services';
    const other = await fetch('http://127.0.0.1:${port}/').then(() => 'reached', () => 'blocked');
    const img = await new Promise((resolve) => {
      const i = new Image();
      i.onload = () => resolve('loaded');
      i.onerror = () => resolve('blocked');
      i.src = 'https://example.com/pixel.png';
    });
    const form = document.createElement('form');
    form.method = 'post';
    form.action = 'http://127.0.0.1:${port}/form';
    document.body.appendChild(form);
    form.submit();
    form.remove();
    await new Promise((r) => setTimeout(r, 500));
    return { own, other, img, violations: [...new Set(violations)].sort() };
  })()`);
  assert.equal(outcome.own, 'reached', 'the local services stay reachable');
  assert.equal(outcome.other, 'blocked');
  assert.equal(outcome.img, 'blocked');
  assert.deepEqual(outcome.violations, ['connect-src', 'form-action', 'img-src']);
  assert.equal(serverHits, 0);
  assert.match(await here(), /^app:\/\/localhost\//);
  assert.equal(await bridgeWorks(), true);
});
