// "Check for updates": signed updates when this build has them, otherwise the published
// release-information file and a download in the browser.
import { browserPlatform, getDesktopAPI, type DesktopAPI, type DesktopPlatform } from '../bridge';

export interface SignedUpdateStatus {
  configured: boolean;
  version?: string | null;
}

/** What checkRelease needs from its surroundings; tests pass their own. */
export interface ReleaseHost {
  signedUpdateStatus(): Promise<SignedUpdateStatus>;
  installSignedUpdate(expectedVersion: string): Promise<void>;
  appVersion(): string | Promise<string>;
  platform(): DesktopPlatform;
  isArm64(): boolean | Promise<boolean>;
  confirm(message: string): boolean | Promise<boolean>;
  openExternal(url: string): Promise<void>;
  fetch(url: string, init: RequestInit): Promise<Response>;
}

/** Where the release-information file lives (build-time settings). */
export interface ReleaseStorage {
  host: string;
  bucket: string;
}

export const RELEASE_FETCH_TIMEOUT_MS = 10_000;

export const releaseMessages = {
  latest: 'You have the latest published version.',
  latestWithVersion: (v: string) => `You have the latest published version (${v}).`,
  available: (v: string) => `Version ${v} is available.`,
  confirmInstall: (v: string) => `Install version ${v} and restart Korvel? Finish and save your meeting first.`,
  confirmDownload: (v: string) =>
    `Version ${v} is available. Open its download? Finish and export any active meeting before installing.`,
  downloadOffered: (v: string) => `Version ${v} is available. Install the downloaded package after ending your meeting.`,
  unavailable: 'Release information is unavailable. Please try again later.',
  noEntry: 'No release information is available for this device.',
  unverified: 'Release download address could not be verified.',
} as const;

type ReleaseKey = 'mac_arm64' | 'mac_x64' | 'windows_x64' | 'linux_appimage';

export function releaseKey(platform: DesktopPlatform, arm64: boolean): ReleaseKey {
  if (platform === 'darwin') return arm64 ? 'mac_arm64' : 'mac_x64';
  if (platform === 'win32') return 'windows_x64';
  return 'linux_appimage';
}

/** Three dot-separated decimal numbers, or null. */
export function parseReleaseVersion(version: unknown): [number, number, number] | null {
  if (typeof version !== 'string' || !/^\d+\.\d+\.\d+$/.test(version)) return null;
  const [a, b, c] = version.split('.').map(Number) as [number, number, number];
  return [a, b, c];
}

/** Number by number from the left: newer when the first differing number is larger. */
export function isNewerVersion(candidate: string, current: string): boolean {
  const a = parseReleaseVersion(candidate);
  const b = parseReleaseVersion(current);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) {
    if (a[i] !== b[i]) return (a[i] ?? 0) > (b[i] ?? 0);
  }
  return false;
}

/** Only downloads from the project's own release objects in storage are opened. */
export function isTrustedReleaseUrl(url: string, storage: ReleaseStorage): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return (
    parsed.protocol === 'https:' &&
    storage.host !== '' &&
    storage.bucket !== '' &&
    parsed.host === storage.host &&
    parsed.pathname.startsWith(`/v0/b/${storage.bucket}/o/releases`)
  );
}

export function releaseInfoUrl(storage: ReleaseStorage): string {
  return `https://${storage.host}/v0/b/${storage.bucket}/o/${encodeURIComponent('releases/latest.json')}?alt=media`;
}

export async function checkRelease(
  host: ReleaseHost = desktopReleaseHost(),
  storage: ReleaseStorage = buildReleaseStorage(),
): Promise<string> {
  const status = await host.signedUpdateStatus();
  if (status.configured) {
    const version = status.version;
    if (!version) return releaseMessages.latest;
    if (await host.confirm(releaseMessages.confirmInstall(version))) {
      await host.installSignedUpdate(version);
    }
    return releaseMessages.available(version);
  }

  const entry = await fetchReleaseEntry(host, storage);
  const current = await host.appVersion();
  if (!isNewerVersion(entry.version, current)) return releaseMessages.latestWithVersion(current);
  if (!isTrustedReleaseUrl(entry.url, storage)) throw new Error(releaseMessages.unverified);
  if (await host.confirm(releaseMessages.confirmDownload(entry.version))) {
    await host.openExternal(entry.url);
  }
  return releaseMessages.downloadOffered(entry.version);
}

async function fetchReleaseEntry(host: ReleaseHost, storage: ReleaseStorage): Promise<{ version: string; url: string }> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), RELEASE_FETCH_TIMEOUT_MS);
  let info: unknown;
  try {
    const response = await host.fetch(releaseInfoUrl(storage), { cache: 'no-store', signal: controller.signal });
    if (!response.ok) throw new Error(releaseMessages.unavailable);
    info = await response.json();
  } catch {
    // A time-out, a network failure or a body that is not JSON: all mean the same to the user.
    throw new Error(releaseMessages.unavailable);
  } finally {
    clearTimeout(timer);
  }
  const key = releaseKey(host.platform(), await host.isArm64());
  const entry = info && typeof info === 'object' ? (info as Record<string, unknown>)[key] : undefined;
  if (!entry || typeof entry !== 'object') throw new Error(releaseMessages.noEntry);
  const { version, url } = entry as { version?: unknown; url?: unknown };
  if (typeof url !== 'string' || url === '' || !parseReleaseVersion(version)) throw new Error(releaseMessages.noEntry);
  return { version: version as string, url };
}

function env(name: string): string {
  const value = (import.meta.env as Record<string, unknown>)[name];
  return typeof value === 'string' ? value.trim() : '';
}

export function buildReleaseStorage(): ReleaseStorage {
  return { host: env('VITE_STORAGE_HOST') || 'firebasestorage.googleapis.com', bucket: env('VITE_STORAGE_BUCKET') };
}

/** The host inside the desktop shell (the bridge), with browser fallbacks outside it. */
export function desktopReleaseHost(api: DesktopAPI | undefined = getDesktopAPI()): ReleaseHost {
  return {
    signedUpdateStatus: async () => (api?.updates ? api.updates.status() : { configured: false }),
    installSignedUpdate: async (v) => {
      if (!api?.updates) throw new Error('Signed updates are not configured in this build.');
      await api.updates.install(v);
    },
    appVersion: () => {
      const fromShell = api?.config['version'];
      return typeof fromShell === 'string' && fromShell !== '' ? fromShell : env('VITE_APP_VERSION');
    },
    platform: () => api?.platform ?? browserPlatform(typeof navigator === 'undefined' ? '' : navigator.platform),
    isArm64: async () => {
      const uaData = (navigator as Navigator & {
        userAgentData?: { getHighEntropyValues(hints: string[]): Promise<{ architecture?: string }> };
      }).userAgentData;
      if (!uaData) return false;
      try {
        return (await uaData.getHighEntropyValues(['architecture'])).architecture === 'arm';
      } catch {
        return false;
      }
    },
    confirm: (message) => window.confirm(message),
    openExternal: async (url) => {
      if (api) await api.shell.openExternal(url);
      else window.open(url, '_blank', 'noopener');
    },
    fetch: (url, init) => fetch(url, init),
  };
}
