// The page's only door to the backend: one typed member per command or event it uses.
import type { BridgeTransport } from './transport';
import type {
  AssistRequest,
  AudioCaptureStopped,
  AudioInputDevice,
  CaptureOptions,
  CaptureStatus,
  CaptureStreams,
  ClearScreenshotsResult,
  ContentDimensions,
  GoogleSignInResult,
  DeleteScreenshotResult,
  DesktopPlatform,
  LogLevel,
  MediaPermissionKind,
  ModelForm,
  ModelListResult,
  ModelSaveRequest,
  ModelSaveResult,
  ModelSettingsState,
  ModelTestResult,
  MediaPermissionStatus,
  PermissionStatus,
  PlatformCapabilities,
  ProblemExtractedPayload,
  QaPair,
  ResizeEdge,
  ScreenshotProcessResult,
  ScreenshotTaken,
  SessionSummaryResult,
  SolutionErrorPayload,
  SolutionStartPayload,
  SolutionSuccessPayload,
  SuccessResult,
  SuggestionsResult,
  SystemNotification,
  TranscriptAnswer,
  Unsubscribe,
  WorkspaceSection,
} from './types';

export const MAX_SCREENSHOTS = 5;

type Handler<T> = (payload: T) => void;
type Signal = () => void;
type OnFragment = (fragment: string) => void;

export type UpdateSource = 'app' | 'package' | 'none';

export interface DesktopAPI {
  readonly platform: DesktopPlatform;
  /** The shell's page configuration (cloud mode and addresses); empty until `ready`. */
  readonly config: Readonly<Record<string, unknown>>;
  /** Settles when the shell's bridge is connected. */
  readonly ready: Promise<void>;
  readonly maxScreenshots: typeof MAX_SCREENSHOTS;
  log(level: LogLevel, message: string): void;

  updateContentDimensions(dimensions: ContentDimensions): Promise<void>;
  takeScreenshot(): Promise<void>;
  deleteScreenshot(path: string): Promise<DeleteScreenshotResult>;
  clearScreenshots(): Promise<ClearScreenshotsResult>;
  processScreenshots(recentContext: QaPair[], sessionId: string): Promise<ScreenshotProcessResult>;
  showMainWindow(): Promise<void>;
  /** Hands the overlay to the window manager's move; call on a mouse-down that should drag it. */
  startWindowDrag(): Promise<void>;
  /** What this desktop lets Korvel do (Wayland: hotkeys only through the desktop, no hiding from screen sharing). */
  platformCapabilities(): Promise<PlatformCapabilities>;
  quitApp(): Promise<void>;
  /** Hides the overlay; the toggle hotkey or launching Korvel again shows it. */
  hideMainWindow(): Promise<void>;
  /** Hands the overlay to the window manager's resize from an edge or corner; call on a mouse-down. */
  startWindowResize(edge: ResizeEdge): Promise<void>;
  /** One size step: each of width and height -1 (smaller), 0 or +1 (larger). */
  stepWindowSize(width: -1 | 0 | 1, height: -1 | 0 | 1): Promise<void>;
  /** Puts text on the system clipboard; `markdown` adds the same content as Markdown. */
  copyToClipboard(text: string, markdown?: string): Promise<void>;
  getOpacity(): Promise<number>;
  setOpacity(value: number): Promise<void>;
  showNotification(notification: SystemNotification): Promise<void>;
  /** Opens the workspace window, or focuses it when it is already open; with a section, shows that part. */
  openWorkspace(section?: WorkspaceSection): Promise<void>;
  /** Asks where to save through the system's save dialog and writes the text there. */
  /** Resolves with the saved file's path. */
  saveTextExport(filename: string, text: string): Promise<string>;
  /** Opens the folder of a file saved by `saveTextExport` in the file manager. */
  showInFolder(path: string): Promise<void>;
  /** Starting Korvel at login (the desktop's autostart entry). */
  autostart: {
    get(): Promise<boolean>;
    set(enabled: boolean): Promise<void>;
  };
  shortcuts: {
    /** Action name → accelerator text. */
    get(): Promise<Record<string, string>>;
    set(action: string, shortcut: string): Promise<void>;
  };

