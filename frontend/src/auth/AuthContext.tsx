// The account context: AuthProvider holds the signed-in user and their account record for the
// views, and hands every fresh ID token to the backend.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { AuthController, type AuthService, type AuthState } from './authController';
import { accountService } from './defaultAccountService';
import { useStore } from '../kit/useStore';

export interface AuthContextValue extends AuthState {
  signIn(): Promise<void>;
  signOut(): Promise<void>;
  refreshUserData(): Promise<void>;
}

const AuthContext = createContext<AuthContextValue | null>(null);

export function AuthProvider({ service = accountService, children }: { service?: AuthService; children?: ReactNode }) {
  const [controller] = useState(() => new AuthController(service));
  useEffect(() => controller.start(), [controller]);
  const state = useStore(controller);
  const value = useMemo<AuthContextValue>(
    () => ({
      ...state,
      signIn: controller.signIn,
      signOut: controller.signOut,
      refreshUserData: controller.refreshUserData,
    }),
    [state, controller],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within an AuthProvider');
  return value;
}
