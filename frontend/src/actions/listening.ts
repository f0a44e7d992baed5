// Listening to the meeting: the Listen / Pause button and the listen shortcut.
import type { ToolbarContext } from './contexts';
import { defineAction } from './registry';

export const toggleListening = defineAction<ToolbarContext>({
  name: 'listening.toggle',
  shortcut: 'listen',
  hotkey: 'onToggleTranscription',
  failure: { title: 'Listening unavailable', fallback: 'Please try again.' },
  perform: (c) => {
    c.showTranscript();
    return c.toggleListening();
  },
});

export const LISTENING_ACTIONS = [toggleListening];
