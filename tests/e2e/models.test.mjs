// Bringing your own model, end to end: with a real Secret Service (gnome-keyring inside its own
// D-Bus session), the "Connect a model" route opens the workspace at the AI model settings; an
// OpenAI-compatible stand-in on loopback is set there with real mouse and key events, tested and
// saved; the overlay's next answer comes from it with the key; after a restart the key comes back
// from the keyring and the answer again comes from the stand-in; and the key is in no file under
// the home folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Cdp } from './lib/cdp.mjs';
import { makeProfile, startApp, waitFor } from './lib/app.mjs';
import { restoreSignedInUser, waitForSignedIn } from './lib/local_account.mjs';
import { startModelStandIn } from './lib/model_stand_in.mjs';
import { pageInput } from './lib/page_input.mjs';

const SHOTS = process.env.KORVEL_E2E_SCREENSHOT_DIR ?? mkdtempSync(path.join(os.tmpdir(), 'korvel-models-shots-'));
const KEY = 'sk-e2e-stand-in-7f3a91c2';
const ANSWER = 'The stand-in model answers: forty-two.';

let profile;
let session; // the D-Bus session and the keyring daemon
let model;
let app;
let workspace;
const seen = []; // what the stand-in received: { path, authorization, image }

// An OpenAI-compatible stand-in answering ANSWER; it notes what it received.
const startModel = () =>
  startModelStandIn({
    answer: () => ANSWER,
    piece: 12,
    delayMs: 10,
    models: ['stand-in-1', 'stand-in-vision'],
    onRequest: ({ path: url, authorization, body }) => seen.push({ path: url, authorization, image: body.includes('image_url') }),
  });

// dbus-run-session keeps a private session bus while its child runs; gnome-keyring-daemon
// unlocks a fresh login keyring in the profile's data folder and serves the Secret Service.
async function startKeyring(home, env) {
  // Its own process group, so stopping it ends the bus, its child and the keyring together.
  const bus = spawn('dbus-run-session', ['--', 'sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 3600'], {
    env: { ...process.env, ...env, HOME: home },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let address = '';
  bus.stdout.on('data', (d) => (address += d));
  await waitFor(() => address.includes('\n'), { what: 'the session bus address' });
  const busEnv = { DBUS_SESSION_BUS_ADDRESS: address.trim() };
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--foreground', '--components=secrets'], {
    env: { ...process.env, ...env, ...busEnv, HOME: home },
    stdio: ['pipe', 'pipe', 'pipe'],
    detached: true,
  });
  keyring.stdin.end('e2e-keyring-password');
  let output = '';
  keyring.stdout.on('data', (d) => (output += d));
  keyring.stderr.on('data', (d) => (output += d));
  const serving = () =>
    execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner',
      'string:org.freedesktop.secrets'], { env: { ...process.env, ...busEnv }, encoding: 'utf8' }).includes('boolean true');
  await waitFor(() => keyring.exitCode !== null || serving(), { what: 'the Secret Service on the session bus' });
  assert.equal(keyring.exitCode, null, `gnome-keyring-daemon runs: ${output}`);
  return {
    env: busEnv,
    stop() {
      for (const child of [keyring, bus]) {
        try {
          process.kill(-child.pid, 'SIGTERM');
        } catch {
          // already gone
        }
        child.stdout.destroy();
        child.stderr.destroy();
        child.unref();
      }
    },
  };
}

// Real pointer and key input, with a key by name.
const pageKeys = (cdp) => {
  const input = pageInput(cdp);
  return { click: input.clickWhen, type: input.typeKeys, key: input.press };
};
// Controls of the AI model section (the Transcription section has the same labels).
const labelled = (label) =>
  `() => [...document.querySelectorAll('#settings-ai-model label')].find((l) => l.textContent === ${JSON.stringify(label)})?.control`;
const button = (name) =>
  `() => [...document.querySelectorAll('#settings-ai-model button')].find((b) => b.textContent.trim() === ${JSON.stringify(name)})`;
const shown = (cdp, text) => cdp.evaluate(`document.body.innerText.includes(${JSON.stringify(text)})`);

function appEnv() {
  const env = { ...session.env, HOME: profile.root, XDG_RUNTIME_DIR: path.join(profile.root, 'run') };
  // The settings are what this test is about: no model from the environment.
  for (const name of Object.keys(process.env)) if (name.startsWith('KORVEL_AI_') || name.startsWith('KORVEL_ASR_')) env[name] = '';
  return env;
}

async function startSignedIn() {
  app = await startApp(profile, appEnv());
  await waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });
  await app.cdp.evaluate(`localStorage.setItem('korvel_onboarding_v1', 'done')`);
}

async function askInOverlay(question) {
  const overlay = pageKeys(app.cdp);
  await waitForSignedIn(app.cdp);
  // With no session running, the question starts one.
  await overlay.click(`() => document.querySelector('input[aria-label="Question for meeting assistant"]')`);
  await app.cdp.send('Input.insertText', { text: question });
  await overlay.key('Enter');
  await waitFor(() => app.cdp.evaluate(`document.querySelector('.answer-box .markdown')?.textContent.includes(${JSON.stringify(ANSWER)}) ?? false`), {
    timeout: 30000,
    what: "the stand-in's answer in the overlay",
  }).catch(async (e) => {
    throw new Error(`${e.message}; toasts: ${JSON.stringify(await app.cdp.evaluate(`[...document.querySelectorAll('.toast')].map((t) => t.innerText)`))}; answer: ${await app.cdp.evaluate(`document.querySelector('.answer-box')?.innerText ?? document.querySelector('.overlay-main')?.innerText`)}; app: ${app.output().slice(-1500)}`);
  });
}

