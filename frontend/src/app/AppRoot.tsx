// The window's root: the stack of state holders, rebuilt for each signed-in user.
import { useEffect, useMemo, useRef, type ReactNode } from 'react';
import { ConversationProvider } from '../answers/ConversationProvider';
import { preloadMarkdownRenderer } from '../answers/MarkdownContent';
import { getDesktopAPI } from '../bridge';
import { buildEvidence } from '../context/evidence';
import { ContextStore } from '../context/contextStore';
import { enabledDocuments } from '../context/documents';
import { MeetingProvider, useMeeting } from '../live/MeetingProvider';
import { OverlayView } from '../overlay/OverlayView';
import { SessionProvider, useSession, useWorkspace, WorkspaceProvider } from '../stores';
import { WorkspaceView } from '../workspace/WorkspaceView';
import { AccountProvider, useAccount, type AccountState } from '../ui/account';
import { dismissBootFailurePanel } from './bootPanel';
import { CrashBoundary } from '../ui/CrashBoundary';
import { whenIdle } from './idlePreload';
import { LoadingGate } from '../ui/LoadingGate';
import { TipProvider } from '../ui/Tip';
import { ToastContextProvider } from '../ui/ToastContext';
import { CloudSetupPanel, isCloudSetupError } from './CloudSetupPanel';
import type { WindowView } from './view';

/** `account` replaces the page's account context (tests). */
export function AppRoot({ view, account }: { view: WindowView; account?: AccountState }) {
  // Runs only after the first commit, so a render that throws leaves the failure panel up.
  useEffect(() => dismissBootFailurePanel(), []);
  return (
    <TipProvider>
      <AccountProvider value={account}>
        <UserScope view={view} />
      </AccountProvider>
    </TipProvider>
  );
}

/** Everything below the account is keyed by the signed-in user, so a new user starts afresh. */
function UserScope({ view }: { view: WindowView }) {
  const account = useAccount();
  const uid = account.user?.uid ?? null;
  const firstLoadDone = useRef(false);
  if (!account.loading) firstLoadDone.current = true;
  const blocking = !firstLoadDone.current;
  const setupError = isCloudSetupError(account.error) ? account.error : null;

  useEffect(() => {
    if (view !== 'overlay') return undefined;
    return whenIdle(() => void preloadMarkdownRenderer().catch(() => undefined));
  }, [view]);

  // The backend answers with the user's standing context, or none when signed out.
  useEffect(() => {
    if (view !== 'overlay' || account.loading) return;
    void new ContextStore(uid, getDesktopAPI()?.userContext).handOff();
  }, [view, uid, account.loading]);

  const key = uid ?? 'signed-out';
  if (view === 'workspace') {
    return (
      <WorkspaceProvider key={key} userId={uid}>
        <ToastContextProvider>
          <LoadingGate loading={account.loading} blocking={blocking} showsWindow={false} label="Opening workspace…">
            <CrashBoundary>{setupError ? <CloudSetupPanel error={setupError} /> : <WorkspaceView />}</CrashBoundary>
          </LoadingGate>
        </ToastContextProvider>
      </WorkspaceProvider>
    );
  }
  return (
    <SessionProvider key={key} userId={uid} activeSessionId={account.userData ? (account.userData.activeSessionId ?? null) : undefined}>
      <WorkspaceProvider userId={uid}>
        <OverlayMeeting uid={uid}>
          {/* Notifications sit above the answers: the answer controller reports its failures there. */}
          <ToastContextProvider>
            <OverlayConversation>
              <LoadingGate loading={account.loading} blocking={blocking}>
                <CrashBoundary>{setupError ? <CloudSetupPanel error={setupError} /> : <OverlayView />}</CrashBoundary>
              </LoadingGate>
            </OverlayConversation>
          </ToastContextProvider>
        </OverlayMeeting>
      </WorkspaceProvider>
    </SessionProvider>
  );
}

function OverlayMeeting({ uid, children }: { uid: string | null; children: ReactNode }) {
  const session = useSession();
  const workspace = useWorkspace();
  const current = session.currentSession?.isActive ? session.currentSession : null;
  const { saveHistory, microphoneDevice, transcriptionLanguage } = workspace.preferences;
  const preferences = useMemo(
    () => (workspace.ready ? { saveHistory, microphoneDevice: microphoneDevice || null, transcriptionLanguage } : null),
    [workspace.ready, saveHistory, microphoneDevice, transcriptionLanguage],
  );
  return (
    <MeetingProvider
      userId={uid}
      session={current ? { id: current.id, startedAt: current.startedAt } : null}
      lastEndedSessionId={session.lastEndedSession?.id ?? null}
      preferences={preferences}
      contextName={() => (uid ? new ContextStore(uid, undefined).snapshot().activeName : null)}
      preferencesError={workspace.error}
    >
      {children}
    </MeetingProvider>
  );
}

function OverlayConversation({ children }: { children: ReactNode }) {
  const account = useAccount();
  const session = useSession();
  const workspace = useWorkspace();
  const meeting = useMeeting();
  const { includeScreen, research, outputLanguage } = workspace.preferences;
  const preferences = useMemo(() => ({ includeScreen, research, outputLanguage }), [includeScreen, research, outputLanguage]);
  const excerpts = (question: string) => buildEvidence(question, meeting.segments, enabledDocuments(workspace.documents));
  return (
    <ConversationProvider
      sessionId={session.currentSession?.isActive ? session.currentSession.id : null}
      hasAccount={account.userData !== null}
      preferences={preferences}
      excerpts={excerpts}
    >
      {children}
    </ConversationProvider>
  );
}
