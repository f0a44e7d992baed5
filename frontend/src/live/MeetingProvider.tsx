// Ties one live session to the active cloud session: the meeting record, its saves and warnings.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { DesktopAPI } from '../bridge';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { cloudFunctions } from '../cloud';
import { pageDeps } from '../stores/deps';
import { createMeetingStore } from '../stores/meetings';
import { announceMeetingsChanged } from '../stores/meetingsChannel';
import { liveEndpoint, liveTellsSpeakersApart } from './liveEndpoint';
import { EMPTY_MEETING_VIEW, Meeting, MEETING_TEXTS, type MeetingPorts, type MeetingPreferences, type MeetingView } from './meeting';
import type { SocketFactory } from './liveConnection';
import { withTimeout } from './tokenLease';

export interface MeetingContextValue extends MeetingView {
  /** The active session's meeting is open (a moment after the session starts): listening can start. */
  open: boolean;
  /** Starts or pauses listening; throws "Start a meeting first." without a meeting. */
  toggle(): void;
  pause(): void;
}

const MeetingContext = createContext<MeetingContextValue | null>(null);

export interface MeetingProviderProps {
  /** The signed-in user's id, or null. */
  userId: string | null;
  /** The active cloud session, or null. */
  session: { id: string; startedAt: Date | number } | null;
  /** The session the user ended last in this window, if any. */
  lastEndedSessionId: string | null;
  /** The user's preferences; null until loaded. */
  preferences: MeetingPreferences | null;
  /** The active context preset's name (titles a new meeting). */
  contextName?: () => string | null;
  /** Why the preferences are not loaded, if they failed: what Listen answers instead of "Start a meeting first.". */
  preferencesError?: string | null;
  /** Replaces the page's store, bridge and cloud doors (tests). */
  ports?: Partial<Pick<MeetingPorts, 'store' | 'capture' | 'tokens' | 'liveUrl' | 'isCurrent' | 'speakers'>> & { createSocket?: SocketFactory };
  children?: ReactNode;
}

function pagePorts(bridge: () => DesktopAPI | undefined): Pick<MeetingPorts, 'store' | 'capture' | 'tokens' | 'liveUrl' | 'speakers'> {
  const api = () => {
    const desktop = bridge();
    if (!desktop) throw new Error('Listening needs the desktop app.');
    return desktop;
  };
  return {
    store: createMeetingStore(pageDeps()),
    capture: {
      start: (options) => api().transcription.start(options),
      cancel: () => api().transcription.cancel(),
      readChunks: () => api().transcription.readChunks(),
      readStreams: () => api().transcription.readStreams(),
    },
    tokens: {
      create: (request) => cloudFunctions().createLiveTranscriptionToken(request),
      release: (request, timeoutMs) =>
        withTimeout(cloudFunctions().releaseLiveTranscriptionToken(request), timeoutMs, 'The live token release timed out.'),
    },
    liveUrl: () => liveEndpoint(bridge()?.config, import.meta.env.VITE_LIVE_HOST as string | undefined),
    speakers: () => liveTellsSpeakersApart(bridge()?.config),
  };
}

export function MeetingProvider({ userId, session, lastEndedSessionId, preferences, contextName, preferencesError, ports, children }: MeetingProviderProps) {
  const [view, setView] = useState<MeetingView>(EMPTY_MEETING_VIEW);
  const [openFor, setOpenFor] = useState<string | null>(null);
  const meetingRef = useRef<Meeting | null>(null);
  const preferencesRef = useRef(preferences);
  preferencesRef.current = preferences;
  const lastEndedRef = useRef(lastEndedSessionId);
  lastEndedRef.current = lastEndedSessionId;
  const sessionRef = useRef(session?.id ?? null);
  sessionRef.current = session?.id ?? null;
  const userRef = useRef(userId);
  userRef.current = userId;
  const portsRef = useRef(ports);
  const desktop = useDesktopAPI();
  const desktopRef = useRef(desktop);
  desktopRef.current = desktop;
  const contextNameRef = useRef(contextName);
  contextNameRef.current = contextName;
  const preferencesErrorRef = useRef(preferencesError);
  preferencesErrorRef.current = preferences === null ? preferencesError : null;

  const sessionId = session?.id ?? null;
  const startedAt = session ? new Date(session.startedAt).getTime() : 0;
  const loaded = preferences !== null;

  useEffect(() => {
    if (!userId || !sessionId || !loaded) return;
    const overrides = portsRef.current ?? {};
    const page = overrides.store && overrides.capture && overrides.tokens && overrides.liveUrl ? null : pagePorts(() => desktopRef.current);
    const { meeting } = Meeting.open(
      {
        store: overrides.store ?? page!.store,
        capture: overrides.capture ?? page!.capture,
        tokens: overrides.tokens ?? page!.tokens,
        liveUrl: overrides.liveUrl ?? page!.liveUrl,
        speakers: overrides.speakers ?? page?.speakers,
        createSocket: overrides.createSocket,
        preferences: () => preferencesRef.current ?? { saveHistory: false, microphoneDevice: null, transcriptionLanguage: 'auto' },
        isCurrent: overrides.isCurrent ?? (() => userRef.current === userId && sessionRef.current === sessionId),
        onChange: setView,
        contextName: () => contextNameRef.current?.() ?? null,
        announce: announceMeetingsChanged,
      },
      { uid: userId, sessionId, startedAt },
    );
    meetingRef.current = meeting;
    setOpenFor(sessionId);
    return () => {
      meetingRef.current = null;
      setOpenFor(null);
      setView(EMPTY_MEETING_VIEW);
      void meeting.end(lastEndedRef.current === sessionId);
    };
  }, [userId, sessionId, startedAt, loaded]);

  useEffect(
    () => desktop?.onAudioCaptureStopped(({ message }) => meetingRef.current?.captureStopped(message)),
    [desktop],
  );

  // A new microphone choice while a meeting runs moves listening to it.
  const device = preferences?.microphoneDevice ?? null;
  const previousDevice = useRef(device);
  useEffect(() => {
    if (previousDevice.current === device) return;
    previousDevice.current = device;
    meetingRef.current?.switchMicrophone(device);
  }, [device]);

  const toggle = useCallback(() => {
    const meeting = meetingRef.current;
    if (!meeting) throw new Error(preferencesErrorRef.current || MEETING_TEXTS.startFirst);
    meeting.toggle();
  }, []);
  const pause = useCallback(() => meetingRef.current?.pause(), []);

  const open = openFor !== null && openFor === sessionId;
  const value = useMemo<MeetingContextValue>(() => ({ ...view, open, toggle, pause }), [view, open, toggle, pause]);
  return <MeetingContext.Provider value={value}>{children}</MeetingContext.Provider>;
}

/** The current meeting; outside a MeetingProvider, an idle meeting whose toggle fails. */
export function useMeeting(): MeetingContextValue {
  const value = useContext(MeetingContext);
  return (
    value ?? {
      ...EMPTY_MEETING_VIEW,
      open: false,
      toggle: () => {
        throw new Error(MEETING_TEXTS.startFirst);
      },
      pause: () => undefined,
    }
  );
}
