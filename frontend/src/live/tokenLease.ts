// Short-lived access tokens for the live transcription service, leased from two cloud functions.

export const TOKEN_RELEASE_TIMEOUT_MS = 5000;
const RELEASE_RETRY_PAUSE_MS = 500;
export const INCOMPLETE_TOKEN = 'Live transcription token was incomplete.';

/** The two callable functions, as the cloud layer exposes them. */
export interface LiveTokenCalls {
  create(request: { language: string }): Promise<unknown>;
  /** Must give up after `timeoutMs`. */
  release(request: { leaseId: string }, timeoutMs: number): Promise<unknown>;
}

export interface LiveTokenLease {
  token: string;
  model: string;
  leaseId: string | null;
  /** Releases the lease; later calls do nothing. Never rejects. */
  release(): Promise<void>;
}

const field = (reply: unknown, name: string): string => {
  const value = reply && typeof reply === 'object' ? (reply as Record<string, unknown>)[name] : undefined;
  return typeof value === 'string' ? value : '';
};

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function leaseLiveToken(calls: LiveTokenCalls, language: string): Promise<LiveTokenLease> {
  const reply = await calls.create({ language });
  const token = field(reply, 'token');
  const model = field(reply, 'model');
  const leaseId = field(reply, 'leaseId') || null;
  let released: Promise<void> | null = null;
  const releaseOnce = async (id: string) => {
    for (let attempt = 0; attempt < 2; attempt += 1) {
      try {
        await calls.release({ leaseId: id }, TOKEN_RELEASE_TIMEOUT_MS);
        return;
      } catch {
        if (attempt === 0) await pause(RELEASE_RETRY_PAUSE_MS);
      }
    }
  };
  const lease: LiveTokenLease = {
    token,
    model,
    leaseId,
    release() {
      if (!released) released = leaseId ? releaseOnce(leaseId) : Promise.resolve();
      return released;
    },
  };
  if (!token || !model) {
    // A lease the server counted must not stay held because its reply was unusable.
    void lease.release();
    throw new Error(INCOMPLETE_TOKEN);
  }
  return lease;
}

/** Races a call against the release timeout, for callables that have no timeout of their own. */
export function withTimeout<T>(work: Promise<T>, timeoutMs: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), timeoutMs);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
