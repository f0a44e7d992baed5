// Signs a local profile in against the app's own local services, the way the desktop
// sign-in and the page's account would: OAuth (PKCE) → Google ID token → Firebase ID token.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { reloadPage, waitFor } from './app.mjs';

const b64url = (buf) => Buffer.from(buf).toString('base64url');

export async function firebaseIdToken(localCloud, profile, options) {
  return (await firebaseAccount(localCloud, profile, options)).idToken;
}

// The identity toolkit's whole sign-in reply (idToken, refreshToken, localId, expiresIn, ...).
export async function firebaseAccount(localCloud, profile, { email = 'e2e@local.test', name = 'E2E User' } = {}) {
  const secretFile = path.join(profile.env.XDG_DATA_HOME, 'com.korvel.app', 'localcloud', 'oauth-client-secret');
  const clientSecret = readFileSync(secretFile, 'utf8').trim();
  const verifier = b64url(randomBytes(48));
  const challenge = b64url(createHash('sha256').update(verifier).digest());
  const redirectUri = 'http://127.0.0.1:45679';

  const url = new URL(localCloud.oauthAuthorizeUrl);
  const query = {
    client_id: localCloud.oauthClientId, redirect_uri: redirectUri, response_type: 'code', scope: 'openid email profile',
    state: 's', code_challenge: challenge, code_challenge_method: 'S256',
  };
  for (const [k, v] of Object.entries(query)) url.searchParams.set(k, v);
  const html = await (await fetch(url)).text();
  const consent = /name="consent" value="([^"]+)"/.exec(html)[1];
  const decision = await fetch(localCloud.oauthAuthorizeUrl, {
    method: 'POST', redirect: 'manual',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ consent, decision: 'allow', name, email }),
  });
  const code = new URL(decision.headers.get('location')).searchParams.get('code');
  const token = await (await fetch(localCloud.oauthTokenUrl, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({
      code, client_id: localCloud.oauthClientId, client_secret: clientSecret, redirect_uri: redirectUri,
      grant_type: 'authorization_code', code_verifier: verifier,
    }),
  })).json();
  const signIn = await (await fetch(
    `${localCloud.authEmulatorUrl}/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=${localCloud.apiKey}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        postBody: `id_token=${token.id_token}&providerId=google.com`, requestUri: 'http://localhost',
        returnSecureToken: true, returnIdpCredential: true,
      }),
    })).json();
  if (!signIn.idToken) throw new Error(`sign-in failed: ${JSON.stringify(signIn)}`);
  return signIn;
}

// Hands the backend a signed-in token, then asks one question through the page's bridge;
// the answer comes from the app's built-in responder.
export async function askSignedIn(app, profile, request) {
  const localCloud = await app.cdp.evaluate(`window.desktopAPI.config.localCloud`);
  const token = await firebaseIdToken(localCloud, profile);
  await app.cdp.evaluate(`window.desktopAPI.auth.setToken(${JSON.stringify(token)})`);
  const full = { evidence: '', includeScreen: false, research: false, outputLanguage: 'English', ...request };
  return app.cdp.evaluate(`(async () => {
    const fragments = [];
    const answer = await window.desktopAPI.assist.send(${JSON.stringify(full)}, (fragment) => fragments.push(fragment));
    return { fragments, answer };
  })()`);
}

// A user who signed in earlier on this device: the local services issue the account, and it is
// written where the page's Firebase SDK persists a signed-in user, so the next page load restores
// it. Returns the identity toolkit's sign-in reply.
export async function persistSignedInUser(cdp, localCloud, profile, identity) {
  // Not before the running page's SDK has settled signed out: one still starting up read no user
  // and then clears the record it would find, ours included (seen on a cold start).
  await waitFor(() => cdp.evaluate(`!!document.querySelector('.sign-in-button')`), {
    timeout: 30000,
    what: "the page's account settled signed out",
  });
  const account = await firebaseAccount(localCloud, profile, identity);
  const now = Date.now();
  const user = {
    uid: account.localId,
    email: account.email ?? null,
    emailVerified: true,
    displayName: account.displayName ?? identity?.name ?? null,
    isAnonymous: false,
    providerData: [],
    stsTokenManager: { refreshToken: account.refreshToken, accessToken: account.idToken, expirationTime: now + Number(account.expiresIn ?? 3600) * 1000 },
    createdAt: String(now),
    lastLoginAt: String(now),
    apiKey: localCloud.apiKey,
    appName: '[DEFAULT]',
  };
  await cdp.evaluate(`new Promise((resolve, reject) => {
    const open = indexedDB.open('firebaseLocalStorageDb', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('firebaseLocalStorage', { keyPath: 'fbase_key' });
    open.onerror = () => reject(String(open.error));
    open.onsuccess = () => {
      const tx = open.result.transaction('firebaseLocalStorage', 'readwrite');
      tx.objectStore('firebaseLocalStorage').put({ fbase_key: ${JSON.stringify(`firebase:authUser:${localCloud.apiKey}:[DEFAULT]`)}, value: ${JSON.stringify(user)} });
      tx.oncomplete = () => { open.result.close(); resolve(true); };
      tx.onerror = () => reject(String(tx.error));
    };
  })`);
  return account;
}

// Signs `identity` in as a user who signed in earlier on this device: the account is persisted
// for the page's SDK and the page reloaded to restore it. Returns the identity toolkit's reply.
export async function restoreSignedInUser(cdp, profile, identity) {
  const { localCloud } = await cdp.evaluate('window.desktopAPI.ready.then(() => window.desktopAPI.config)');
  const account = await persistSignedInUser(cdp, localCloud, profile, identity);
  await reloadPage(cdp);
  return account;
}

// Waits for the overlay header's signed-in account; while waiting, the last error names what the
// header shows instead (loading, a problem, Sign In).
export async function waitForSignedIn(cdp) {
  await waitFor(async () => {
    const shown = await cdp.evaluate(`(() => {
      if (document.querySelector('[aria-label="Profile settings"]')) return 'signed in';
      const own = document.querySelector('.avatar-placeholder, .account-error, .sign-in-button');
      return own ? own.getAttribute('aria-label') ?? own.textContent : 'no account control';
    })()`);
    if (shown !== 'signed in') throw new Error(shown);
    return true;
  }, {
    timeout: 30000,
    what: 'the signed-in account',
  });
}
