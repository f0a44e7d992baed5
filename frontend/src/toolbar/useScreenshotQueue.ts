import { useEffect, useRef, useState } from 'react';
import type { QaPair } from '../bridge';
import { useStore } from '../kit/useStore';
import { ScreenshotQueue, type Notice, type ScreenshotBridge, type ScreenshotQueueState } from './screenshotQueue';

const EMPTY: ScreenshotQueueState = { items: [], analysing: false };

/** The overlay's screenshot queue, following the backend's events while mounted. */
export function useScreenshotQueue(
  api: ScreenshotBridge | undefined,
  notify: (notice: Notice) => void,
  sessionId: string | null,
  recentContext: () => QaPair[],
): { queue: ScreenshotQueue | null; state: ScreenshotQueueState } {
  const latest = useRef({ notify, sessionId, recentContext });
  latest.current = { notify, sessionId, recentContext };

  const [queue] = useState(() =>
    api
      ? new ScreenshotQueue({
          api,
          notify: (notice) => latest.current.notify(notice),
          sessionId: () => latest.current.sessionId,
          recentContext: () => latest.current.recentContext(),
        })
      : null,
  );
  useEffect(() => queue?.attach(), [queue]);

  // Screenshots belong to a conversation: when the session goes away, so do they.
  const hadSession = useRef(sessionId !== null);
  useEffect(() => {
    if (hadSession.current && sessionId === null) queue?.sessionEnded();
    hadSession.current = sessionId !== null;
  }, [queue, sessionId]);

  const state = useStore(queue, EMPTY);
  return { queue, state };
}
