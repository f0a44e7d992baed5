// Where the live transcription socket is: the local services in local mode, else the configured host.
import { LIVE_PATH } from './liveConnection';

export const DEFAULT_LIVE_HOST = 'generativelanguage.googleapis.com';

function localLiveUrl(shellConfig: Readonly<Record<string, unknown>> | undefined): string | null {
  const local = shellConfig?.cloudMode === 'local' ? shellConfig.localCloud : undefined;
  const localUrl = local && typeof local === 'object' ? (local as Record<string, unknown>).liveUrl : undefined;
  return typeof localUrl === 'string' && localUrl ? localUrl : null;
}

export function liveEndpoint(shellConfig: Readonly<Record<string, unknown>> | undefined, liveHost: string | undefined): string {
  return localLiveUrl(shellConfig) ?? `wss://${liveHost?.trim() || DEFAULT_LIVE_HOST}${LIVE_PATH}`;
}

/** The local live service recognises the microphone and the call apart; the hosted one takes the mix. */
export function liveTellsSpeakersApart(shellConfig: Readonly<Record<string, unknown>> | undefined): boolean {
  return localLiveUrl(shellConfig) !== null;
}
