// The question field: ask it (or a preset), focus it, stop the answer it started.
import type { ToolbarContext } from './contexts';
import { defineAction } from './registry';

/**
 * Sends the field (null) or a preset's question, starting a session first when none runs; the
 * answer controller says why it refuses (signed out, nothing to ask).
 */
export const askQuestion = defineAction<ToolbarContext, string | null>({
  name: 'question.ask',
  startsSession: true,
  perform: (c, preset) => c.ask(preset),
});

export const focusQuestion = defineAction<ToolbarContext>({
  name: 'question.focus',
  shortcut: 'focus',
  hotkey: 'onFocusChatInput',
  perform: (c) => c.focusQuestion(),
});

export const stopAnswer = defineAction<ToolbarContext>({
  name: 'question.stop',
  failure: { title: 'Could not stop answer', fallback: 'Please try again.' },
  perform: (c) => c.stopAnswer(),
});

export const QUESTION_ACTIONS = [askQuestion, focusQuestion, stopAnswer];
