// The page's one Firebase app: Auth, Firestore Lite (memory only, no offline copy of its own) and
// Functions in the configured region; in local mode all three talk to the built-in local services.
import { deleteApp, initializeApp, type FirebaseApp } from 'firebase/app';
import { connectAuthEmulator, getAuth, type Auth } from 'firebase/auth';
import { connectFirestoreEmulator, getFirestore, type Firestore } from 'firebase/firestore/lite';
import { connectFunctionsEmulator, getFunctions, type Functions } from 'firebase/functions';
import { getDesktopAPI } from '../bridge';
import { resolveFirebaseSettings, type FirebaseSettings } from './settings';

export interface FirebaseServices {
  app: FirebaseApp;
  auth: Auth;
  db: Firestore;
  functions: Functions;
  settings: FirebaseSettings;
}

/** Builds a connected app. `name` lets tests run several apps (devices) side by side. */
export function createFirebaseServices(settings: FirebaseSettings, name?: string): FirebaseServices {
  const app = name === undefined ? initializeApp(settings.options) : initializeApp(settings.options, name);
  const auth = getAuth(app);
  const db = getFirestore(app);
  const functions = getFunctions(app, settings.region);
  if (settings.mode === 'local' && settings.local) {
    const local = settings.local;
    // The emulator banner would draw over the overlay; these are our own services, not an emulator.
    connectAuthEmulator(auth, local.authEmulatorUrl, { disableWarnings: true });
    connectFirestoreEmulator(db, local.firestoreHost, local.firestorePort);
    connectFunctionsEmulator(functions, local.functionsHost, local.functionsPort);
  }
  return { app, auth, db, functions, settings };
}

let services: FirebaseServices | undefined;

function shellConfig(): Readonly<Record<string, unknown>> | undefined {
  const api = getDesktopAPI();
  if (!api) return undefined;
  const config = api.config;
  if (config.cloudMode === undefined) {
    throw new Error('The desktop shell has not sent its configuration yet; wait for desktopAPI.ready before using the cloud.');
  }
  return config;
}

/**
 * The page's Firebase services, created on first use. Throws "Firebase configuration is
 * incomplete: …" when a setting is missing, which the boot failure panel explains.
 */
export function firebase(): FirebaseServices {
  if (!services) services = createFirebaseServices(resolveFirebaseSettings(import.meta.env, shellConfig()));
  return services;
}

/** Waits for the desktop shell's configuration (when inside the shell), then returns the services. */
export async function firebaseWhenReady(): Promise<FirebaseServices> {
  await getDesktopAPI()?.ready;
  return firebase();
}

/** Installs services built elsewhere (tests), replacing and closing the previous ones. */
export async function useFirebaseServices(next: FirebaseServices | undefined): Promise<void> {
  const previous = services;
  services = next;
  if (previous && previous !== next) await deleteApp(previous.app).catch(() => undefined);
}
