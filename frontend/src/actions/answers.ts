// The answer view's actions: focus the follow-up field, refine an answer (the quick actions).
import type { AnswerContext } from './contexts';
import { defineAction } from './registry';

export const focusFollowup = defineAction<AnswerContext>({
  name: 'answer.focusFollowup',
  keys: 'CmdOrCtrl+U',
  hotkey: 'onFocusFollowupInput',
  perform: (c) => c.focusFollowup(),
});

/** A quick action ("Shorter", "Simpler", …) on one answer; the controller reports its own failure. */
export const refineAnswer = defineAction<AnswerContext, { itemId: string; instruction: string }>({
  name: 'answer.refine',
  perform: (c, { itemId, instruction }) => c.refine(itemId, instruction),
});

export const ANSWER_ACTIONS = [focusFollowup, refineAnswer];
