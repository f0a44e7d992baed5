// What the cloud-data stores need from the page, so tests can run two "devices" side by side.
import type { Firestore } from 'firebase/firestore/lite';
import { cloudFunctions, firebase, type CloudFunctions } from '../cloud';
import { localStore, type LocalStore } from './localDb';

export interface StoreDeps {
  local: LocalStore;
  /** The signed-in Firebase user's id, or null. */
  currentUid(): string | null;
  db(): Firestore;
  functions(): CloudFunctions;
  /** Web storage holding the older pending-history list; absent where there is none. */
  webStorage(): Storage | undefined;
  now(): number;
  sleep(ms: number): Promise<void>;
}

export function pageDeps(): StoreDeps {
  return {
    local: localStore(),
    currentUid: () => firebase().auth.currentUser?.uid ?? null,
    db: () => firebase().db,
    functions: () => cloudFunctions(),
    webStorage: () => (typeof localStorage === 'undefined' ? undefined : localStorage),
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
}
