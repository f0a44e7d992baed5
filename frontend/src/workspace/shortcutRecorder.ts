// Turns one key press into an accelerator text the backend accepts, with the backend's own rules
// checked first (a modifier so typing is not taken over, no key used twice) so errors show at once.

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type Recorded =
  | { kind: 'waiting' } // only modifiers so far
  | { kind: 'cancel' } // Escape alone
  | { kind: 'shortcut'; accelerator: string }
  | { kind: 'error'; message: string };

export const RECORDER_TEXTS = {
  needsModifier: 'A shortcut needs Ctrl, Alt or Super, so it does not take over typing (F1–F24 may stand alone).',
  unusableKey: 'That key cannot be part of a shortcut. Try a letter, a digit or a function key.',
  alreadyAssigned: 'That shortcut is already assigned. Choose another.',
} as const;

const PUNCTUATION: Record<string, string> = {
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Comma: ',',
  Period: '.',
  Slash: '/',
};

const NAMED: Record<string, string> = {
  Enter: 'Enter',
  NumpadEnter: 'Enter',
  Space: 'Space',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Delete: 'Delete',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  Escape: 'Escape',
};

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'Hyper', 'AltGraph']);

/** The key's name by its position (so Shift+1 is "1", not "!"), or null when it has none. */
function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1]!;
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return m[1]!;
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  return PUNCTUATION[code] ?? NAMED[code] ?? null;
}

/** Normal form for comparing two accelerators ("CmdOrCtrl+i" equals "Ctrl+I" here). */
export function acceleratorId(accelerator: string): string {
  const parts = accelerator.split('+').map((p) => p.trim().toLowerCase());
  const key = parts.pop() ?? '';
  const mods = parts.map((p) => ({ cmdorctrl: 'ctrl', commandorcontrol: 'ctrl', control: 'ctrl', option: 'alt', meta: 'super', cmd: 'super', command: 'super' })[p] ?? p);
  const aliases: Record<string, string> = { return: 'enter', esc: 'escape', arrowleft: 'left', arrowright: 'right', arrowup: 'up', arrowdown: 'down', del: 'delete' };
  return [...new Set(mods)].sort().concat(aliases[key] ?? key).join('+');
}

/**
 * One key press while recording. On a Mac ⌘ is CmdOrCtrl and Control is Ctrl; elsewhere Control
 * is CmdOrCtrl and the logo key is Super. `taken` are the other actions' bindings.
 */
export function recordKey(press: KeyPress, mac: boolean, taken: readonly string[] = []): Recorded {
  if (MODIFIER_KEYS.has(press.key)) return { kind: 'waiting' };
  const plain = !press.ctrlKey && !press.altKey && !press.metaKey;
  if (press.code === 'Escape' && plain && !press.shiftKey) return { kind: 'cancel' };
  const key = keyName(press.code);
  if (!key) return { kind: 'error', message: RECORDER_TEXTS.unusableKey };
  if (plain && !/^F\d+$/.test(key)) return { kind: 'error', message: RECORDER_TEXTS.needsModifier };
  const mods: string[] = [];
  if (mac ? press.metaKey : press.ctrlKey) mods.push('CmdOrCtrl');
  if (mac && press.ctrlKey) mods.push('Ctrl');
  if (!mac && press.metaKey) mods.push('Super');
  if (press.altKey) mods.push('Alt');
  if (press.shiftKey) mods.push('Shift');
  const accelerator = [...mods, key].join('+');
  const id = acceleratorId(accelerator);
  if (taken.some((t) => acceleratorId(t) === id)) return { kind: 'error', message: RECORDER_TEXTS.alreadyAssigned };
  return { kind: 'shortcut', accelerator };
}
