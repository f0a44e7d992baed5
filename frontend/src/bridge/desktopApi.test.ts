import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopAPI } from './desktopApi';
import { browserPlatform, desktopPlatform } from './desktopApi';
import { installDesktopAPI } from './install';
import { FakeShell } from './testing/fakeShell';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  delete window.desktopAPI;
  delete window.qt;
  delete window.QWebChannel;
});

function installed(options?: ConstructorParameters<typeof FakeShell>[0]) {
  const shell = new FakeShell(options);
  const api = shell.install();
  shell.connect();
  return { shell, api };
}

// Each member, the command it sends and the arguments the backend reads.
const COMMANDS: [string, (api: DesktopAPI) => Promise<unknown>, string, Record<string, unknown>][] = [
  ['updateContentDimensions', (a) => a.updateContentDimensions({ width: 360, height: 210 }), 'update_content_dimensions', { dimensions: { width: 360, height: 210 } }],
  ['takeScreenshot', (a) => a.takeScreenshot(), 'take_screenshot', {}],
  ['deleteScreenshot', (a) => a.deleteScreenshot('/s/1.png'), 'delete_screenshot', { path: '/s/1.png' }],
  ['clearScreenshots', (a) => a.clearScreenshots(), 'clear_screenshots', {}],
  ['processScreenshots', (a) => a.processScreenshots([{ question: 'q', answer: 'a' }], 's1'), 'process_screenshots', { recentContext: [{ question: 'q', answer: 'a' }], sessionId: 's1' }],
  ['showMainWindow', (a) => a.showMainWindow(), 'show_main_window', {}],
  ['startWindowDrag', (a) => a.startWindowDrag(), 'start_window_drag', {}],
  ['platformCapabilities', (a) => a.platformCapabilities(), 'get_platform_capabilities', {}],
  ['quitApp', (a) => a.quitApp(), 'quit_app', {}],
  ['hideMainWindow', (a) => a.hideMainWindow(), 'hide_main_window', {}],
  ['startWindowResize', (a) => a.startWindowResize('bottom-right'), 'start_window_resize', { edge: 'bottom-right' }],
  ['stepWindowSize', (a) => a.stepWindowSize(1, -1), 'step_window_size', { width: 1, height: -1 }],
  ['copyToClipboard', (a) => a.copyToClipboard('plain'), 'copy_to_clipboard', { text: 'plain' }],
  ['copyToClipboard with Markdown', (a) => a.copyToClipboard('# T', '# T'), 'copy_to_clipboard', { text: '# T', markdown: '# T' }],
  ['getOpacity', (a) => a.getOpacity(), 'get_opacity', {}],
  ['setOpacity', (a) => a.setOpacity(0.65), 'set_opacity', { value: 0.65 }],
  ['showNotification', (a) => a.showNotification({ title: 'T', body: 'B' }), 'show_notification', { title: 'T', body: 'B' }],
  ['auth.setToken', (a) => a.auth.setToken(null), 'auth_set_token', { token: null }],
  ['auth.googleSignIn', (a) => a.auth.googleSignIn(), 'google_oauth_sign_in', {}],
  ['session.generateSummary', (a) => a.session.generateSummary('s1', [{ type: 'chat' }]), 'generate_session_summary', { sessionId: 's1', items: [{ type: 'chat' }] }],
  ['userContext.set', (a) => a.userContext.set('be brief'), 'set_user_context', { prompt: 'be brief' }],
  ['userContext.clear', (a) => a.userContext.clear(), 'clear_user_context', {}],
  ['suggestions.generate', (a) => a.suggestions.generate('q', 'a'), 'generate_suggestions', { question: 'q', answer: 'a' }],
  ['transcription.start', (a) => a.transcription.start({ includeMicrophone: true, microphoneDevice: null }), 'start_transcription_capture', { includeMicrophone: true, microphoneDevice: null }],
  ['transcription.listDevices', (a) => a.transcription.listDevices(), 'list_audio_input_devices', {}],
  ['transcription.readChunks', (a) => a.transcription.readChunks(), 'read_transcription_chunks', {}],
  ['transcription.readStreams', (a) => a.transcription.readStreams(), 'read_transcription_streams', {}],
  ['transcription.cancel', (a) => a.transcription.cancel(), 'cancel_transcription_capture', {}],
  ['permissions.getMediaStatus', (a) => a.permissions.getMediaStatus(), 'get_media_permission_status', {}],
  ['permissions.requestMicrophone', (a) => a.permissions.requestMicrophone(), 'request_microphone_permission', {}],
  ['permissions.requestScreenCapture', (a) => a.permissions.requestScreenCapture(), 'request_screen_capture_permission', {}],
  ['permissions.openSettings', (a) => a.permissions.openSettings('screen_capture'), 'open_media_permission_settings', { kind: 'screen_capture' }],
  ['assist.cancel', (a) => a.assist.cancel('a1'), 'cancel_answer', { id: 'a1' }],
  ['debug.runningAnswers', (a) => a.debug.runningAnswers(), 'debug_running_answers', {}],
  ['shell.openExternal', (a) => a.shell.openExternal('https://example.com/'), 'open_external', { url: 'https://example.com/' }],
  ['openWorkspace', (a) => a.openWorkspace(), 'open_workspace', {}],
  ['openWorkspace at a section', (a) => a.openWorkspace('ai-model'), 'open_workspace', { section: 'ai-model' }],
  ['models.get', (a) => a.models.get(), 'get_model_settings', {}],
  ['models.list', (a) => a.models.list({ kind: 'ai', provider: 'openai', baseUrl: 'http://127.0.0.1:11434/v1', model: '' }), 'list_models', { kind: 'ai', provider: 'openai', baseUrl: 'http://127.0.0.1:11434/v1', model: '' }],
  ['models.test', (a) => a.models.test({ kind: 'asr', provider: 'openai', baseUrl: 'https://asr.example/v1', model: 'whisper-1', apiKey: 'k' }), 'test_model_connection', { kind: 'asr', provider: 'openai', baseUrl: 'https://asr.example/v1', model: 'whisper-1', apiKey: 'k' }],
  ['models.save', (a) => a.models.save({ kind: 'ai', provider: 'gemini', baseUrl: '', model: 'gemini-2.5-flash', keyAction: 'keep' }), 'save_model_settings', { kind: 'ai', provider: 'gemini', baseUrl: '', model: 'gemini-2.5-flash', keyAction: 'keep' }],
  ['saveTextExport', (a) => a.saveTextExport('meeting-m1.md', '# T'), 'save_text_export', { filename: 'meeting-m1.md', text: '# T' }],
  ['updates.source', (a) => a.updates.source(), 'get_update_source', {}],
  ['showInFolder', (a) => a.showInFolder('/tmp/a.md'), 'show_in_folder', { path: '/tmp/a.md' }],
  ['autostart.get', (a) => a.autostart.get(), 'get_autostart', {}],
  ['autostart.set', (a) => a.autostart.set(true), 'set_autostart', { enabled: true }],
  ['shortcuts.get', (a) => a.shortcuts.get(), 'get_shortcuts', {}],
  ['shortcuts.set', (a) => a.shortcuts.set('assist', 'CmdOrCtrl+Enter'), 'set_shortcut', { action: 'assist', shortcut: 'CmdOrCtrl+Enter' }],
];

