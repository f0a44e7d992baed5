// The screenshot queue's actions: take, analyse (also the assist hotkey's first choice), remove, clear.
import { SIGN_IN_FIRST, type ToolbarContext } from './contexts';
import { defineAction } from './registry';

/** Ctrl+H: takes a screenshot for the queue. */
export const takeScreenshot = defineAction<ToolbarContext>({
  name: 'screenshot.take',
  keys: 'CmdOrCtrl+H',
  hotkey: 'onValidateSessionForScreenshot',
  requires: { signedIn: SIGN_IN_FIRST },
  perform: (c) => c.screenshots?.capture(),
});

/**
 * The assist shortcut: analyses the queued screenshots, or asks the question field when none wait
 * (starting a session first when none runs).
 */
export const assist = defineAction<ToolbarContext>({
  name: 'assist',
  startsSession: true,
  shortcut: 'assist',
  hotkey: 'onAnalyzeScreenshots',
  perform: (c) => (c.screenshots?.hasItems() ? c.screenshots.analyse(true) : c.ask(null)),
});

export const analyseScreenshots = defineAction<ToolbarContext>({
  name: 'screenshot.analyse',
  perform: (c) => c.screenshots?.analyse(),
});

export const removeScreenshot = defineAction<ToolbarContext, string>({
  name: 'screenshot.remove',
  perform: (c, path) => c.screenshots?.remove(path),
});

export const clearScreenshots = defineAction<ToolbarContext>({
  name: 'screenshot.clear',
  perform: (c) => c.screenshots?.clearAll(),
});

export const SCREENSHOT_ACTIONS = [takeScreenshot, assist, analyseScreenshots, removeScreenshot, clearScreenshots];
