// Listening to the meeting: the Listen / Pause button and the listen shortcut.
import { SIGN_IN_FIRST, type ToolbarContext } from './contexts';
import { defineAction } from './registry';

export const toggleListening = defineAction<ToolbarContext>({
  name: 'listening.toggle',
  shortcut: 'listen',
  hotkey: 'onToggleTranscription',
  requires: { signedIn: SIGN_IN_FIRST },
  // Listen with no session running starts one and listens in it.
  startsSession: true,
  failure: { title: 'Listening unavailable', fallback: 'Please try again.' },
  perform: (c) => {
    c.showTranscript();
    if (c.sessionStarted) return c.listenWhenOpen();
    return c.toggleListening();
  },
});

export const LISTENING_ACTIONS = [toggleListening];
