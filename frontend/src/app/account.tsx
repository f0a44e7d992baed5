// The signed-in account as the overlay reads it. Until the account holder (`AuthProvider`)
// is part of the page, this slot reports "signed out" and sign-in explains why it cannot run.
import { createContext, useContext, useMemo, type ReactNode } from 'react';

export interface AccountUser {
  uid: string;
  email: string | null;
  displayName: string | null;
  photoURL: string | null;
}

export interface AccountData {
  displayName?: string | null;
  email?: string | null;
  photoURL?: string | null;
  activeSessionId?: string | null;
}

export interface AccountState {
  user: AccountUser | null;
  userData: AccountData | null;
  loading: boolean;
  error: unknown;
  signIn(): Promise<void>;
  signOut(): Promise<void>;
}

export const SIGN_IN_UNAVAILABLE = 'Sign-in is not available in this build.';

const AccountContext = createContext<AccountState | null>(null);

/** `value` replaces the built-in signed-out account (tests, or an account holder's adapter). */
export function AccountProvider({ value: given, children }: { value?: AccountState; children: ReactNode }) {
  const placeholder = useMemo<AccountState>(
    () => ({
      user: null,
      userData: null,
      loading: false,
      error: null,
      signIn: () => Promise.reject(new Error(SIGN_IN_UNAVAILABLE)),
      signOut: () => Promise.resolve(),
    }),
    [],
  );
  return <AccountContext.Provider value={given ?? placeholder}>{children}</AccountContext.Provider>;
}

export function useAccount(): AccountState {
  const value = useContext(AccountContext);
  if (!value) throw new Error('useAccount must be used within an AccountProvider');
  return value;
}
