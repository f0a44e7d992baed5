// The answer view's actions: focus the follow-up field, refine an answer (the quick actions),
// retry a failed one, connect a model for offline ones.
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

/** A failed answer's Retry: the same question again (in a new session when that one ended). */
export const retryAnswer = defineAction<AnswerContext, string>({
  name: 'answer.retry',
  startsSession: true,
  perform: (c, question) => c.ask(question),
});

/** An offline answer's "Connect a model": the workspace's model settings. */
export const connectModel = defineAction<AnswerContext>({
  name: 'answer.connectModel',
  failure: { title: 'Workspace unavailable', fallback: 'The workspace could not be opened.' },
  perform: (c) => c.openModelSettings?.(),
});

export const ANSWER_ACTIONS = [focusFollowup, refineAnswer, retryAnswer, connectModel];