  auth: {
    setToken(token: string | null): Promise<SuccessResult>;
    /** Desktop Google sign-in through the system browser; rejects with "not_configured" without a client. */
    googleSignIn(): Promise<GoogleSignInResult>;
  };
  session: { generateSummary(sessionId: string, items: unknown[]): Promise<SessionSummaryResult> };
  userContext: { set(prompt: string): Promise<SuccessResult>; clear(): Promise<SuccessResult> };
  suggestions: { generate(question: string, answer: string): Promise<SuggestionsResult> };
  transcription: {
    start(options: CaptureOptions): Promise<CaptureStatus>;
    listDevices(): Promise<AudioInputDevice[]>;
    readChunks(): Promise<string[]>;
    /** The microphone (the call's sound removed) and the system audio apart, for one recogniser each. */
    readStreams(): Promise<CaptureStreams>;
    cancel(): Promise<void>;
    stop(recentContext: QaPair[], liveTranscript: string, onFragment: OnFragment): Promise<TranscriptAnswer>;
  };
  permissions: {
    getMediaStatus(): Promise<MediaPermissionStatus>;
    requestMicrophone(): Promise<PermissionStatus>;
    requestScreenCapture(): Promise<PermissionStatus>;
    openSettings(kind: MediaPermissionKind): Promise<void>;
  };
  assist: {
    /** Streams the answer's fragments to `onFragment`; resolves with the whole answer. */
    send(request: AssistRequest, onFragment: OnFragment): Promise<string>;
    cancel(id: string): Promise<void>;
  };
  chat: { sendStreaming(message: string, recentContext: QaPair[], onFragment: OnFragment): Promise<string> };
  /** The model and recogniser of the local services (workspace settings). */
  models: {
    get(): Promise<ModelSettingsState>;
    list(form: ModelForm): Promise<ModelListResult>;
    test(form: ModelForm): Promise<ModelTestResult>;
    save(request: ModelSaveRequest): Promise<ModelSaveResult>;
  };
  /** Backend internals for the load and soak scripts; refused unless the app runs with KORVEL_DEBUG. */
  debug: { runningAnswers(): Promise<string[]> };
  shell: { openExternal(url: string): Promise<void> };
  updates: {
    status(): Promise<{ configured: boolean; version: string | null }>;
    /** Installs the signed update of exactly this version; the app restarts on success. */
    install(expectedVersion: string): Promise<void>;
    /** Who updates this copy: the app itself, its package manager, or nobody (a local build). */
    source(): Promise<UpdateSource>;
  };

  onScreenshotTaken(handler: Handler<ScreenshotTaken>): Unsubscribe;
  onAnalyzeScreenshots(handler: Signal): Unsubscribe;
  onValidateSessionForScreenshot(handler: Signal): Unsubscribe;
  onToggleTranscription(handler: Signal): Unsubscribe;
  /** The running audio capture died (for example the sound server went away). */
  onAudioCaptureStopped(handler: Handler<AudioCaptureStopped>): Unsubscribe;
  onFocusChatInput(handler: Signal): Unsubscribe;
  onFocusFollowupInput(handler: Signal): Unsubscribe;
  onClickThroughChanged(handler: Handler<boolean>): Unsubscribe;
  onSolutionStart(handler: Handler<SolutionStartPayload>): Unsubscribe;
  onProblemExtracted(handler: Handler<ProblemExtractedPayload>): Unsubscribe;
  onSolutionSuccess(handler: Handler<SolutionSuccessPayload>): Unsubscribe;
  onSolutionError(handler: Handler<SolutionErrorPayload>): Unsubscribe;
  onProcessingNoScreenshots(handler: Signal): Unsubscribe;
  /** The shell asks the open workspace to show a section. */
  onWorkspaceSection(handler: Handler<WorkspaceSection>): Unsubscribe;
}

const SHELL_PLATFORMS: Record<string, DesktopPlatform> = { macos: 'darwin', windows: 'win32', linux: 'linux' };

export function desktopPlatform(shellPlatform: string): DesktopPlatform {
  return SHELL_PLATFORMS[shellPlatform] ?? 'linux';
}

/** The platform the browser reports, for the moment before the shell has answered. */
export function browserPlatform(navigatorPlatform: string): DesktopPlatform {
  if (/^mac/i.test(navigatorPlatform)) return 'darwin';
  if (/^win/i.test(navigatorPlatform)) return 'win32';
  return 'linux';
}

