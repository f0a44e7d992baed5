// The header's ×: hide the overlay, and say once how to bring it back.
import type { DesktopAPI } from '../bridge';
import type { ShortcutRow } from './shortcutLegend';

export const HIDE_HINT_KEY = 'korvel_hide_hint_v1';

interface Notice {
  title: string;
  description: string;
  variant: 'neutral';
}

/** The hint shown the first time the overlay is hidden. */
export function hideHint(shortcuts: readonly ShortcutRow[]): Notice {
  const keys = shortcuts.find((row) => row.label === 'Toggle Window')?.keys.join('+');
  return {
    title: 'Korvel is still running',
    description: keys
      ? `Press ${keys} to show it again, or start Korvel again. Quit is in the account menu.`
      : 'Start Korvel again to show it. Quit is in the account menu.',
    variant: 'neutral',
  };
}

export function hideOverlay(
  api: Pick<DesktopAPI, 'hideMainWindow'>,
  shortcuts: readonly ShortcutRow[],
  notify: (notice: Notice) => unknown,
  storage: Pick<Storage, 'getItem' | 'setItem'> | undefined = globalThis.localStorage,
): void {
  // The toast waits in the page and is read when the overlay comes back.
  if (storage && storage.getItem(HIDE_HINT_KEY) === null) {
    storage.setItem(HIDE_HINT_KEY, 'shown');
    notify(hideHint(shortcuts));
  }
  void api.hideMainWindow().catch(() => undefined);
}
