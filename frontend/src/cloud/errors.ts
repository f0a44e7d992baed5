// Cloud errors as callers act on them. The Lite Firestore build and the callable client report a
// connection that never reached the server as `unknown` / `internal`; the retry rule and the
// user-facing texts key on `unavailable`, so such failures are renamed here.

export const UNAVAILABLE_MESSAGE = 'Unable to connect to the server. Please check your internet connection and try again.';

/** An error with a Firebase-style `code` ("unavailable", "functions/unavailable", ...). */
export class CloudError extends Error {
  readonly code: string;
  override readonly cause: unknown;
  constructor(code: string, message: string, cause?: unknown) {
    super(message);
    this.name = 'CloudError';
    this.code = code;
    this.cause = cause;
  }
}

const codeOf = (error: unknown): string =>
  error && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string' ? (error as { code: string }).code : '';
const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

// What fetch() says when no response came back: Chromium "Failed to fetch", Node/undici "fetch failed",
// Safari "Load failed", plus the socket-level causes Node appends.
const CONNECTION_FAILURE = /failed to fetch|fetch failed|load failed|networkerror|network error|ECONNREFUSED|ECONNRESET|EHOSTUNREACH|ENETUNREACH|socket hang up|other side closed/i;

/** Firestore: a request that never got an HTTP answer becomes `unavailable`. */
export function firestoreError(error: unknown): unknown {
  if (codeOf(error) === 'unknown' && CONNECTION_FAILURE.test(messageOf(error))) {
    return new CloudError('unavailable', messageOf(error), error);
  }
  return error;
}

/**
 * Callable functions: the SDK reports a fetch that got no response as `internal` with HTTP status 0
 * ("internal [0]"); a real server error carries its own status, so only that form becomes unavailable.
 */
export function functionsError(error: unknown): unknown {
  if (codeOf(error) === 'functions/internal' && /\[0\]$/.test(messageOf(error))) {
    return new CloudError('functions/unavailable', UNAVAILABLE_MESSAGE, error);
  }
  return error;
}

/** True for a connection failure from either service. */
export function isUnavailable(error: unknown): boolean {
  const code = codeOf(error);
  return code === 'unavailable' || code === 'functions/unavailable';
}

export const isPermissionDenied = (error: unknown): boolean => {
  const code = codeOf(error);
  return code === 'permission-denied' || code === 'functions/permission-denied';
};
