// The registry: every overlay action, each declared once in its family's module.
export { ANSWER_ACTIONS, connectModel, focusFollowup, refineAnswer, retryAnswer } from './answers';
export { SIGN_IN_FIRST } from './contexts';
export type { AnswerContext, ScreenshotDoor, ToolbarContext } from './contexts';
export { LISTENING_ACTIONS, toggleListening } from './listening';
export { ActionManager, useActions } from './manager';
export { askQuestion, focusQuestion, QUESTION_ACTIONS, stopAnswer } from './questions';
export type { Action, HotkeyEvent, Notice, RunnerContext } from './registry';
export { analyseScreenshots, assist, clearScreenshots, removeScreenshot, SCREENSHOT_ACTIONS, takeScreenshot } from './screenshots';

import { ANSWER_ACTIONS } from './answers';
import { LISTENING_ACTIONS } from './listening';
import { QUESTION_ACTIONS } from './questions';
import { SCREENSHOT_ACTIONS } from './screenshots';

/** The toolbar's actions (InputSection runs them). */
export const TOOLBAR_ACTIONS = [...SCREENSHOT_ACTIONS, ...LISTENING_ACTIONS, ...QUESTION_ACTIONS];

/** Every action, for checks and the shortcut legend. */
export const ALL_ACTIONS = [...TOOLBAR_ACTIONS, ...ANSWER_ACTIONS];
