import { describe, expect, it } from 'vitest';
import { firestoreError, functionsError, isUnavailable } from './errors';
import { DEFAULT_FUNCTIONS_REGION, FirebaseConfigurationError, resolveFirebaseSettings } from './settings';

const hosted = {
  VITE_FIREBASE_API_KEY: 'key',
  VITE_FIREBASE_AUTH_DOMAIN: 'korvel.firebaseapp.com',
  VITE_FIREBASE_PROJECT_ID: 'korvel',
  VITE_FIREBASE_APP_ID: '1:2:web:3',
};
const localCloud = {
  apiKey: 'fake-key',
  projectId: 'korvel-local',
  region: 'asia-south1',
  authEmulatorUrl: 'http://127.0.0.1:4100',
  firestoreHost: '127.0.0.1',
  firestorePort: 4100,
  functionsHost: '127.0.0.1',
  functionsPort: 4100,
};

describe('firebase settings', () => {
  it('uses the build-time project outside local mode, with the default region', () => {
    for (const shell of [undefined, { cloudMode: 'firebase' }]) {
      const settings = resolveFirebaseSettings(hosted, shell);
      expect(settings).toEqual({
        mode: 'firebase',
        options: { apiKey: 'key', authDomain: 'korvel.firebaseapp.com', projectId: 'korvel', appId: '1:2:web:3' },
        region: DEFAULT_FUNCTIONS_REGION,
      });
    }
    expect(resolveFirebaseSettings({ ...hosted, VITE_FIREBASE_FUNCTIONS_REGION: 'europe-west1' }, undefined).region).toBe('europe-west1');
  });

  it('names every missing build-time value in the text the boot panel recognises', () => {
    const run = () => resolveFirebaseSettings({ ...hosted, VITE_FIREBASE_API_KEY: ' ', VITE_FIREBASE_APP_ID: undefined }, undefined);
    expect(run).toThrow(FirebaseConfigurationError);
    expect(run).toThrow('Firebase configuration is incomplete: missing VITE_FIREBASE_API_KEY, VITE_FIREBASE_APP_ID');
  });

  it('points at the local services in local mode and ignores the build-time project', () => {
    const settings = resolveFirebaseSettings({}, { cloudMode: 'local', localCloud });
    expect(settings.mode).toBe('local');
    expect(settings.options.projectId).toBe('korvel-local');
    expect(settings.local).toEqual({
      authEmulatorUrl: 'http://127.0.0.1:4100',
      firestoreHost: '127.0.0.1',
      firestorePort: 4100,
      functionsHost: '127.0.0.1',
      functionsPort: 4100,
    });
  });

  it.each([
    ['the local services did not start', undefined, undefined, /did not start, so/],
    ['they did not start and the shell says why', undefined, 'port 4100 is in use', /did not start \(port 4100 is in use\)/],
    ['a port is missing', { ...localCloud, firestorePort: 0 }, undefined, /localCloud\.firestorePort/],
  ])('stops start-up in local mode when %s', (_case, local, localCloudError, message) => {
    const shell = { cloudMode: 'local', localCloud: local, localCloudError };
    expect(() => resolveFirebaseSettings(hosted, shell)).toThrow(message);
    expect(() => resolveFirebaseSettings(hosted, shell)).toThrow(/^Firebase configuration is incomplete/);
  });
});

describe('cloud error codes', () => {
  const error = (code: string, message: string, extra: object = {}) => Object.assign(new Error(message), { code, ...extra });

  it.each([
    ['firestore, browser refused connection', firestoreError(error('unknown', 'Request failed with error: Failed to fetch')), true],
    ['firestore, node refused connection', firestoreError(error('unknown', 'Request failed with error: fetch failed (Error: connect ECONNREFUSED)')), true],
    ['firestore, HTTP 500', firestoreError(error('unknown', 'Request failed with error: boom')), false],
    ['firestore, HTTP 503', firestoreError(error('unavailable', 'Request failed with error: down')), true],
    ['firestore, permission', firestoreError(error('permission-denied', 'no')), false],
    ['functions, failed fetch', functionsError(error('functions/internal', 'internal [0]')), true],
    ['functions, HTTP 500 without a body', functionsError(error('functions/internal', 'internal [500]')), false],
    ['functions, server error with text', functionsError(error('functions/internal', 'Database failed [500]')), false],
    ['functions, 503', functionsError(error('functions/unavailable', 'down')), true],
  ])('%s', (_case, mapped, unavailable) => {
    expect(isUnavailable(mapped)).toBe(unavailable);
  });
});
