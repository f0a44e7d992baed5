// The signed-in account as the app reads it: the account context (`AuthProvider`), or an
// account handed in (tests, previews).
import { createContext, useContext, type ReactNode } from 'react';
import { AuthProvider, useAuth } from '../auth';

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

const AccountContext = createContext<AccountState | null>(null);

/** Provides `value` when given, else the page's account context. */
export function AccountProvider({ value, children }: { value?: AccountState; children: ReactNode }) {
  if (value) return <AccountContext.Provider value={value}>{children}</AccountContext.Provider>;
  return (
    <AuthProvider>
      <FromAuth>{children}</FromAuth>
    </AuthProvider>
  );
}

function FromAuth({ children }: { children: ReactNode }) {
  return <AccountContext.Provider value={useAuth()}>{children}</AccountContext.Provider>;
}

export function useAccount(): AccountState {
  const value = useContext(AccountContext);
  if (!value) throw new Error('useAccount must be used within an AccountProvider');
  return value;
}