describe('desktopAPI commands', () => {
  it.each(COMMANDS)('%s invokes its command with its arguments', async (_member, use, command, args) => {
    const { shell, api } = installed();
    shell.handle(command, () => null);
    await use(api);
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([[command, args]]);
  });

  const STREAMS: [string, (api: DesktopAPI, onFragment: (f: string) => void) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['assist.send', (a, f) => a.assist.send({ id: 'a1', question: 'q', evidence: '', includeScreen: false, research: false, outputLanguage: 'English' }, f), 'assist_stream', { request: { id: 'a1', question: 'q', evidence: '', includeScreen: false, research: false, outputLanguage: 'English' } }],
    ['chat.sendStreaming', (a, f) => a.chat.sendStreaming('hi', [], f), 'gemini_chat_stream', { message: 'hi', recentContext: [] }],
    ['transcription.stop', (a, f) => a.transcription.stop([], 'transcript', f), 'stop_transcription_capture', { recentContext: [], liveTranscript: 'transcript' }],
  ];

  it.each(STREAMS)('%s streams fragments on its own channel, then resolves', async (_member, use, command, args) => {
    const { shell, api } = installed();
    shell.handle(command, (wired) => {
      const { __channel } = wired.onEvent as { __channel: string };
      shell.send(__channel, 'one ');
      shell.send(__channel, 'two');
      return 'one two';
    });
    const fragments: string[] = [];
    await expect(use(api, (f) => fragments.push(f))).resolves.toBe('one two');
    expect(fragments).toEqual(['one ', 'two']);
    expect(shell.calls[0]!.args).toMatchObject(args);
  });
});

