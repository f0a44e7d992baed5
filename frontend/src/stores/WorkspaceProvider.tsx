// The user's preferences and context documents for one window (rebuild it when the user changes).
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { localStore, type LocalStore } from './localDb';
import {
  DEFAULT_PREFERENCES,
  PREFERENCE_MESSAGES,
  PreferencesStore,
  type ContextDocument,
  type Preferences,
  type WorkspaceState,
} from './preferences';
import { useStore } from '../kit/useStore';

export interface WorkspaceContextValue extends WorkspaceState {
  updatePreferences(partial: Partial<Preferences>): Promise<void>;
  saveDocuments(documents: ContextDocument[]): Promise<void>;
}

const WorkspaceContext = createContext<WorkspaceContextValue | null>(null);

const SIGNED_OUT: WorkspaceContextValue = {
  preferences: { ...DEFAULT_PREFERENCES },
  ready: false,
  error: null,
  documents: [],
  updatePreferences: () => Promise.reject(new Error(PREFERENCE_MESSAGES.notReady)),
  saveDocuments: () => Promise.reject(new Error(PREFERENCE_MESSAGES.notReady)),
};

export interface WorkspaceProviderProps {
  /** The signed-in user's id, or null. */
  userId: string | null;
  /** Replaces the page's local database (tests). */
  local?: LocalStore;
  children?: ReactNode;
}

export function WorkspaceProvider({ userId, local, children }: WorkspaceProviderProps) {
  const [store, setStore] = useState<PreferencesStore | null>(null);
  useEffect(() => {
    if (!userId) {
      setStore(null);
      return;
    }
    const next = new PreferencesStore({
      local: local ?? localStore(),
      uid: userId,
      focusTarget: typeof window === 'undefined' ? undefined : window,
    });
    setStore(next);
    void next.start();
    return () => next.dispose();
  }, [userId, local]);

  const state = useStore(store, SIGNED_OUT);
  const value = useMemo<WorkspaceContextValue>(
    () =>
      store
        ? {
            ...state,
            updatePreferences: (partial) => store.update(partial),
            saveDocuments: (documents) => store.saveDocuments(documents),
          }
        : SIGNED_OUT,
    [store, state],
  );
  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}

export function useWorkspace(): WorkspaceContextValue {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error('useWorkspace must be used within a WorkspaceProvider');
  return value;
}
