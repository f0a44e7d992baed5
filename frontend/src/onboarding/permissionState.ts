// The tour's permission rows: readings, badges and what a row button does.
import type { MediaPermissionKind, MediaPermissionStatus, PermissionStatus } from '../bridge';

export const ONBOARDING_FLAG_KEY = 'korvel_onboarding_v1';
export const PERMISSION_POLL_MS = 1000;

export const STATUS_ERROR = 'Could not check permissions.';
export const REQUEST_ERROR = 'Could not request this permission.';

/** macOS may report screen recording as undetermined again until a restart: keep what we knew. */
export function mergePermissionReading(
  previous: MediaPermissionStatus | null,
  reading: MediaPermissionStatus,
): MediaPermissionStatus {
  const keepScreen = previous !== null && previous.screenCapture !== 'not_determined' && reading.screenCapture === 'not_determined';
  return keepScreen ? { ...reading, screenCapture: previous.screenCapture } : reading;
}

export function permissionBadge(state: PermissionStatus | undefined): string {
  if (state === undefined) return 'Checking…';
  if (state === 'granted') return 'Allowed';
  if (state === 'denied') return 'Needs Settings';
  return 'Not enabled';
}

export const statusField = (kind: MediaPermissionKind): keyof MediaPermissionStatus =>
  kind === 'microphone' ? 'microphone' : 'screenCapture';

/** "Allow missing permissions" is offered while something is missing that can still be asked for. */
export function canRequestMissing(status: MediaPermissionStatus | null): boolean {
  if (!status) return false;
  const states = [status.screenCapture, status.microphone];
  return states.some((s) => s !== 'granted') && states.some((s) => s === 'not_determined');
}

/** The kinds "Allow missing permissions" asks for, in order. */
export function missingKinds(status: MediaPermissionStatus): MediaPermissionKind[] {
  const kinds: MediaPermissionKind[] = [];
  if (status.screenCapture === 'not_determined') kinds.push('screen_capture');
  if (status.microphone === 'not_determined') kinds.push('microphone');
  return kinds;
}

export function isOnboardingDone(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): boolean {
  try {
    return storage?.getItem(ONBOARDING_FLAG_KEY) === 'done';
  } catch {
    return false;
  }
}

export function markOnboardingDone(storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(ONBOARDING_FLAG_KEY, 'done');
  } catch {
    // Storage refused (private mode): the tour shows again next time, nothing else breaks.
  }
}

/** "Microphone: not determined. Screen and system audio: granted." */
export function permissionSummary(status: MediaPermissionStatus): string {
  const say = (s: PermissionStatus) => s.replace(/_/g, ' ');
  return `Microphone: ${say(status.microphone)}. Screen and system audio: ${say(status.screenCapture)}.`;
}
