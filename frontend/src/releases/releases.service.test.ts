import { describe, expect, it, vi } from 'vitest';

import {
  checkRelease,
  isNewerVersion,
  isTrustedReleaseUrl,
  releaseMessages,
  type ReleaseHost,
  type ReleaseStorage,
} from './releases.service';

const storage: ReleaseStorage = { host: 'storage.example.test', bucket: 'korvel-app.appspot.com' };
const releaseUrl = (name: string) => `https://${storage.host}/v0/b/${storage.bucket}/o/releases%2F${name}?alt=media`;

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

function host(overrides: Partial<ReleaseHost> = {}): ReleaseHost & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    signedUpdateStatus: async () => ({ configured: false }),
    installSignedUpdate: async (v) => void calls.push(`install ${v}`),
    appVersion: () => '1.1.2',
    platform: () => 'linux',
    isArm64: () => false,
    confirm: (message) => (calls.push(`confirm ${message}`), true),
    openExternal: async (url) => void calls.push(`open ${url}`),
    fetch: async () => jsonResponse({ linux_appimage: { version: '1.2.0', url: releaseUrl('Korvel.AppImage') } }),
    ...overrides,
  };
}

describe('release versions', () => {
  it.each([
    ['1.10.0', '1.9.3', true],
    ['1.1.2', '1.1.2', false],
    ['1.1.10', '1.1.9', true],
    ['2.0.0', '1.99.99', true],
    ['1.9.3', '1.10.0', false],
    ['1.2', '1.1.2', false],
  ])('%s newer than %s: %s', (candidate, current, newer) => {
    expect(isNewerVersion(candidate, current)).toBe(newer);
  });
});

describe('release download address', () => {
  it.each([
    [releaseUrl('Korvel.AppImage'), true],
    [`http://${storage.host}/v0/b/${storage.bucket}/o/releases%2Fx`, false],
    [`https://evil.test/v0/b/${storage.bucket}/o/releases%2Fx`, false],
    [`https://${storage.host}.evil.test/v0/b/${storage.bucket}/o/releases%2Fx`, false],
    [`https://${storage.host}/v0/b/other-bucket/o/releases%2Fx`, false],
    [`https://${storage.host}/v0/b/${storage.bucket}/o/uploads%2Fx`, false],
    ['not a url', false],
  ])('%s trusted: %s', (url, trusted) => {
    expect(isTrustedReleaseUrl(url, storage)).toBe(trusted);
  });
});

describe('checkRelease with signed updates', () => {
  it('asks before installing the exact version it showed', async () => {
    const h = host({ signedUpdateStatus: async () => ({ configured: true, version: '1.2.0' }) });
    await expect(checkRelease(h, storage)).resolves.toBe('Version 1.2.0 is available.');
    expect(h.calls).toEqual([`confirm ${releaseMessages.confirmInstall('1.2.0')}`, 'install 1.2.0']);

    const declined = host({ signedUpdateStatus: async () => ({ configured: true, version: '1.2.0' }), confirm: () => false });
    await expect(checkRelease(declined, storage)).resolves.toBe('Version 1.2.0 is available.');
    expect(declined.calls).toEqual([]);
  });

  it('reports the latest version without fetching the release file', async () => {
    const fetch = vi.fn();
    const h = host({ signedUpdateStatus: async () => ({ configured: true, version: null }), fetch });
    await expect(checkRelease(h, storage)).resolves.toBe('You have the latest published version.');
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('checkRelease with the release-information file', () => {
  it('fetches without caching, picks this platform and opens a verified download', async () => {
    const fetch = vi.fn(async (_url: string, _init: RequestInit) =>
      jsonResponse({
        mac_arm64: { version: '9.9.9', url: releaseUrl('arm.dmg') },
        linux_appimage: { version: '1.10.0', url: releaseUrl('Korvel.AppImage') },
      }),
    );
    const h = host({ fetch, appVersion: () => '1.9.3' });
    await expect(checkRelease(h, storage)).resolves.toBe(releaseMessages.downloadOffered('1.10.0'));
    expect(fetch.mock.calls[0]?.[0]).toBe(
      `https://${storage.host}/v0/b/${storage.bucket}/o/releases%2Flatest.json?alt=media`,
    );
    expect(fetch.mock.calls[0]?.[1]).toMatchObject({ cache: 'no-store' });
    expect(h.calls).toEqual([`confirm ${releaseMessages.confirmDownload('1.10.0')}`, `open ${releaseUrl('Korvel.AppImage')}`]);
  });

  it('chooses the Mac entry by processor', async () => {
    const info = { mac_arm64: { version: '2.0.0', url: releaseUrl('a') }, mac_x64: { version: '1.1.2', url: releaseUrl('b') } };
    const mac = (arm64: boolean) => host({ platform: () => 'darwin', isArm64: () => arm64, fetch: async () => jsonResponse(info) });
    await expect(checkRelease(mac(true), storage)).resolves.toBe(releaseMessages.downloadOffered('2.0.0'));
    await expect(checkRelease(mac(false), storage)).resolves.toBe('You have the latest published version (1.1.2).');
  });

  it.each([
    ['a failed response', async () => jsonResponse({}, 503), releaseMessages.unavailable],
    ['a network failure', async () => Promise.reject(new TypeError('Failed to fetch')), releaseMessages.unavailable],
    ['no entry for this platform', async () => jsonResponse({ windows_x64: { version: '2.0.0', url: 'x' } }), releaseMessages.noEntry],
    ['an entry without url', async () => jsonResponse({ linux_appimage: { version: '2.0.0' } }), releaseMessages.noEntry],
    ['a version that is not x.y.z', async () => jsonResponse({ linux_appimage: { version: '2.0', url: releaseUrl('k') } }), releaseMessages.noEntry],
    [
      'a newer release outside the release folder',
      async () => jsonResponse({ linux_appimage: { version: '2.0.0', url: 'https://evil.test/k.AppImage' } }),
      releaseMessages.unverified,
    ],
  ])('throws for %s and opens nothing', async (_case, fetch, message) => {
    const h = host({ fetch });
    await expect(checkRelease(h, storage)).rejects.toThrow(message);
    expect(h.calls).toEqual([]);
  });

  it('gives up after ten seconds', async () => {
    vi.useFakeTimers();
    try {
      const fetch = (_url: string, init: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted'))));
      let settled = false;
      const pending = checkRelease(host({ fetch }), storage).finally(() => (settled = true));
      const assertion = expect(pending).rejects.toThrow(releaseMessages.unavailable);
      await vi.advanceTimersByTimeAsync(9_999);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await assertion;
    } finally {
      vi.useRealTimers();
    }
  });
});
