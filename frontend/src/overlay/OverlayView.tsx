// The overlay window: header, main area (answers, history or replay) and the meeting toolbar.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { useAccount } from '../ui/account';
import { useToast } from '../ui/ToastContext';
import { ReplayAnswerView, LiveAnswerView } from '../answers/AnswerView';
import type { ContentItem } from '../answers/contentItem';
import { useConversation } from '../answers/ConversationProvider';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { ContextSetupModal } from '../context/ContextSetupModal';
import { ContextStore } from '../context/contextStore';
import { SessionHistoryGrid } from '../history/SessionHistoryGrid';
import { finishSession, SessionEndFollower } from '../history/sessionEnd';
import { SummaryModal } from '../history/SummaryModal';
import { useMeeting } from '../live/MeetingProvider';
import { isOnboardingDone } from '../onboarding/permissionState';
import { OnboardingModal } from '../onboarding/OnboardingModal';
import { isActivePhase } from '../toolbar/toolbarTypes';
import { historyStore, transcriptText, useSession, useWorkspace } from '../stores';
import { useHistoryFlush } from '../stores/useHistoryFlush';
import { InputSection } from '../toolbar/InputSection';
import type { ToolbarAnswers, ToolbarMeeting } from '../toolbar/toolbarTypes';
import { historySource } from './historySource';
import { NO_HISTORY, visibleHistory, type HistoryView } from './mainArea';
import { QuitConfirm } from './QuitConfirm';
import { ResizeGrip, useSizeKeys } from './ResizeGrip';
import { hideOverlay } from './hideOverlay';
import { isMac, shortcutLegend } from './shortcutLegend';
import { useShortcutBindings } from '../ui/shortcutBindings';
import { TopHeader } from './TopHeader';
import { useContentSizeReporting } from './useContentSizeReporting';
import { useContextActive } from './useContextActive';
import { useStoredOpacity } from './useStoredOpacity';
import './overlay.css';

interface SummaryState {
  sessionId: string;
  ownerUid: string;
  items: ContentItem[];
  durationSeconds: number;
}

