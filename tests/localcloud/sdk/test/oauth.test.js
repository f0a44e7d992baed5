// The Google OAuth stand-in: what the desktop sign-in sends, and what it must refuse.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { authorize, exchangeCode, pkcePair, startServer } from './server.js';

let server;
beforeAll(async () => { server = await startServer(); });
afterAll(async () => { await server?.stop(); });

const redirectUri = 'http://127.0.0.1:40123';

async function freshCode(state = 'state-1') {
  const { verifier, challenge } = pkcePair();
  const location = await authorize(server, { email: 'ada@example.com', name: 'Ada Lovelace', redirectUri, challenge, state });
  return { verifier, location, code: location.searchParams.get('code') };
}

describe('OAuth stand-in', () => {
  it('redirects to the loopback listener with code and state, and answers an id_token with the usual claims', async () => {
    const { verifier, location, code } = await freshCode('xyz');
    expect(`${location.origin}`).toBe(redirectUri);
    expect(location.searchParams.get('state')).toBe('xyz');
    const { status, body } = await exchangeCode(server, { code, redirectUri, verifier });
    expect(status).toBe(200);
    const claims = JSON.parse(Buffer.from(body.id_token.split('.')[1], 'base64url').toString());
    expect(claims).toMatchObject({
      iss: 'https://accounts.google.com', aud: server.oauthClientId, email: 'ada@example.com', name: 'Ada Lovelace',
    });
    for (const key of ['sub', 'picture', 'iat', 'exp']) expect(claims).toHaveProperty(key);
    expect(claims.exp).toBeGreaterThan(claims.iat);
  });

  it.each([
    ['a wrong verifier', (c) => ({ verifier: pkcePair().verifier }), 'invalid_grant'],
    ['a wrong redirect URI', () => ({ redirectUri: 'http://127.0.0.1:40124' }), 'redirect_uri_mismatch'],
    ['a wrong client secret', () => ({ clientSecret: 'not-the-secret' }), 'invalid_client'],
    ['an unknown code', () => ({ code: '4/made-up' }), 'invalid_grant'],
  ])('rejects %s', async (_, change, error) => {
    const { verifier, code } = await freshCode();
    const { status, body } = await exchangeCode(server, { code, redirectUri, verifier, ...change() });
    expect(status).toBeGreaterThanOrEqual(400);
    expect(body.error).toBe(error);
  });

  it('accepts a code once only, and a failed attempt spends it too', async () => {
    const first = await freshCode();
    expect((await exchangeCode(server, { code: first.code, redirectUri, verifier: first.verifier })).status).toBe(200);
    const reused = await exchangeCode(server, { code: first.code, redirectUri, verifier: first.verifier });
    expect(reused).toMatchObject({ status: 400, body: { error: 'invalid_grant' } });

    const second = await freshCode();
    await exchangeCode(server, { code: second.code, redirectUri, verifier: pkcePair().verifier });
    const retry = await exchangeCode(server, { code: second.code, redirectUri, verifier: second.verifier });
    expect(retry.body.error).toBe('invalid_grant');
  });

  it('refuses a non-loopback redirect and a missing PKCE challenge before showing the page', async () => {
    const base = {
      client_id: server.oauthClientId, response_type: 'code', scope: 'openid', state: 's',
      code_challenge: pkcePair().challenge, code_challenge_method: 'S256',
    };
    const page = (params) => fetch(`${server.oauthAuthorizeUrl}?${new URLSearchParams(params)}`, { redirect: 'manual' });
    expect((await page({ ...base, redirect_uri: 'https://evil.example/cb' })).status).toBe(400);
    expect((await page({ ...base, redirect_uri: redirectUri, client_id: 'other' })).status).toBe(400);
    const noPkce = await page({ ...base, redirect_uri: redirectUri, code_challenge_method: 'plain' });
    expect(noPkce.status).toBe(302);
    expect(new URL(noPkce.headers.get('location')).searchParams.get('error')).toBe('invalid_request');
  });

  it('sends the user back with access_denied when they cancel', async () => {
    const url = new URL(server.oauthAuthorizeUrl);
    const params = {
      client_id: server.oauthClientId, redirect_uri: redirectUri, response_type: 'code', scope: 'openid',
      state: 'cancel-state', code_challenge: pkcePair().challenge, code_challenge_method: 'S256',
    };
    for (const [k, v] of Object.entries(params)) url.searchParams.set(k, v);
    const html = await (await fetch(url)).text();
    const consent = /name="consent" value="([^"]+)"/.exec(html)[1];
    const response = await fetch(server.oauthAuthorizeUrl, {
      method: 'POST', redirect: 'manual', headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ consent, decision: 'deny' }),
    });
    const location = new URL(response.headers.get('location'));
    expect(location.searchParams.get('error')).toBe('access_denied');
    expect(location.searchParams.get('state')).toBe('cancel-state');
  });
});

describe('OAuth stand-in without the consent page', () => {
  let unattended;
  beforeAll(async () => { unattended = await startServer(['--oauth-auto-approve', '--profile-email', 'me@local.test']); });
  afterAll(async () => { await unattended?.stop(); });

  it('redirects straight back with a code for the local profile or the hinted account', async () => {
    for (const [hint, email] of [[null, 'me@local.test'], ['other@local.test', 'other@local.test']]) {
      const { verifier, challenge } = pkcePair();
      const url = new URL(unattended.oauthAuthorizeUrl);
      const params = {
        client_id: unattended.oauthClientId, redirect_uri: redirectUri, response_type: 'code', scope: 'openid',
        state: 'auto', code_challenge: challenge, code_challenge_method: 'S256', ...(hint ? { login_hint: hint } : {}),
      };
      for (const [k, v] of Object.entries(params)) url.searchParams.set(k, v);
      const response = await fetch(url, { redirect: 'manual' });
      expect(response.status).toBe(302);
      const location = new URL(response.headers.get('location'));
      expect(location.searchParams.get('state')).toBe('auto');
      const { body } = await exchangeCode(unattended, { code: location.searchParams.get('code'), redirectUri, verifier });
      expect(JSON.parse(Buffer.from(body.id_token.split('.')[1], 'base64url').toString()).email).toBe(email);
    }
  });
});
