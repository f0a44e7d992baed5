// Starts the korvel-localcloud binary on a free port with a fresh data folder and stops it.
import { spawn } from 'node:child_process';
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '../../../..');

export function binaryPath() {
  const bin = process.env.KORVEL_LOCALCLOUD_BIN || join(repoRoot, 'build/localcloud/korvel-localcloud');
  if (!existsSync(bin)) {
    throw new Error(`korvel-localcloud not found at ${bin}; build it or set KORVEL_LOCALCLOUD_BIN`);
  }
  return bin;
}

export async function startServer(extraArgs = []) {
  const dataDir = mkdtempSync(join(tmpdir(), 'korvel-localcloud-sdk-'));
  const child = spawn(binaryPath(), ['--port', '0', '--data-dir', dataDir, ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const ready = await new Promise((resolvePromise, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${stderr}`)), 15000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      const line = buffer.split('\n').find((l) => l.startsWith('{"ready"'));
      if (line) {
        clearTimeout(timer);
        resolvePromise(JSON.parse(line).ready);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}: ${stderr}`));
    });
  });
  const secretHex = readFileSync(join(dataDir, 'localcloud-secret.key'), 'utf8').trim();
  return {
    ...ready,
    dataDir,
    clientSecret: readFileSync(join(dataDir, 'oauth-client-secret'), 'utf8').trim(),
    // The key the server signs ID tokens with, so tests can make expired but well-signed tokens.
    idTokenKey: createHmac('sha256', Buffer.from(secretHex, 'hex')).update('firebase-id-token').digest(),
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const b64url = (buf) => Buffer.from(buf).toString('base64url');

export function signJwt(claims, key, header = { alg: 'HS256', typ: 'JWT' }) {
  const input = `${b64url(JSON.stringify(header))}.${b64url(JSON.stringify(claims))}`;
  return `${input}.${b64url(createHmac('sha256', key).update(input).digest())}`;
}

export function pkcePair() {
  const verifier = b64url(randomBytes(64));
  return { verifier, challenge: b64url(createHash('sha256').update(verifier).digest()) };
}

// The browser part of the desktop sign-in: authorization page, consent, redirect with a code.
export async function authorize(server, { email, name, redirectUri, challenge, state = 'st-1' }) {
  const url = new URL(server.oauthAuthorizeUrl);
  for (const [k, v] of Object.entries({
    client_id: server.oauthClientId, redirect_uri: redirectUri, response_type: 'code',
    scope: 'openid email profile', state, code_challenge: challenge, code_challenge_method: 'S256',
    prompt: 'select_account', access_type: 'online',
  })) url.searchParams.set(k, v);
  const pageResponse = await fetch(url);
  if (pageResponse.status !== 200) throw new Error(`authorization page: ${pageResponse.status}`);
  const html = await pageResponse.text();
  const consent = /name="consent" value="([^"]+)"/.exec(html)[1];
  const decision = await fetch(server.oauthAuthorizeUrl, {
    method: 'POST', redirect: 'manual',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ consent, decision: 'allow', name, email }),
  });
  return new URL(decision.headers.get('location'));
}

export async function exchangeCode(server, fields) {
  const response = await fetch(server.oauthTokenUrl, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({
      code: fields.code, client_id: server.oauthClientId, client_secret: fields.clientSecret ?? server.clientSecret,
      redirect_uri: fields.redirectUri, grant_type: 'authorization_code', code_verifier: fields.verifier,
    }),
  });
  return { status: response.status, body: await response.json() };
}

// The whole desktop sign-in: returns the Google ID token.
export async function googleIdToken(server, email, name) {
  const { verifier, challenge } = pkcePair();
  const redirectUri = 'http://127.0.0.1:45678';
  const location = await authorize(server, { email, name, redirectUri, challenge });
  const { status, body } = await exchangeCode(server, { code: location.searchParams.get('code'), redirectUri, verifier });
  if (status !== 200) throw new Error(`token exchange: ${JSON.stringify(body)}`);
  return body.id_token;
}
