import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { User } from '../cloud/auth';
import { AuthProvider, useAuth } from './AuthContext';
import type { AuthService } from './authController';

function Probe() {
  const { user, userData, loading, error } = useAuth();
  if (error) return <p>{error.message}</p>;
  return <p>{loading ? 'loading' : `${user?.email ?? 'signed out'} / ${userData?.displayName ?? '-'}`}</p>;
}

describe('AuthProvider', () => {
  it('useAuth outside the provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow('useAuth must be used within an AuthProvider');
  });

  it('shows the user the auth-state subscription reports, and removes its subscriptions on unmount', async () => {
    let report: (user: User | null) => void = () => undefined;
    const unsubscribed = vi.fn();
    const user = { uid: 'u1', email: 'ada@korvel.test', getIdToken: async () => 't' } as unknown as User;
    const service: AuthService = {
      ready: async () => undefined,
      signInWithGoogle: vi.fn(),
      syncUserDocument: async () => undefined,
      getUserData: async (uid) => ({
        uid, email: 'ada@korvel.test', displayName: 'Ada', photoURL: '', activeSessionId: null,
        createdAt: new Date(), updatedAt: new Date(),
      }),
      signOut: async () => undefined,
      clearCache: () => undefined,
      currentUid: () => 'u1',
      onAuthStateChange: (callback) => {
        report = callback;
        return unsubscribed;
      },
      onIdTokenChange: () => unsubscribed,
      setBackendToken: async () => undefined,
    };
    const view = render(<AuthProvider service={service}><Probe /></AuthProvider>);
    expect(screen.getByText('loading')).toBeTruthy();
    await act(async () => undefined);
    await act(async () => report(user));
    expect(screen.getByText('ada@korvel.test / Ada')).toBeTruthy();
    view.unmount();
    expect(unsubscribed).toHaveBeenCalledTimes(2);
  });

  it('a cloud that cannot start leaves the page signed out with the reason', async () => {
    const service = {
      ready: () => Promise.reject(new Error('Firebase configuration is incomplete: missing VITE_FIREBASE_API_KEY')),
    } as unknown as AuthService;
    render(<AuthProvider service={service}><Probe /></AuthProvider>);
    expect(await screen.findByText(/^Firebase configuration is incomplete/)).toBeTruthy();
  });
});
