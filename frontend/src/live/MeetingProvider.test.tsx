import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { MeetingRecord } from './meeting';
import { MeetingProvider, useMeeting, type MeetingProviderProps } from './MeetingProvider';
import { ScriptedCapture } from './testing/scriptedCapture';
import { nodeSocket, startScriptedLiveServer, until, type ScriptedLiveServer } from './testing/scriptedLiveServer';

let server: ScriptedLiveServer;
let capture: ScriptedCapture;
let saved: MeetingRecord[];
let meeting: ReturnType<typeof useMeeting>;

function Probe() {
  meeting = useMeeting();
  return <p data-testid="phase">{`${meeting.phase}:${meeting.segments.map((s) => s.text).join('|')}`}</p>;
}

function tree(props: Partial<MeetingProviderProps>) {
  return (
    <MeetingProvider
      userId="u1"
      session={{ id: 's1', startedAt: new Date(1000) }}
      lastEndedSessionId={null}
      preferences={{ saveHistory: true, microphoneDevice: null, transcriptionLanguage: 'auto' }}
      ports={{
        store: {
          getLocal: async () => undefined,
          saveLocally: async (record) => void saved.push(structuredClone(record)),
          synchronise: async () => undefined,
        },
        capture: { start: capture.start, cancel: capture.cancel, readChunks: capture.read },
        tokens: { create: async () => ({ token: 't', model: 'm', leaseId: 'l' }), release: async () => undefined },
        liveUrl: () => server.url,
        createSocket: nodeSocket,
      }}
      {...props}
    >
      <Probe />
    </MeetingProvider>
  );
}

beforeEach(async () => {
  server = await startScriptedLiveServer();
  capture = new ScriptedCapture();
  saved = [];
});
afterEach(() => server.stop());

describe('MeetingProvider', () => {
  it('listens for the active session and closes the meeting as ended when the session ends', async () => {
    const { rerender } = render(tree({}));
    await until(() => meeting.record?.id === 's1', 'meeting loaded');
    act(() => meeting.toggle());
    await until(() => meeting.phase === 'listening', 'listening');
    server.peers[0]!.fragment('Agenda first.');
    await until(() => screen.getByTestId('phase').textContent === 'listening:Agenda first.', 'transcript shown');
    rerender(tree({ session: null, lastEndedSessionId: 's1' }));
    expect(screen.getByTestId('phase').textContent).toBe('idle:');
    expect(() => meeting.toggle()).toThrow('Start a meeting first.');
    await until(() => saved.some((record) => record.ended), 'final save');
    expect(saved.at(-1)).toMatchObject({ id: 's1', ended: true, segments: [{ text: 'Agenda first.' }] });
    expect(capture.running).toBe(false);
  });

  it('answers Listen with the settings error while the preferences failed to load, and recovers', async () => {
    const LOAD_FAILED = 'Local settings could not be loaded. Restart before listening.';
    const { rerender } = render(tree({ preferences: null, preferencesError: LOAD_FAILED }));
    expect(() => meeting.toggle()).toThrow(LOAD_FAILED);
    rerender(tree({ preferencesError: null }));
    await until(() => meeting.record?.id === 's1', 'meeting loaded');
    act(() => meeting.toggle());
    await until(() => meeting.phase === 'listening', 'listening');
    rerender(tree({ session: null, lastEndedSessionId: 's1' }));
    expect(() => meeting.toggle()).toThrow('Start a meeting first.');
  });
});
