// Records exchanged with the backend, as the commands and events carry them.

import type { ErrorKind } from './transport';

export type DesktopPlatform = 'darwin' | 'win32' | 'linux';

export type Unsubscribe = () => void;

export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';

export interface ContentDimensions {
  width: number;
  height: number;
}

export interface QaPair {
  question: string;
  answer: string;
}

export interface ScreenshotTaken {
  path: string;
  preview: string;
}

/** Capture ended on its own (device gone, server lost); `message` says why. */
export interface AudioCaptureStopped {
  message: string;
}

export interface DeleteScreenshotResult {
  success: boolean;
  fileDeleted?: boolean;
  error?: string;
}

export interface ClearScreenshotsResult {
  success: boolean;
  cleared: number;
  failed: number;
}

export interface ScreenshotProcessResult {
  success: boolean;
  reason: string | null;
}

export interface SuccessResult {
  success: true;
}

export interface GoogleSignInResult {
  idToken: string;
}

export interface SuggestionsResult {
  success: boolean;
  suggestions: unknown[];
}

export type SessionSummaryResult = { success: true; summary: string } | { success: false; error: string };

export interface CaptureStatus {
  microphone: boolean;
  microphoneError: string | null;
  microphoneDevice: string | null;
  microphoneNotice: string | null;
}

/** 20 ms base64 chunks of 16 kHz PCM, the same moments on both sides; no microphone chunks when none is recorded. */
export interface CaptureStreams {
  microphone: string[];
  system: string[];
}

export interface CaptureOptions {
  includeMicrophone: boolean;
  microphoneDevice: string | null;
}

export interface AudioInputDevice {
  name: string;
  isDefault: boolean;
}

export interface TranscriptAnswer {
  text: string;
  timestamp: number;
}

export type PermissionStatus = 'not_determined' | 'denied' | 'granted';

export interface MediaPermissionStatus {
  microphone: PermissionStatus;
  screenCapture: PermissionStatus;
}

export type MediaPermissionKind = 'microphone' | 'screen_capture';

export interface AssistRequest {
  id: string;
  question: string;
  evidence: string;
  includeScreen: boolean;
  research: boolean;
  outputLanguage: string;
}

export interface SystemNotification {
  title: string;
  body: string;
}

// Screenshot analysis events keep the backend's snake_case keys.
export interface SolutionStartPayload {
  session_id: string;
}

export interface ProblemExtractedPayload {
  constraints: unknown[];
  input_format: Record<string, unknown>;
  output_format: Record<string, unknown>;
  problem_statement: string;
  session_id: string;
  test_cases: unknown[];
}

export interface SolutionSuccessPayload {
  consumed_paths: string[];
  problem_statement: string;
  session_id: string;
  solution: { code: string };
  suggested_responses: unknown[];
}

export interface SolutionErrorPayload {
  error: string;
  session_id: string;
  /** Set where the page decides on it (a usage limit: "rate-limit"). */
  kind?: ErrorKind;
}

/** What the desktop lets Korvel do (`get_platform_capabilities`). */
export interface PlatformCapabilities {
  session: 'x11' | 'wayland';
  /** How screenshots are taken: the X server, grim through a pipe (wlroots), or the desktop's Screenshot portal. */
  screenCapture: 'x11' | 'grim' | 'portal';
  /** How hotkeys arrive: X11 key grabs, the GlobalShortcuts portal, or only `korvel --action NAME` bound by the user. */
  hotkeys: 'x11' | 'portal' | 'desktop-bindings' | 'none';
  /** The desktop's own trigger of each action bound through the portal. */
  desktopShortcuts: Record<string, string>;
  stayOnTop: boolean;
  clickThrough: boolean;
  contentProtection: boolean;
  /** Whether the desktop has a sound settings window to open (absent from older backends: assume yes). */
  soundSettings?: boolean;
}
