// A real korvel-localcloud for the page's cloud tests (Node environment): start, stop, restart on
// the same port and data folder, and signed-in Firebase "devices" connected to it.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { GoogleAuthProvider, signInWithCredential } from '../auth';
import { createFirebaseServices, type FirebaseServices } from '../firebase';
import { resolveFirebaseSettings } from '../settings';

// The SDK test suite's helpers for the binary's location and the desktop OAuth flow (plain
// JavaScript outside this project, so loaded by path rather than type-checked).
interface SdkHelpers {
  binaryPath(): string;
  googleIdToken(server: Record<string, unknown>, email: string, name: string): Promise<string>;
}
const SDK_HELPERS = new URL('../../../../tests/localcloud/sdk/test/server.js', import.meta.url).href;
const sdkHelpers = (): Promise<SdkHelpers> => import(/* @vite-ignore */ SDK_HELPERS);

export interface LocalCloudProcess {
  port: number;
  config: Record<string, unknown>;
  /** Kills the process (SIGKILL when `hard`), keeping its data. */
  kill(hard?: boolean): Promise<void>;
  /** Starts it again on the same port and data folder. */
  restart(): Promise<void>;
  /** Stops it and removes its data. */
  stop(): Promise<void>;
}

/** Starts a korvel-localcloud binary with these arguments and waits for its ready line. */
export function spawnLocalCloud(binary: string, args: string[]): Promise<{ child: ChildProcess; ready: Record<string, unknown> }> {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr?.on('data', (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`korvel-localcloud did not start: ${stderr}`)), 15000);
    child.stdout?.on('data', (chunk) => {
      buffer += chunk;
      const line = buffer.split('\n').find((l) => l.startsWith('{"ready"'));
      if (line) {
        clearTimeout(timer);
        resolve({ child, ready: JSON.parse(line).ready as Record<string, unknown> });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`korvel-localcloud exited with ${code}: ${stderr}`));
    });
  });
}

async function launch(dataDir: string, port: number): Promise<{ child: ChildProcess; ready: Record<string, unknown> }> {
  const { binaryPath } = await sdkHelpers();
  const started = await spawnLocalCloud(binaryPath(), ['--port', String(port), '--data-dir', dataDir]);
  // The OAuth client secret the desktop sign-in would hold, for the test sign-in.
  started.ready.clientSecret = readFileSync(join(dataDir, 'oauth-client-secret'), 'utf8').trim();
  return started;
}

export async function startLocalCloud(): Promise<LocalCloudProcess> {
  const dataDir = mkdtempSync(join(tmpdir(), 'korvel-page-cloud-'));
  let { child, ready } = await launch(dataDir, 0).catch((error: unknown) => {
    rmSync(dataDir, { recursive: true, force: true });
    throw error;
  });
  const port = Number(ready.firestorePort);
  const kill = async (hard = false) => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    child.kill(hard ? 'SIGKILL' : 'SIGTERM');
    await exited;
  };
  return {
    port,
    config: ready,
    kill,
    async restart() {
      await kill();
      ({ child, ready } = await launch(dataDir, port));
    },
    async stop() {
      await kill();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

let devices = 0;

/** A separate Firebase app signed in as `email`, as one device of that user would be. */
export async function signedInDevice(cloud: LocalCloudProcess, email: string, name = 'Test User'): Promise<FirebaseServices> {
  const settings = resolveFirebaseSettings({}, { cloudMode: 'local', localCloud: cloud.config });
  const services = createFirebaseServices(settings, `device-${++devices}`);
  const idToken = await (await sdkHelpers()).googleIdToken(cloud.config, email, name);
  await signInWithCredential(services.auth, GoogleAuthProvider.credential(idToken));
  return services;
}
