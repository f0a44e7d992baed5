// The account state behind AuthProvider: the signed-in user, their account record, loading and
// the error to show. Every asynchronous result is applied only while the generation it started
// in is still current and Firebase still has the same user signed in.
import type { User } from '../cloud/auth';
import { isPermissionDenied, isUnavailable, UNAVAILABLE_MESSAGE } from '../cloud/errors';
import type { AccountService, UserData } from './account.service';
import { startTokenHandOff } from './tokenHandOff';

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

/** After the cloud was unreachable, the record is read again after these waits (the last repeats). */
export const RECORD_RETRY_DELAYS_MS = [5000, 10000, 20000, 40000, 60000] as const;

export interface AuthControllerEnv {
  /** Runs `work` after `ms`; returns its cancellation. */
  schedule?: (ms: number, work: () => void) => () => void;
  /** Gaining focus re-reads the record (a session may have started or ended on another device). */
  focusTarget?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
}

const defaultSchedule = (ms: number, work: () => void) => {
  const timer = setTimeout(work, ms);
  return () => clearTimeout(timer);
};

function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

function accountError(error: unknown): Error {
  if (isUnavailable(error)) return new Error(UNAVAILABLE_MESSAGE);
  if (isPermissionDenied(error)) return new Error(PERMISSION_DENIED_MESSAGE);
  return asError(error);
}

export class AuthController {
  private state: AuthState = { user: null, userData: null, loading: true, error: null };
  private generation = 0;
  private readonly listeners = new Set<() => void>();
  private readonly schedule: NonNullable<AuthControllerEnv['schedule']>;
  private readonly focusTarget: AuthControllerEnv['focusTarget'];
  private cancelRetry: (() => void) | null = null;
  private retries = 0;

  constructor(
    private readonly service: AuthService,
    env: AuthControllerEnv = {},
  ) {
    this.schedule = env.schedule ?? defaultSchedule;
    this.focusTarget = 'focusTarget' in env ? env.focusTarget : globalThis.window;
  }

  readonly getSnapshot = (): AuthState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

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
        const onFocus = () => void this.reread(true);
        this.focusTarget?.addEventListener('focus', onFocus);
        stops.push(() => this.focusTarget?.removeEventListener('focus', onFocus));
        stops.push(
          startTokenHandOff({
            onIdTokenChange: (callback) => this.service.onIdTokenChange(callback),
            setBackendToken: (token) => this.service.setBackendToken(token),
          }),
        );
      },
      (error: unknown) => {
        if (!stopped) this.set({ error: asError(error), loading: false });
      },
    );
    return () => {
      stopped = true;
      this.generation += 1;
      this.stopRetrying();
      for (const stop of stops) stop();
    };
  }

  readonly signIn = async (): Promise<void> => {
    this.set({ error: null, loading: true });
    try {
      await this.service.signInWithGoogle();
    } catch (error) {
      this.set({ error: asError(error), loading: false });
      throw error;
    }
  };

  readonly signOut = async (): Promise<void> => {
    this.generation += 1;
    this.stopRetrying();
    this.set({ error: null });
    try {
      await this.service.signOut();
      this.set({ user: null, userData: null });
    } catch (error) {
      this.set({ error: asError(error) });
      throw error;
    }
  };

  readonly refreshUserData = (): Promise<void> => this.reread(false);

  /**
   * Reads the record again. A quiet re-read (focus, back-off) is skipped while loading and shows
   * nothing new on failure; the one a view asked for shows its error.
   */
  private async reread(quiet: boolean): Promise<void> {
    const user = this.state.user;
    if (!user || (quiet && this.state.loading)) return;
    const generation = this.generation;
    this.service.clearCache(user.uid);
    try {
      const userData = await this.service.getUserData(user.uid);
      if (this.isCurrent(generation, user.uid)) this.recordRead(userData);
    } catch (error) {
      if (!this.isCurrent(generation, user.uid)) return;
      if (!quiet) this.set({ error: isUnavailable(error) ? new Error(UNAVAILABLE_MESSAGE) : asError(error) });
      if (isUnavailable(error)) this.retryLater();
    }
  }

  /** A fresh record ends an outage: the error goes and the back-off starts over. */
  private recordRead(userData: UserData | null): void {
    this.stopRetrying();
    this.retries = 0;
    const recovered = this.state.error?.message === UNAVAILABLE_MESSAGE;
    this.set(recovered ? { userData, error: null } : { userData });
  }

  private retryLater(): void {
    if (this.cancelRetry) return;
    const delay = RECORD_RETRY_DELAYS_MS[Math.min(this.retries, RECORD_RETRY_DELAYS_MS.length - 1)]!;
    this.retries += 1;
    this.cancelRetry = this.schedule(delay, () => {
      this.cancelRetry = null;
      void this.reread(true);
    });
  }

  private stopRetrying(): void {
    this.cancelRetry?.();
    this.cancelRetry = null;
  }

  private async onUser(user: User | null): Promise<void> {
    this.generation += 1;
    this.stopRetrying();
    this.retries = 0;
    const generation = this.generation;
    const keepRecord = user !== null && this.state.userData?.uid === user.uid;
    this.set({ user, userData: keepRecord ? this.state.userData : null });
    if (user) {
      this.set({ loading: true });
      try {
        await this.service.syncUserDocument(user);
        if (!this.isCurrent(generation, user.uid)) return;
        this.service.clearCache(user.uid);
        const userData = await this.service.getUserData(user.uid);
        if (!this.isCurrent(generation, user.uid)) return;
        this.set({ userData, error: null });
      } catch (error) {
        if (!this.isCurrent(generation, user.uid)) return;
        this.set({ error: accountError(error) });
        // Started offline: read the record again once the cloud answers, so Start and updates follow.
        if (isUnavailable(error)) this.retryLater();
      }
    } else {
      this.set({ userData: null, error: null });
    }
    if (generation === this.generation) this.set({ loading: false });
  }

  private isCurrent(generation: number, uid: string): boolean {
    return generation === this.generation && this.service.currentUid() === uid;
  }

  private set(patch: Partial<AuthState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}
