// The account service: Google sign-in (through the desktop shell's system-browser flow, or
// Firebase's redirect in a plain browser), the account record users/{uid}, and the Firebase
// user and ID-token notifications.
import {
  GoogleAuthProvider,
  onAuthStateChanged,
  onIdTokenChanged,
  signInWithCredential,
  signInWithRedirect,
  signOut as firebaseSignOut,
  type Auth,
  type User,
} from '../cloud/auth';
import {
  doc,
  enableNetwork,
  getDoc,
  runTransaction,
  serverTimestamp,
  setDoc,
  type DocumentData,
  type Firestore,
} from '../cloud/firestore';
import type { DesktopAPI } from '../bridge';
import { withUnavailableRetry, type RetryOptions } from './retry';

export const CACHE_TTL = 60000;

export const NOT_CONFIGURED_MESSAGE =
  "Google Sign-In isn't set up for the desktop app yet. Create a Google Cloud OAuth 'Desktop app' client and add GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET to .env, then restart the app. See .env.example for details.";
export const REDIRECT_INITIATED = 'Redirect initiated';

/** The account record users/{uid}, with its dates converted. */
export interface UserData {
  uid: string;
  email: string;
  displayName: string;
  photoURL: string;
  activeSessionId: string | null;
  createdAt: Date;
  updatedAt: Date;
}

export interface AccountServiceDeps {
  /** Firebase Auth and Firestore, created on first use. */
  cloud: () => { auth: Auth; db: Firestore };
  /** The desktop shell's bridge, or undefined in a plain browser. */
  desktop: () => DesktopAPI | undefined;
  /** Waits between retries (tests shorten or record them). */
  sleep?: RetryOptions['sleep'];
  now?: () => number;
}

export type AccountService = ReturnType<typeof createAccountService>;

function toDate(value: unknown): Date {
  if (value instanceof Date && !Number.isNaN(value.getTime())) return value;
  if (typeof value === 'object' && value !== null && typeof (value as { toDate?: unknown }).toDate === 'function') {
    const date = (value as { toDate: () => unknown }).toDate();
    if (date instanceof Date && !Number.isNaN(date.getTime())) return date;
  }
  if (typeof value === 'string' || typeof value === 'number') {
    const date = new Date(value);
    if (!Number.isNaN(date.getTime())) return date;
  }
  return new Date();
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function toUserData(uid: string, data: DocumentData): UserData {
  return {
    uid: text(data.uid) || uid,
    email: text(data.email),
    displayName: text(data.displayName),
    photoURL: text(data.photoURL),
    activeSessionId: typeof data.activeSessionId === 'string' ? data.activeSessionId : null,
    createdAt: toDate(data.createdAt),
    updatedAt: toDate(data.updatedAt),
  };
}

function creationFields(user: User) {
  return {
    uid: user.uid,
    email: user.email ?? '',
    displayName: user.displayName || 'User',
    photoURL: user.photoURL || '',
    activeSessionId: null,
    createdAt: serverTimestamp(),
    updatedAt: serverTimestamp(),
  };
}

function isNotConfigured(error: unknown): boolean {
  return error === 'not_configured' || (error instanceof Error && error.message === 'not_configured');
}

export function createAccountService(deps: AccountServiceDeps) {
  const now = deps.now ?? Date.now;
  const userDataCache = new Map<string, { data: UserData; timestamp: number }>();
  const retry = <T>(operation: () => Promise<T>) =>
    withUnavailableRetry(operation, { reenableNetwork: () => enableNetwork(deps.cloud().db), sleep: deps.sleep });
  const userDoc = (uid: string) => doc(deps.cloud().db, 'users', uid);

  async function signInWithGoogleSystemBrowser(): Promise<User> {
    const desktop = deps.desktop();
    if (!desktop) throw new Error('The desktop sign-in needs the Korvel app.');
    // Before the browser consent: without cloud settings the sign-in could never finish.
    const { auth } = deps.cloud();
    const { idToken } = await desktop.auth.googleSignIn();
    const { user } = await signInWithCredential(auth, GoogleAuthProvider.credential(idToken));
    return user;
  }

  return {
    userDataCache,

    /** Settles once the shell's configuration is in and Firebase is set up (throws when it cannot be). */
    async ready(): Promise<void> {
      await deps.desktop()?.ready;
      deps.cloud();
    },

    signInWithGoogleSystemBrowser,

    async signInWithGoogle(): Promise<User> {
      if (deps.desktop()) {
        try {
          return await signInWithGoogleSystemBrowser();
        } catch (error) {
          if (isNotConfigured(error)) throw new Error(NOT_CONFIGURED_MESSAGE);
          throw error;
        }
      }
      const provider = new GoogleAuthProvider();
      provider.setCustomParameters({ prompt: 'select_account', access_type: 'offline' });
      await signInWithRedirect(deps.cloud().auth, provider);
      throw new Error(REDIRECT_INITIATED);
    },

    /** Creates the record at first sign-in; later sign-ins refresh updatedAt and a changed profile. */
    async syncUserDocument(user: User): Promise<void> {
      const { db } = deps.cloud();
      const ref = userDoc(user.uid);
      await retry(() =>
        runTransaction(db, async (transaction) => {
          const snapshot = await transaction.get(ref);
          if (!snapshot.exists()) {
            transaction.set(ref, creationFields(user));
            return;
          }
          const data = snapshot.data();
          const update: Record<string, unknown> = { updatedAt: serverTimestamp() };
          if (user.displayName && user.displayName !== data.displayName) update.displayName = user.displayName;
          if (user.photoURL && user.photoURL !== data.photoURL) update.photoURL = user.photoURL;
          transaction.update(ref, update);
        }),
      );
    },

    async getUserData(uid: string): Promise<UserData | null> {
      const cached = userDataCache.get(uid);
      if (cached && now() - cached.timestamp < CACHE_TTL) return cached.data;
      const ref = userDoc(uid);
      let snapshot = await retry(() => getDoc(ref));
      const current = deps.cloud().auth.currentUser;
      if (!snapshot.exists() && current && current.uid === uid) {
        await retry(() => setDoc(ref, creationFields(current)));
        snapshot = await retry(() => getDoc(ref));
      }
      if (!snapshot.exists()) return null;
      const data = toUserData(uid, snapshot.data());
      userDataCache.set(uid, { data, timestamp: now() });
      return data;
    },

    signOut(): Promise<void> {
      return firebaseSignOut(deps.cloud().auth);
    },

    clearCache(uid?: string): void {
      if (uid === undefined) userDataCache.clear();
      else userDataCache.delete(uid);
    },

    currentUid(): string | null {
      return deps.cloud().auth.currentUser?.uid ?? null;
    },

    onAuthStateChange(callback: (user: User | null) => void): () => void {
      return onAuthStateChanged(deps.cloud().auth, callback);
    },

    onIdTokenChange(callback: (user: User | null) => void): () => void {
      return onIdTokenChanged(deps.cloud().auth, callback);
    },

    /** Hands a Firebase ID token (or null: signed out) to the backend's AI client. */
    async setBackendToken(token: string | null): Promise<void> {
      await deps.desktop()?.auth.setToken(token);
    },
  };
}