export function createDesktopAPI(transport: BridgeTransport, fallbackPlatform: DesktopPlatform): DesktopAPI {
  const call = <T = void>(command: string, args?: Record<string, unknown>) => transport.invoke<T>(command, args);
  const nothing = async (command: string, args?: Record<string, unknown>): Promise<void> => {
    await call<unknown>(command, args);
  };
  const event =
    <T>(name: string) =>
    (handler: Handler<T>): Unsubscribe =>
      transport.listen(name, (payload) => handler(payload as T));
  const signal =
    (name: string) =>
    (handler: Signal): Unsubscribe =>
      transport.listen(name, () => handler());
  const stream = (onFragment: OnFragment) => transport.channel<string>(onFragment);
  const ready = transport.ready.then(() => undefined);
  ready.catch(() => undefined); // failures reach callers through their own calls

  return {
    get platform() {
      const shell = transport.shellPlatform;
      return shell === undefined ? fallbackPlatform : desktopPlatform(shell);
    },
    get config() {
      return transport.shellConfig ?? {};
    },
    ready,
    maxScreenshots: MAX_SCREENSHOTS,
    log: (level, message) => transport.log(level, message),

    updateContentDimensions: (dimensions) => nothing('update_content_dimensions', { dimensions }),
    takeScreenshot: () => nothing('take_screenshot'),
    deleteScreenshot: (path) => call('delete_screenshot', { path }),
    clearScreenshots: () => call('clear_screenshots'),
    processScreenshots: (recentContext, sessionId) => call('process_screenshots', { recentContext, sessionId }),
    showMainWindow: () => nothing('show_main_window'),
    startWindowDrag: () => nothing('start_window_drag'),
    platformCapabilities: () => call<PlatformCapabilities>('get_platform_capabilities'),
    quitApp: () => nothing('quit_app'),
    hideMainWindow: () => nothing('hide_main_window'),
    startWindowResize: (edge) => nothing('start_window_resize', { edge }),
    stepWindowSize: (width, height) => nothing('step_window_size', { width, height }),
    copyToClipboard: (text, markdown) => nothing('copy_to_clipboard', markdown === undefined ? { text } : { text, markdown }),
    getOpacity: () => call<number>('get_opacity'),
    setOpacity: (value) => nothing('set_opacity', { value }),
    showNotification: ({ title, body }) => nothing('show_notification', { title, body }),
    openWorkspace: (section) => nothing('open_workspace', section ? { section } : undefined),
    saveTextExport: async (filename, text) => (await call<{ path?: string } | null>('save_text_export', { filename, text }))?.path ?? '',
    showInFolder: (path) => nothing('show_in_folder', { path }),
    autostart: {
      get: async () => (await call<{ enabled?: boolean } | null>('get_autostart'))?.enabled === true,
      set: (enabled) => nothing('set_autostart', { enabled }),
    },
    shortcuts: {
      get: () => call<Record<string, string>>('get_shortcuts'),
      set: (action, shortcut) => nothing('set_shortcut', { action, shortcut }),
    },

    auth: {
      setToken: (token) => call('auth_set_token', { token }),
      googleSignIn: () => call('google_oauth_sign_in'),
    },
    session: { generateSummary: (sessionId, items) => call('generate_session_summary', { sessionId, items }) },
    userContext: {
      set: (prompt) => call('set_user_context', { prompt }),
      clear: () => call('clear_user_context'),
    },
    suggestions: { generate: (question, answer) => call('generate_suggestions', { question, answer }) },
    transcription: {
      start: ({ includeMicrophone, microphoneDevice }) =>
        call('start_transcription_capture', { includeMicrophone, microphoneDevice }),
      listDevices: () => call('list_audio_input_devices'),
      readChunks: () => call('read_transcription_chunks'),
      readStreams: () => call('read_transcription_streams'),
      cancel: () => nothing('cancel_transcription_capture'),
      stop: (recentContext, liveTranscript, onFragment) =>
        call('stop_transcription_capture', { recentContext, liveTranscript, onEvent: stream(onFragment) }),
    },
    permissions: {
      getMediaStatus: () => call('get_media_permission_status'),
      requestMicrophone: () => call('request_microphone_permission'),
      requestScreenCapture: () => call('request_screen_capture_permission'),
      openSettings: (kind) => nothing('open_media_permission_settings', { kind }),
    },
    assist: {
      send: (request, onFragment) => call('assist_stream', { request, onEvent: stream(onFragment) }),
      cancel: (id) => nothing('cancel_answer', { id }),
    },
    chat: {
      sendStreaming: (message, recentContext, onFragment) =>
        call('gemini_chat_stream', { message, recentContext, onEvent: stream(onFragment) }),
    },
    models: {
      get: () => call<ModelSettingsState>('get_model_settings'),
      list: (form) => call<ModelListResult>('list_models', { ...form }),
      test: (form) => call<ModelTestResult>('test_model_connection', { ...form }),
      save: (request) => call<ModelSaveResult>('save_model_settings', { ...request }),
    },
    debug: { runningAnswers: () => call<string[]>('debug_running_answers') },
    shell: { openExternal: (url) => nothing('open_external', { url }) },
    updates: {
      status: () => call('signed_update_status'),
      install: (expectedVersion) => nothing('install_signed_update', { expectedVersion }),
      source: async () => (await call<{ updatedBy?: UpdateSource } | null>('get_update_source'))?.updatedBy ?? 'app',
    },

    onScreenshotTaken: event<ScreenshotTaken>('screenshot-taken'),
    onAnalyzeScreenshots: signal('analyze-screenshots'),
    onValidateSessionForScreenshot: signal('validate-session-for-screenshot'),
    onToggleTranscription: signal('toggle-transcription'),
    onAudioCaptureStopped: event<AudioCaptureStopped>('audio-capture-stopped'),
    onFocusChatInput: signal('focus-chat-input'),
    onFocusFollowupInput: signal('focus-followup-input'),
    onClickThroughChanged: event<boolean>('click-through-changed'),
    onSolutionStart: event<SolutionStartPayload>('initial-start'),
    onProblemExtracted: event<ProblemExtractedPayload>('problem-extracted'),
    onSolutionSuccess: event<SolutionSuccessPayload>('solution-success'),
    onSolutionError: event<SolutionErrorPayload>('solution-error'),
    onProcessingNoScreenshots: signal('processing-no-screenshots'),
    onWorkspaceSection: event<WorkspaceSection>('workspace-section'),
  };
}
