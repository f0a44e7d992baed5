// A real korvel-localcloud for the account tests, with a client secret the test chose, and the
// browser half of the desktop sign-in (consent page, allow, code exchange) that yields a Google
// ID token for any name and e-mail, as google_oauth_sign_in hands it to the page.
import type { ChildProcess } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createFirebaseServices, resolveFirebaseSettings, type FirebaseServices } from '../../cloud';
import { spawnLocalCloud } from '../../cloud/testing/localCloud';

const repoRoot = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../..');

export interface IdentityCloud {
  config: Record<string, unknown>;
  dataDir: string;
  /** A separate Firebase app on these services (in-memory sign-in state). */
  services(name: string): FirebaseServices;
  googleIdToken(email: string, name: string): Promise<string>;
  /** Stops the process, keeping its data; `start` brings it back on the same port. */
  halt(): Promise<void>;
  start(): Promise<void>;
  stop(): Promise<void>;
}

function binary(): string {
  const bin = process.env.KORVEL_LOCALCLOUD_BIN || join(repoRoot, 'build/localcloud/korvel-localcloud');
  if (!existsSync(bin)) throw new Error(`korvel-localcloud not found at ${bin}; build it or set KORVEL_LOCALCLOUD_BIN`);
  return bin;
}

function launch(args: string[]): Promise<{ child: ChildProcess; ready: Record<string, unknown> }> {
  return spawnLocalCloud(binary(), args);
}

const b64url = (bytes: Buffer) => bytes.toString('base64url');

export async function startIdentityCloud(): Promise<IdentityCloud> {
  const dataDir = mkdtempSync(join(tmpdir(), 'korvel-page-auth-'));
  const secret = b64url(randomBytes(24));
  const secretFile = join(dataDir, 'test-client-secret');
  writeFileSync(secretFile, secret, { mode: 0o600 });
  const args = (port: number) => ['--port', String(port), '--data-dir', dataDir, '--oauth-client-secret-file', secretFile];
  let { child, ready } = await launch(args(0));
  const port = Number(ready.port);
  const config = ready;
  let apps = 0;

  const halt = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  };

  return {
    config,
    dataDir,
    services(name) {
      const settings = resolveFirebaseSettings({}, { cloudMode: 'local', localCloud: config });
      return createFirebaseServices(settings, `${name}-${++apps}`);
    },
    async googleIdToken(email, name) {
      const verifier = b64url(randomBytes(64));
      const challenge = b64url(createHash('sha256').update(verifier).digest());
      const redirectUri = 'http://127.0.0.1:9';
      const url = new URL(String(config.oauthAuthorizeUrl));
      const query = {
        client_id: String(config.oauthClientId), redirect_uri: redirectUri, response_type: 'code',
        scope: 'openid email profile', state: 's', code_challenge: challenge, code_challenge_method: 'S256',
      };
      for (const [key, value] of Object.entries(query)) url.searchParams.set(key, value);
      const page = await (await fetch(url)).text();
      const consent = /name="consent" value="([^"]+)"/.exec(page)?.[1] ?? '';
      const decision = await fetch(String(config.oauthAuthorizeUrl), {
        method: 'POST', redirect: 'manual', headers: { 'content-type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ consent, decision: 'allow', name, email }),
      });
      const code = new URL(decision.headers.get('location') ?? '').searchParams.get('code') ?? '';
      const exchange = await fetch(String(config.oauthTokenUrl), {
        method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({
          code, client_id: String(config.oauthClientId), client_secret: secret, redirect_uri: redirectUri,
          grant_type: 'authorization_code', code_verifier: verifier,
        }),
      });
      const body = (await exchange.json()) as { id_token?: string };
      if (!body.id_token) throw new Error(`token exchange: ${JSON.stringify(body)}`);
      return body.id_token;
    },
    halt,
    async start() {
      ({ child } = await launch(args(port)));
    },
    async stop() {
      await halt();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
