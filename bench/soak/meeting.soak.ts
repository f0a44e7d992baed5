// Two hours of a meeting through the page's own meeting code, faster than real time: the real
// Meeting (live session, live connection, transcript segments, the once-a-second local save into
// IndexedDB) against korvel-localcloud's live socket with the loopback recogniser; only the
// capture is a stand-in, handing out the 20 ms chunks of numbered utterances as fast as the
// recogniser keeps up. At the end the meeting is ended and its stored record must hold every
// utterance once, in order. Run by bench/soak/run (vitest with bench/soak/vitest.soak.config.mjs).
import '../../frontend/node_modules/fake-indexeddb/auto/index.mjs';
import { createRequire } from 'node:module';
import { Meeting, type MeetingView } from '../../frontend/src/live/meeting';
import type { SocketFactory } from '../../frontend/src/live/liveConnection';
import { createMeetingStore } from '../../frontend/src/stores/meetings';
import { localStore } from '../../frontend/src/stores/localDb';
// @ts-expect-error plain JavaScript module
import { UTTERANCE_S, chunksOf, quiet, startSoakServices, utterance, utteranceText } from './soak_services.mjs';

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url));
const WebSocket = require('ws');

const SECONDS = Number(process.env.KORVEL_SOAK_SECONDS ?? 7200);
const AHEAD = 8; // utterances handed out but not yet transcribed
// KORVEL_SOAK_SPEED caps how much faster than real time the audio comes (the live connection is
// renewed every 270 s of wall time, so a slower run crosses renewals); unset: as fast as it goes.
const SPEED = Number(process.env.KORVEL_SOAK_SPEED ?? 0);

test(`a ${SECONDS} s meeting is stored whole`, async () => {
  const services = await startSoakServices();
  try {
    const total = Math.floor(SECONDS / UTTERANCE_S);
    const uid: string = services.uid;
    const store = createMeetingStore({
      local: localStore(),
      currentUid: () => uid,
      db: () => {
        throw new Error('no cloud sync in the soak');
      },
      functions: () => {
        throw new Error('no cloud functions in the soak');
      },
      webStorage: () => undefined,
      now: () => Date.now(),
      sleep: (ms: number) => new Promise((resolve) => setTimeout(resolve, ms)),
    });

    // The capture stand-in: the next utterances' chunks whenever the recogniser has caught up.
    const started = Date.now();
    let next = 0;
    let tailSent = false;
    const readChunks = async (): Promise<string[]> => {
      const due = SPEED > 0 ? ((Date.now() - started) / 1000) * SPEED >= next * UTTERANCE_S : true;
      if (next < total && due && next - services.asrRequests() < AHEAD) return chunksOf(utterance(next++));
      if (next >= total && !tailSent) {
        tailSent = true;
        return chunksOf(quiet());
      }
      return [];
    };

    let view: MeetingView | null = null;
    const { meeting, ready } = Meeting.open(
      {
        store: { getLocal: store.getLocal, saveLocally: store.saveLocally, synchronise: async () => undefined },
        capture: {
          start: async () => ({ microphone: true, microphoneDevice: null, microphoneError: null, microphoneNotice: null }),
          cancel: async () => undefined,
          readChunks,
        },
        tokens: {
          create: (request) => services.callable('createLiveTranscriptionToken', request),
          release: (request) => services.callable('releaseLiveTranscriptionToken', request),
        },
        liveUrl: () => services.cloud.liveUrl,
        createSocket: ((url: string) => new WebSocket(url)) as SocketFactory,
        preferences: () => ({ saveHistory: true, microphoneDevice: null, transcriptionLanguage: 'en' }),
        isCurrent: () => true,
        onChange: (v) => (view = v),
      },
      { uid, sessionId: 'soak-meeting', startedAt: started },
    );
    await ready;
    meeting.toggle();
    const heard = () => (view?.segments ?? []).filter((s) => !s.gap).map((s) => s.text).join(' ');
    const last = utteranceText(total - 1);
    while (!heard().includes(last)) {
      if (Date.now() - started > 30 * 60000) throw new Error(`stalled at utterance ${next}: ${view?.error ?? view?.phase}`);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const wall = (Date.now() - started) / 1000;
    await meeting.end(true);

    const stored = await store.getLocal(uid, 'soak-meeting');
    const segments = stored?.segments ?? [];
    const words = segments.filter((s) => !s.gap).flatMap((s) => s.text.match(/utterance \d{4}/g) ?? []);
    const expected = Array.from({ length: total }, (_, n) => utteranceText(n));
    const missing = expected.filter((e) => !words.includes(e));
    const gaps = segments.filter((s) => s.gap).map((s) => s.text);
    console.log(
      `[soak meeting] ${(total * UTTERANCE_S).toFixed(0)} s of meeting audio (${total} utterances) in ${wall.toFixed(1)} s wall ` +
        `(${((total * UTTERANCE_S) / wall).toFixed(1)}x real time); stored: ${segments.length} segments, ${words.length} utterances, ` +
        `${missing.length} missing${missing.length ? ` (${missing.slice(0, 5).join(', ')})` : ''}, ended ${stored?.ended}; gap markers: ${gaps.length ? gaps.join(' | ') : 'none'}`,
    );
    expect(stored?.ended).toBe(true);
    expect(missing).toEqual([]);
    expect(words).toEqual(expected);
  } finally {
    await services.stop();
  }
});