export function OverlayView() {
  const api = useDesktopAPI();
  const { user, userData, signIn } = useAccount();
  const uid = user?.uid ?? null;
  const toast = useToast();
  const session = useSession();
  const workspace = useWorkspace();
  const meeting = useMeeting();
  const { controller, items, state } = useConversation();
  const shell = useRef<HTMLDivElement>(null);
  const [opacity, setOpacity] = useStoredOpacity();
  const contextActive = useContextActive(uid);
  const [contextSetupOpen, setContextSetupOpen] = useState(false);
  const [onboardingOpen, setOnboardingOpen] = useState(() => !isOnboardingDone());
  const [historyView, setHistoryView] = useState<HistoryView>(NO_HISTORY);
  const [replayIndex, setReplayIndex] = useState(0);
  const [summary, setSummary] = useState<SummaryState | null>(null);
  const [quitAsked, setQuitAsked] = useState(false);
  const contentVisible = state.contentVisible;
  useContentSizeReporting(shell, contentVisible);
  // Showing the answers again brings the window back to the height it had before collapsing.
  const expandedHeight = useRef<number | null>(null);

  const mac = isMac(api?.platform, navigator.platform);
  const bindings = useShortcutBindings();
  const shortcuts = useMemo(() => shortcutLegend(mac, api !== undefined, bindings), [mac, api, bindings]);
  useSizeKeys(api);
  const history = visibleHistory(historyView, uid);
  const gridSource = useMemo(historySource, []);

  // A new user starts on the live answers.
  useEffect(() => {
    setHistoryView(NO_HISTORY);
    setReplayIndex(0);
  }, [uid]);

  // The items and transcript as they were just before the session ended (the list is then cleared).
  const beforeEnd = useRef({ items, segments: meeting.segments });
  beforeEnd.current = { items, segments: meeting.segments };
  const [sessionEnd] = useState(() => new SessionEndFollower(session.currentSession));
  useEffect(() => {
    const ended = sessionEnd.next(session.currentSession, session.lastEndedSession);
    if (!ended) return;
    const summary = finishSession(
      {
        session: ended,
        signedInUid: uid,
        transcript: transcriptText(beforeEnd.current.segments),
        items: beforeEnd.current.items,
        saveHistory: workspace.preferences.saveHistory,
        contextName: new ContextStore(uid, undefined).snapshot().activeName,
      },
      historyStore,
    );
    if (summary) setSummary({ ...summary, items: summary.items as ContentItem[] });
  }, [sessionEnd, session.currentSession, session.lastEndedSession, uid, workspace.preferences.saveHistory]);

  useHistoryFlush(uid, workspace.ready && workspace.preferences.saveHistory, historyStore);

  const toolbarMeeting: ToolbarMeeting = {
    phase: session.currentSession && meeting.open ? meeting.phase : null,
    segments: meeting.segments,
    error: meeting.error,
    audioWarning: meeting.audioWarning,
    saveWarning: meeting.saveWarning,
    microphoneDevice: meeting.microphoneDevice,
    toggle: async () => meeting.toggle(),
  };
  const sessionActive = session.currentSession?.isActive === true;
  const listening = isActivePhase(toolbarMeeting.phase);
  // The actions' step that starts a session for the first Assist, Listen or Retry.
  const starting = useRef<Promise<boolean> | null>(null);
  const startSession = (): Promise<boolean> => {
    if (sessionActive) return Promise.resolve(true);
    if (!userData) return Promise.resolve(false);
    // A second press while the first start runs waits for the same session.
    starting.current ??= session
      .ensureSession()
      .then((record) => {
        controller.setSession(record.id);
        return true;
      })
      .catch((error: unknown) => {
        toast.notifyError("Couldn't start session", error, "We couldn't start your session. Please try again.");
        return false;
      })
      .finally(() => {
        starting.current = null;
      });
    return starting.current;
  };
  const quit = () => void api?.quitApp().catch(() => undefined);
  const requestQuit = () => (sessionActive || listening ? setQuitAsked(true) : quit());

  const toolbarAnswers: ToolbarAnswers = {
    question: state.question,
    setQuestion: (text) => controller.setQuestion(text),
    inFlight: state.inFlight,
    send: (text) => controller.send(text),
    recentContext: () => controller.recentContext(),
    newestChatId: controller.newestChatId(),
  };

  const style = {
    '--shell-alpha': String(opacity),
    '--shell-font-size': `${workspace.preferences.textSize}px`,
    minHeight: contentVisible && expandedHeight.current ? `${expandedHeight.current}px` : undefined,
  } as CSSProperties;

  return (
    <div ref={shell} className={`overlay-shell${contentVisible ? '' : ' is-collapsed'}`} style={style}>
      <TopHeader
        opacity={opacity}
        onOpacityChange={setOpacity}
        shortcuts={shortcuts}
        contextActive={contextActive}
        onOpenContext={() => setContextSetupOpen(true)}
        onDragStart={api ? () => void api.startWindowDrag().catch(() => undefined) : undefined}
        onHide={api ? () => hideOverlay(api, shortcuts, toast.notify) : undefined}
        onQuit={api ? requestQuit : undefined}
        onShowHistory={() => {
          if (!uid) return;
          setHistoryView({ kind: 'grid', ownerUid: uid });
          controller.setContentVisible(true);
        }}
      />
      {contentVisible && (
        <main className="overlay-main">
          {history.kind === 'grid' && (
            <SessionHistoryGrid
              uid={history.ownerUid}
              source={gridSource}
              onBack={() => setHistoryView(NO_HISTORY)}
              onOpen={(sessionId, replayItems) => {
                setHistoryView({ kind: 'replay', ownerUid: history.ownerUid, sessionId, items: replayItems as ContentItem[] });
                setReplayIndex(0);
              }}
            />
          )}
          {history.kind === 'replay' && (
            <div className="replay">
              <div className="replay-bar">
                <button
                  type="button"
                  className="button button-ghost"
                  onClick={() => {
                    setHistoryView({ kind: 'grid', ownerUid: history.ownerUid });
                    setReplayIndex(0);
                  }}
                >
                  Back to History
                </button>
                <span className="replay-separator" aria-hidden="true">
                  |
                </span>
                <span className="replay-label">Replay — read only</span>
              </div>
              <ReplayAnswerView items={history.items} index={replayIndex} onJump={setReplayIndex} />
            </div>
          )}
          {history.kind === 'none' && (
            <LiveAnswerView
              modifier={mac ? '⌘' : 'Ctrl'}
              progress={{ signedIn: userData !== null, sessionActive }}
              startSession={startSession}
              openModelSettings={api ? () => api.openWorkspace('ai-model') : undefined}
            />
          )}
        </main>
      )}
      <InputSection
        sessionId={session.currentSession?.isActive ? session.currentSession.id : null}
        meeting={toolbarMeeting}
        answers={toolbarAnswers}
        preferences={workspace.preferences}
        updatePreferences={(partial) => workspace.updatePreferences(partial)}
        documents={workspace.documents}
        contentVisible={contentVisible}
        signedIn={userData !== null}
        startSession={startSession}
        onToggleContent={() => {
          if (contentVisible && shell.current) expandedHeight.current = shell.current.clientHeight;
          controller.setContentVisible(!contentVisible);
        }}
      />
      <ContextSetupModal open={contextSetupOpen} onOpenChange={setContextSetupOpen} uid={uid} />
      {summary && summary.ownerUid === uid && (
        <SummaryModal
          open
          sessionId={summary.sessionId}
          items={summary.items}
          durationSeconds={summary.durationSeconds}
          onClose={() => setSummary(null)}
        />
      )}
      <OnboardingModal
        open={onboardingOpen}
        onFinish={() => setOnboardingOpen(false)}
        signedIn={user !== null}
        onSignIn={() => void signIn().catch((error: unknown) => toast.notifyError("Couldn't sign in", error, "We couldn't sign you in. Please try again."))}
      />
      <QuitConfirm open={quitAsked} listening={listening} onCancel={() => setQuitAsked(false)} onQuit={quit} />
      {api && contentVisible && <ResizeGrip api={api} />}
    </div>
  );
}
