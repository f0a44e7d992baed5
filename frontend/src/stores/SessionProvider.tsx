// Holds the active cloud session for the signed-in user (rebuild it when the user changes).
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { cloudFunctions, firebase } from '../cloud';
import { SessionController, type SessionDeps, type SessionRecord, type SessionState } from './sessions';
import { useStore } from '../kit/useStore';

export interface SessionContextValue extends SessionState {
  startSession(): Promise<SessionRecord>;
  /** The active session, waiting for one still being read, else a new one. */
  ensureSession(): Promise<SessionRecord>;
  endSession(): Promise<void>;
}

const SessionContext = createContext<SessionContextValue | null>(null);

export interface SessionProviderProps {
  /** The signed-in user's id, or null. */
  userId: string | null;
  /** `activeSessionId` of the user's account record (undefined while it loads). */
  activeSessionId: string | null | undefined;
  /** Replaces the cloud doors (tests). */
  deps?: SessionDeps;
  children?: ReactNode;
}

const pageSessionDeps = (): SessionDeps => ({
  functions: () => cloudFunctions(),
  firebaseUid: () => firebase().auth.currentUser?.uid ?? null,
});

export function SessionProvider({ userId, activeSessionId, deps, children }: SessionProviderProps) {
  const [controller] = useState(() => new SessionController(deps ?? pageSessionDeps()));
  useEffect(() => () => controller.dispose(), [controller]);
  useEffect(() => controller.follow(userId, activeSessionId), [controller, userId, activeSessionId]);
  const state = useStore(controller);
  const value = useMemo<SessionContextValue>(
    () => ({
      ...state,
      startSession: () => controller.start(),
      ensureSession: () => controller.ensure(),
      endSession: () => controller.end(),
    }),
    [state, controller],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionContextValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error('useSession must be used within a SessionProvider');
  return value;
}