function filesUnder(root) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      let info;
      try {
        info = statSync(full);
      } catch {
        continue; // sockets and files gone meanwhile
      }
      if (info.isDirectory()) walk(full);
      else if (info.isFile()) out.push(full);
    }
  };
  walk(root);
  return out;
}

before(async () => {
  profile = makeProfile();
  mkdirSync(path.join(profile.root, 'run'), { recursive: true, mode: 0o700 });
  session = await startKeyring(profile.root, profile.env);
  model = await startModel();
  await startSignedIn();
  await restoreSignedInUser(app.cdp, profile, { email: 'ada@korvel.localhost', name: 'Ada Lovelace' });
});

after(async () => {
  workspace?.close();
  await app?.stop();
  model?.closeAllConnections();
  model?.close();
  session?.stop();
  profile?.remove();
});

test('"Connect a model" opens the workspace at the AI model settings', async () => {
  await waitForSignedIn(app.cdp);
  await app.cdp.evaluate(`window.desktopAPI.openWorkspace('ai-model')`);
  const port = Number(new URL(app.cdp.ws.url).port);
  const target = await waitFor(async () => {
    const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
    return list.find((t) => t.type === 'page' && t.url.includes('view=workspace'));
  }, { what: 'the workspace page' });
  assert.match(target.url, /section=ai-model/);
  workspace = await Cdp.connect(target.webSocketDebuggerUrl);
  await waitFor(() => workspace.evaluate(`document.activeElement?.closest('#settings-ai-model') !== null && document.activeElement?.tagName === 'SELECT'`), {
    timeout: 20000,
    what: 'the AI model section shown with its provider focused',
  });
  assert.equal(await workspace.evaluate(`document.querySelector('[aria-current="page"]')?.textContent.trim()`), 'Settings');

  // An open workspace is asked to show the section again: it scrolls back to it.
  await workspace.evaluate(`document.querySelector('.ws-main, main, body').scrollTop = 0; window.scrollTo(0, 0); document.activeElement?.blur(); true`);
  await app.cdp.evaluate(`window.desktopAPI.openWorkspace('ai-model')`);
  await waitFor(() => workspace.evaluate(`document.activeElement?.closest('#settings-ai-model') !== null`), {
    what: 'the section focused again',
  });
});

test('set a stand-in server in the settings, test it and save it; the overlay answers from it', async () => {
  const page = pageKeys(workspace);
  // The route left the provider focused: a key press chooses the next one (a click would open
  // the native list instead).
  assert.equal(await workspace.evaluate(`document.activeElement === (${labelled('Provider')})()`), true);
  await page.key('ArrowDown');
  await waitFor(() => workspace.evaluate(`(${labelled('Provider')})()?.value === 'openai'`), { what: 'the server provider chosen' });
  await page.click(labelled('Server address'));
  await page.type(`http://127.0.0.1:${model.address().port}/v1`);
  // The server's own list is offered for the model.
  await waitFor(() => workspace.evaluate(`[...document.querySelectorAll('#settings-ai-model datalist option')].map((o) => o.value).join()`).then((v) => v === 'stand-in-1,stand-in-vision'), {
    what: "the stand-in's model list",
  });
  await page.click(labelled('Model'));
  await page.type('stand-in-1');
  await page.click(labelled('API key'));
  await page.type(KEY);

  await page.click(button('Test connection'));
  await waitFor(() => shown(workspace, 'Connected to stand-in-1: first token after'), { timeout: 30000, what: 'the test result' });
  assert.ok(await shown(workspace, 'Takes images: yes'));
  const tested = seen.filter((s) => s.path === '/v1/chat/completions');
  assert.ok(tested.length >= 2 && tested.every((s) => s.authorization === `Bearer ${KEY}`), 'the test sent the typed key');
  assert.ok(tested.some((s) => s.image), 'the test tried an image');

  seen.length = 0;
  await page.click(button('Save'));
  await waitFor(() => shown(workspace, 'Saved. The next answer comes from this model.'), { what: 'the saved state' });
  assert.ok(await shown(workspace, 'A key is set (kept in the desktop keyring).'));
  assert.equal(await workspace.evaluate(`(${labelled('API key')})().value`), '');
  const { data } = await workspace.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(path.join(SHOTS, 'model-settings-saved.png'), Buffer.from(data, 'base64'));

  await askInOverlay('What is the answer?');
  const asked = seen.filter((s) => s.path === '/v1/chat/completions');
  assert.ok(asked.length >= 1 && asked.every((s) => s.authorization === `Bearer ${KEY}`), 'the answer was asked with the key');
});

test('after a restart the key comes from the keyring and the stand-in answers again', async () => {
  workspace?.close();
  workspace = null;
  await app.stop();
  seen.length = 0;
  await startSignedIn();
  await askInOverlay('And after a restart?');
  const asked = seen.filter((s) => s.path === '/v1/chat/completions');
  assert.ok(asked.length >= 1 && asked.every((s) => s.authorization === `Bearer ${KEY}`), 'the key was read back from the keyring');
  const settings = await app.cdp.evaluate(`window.desktopAPI.models.get()`);
  assert.equal(settings.ai.keySet, true);
  assert.ok(!JSON.stringify(settings).includes(KEY), 'the page never receives the key');
});

test('the key is in no file under the home folder', async () => {
  await app.stop();
  const holding = filesUnder(profile.root).filter((file) => {
    try {
      return readFileSync(file).includes(KEY);
    } catch {
      return false;
    }
  });
  assert.deepEqual(holding, []);
  assert.ok(filesUnder(profile.root).some((f) => f.includes(`${path.sep}keyrings${path.sep}`)), 'the keyring kept its (encrypted) file in the home folder');
});
