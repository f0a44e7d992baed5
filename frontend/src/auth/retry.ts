// The retry rule for reads and writes of the account record: a store that is unreachable is
// asked to reconnect and tried again after 1 s, 2 s and 4 s; anything else fails at once.
import { isUnavailable } from '../cloud/errors';

export const RETRY_DELAYS_MS = [1000, 2000, 4000] as const;
const MAX_DELAY_MS = 5000;

export interface RetryOptions {
  /** Asks the store to (re-)enable its network; failures are ignored. */
  reenableNetwork?: () => Promise<void> | void;
  sleep?: (ms: number) => Promise<void>;
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function withUnavailableRetry<T>(operation: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const wait = options.sleep ?? sleep;
  let delay: number = RETRY_DELAYS_MS[0];
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await operation();
    } catch (error) {
      if (!isUnavailable(error) || attempt >= RETRY_DELAYS_MS.length) throw error;
      try {
        await options.reenableNetwork?.();
      } catch {
        // Reconnecting is best effort; the retry itself reports what is still wrong.
      }
      await wait(delay);
      delay = Math.min(delay * 2, MAX_DELAY_MS);
    }
  }
}
