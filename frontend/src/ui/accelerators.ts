// Accelerator texts ("CmdOrCtrl+Shift+Space") as people read them: "Ctrl+Shift+Space" or the
// keys one by one for a legend ("⌘", "⇧", "Space"). The backend's names, read case-insensitively.

const MODIFIERS: Record<string, { mac: string; other: string }> = {
  cmdorctrl: { mac: '⌘', other: 'Ctrl' },
  commandorcontrol: { mac: '⌘', other: 'Ctrl' },
  ctrl: { mac: '⌃', other: 'Ctrl' },
  control: { mac: '⌃', other: 'Ctrl' },
  alt: { mac: '⌥', other: 'Alt' },
  option: { mac: '⌥', other: 'Alt' },
  shift: { mac: '⇧', other: 'Shift' },
  super: { mac: '⌘', other: 'Super' },
  meta: { mac: '⌘', other: 'Super' },
  cmd: { mac: '⌘', other: 'Super' },
  command: { mac: '⌘', other: 'Super' },
};

const KEY_NAMES: Record<string, string> = {
  enter: '↵',
  return: '↵',
  arrowleft: '←',
  left: '←',
  arrowright: '→',
  right: '→',
  arrowup: '↑',
  up: '↑',
  arrowdown: '↓',
  down: '↓',
  space: 'Space',
  esc: 'Esc',
  escape: 'Esc',
  pageup: 'Page Up',
  pagedown: 'Page Down',
  backspace: 'Backspace',
  delete: 'Delete',
};

/** The keys of an accelerator as a legend shows them; empty for an empty text. */
export function acceleratorKeys(accelerator: string, mac: boolean): string[] {
  const parts = accelerator.split('+').map((p) => p.trim());
  if (parts.length === 0 || parts.every((p) => p === '')) return [];
  // "CmdOrCtrl++" names the plus key: the empty last part after a separator.
  const key = parts.length > 1 && parts[parts.length - 1] === '' ? '+' : parts[parts.length - 1]!;
  const modifiers = parts.slice(0, parts.length > 1 && key === '+' ? -2 : -1);
  const shown = modifiers.map((m) => MODIFIERS[m.toLowerCase()]?.[mac ? 'mac' : 'other'] ?? m);
  const lower = key.toLowerCase();
  const named = KEY_NAMES[lower] ?? (key.length === 1 ? key.toUpperCase() : key.charAt(0).toUpperCase() + key.slice(1));
  return [...shown, named];
}

/** "Ctrl+Shift+K" (or "⌘⇧K" on a Mac). */
export function acceleratorLabel(accelerator: string, mac: boolean): string {
  return acceleratorKeys(accelerator, mac).join(mac ? '' : '+');
}
