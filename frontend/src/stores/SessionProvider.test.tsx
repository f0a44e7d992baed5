import { render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { describe, expect, it } from 'vitest';
import type { CloudFunctions } from '../cloud';
import { SessionProvider, useSession } from './SessionProvider';

function Probe() {
  const { currentSession, loading } = useSession();
  return <p>{loading ? 'loading' : (currentSession?.id ?? 'none')}</p>;
}

describe('SessionProvider', () => {
  it('fetches the session the account names, also under StrictMode double effects', async () => {
    const functions = {
      getActiveSession: async () => ({
        session: { id: 's7', userId: 'u1', startedAt: 0, createdAt: 0, updatedAt: 0, endedAt: null, pausedAt: null, isActive: true, status: 'active' },
      }),
    } as unknown as CloudFunctions;
    render(
      <StrictMode>
        <SessionProvider userId="u1" activeSessionId="s7" deps={{ functions: () => functions, firebaseUid: () => 'u1' }}>
          <Probe />
        </SessionProvider>
      </StrictMode>,
    );
    expect(await screen.findByText('s7', {}, { timeout: 2000 })).toBeTruthy();
  });

  it('throws a clear message outside the provider', () => {
    const spy = console.error;
    console.error = () => undefined;
    try {
      expect(() => render(<Probe />)).toThrow('useSession must be used within a SessionProvider');
    } finally {
      console.error = spy;
    }
  });
});
