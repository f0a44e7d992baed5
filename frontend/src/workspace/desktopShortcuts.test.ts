import { describe, expect, it } from 'vitest';
import type { PlatformCapabilities } from '../bridge';
import { desktopShortcutHelp } from './desktopShortcuts';

const caps = (over: Partial<PlatformCapabilities>): PlatformCapabilities => ({
  session: 'wayland',
  screenCapture: 'portal',
  hotkeys: 'desktop-bindings',
  desktopShortcuts: {},
  stayOnTop: true,
  clickThrough: true,
  contentProtection: false,
  ...over,
});

describe('desktopShortcutHelp', () => {
  it('says nothing where the hotkeys work as they are, or before the shell answered', () => {
    expect(desktopShortcutHelp(caps({ session: 'x11', hotkeys: 'x11' }))).toBeNull();
    expect(desktopShortcutHelp(null)).toBeNull();
  });

  it('without the portal, tells how each desktop binds the command', () => {
    const help = desktopShortcutHelp(caps({}))!;
    expect(help.summary).toMatch(/combinations above do nothing here/);
    expect(help.summary).toMatch(/korvel --action NAME.*assist, listen, show, focus, center, screenshot, follow-up, click-through, move-left/);
    expect(help.howTo.map((h) => h.desktop)).toEqual(['GNOME', 'KDE Plasma', 'sway', 'Hyprland']);
    expect(help.howTo.every((h) => h.text.includes('korvel --action show'))).toBe(true);
  });

  it('with the portal, shows the desktop’s own triggers and drops unbound ones', () => {
    const help = desktopShortcutHelp(caps({ hotkeys: 'portal', desktopShortcuts: { listen: 'Ctrl+N', show: '' } }))!;
    expect(help.bound).toEqual([{ action: 'listen', trigger: 'Ctrl+N' }]);
    expect(help.howTo).toEqual([]);
    expect(help.summary).toMatch(/desktop manages Korvel’s shortcuts/);
  });
});
