// Where the page's Firebase app points: the hosted project (build-time settings) or the local services.
export const DEFAULT_FUNCTIONS_REGION = 'asia-south1';

export interface FirebaseOptionsLite {
  apiKey: string;
  authDomain: string;
  projectId: string;
  appId: string;
  storageBucket?: string;
  messagingSenderId?: string;
}

export interface LocalServiceAddresses {
  authEmulatorUrl: string;
  firestoreHost: string;
  firestorePort: number;
  functionsHost: string;
  functionsPort: number;
}

export interface FirebaseSettings {
  mode: 'firebase' | 'local';
  options: FirebaseOptionsLite;
  region: string;
  local?: LocalServiceAddresses;
}

/** The text the boot failure panel recognises to show its configuration hint. */
export const INCOMPLETE_CONFIGURATION = 'Firebase configuration is incomplete';

export class FirebaseConfigurationError extends Error {
  constructor(detail: string) {
    super(`${INCOMPLETE_CONFIGURATION}: ${detail}`);
    this.name = 'FirebaseConfigurationError';
  }
}

type Env = Partial<Record<string, string | boolean | undefined>>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');
const port = (value: unknown): number => {
  const n = typeof value === 'number' ? value : Number(text(value));
  return Number.isInteger(n) && n > 0 && n < 65536 ? n : 0;
};

/**
 * Reads the settings for this build and shell. `shellConfig` is the desktop shell's page
 * configuration (undefined outside the shell, where the build-time settings are used).
 */
export function resolveFirebaseSettings(env: Env, shellConfig: Readonly<Record<string, unknown>> | undefined): FirebaseSettings {
  if (shellConfig?.cloudMode === 'local') return localSettings(shellConfig.localCloud, shellConfig.localCloudError);

  const options = {
    apiKey: text(env.VITE_FIREBASE_API_KEY),
    authDomain: text(env.VITE_FIREBASE_AUTH_DOMAIN),
    projectId: text(env.VITE_FIREBASE_PROJECT_ID),
    appId: text(env.VITE_FIREBASE_APP_ID),
  };
  const missing = Object.entries({
    VITE_FIREBASE_API_KEY: options.apiKey,
    VITE_FIREBASE_AUTH_DOMAIN: options.authDomain,
    VITE_FIREBASE_PROJECT_ID: options.projectId,
    VITE_FIREBASE_APP_ID: options.appId,
  })
    .filter(([, value]) => !value)
    .map(([name]) => name);
  if (missing.length > 0) throw new FirebaseConfigurationError(`missing ${missing.join(', ')}`);

  const storageBucket = text(env.VITE_FIREBASE_STORAGE_BUCKET);
  const messagingSenderId = text(env.VITE_FIREBASE_MESSAGING_SENDER_ID);
  return {
    mode: 'firebase',
    options: {
      ...options,
      ...(storageBucket ? { storageBucket } : {}),
      ...(messagingSenderId ? { messagingSenderId } : {}),
    },
    region: text(env.VITE_FIREBASE_FUNCTIONS_REGION) || DEFAULT_FUNCTIONS_REGION,
  };
}

function localSettings(raw: unknown, startError: unknown): FirebaseSettings {
  if (!raw || typeof raw !== 'object') {
    // The shell says why they did not start (a taken port, an unwritable folder...).
    const reason = text(startError);
    throw new FirebaseConfigurationError(
      `the local services did not start${reason ? ` (${reason})` : ''}, so the page has no cloud to use`,
    );
  }
  const c = raw as Record<string, unknown>;
  const local: LocalServiceAddresses = {
    authEmulatorUrl: text(c.authEmulatorUrl),
    firestoreHost: text(c.firestoreHost),
    firestorePort: port(c.firestorePort),
    functionsHost: text(c.functionsHost),
    functionsPort: port(c.functionsPort),
  };
  const projectId = text(c.projectId);
  const apiKey = text(c.apiKey);
  const missing = Object.entries({ apiKey, projectId, ...local })
    .filter(([, value]) => !value)
    .map(([name]) => `localCloud.${name}`);
  if (missing.length > 0) throw new FirebaseConfigurationError(`missing ${missing.join(', ')}`);
  return {
    mode: 'local',
    options: { apiKey, projectId, authDomain: local.firestoreHost, appId: `1:0:web:${projectId}` },
    region: text(c.region) || DEFAULT_FUNCTIONS_REGION,
    local,
  };
}
