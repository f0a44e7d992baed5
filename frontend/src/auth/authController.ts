// The account state behind AuthProvider: the signed-in user, their account record, loading and
// the error to show. Every asynchronous result is applied only while the generation it started
// in is still current and Firebase still has the same user signed in.
import type { User } from '../cloud/auth';
import { isPermissionDenied, isUnavailable, UNAVAILABLE_MESSAGE } from '../cloud/errors';
import type { AccountService, UserData } from './account.service';
import { startTokenHandOff } from './tokenHandOff';
import { PatchStore } from '../kit/store';

export { UNAVAILABLE_MESSAGE };
export const PERMISSION_DENIED_MESSAGE = 'You do not have permission to access this data. Please contact support.';

export interface AuthState {
  user: User | null;
  userData: UserData | null;
  loading: boolean;
  error: Error | null;
}

export type AuthService = Pick<
  AccountService,
  | 'ready'
  | 'signInWithGoogle'
  | 'syncUserDocument'
  | 'getUserData'
  | 'signOut'
  | 'clearCache'
  | 'currentUid'
  | 'onAuthStateChange'
  | 'onIdTokenChange'
  | 'setBackendToken'
>;

function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

function accountError(error: unknown): Error {
  if (isUnavailable(error)) return new Error(UNAVAILABLE_MESSAGE);
  if (isPermissionDenied(error)) return new Error(PERMISSION_DENIED_MESSAGE);
  return asError(error);
}

export class AuthController extends PatchStore<AuthState> {
  private generation = 0;

  constructor(private readonly service: AuthService) {
    super({ user: null, userData: null, loading: true, error: null });
  }

  /**
   * Installs the auth-state and token hand-off subscriptions once the service is ready; returns
   * their removal. A service that cannot start leaves the state signed out with its error.
   */
  start(): () => void {
    let stopped = false;
    const stops: (() => void)[] = [];
    this.service.ready().then(
      () => {
        if (stopped) return;
        stops.push(this.service.onAuthStateChange((user) => void this.onUser(user)));
        stops.push(
          startTokenHandOff({
            onIdTokenChange: (callback) => this.service.onIdTokenChange(callback),
            setBackendToken: (token) => this.service.setBackendToken(token),
          }),
        );
      },
      (error: unknown) => {
        if (!stopped) this.dispatch({ error: asError(error), loading: false });
      },
    );
    return () => {
      stopped = true;
      this.generation += 1;
      for (const stop of stops) stop();
    };
  }

  readonly signIn = async (): Promise<void> => {
    this.dispatch({ error: null, loading: true });
    try {
      await this.service.signInWithGoogle();
    } catch (error) {
      this.dispatch({ error: asError(error), loading: false });
      throw error;
    }
  };

  readonly signOut = async (): Promise<void> => {
    this.generation += 1;
    this.dispatch({ error: null });
    try {
      await this.service.signOut();
      this.dispatch({ user: null, userData: null });
    } catch (error) {
      this.dispatch({ error: asError(error) });
      throw error;
    }
  };

  readonly refreshUserData = async (): Promise<void> => {
    const user = this.state.user;
    if (!user) return;
    const generation = this.generation;
    this.service.clearCache(user.uid);
    try {
      const userData = await this.service.getUserData(user.uid);
      if (this.isCurrent(generation, user.uid)) this.dispatch({ userData });
    } catch (error) {
      if (this.isCurrent(generation, user.uid)) {
        this.dispatch({ error: isUnavailable(error) ? new Error(UNAVAILABLE_MESSAGE) : asError(error) });
      }
    }
  };

  private async onUser(user: User | null): Promise<void> {
    this.generation += 1;
    const generation = this.generation;
    const keepRecord = user !== null && this.state.userData?.uid === user.uid;
    this.dispatch({ user, userData: keepRecord ? this.state.userData : null });
    if (user) {
      this.dispatch({ loading: true });
      try {
        await this.service.syncUserDocument(user);
        if (!this.isCurrent(generation, user.uid)) return;
        this.service.clearCache(user.uid);
        const userData = await this.service.getUserData(user.uid);
        if (!this.isCurrent(generation, user.uid)) return;
        this.dispatch({ userData, error: null });
      } catch (error) {
        if (!this.isCurrent(generation, user.uid)) return;
        this.dispatch({ error: accountError(error) });
      }
    } else {
      this.dispatch({ userData: null, error: null });
    }
    if (generation === this.generation) this.dispatch({ loading: false });
  }

  private isCurrent(generation: number, uid: string): boolean {
    return generation === this.generation && this.service.currentUid() === uid;
  }
}
