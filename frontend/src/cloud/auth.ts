// Firebase Authentication for the account context; errors pass through as the SDK reports them.
export {
  GoogleAuthProvider,
  onAuthStateChanged,
  onIdTokenChanged,
  signInWithCredential,
  signInWithRedirect,
  getRedirectResult,
  signOut,
} from 'firebase/auth';
export type { Auth, User, UserCredential, Unsubscribe } from 'firebase/auth';
