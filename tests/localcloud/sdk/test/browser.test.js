// The SDK's browser build in Chromium, on a page of another origin (allowed by the test flag):
// every call must pass CORS (preflights, and Access-Control-Allow-Origin on answers and errors alike).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { googleIdToken, pkcePair, startServer } from './server.js';

const firebaseDir = join(dirname(fileURLToPath(import.meta.url)), '../node_modules/firebase');
const chromium = process.env.KORVEL_CHROMIUM || '/usr/bin/chromium';

const pageScript = `
import { initializeApp } from 'https://www.gstatic.com/firebasejs/12.19.0/firebase-app.js';
import { connectAuthEmulator, getAuth, GoogleAuthProvider, signInWithCredential } from 'https://www.gstatic.com/firebasejs/12.19.0/firebase-auth.js';
import { connectFirestoreEmulator, getFirestore, doc, setDoc, getDoc, getDocs, collection, query, orderBy, limit,
  runTransaction, serverTimestamp } from 'https://www.gstatic.com/firebasejs/12.19.0/firebase-firestore-lite.js';
import { connectFunctionsEmulator, getFunctions, httpsCallable } from 'https://www.gstatic.com/firebasejs/12.19.0/firebase-functions.js';
const cfg = JSON.parse(document.getElementById('cfg').textContent);
const steps = [];
const step = async (name, fn) => {
  try { steps.push({ name, ok: await fn() }); } catch (e) { steps.push({ name, error: { code: e.code, message: e.message } }); }
};
const app = initializeApp({ apiKey: cfg.apiKey, projectId: cfg.projectId, appId: '1:1:web:1', authDomain: 'localhost' });
const auth = getAuth(app);
connectAuthEmulator(auth, cfg.authEmulatorUrl, { disableWarnings: true });
const db = getFirestore(app);
connectFirestoreEmulator(db, cfg.firestoreHost, cfg.firestorePort);
const functions = getFunctions(app, cfg.region);
connectFunctionsEmulator(functions, cfg.functionsHost, cfg.functionsPort);
let uid;
await step('signIn', async () => (uid = (await signInWithCredential(auth, GoogleAuthProvider.credential(cfg.idToken))).user.uid));
const ref = doc(db, 'users', uid);
await step('merge', async () => { await setDoc(ref, { seen: serverTimestamp(), n: 1 }, { merge: true }); return true; });
await step('get', async () => (await getDoc(ref)).data().n);
await step('query', async () => (await getDocs(query(collection(db, 'users', uid, 'm'), orderBy('startedAt', 'desc'), limit(5)))).size);
await step('transaction', async () => runTransaction(db, async (tx) => { const n = (await tx.get(ref)).data().n; tx.update(ref, { n: n + 1 }); return n + 1; }));
await step('callable', async () => (await httpsCallable(functions, 'startSession')({ jobContext: {} })).data.session.isActive);
await step('refresh', async () => (await auth.currentUser.getIdToken(true)).length > 0);
await step('denied', async () => (await getDoc(doc(db, 'users', 'someone-else'))).exists());
await step('callableError', async () => (await httpsCallable(functions, 'endSession')({})).data);
await step('unlistedConsentPage', async () => (await fetch(cfg.unlistedConsentUrl)).status);
await fetch('/result', { method: 'POST', body: JSON.stringify({ origin: location.origin, steps }) });
`;

let server;
let unlisted;
let page;
let browser;
let profile;
let result;

describe.skipIf(!existsSync(chromium))('browser on another origin', () => {
  beforeAll(async () => {
    let idToken;
    let unlistedConsentUrl;
    let resolveResult;
    const received = new Promise((r) => { resolveResult = r; });
    page = createServer((req, res) => {
      if (req.url === '/result') {
        let body = '';
        req.on('data', (c) => { body += c; });
        req.on('end', () => { res.end('ok'); resolveResult(JSON.parse(body)); });
      } else if (req.url.startsWith('/fb/') && /^[a-z-]+\.js$/.test(req.url.slice(4))) {
        res.setHeader('content-type', 'text/javascript');
        res.end(readFileSync(join(firebaseDir, req.url.slice(4))));
      } else {
        const cfg = JSON.stringify({ ...server, idToken, unlistedConsentUrl }).replace(/</g, '\\u003c');
        res.setHeader('content-type', 'text/html');
        res.end(`<!doctype html><script type="importmap">{"imports":{"https://www.gstatic.com/firebasejs/12.19.0/":"/fb/"}}</script>
  <script id="cfg" type="application/json">${cfg}</script><script type="module">${pageScript}</script>`);
      }
    });
    await new Promise((r) => page.listen(0, '127.0.0.1', r));
    // The services answer pages of the app's origin only, unless a test origin is named.
    server = await startServer(['--allow-test-origin', `http://127.0.0.1:${page.address().port}`]);
    idToken = await googleIdToken(server, 'ada@example.com', 'Ada Lovelace');
    // Services started without the flag: this page must not be able to read their sign-in page.
    unlisted = await startServer();
    const consent = new URL(unlisted.oauthAuthorizeUrl);
    for (const [k, v] of Object.entries({
      client_id: unlisted.oauthClientId, redirect_uri: 'http://127.0.0.1:45678', response_type: 'code', state: 's',
      code_challenge: pkcePair().challenge, code_challenge_method: 'S256',
    })) consent.searchParams.set(k, v);
    unlistedConsentUrl = consent.href;
    profile = mkdtempSync(join(tmpdir(), 'korvel-chromium-'));
    browser = spawn(chromium, ['--headless=new', '--no-sandbox', '--disable-gpu', `--user-data-dir=${profile}`,
      `http://127.0.0.1:${page.address().port}/`], { stdio: 'ignore' });
    result = await Promise.race([received, new Promise((_, reject) => setTimeout(() => reject(new Error('no result from the page')), 45000))]);
  }, 60000);

  afterAll(async () => {
    if (browser && browser.exitCode === null) {
      const exited = new Promise((r) => browser.once('exit', r));
      browser.kill('SIGTERM');
      await exited;
    }
    page?.close();
    await server?.stop();
    await unlisted?.stop();
    if (profile) rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  });

  it('runs sign-in, Firestore, callables and refresh, and sees errors with their codes', () => {
    const byName = Object.fromEntries(result.steps.map((s) => [s.name, s]));
    expect(result.origin).not.toBe(server.baseUrl);
    expect(byName.signIn.ok).toMatch(/^u/);
    expect(byName.merge.ok).toBe(true);
    expect(byName.get.ok).toBe(1);
    expect(byName.query.ok).toBe(0);
    expect(byName.transaction.ok).toBe(2);
    expect(byName.callable.ok).toBe(true);
    expect(byName.refresh.ok).toBe(true);
    expect(byName.denied.error.code).toBe('permission-denied');
    expect(byName.callableError.error.code).toBe('functions/invalid-argument');
    expect(byName.unlistedConsentPage.error?.message).toMatch(/Failed to fetch/);
  });
});
