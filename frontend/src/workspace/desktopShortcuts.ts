// What the shortcut settings tell a user whose desktop keeps the keys to itself (Wayland): how
// to bind `korvel --action NAME` in the desktop's own keyboard settings, or which triggers the
// desktop gave through its shortcuts portal.
import type { PlatformCapabilities } from '../bridge';

export const DESKTOP_ACTIONS = [
  'assist',
  'listen',
  'show',
  'focus',
  'center',
  'screenshot',
  'follow-up',
  'click-through',
  'move-left',
  'move-right',
  'move-up',
  'move-down',
] as const;

export interface DesktopShortcutHelp {
  summary: string;
  /** Where each desktop binds a command, with the line for the show action as the example. */
  howTo: Array<{ desktop: string; text: string }>;
  /** Action → the desktop's own trigger, when the portal bound them. */
  bound: Array<{ action: string; trigger: string }>;
}

const HOW_TO = [
  { desktop: 'GNOME', text: 'Settings → Keyboard → View and Customise Shortcuts → Custom Shortcuts → +, command: korvel --action show' },
  { desktop: 'KDE Plasma', text: 'System Settings → Shortcuts → Add New → Command or Script: korvel --action show' },
  { desktop: 'sway', text: 'in ~/.config/sway/config: bindsym Ctrl+b exec korvel --action show' },
  { desktop: 'Hyprland', text: 'in ~/.config/hypr/hyprland.conf: bind = CTRL, B, exec, korvel --action show' },
];

/** Nothing to say on X11: the shortcuts above work as they are. */
export function desktopShortcutHelp(caps: PlatformCapabilities | null): DesktopShortcutHelp | null {
  if (!caps || caps.hotkeys === 'x11') return null;
  const actions = DESKTOP_ACTIONS.join(', ');
  if (caps.hotkeys === 'portal') {
    const bound = Object.entries(caps.desktopShortcuts)
      .filter(([, trigger]) => trigger.trim() !== '')
      .map(([action, trigger]) => ({ action, trigger }));
    return {
      summary:
        'Your desktop manages Korvel’s shortcuts: change them in its keyboard settings. The combinations above are only suggestions to it.' +
        ` A command works too: korvel --action NAME, with NAME one of ${actions}.`,
      howTo: [],
      bound,
    };
  }
  return {
    summary:
      'This desktop does not let apps listen for shortcuts, so the combinations above do nothing here. ' +
      `Bind the command korvel --action NAME in your desktop’s keyboard settings instead, with NAME one of ${actions}.`,
    howTo: HOW_TO,
    bound: [],
  };
}
