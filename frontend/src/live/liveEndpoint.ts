// Where the live transcription socket is: the local services in local mode, else the configured host.
import { LIVE_PATH } from './liveConnection';

export const DEFAULT_LIVE_HOST = 'generativelanguage.googleapis.com';

export function liveEndpoint(shellConfig: Readonly<Record<string, unknown>> | undefined, liveHost: string | undefined): string {
  const local = shellConfig?.cloudMode === 'local' ? shellConfig.localCloud : undefined;
  const localUrl = local && typeof local === 'object' ? (local as Record<string, unknown>).liveUrl : undefined;
  if (typeof localUrl === 'string' && localUrl) return localUrl;
  return `wss://${liveHost?.trim() || DEFAULT_LIVE_HOST}${LIVE_PATH}`;
}