describe('desktopAPI events', () => {
  const EVENTS: [keyof DesktopAPI, string, unknown][] = [
    ['onScreenshotTaken', 'screenshot-taken', { path: '/s/1.png', preview: 'data:image/png;base64,AA==' }],
    ['onClickThroughChanged', 'click-through-changed', true],
    ['onSolutionStart', 'initial-start', { session_id: 's1' }],
    ['onProblemExtracted', 'problem-extracted', { problem_statement: 'frag', session_id: 's1' }],
    ['onSolutionSuccess', 'solution-success', { session_id: 's1', solution: { code: 'x' } }],
    ['onSolutionError', 'solution-error', { error: 'boom', session_id: 's1' }],
    ['onAnalyzeScreenshots', 'analyze-screenshots', undefined],
    ['onValidateSessionForScreenshot', 'validate-session-for-screenshot', undefined],
    ['onToggleTranscription', 'toggle-transcription', undefined],
    ['onAudioCaptureStopped', 'audio-capture-stopped', { message: 'Audio capture stopped: gone.' }],
    ['onFocusChatInput', 'focus-chat-input', undefined],
    ['onFocusFollowupInput', 'focus-followup-input', undefined],
    ['onProcessingNoScreenshots', 'processing-no-screenshots', undefined],
    ['onWorkspaceSection', 'workspace-section', 'ai-model'],
  ];

  it.each(EVENTS)('%s hears %s until unsubscribed', async (member, name, payload) => {
    const { shell, api } = installed();
    const handler = vi.fn();
    const subscribe = api[member] as (h: (p?: unknown) => void) => () => void;
    const unsubscribe = subscribe(handler);
    await flush();
    shell.emit('some-other-event', 1);
    shell.emit(name, payload ?? null);
    unsubscribe();
    shell.emit(name, payload ?? null);
    expect(handler.mock.calls).toEqual([payload === undefined ? [] : [payload]]);
  });
});

describe('desktopAPI installation and properties', () => {
  it('is installed only when the shell transport is present', () => {
    expect(installDesktopAPI(window)).toBeUndefined();
    expect(window.desktopAPI).toBeUndefined();
    const shell = new FakeShell();
    expect(shell.install()).toBe(window.desktopAPI);
  });

  it('maps the shell platform and exposes config once ready', async () => {
    const shell = new FakeShell({ platform: 'macos', config: { cloudMode: 'local' } });
    const api = shell.install();
    expect(api.config).toEqual({});
    shell.connect();
    await api.ready;
    expect(api.platform).toBe('darwin');
    expect(api.config).toEqual({ cloudMode: 'local' });
    expect(api.maxScreenshots).toBe(5);
  });

  it.each([
    ['macos', 'darwin'],
    ['windows', 'win32'],
    ['linux', 'linux'],
    ['plan9', 'linux'],
  ])('shell platform %s reads as %s', (shell, page) => {
    expect(desktopPlatform(shell)).toBe(page);
  });

  it.each([
    ['MacIntel', 'darwin'],
    ['Win32', 'win32'],
    ['Linux x86_64', 'linux'],
    ['', 'linux'],
  ])('browser platform %s reads as %s', (reported, page) => {
    expect(browserPlatform(reported)).toBe(page);
  });
});
