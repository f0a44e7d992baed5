// The keyboard legend of the settings popover.
import type { DesktopPlatform } from '../bridge';
import { acceleratorKeys } from '../ui/accelerators';

export interface ShortcutRow {
  label: string;
  keys: string[];
}

export function isMac(platform: DesktopPlatform | undefined, navigatorPlatform: string): boolean {
  return platform === 'darwin' || /^mac/i.test(navigatorPlatform);
}

/** `bindings` are the assignable actions' keys in force (get_shortcuts); the defaults until read. */
export function shortcutLegend(mac: boolean, insideShell: boolean, bindings?: Record<string, string> | null): ShortcutRow[] {
  const mod = mac ? '⌘' : 'Ctrl';
  const shift = mac ? '⇧' : 'Shift';
  const bound = (action: string, fallback: string[]) => {
    const keys = bindings?.[action] ? acceleratorKeys(bindings[action]!, mac) : [];
    return keys.length > 0 ? keys : fallback;
  };
  const rows: (ShortcutRow | false)[] = [
    { label: 'Listen / pause', keys: bound('listen', [mod, 'N']) },
    { label: 'Take Screenshot', keys: [mod, 'H'] },
    { label: 'Assist / analyze queued screens', keys: bound('assist', [mod, '↵']) },
    { label: 'Focus Chat Input', keys: insideShell ? bound('focus', [mod, 'I']) : [mod, 'K'] },
    insideShell && { label: 'Focus Follow-up Input', keys: [mod, 'U'] },
    { label: 'Show / Center Window', keys: [mod, shift, 'Space'] },
    { label: 'Toggle Window', keys: bound('show', [mod, 'B']) },
    { label: 'Move Window', keys: [mod, '←↑→↓'] },
    insideShell && { label: 'Resize Window', keys: [mac ? '⌥' : 'Alt', shift, '←↑→↓'] },
    insideShell && { label: 'Click-Through Overlay', keys: [mod, 'E'] },
  ];
  return rows.filter((row): row is ShortcutRow => row !== false);
}

/** Initials for an avatar: up to two letters from the name, else the e-mail, else "?". */
export function initials(displayName: string | null | undefined, email: string | null | undefined): string {
  const name = displayName?.trim();
  if (name) {
    const letters = name
      .split(/\s+/)
      .map((word) => [...word][0] ?? '')
      .join('');
    return [...letters].slice(0, 2).join('').toUpperCase();
  }
  const mail = email?.trim();
  if (mail) return [...mail].slice(0, 2).join('').toUpperCase();
  return '?';
}
