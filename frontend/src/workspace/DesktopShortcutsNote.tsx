import { useEffect, useState } from 'react';
import type { PlatformCapabilities } from '../bridge';
import { desktopShortcutHelp } from './desktopShortcuts';
import './DesktopShortcutsNote.css';

/** Under the shortcut settings: what this desktop does with them (nothing shown on X11). */
export function DesktopShortcutsNote({ load }: { load?: () => Promise<PlatformCapabilities | null> }) {
  const [caps, setCaps] = useState<PlatformCapabilities | null>(null);
  useEffect(() => {
    let live = true;
    load?.().then(
      (value) => live && setCaps(value),
      () => undefined, // an older shell without the command: its hotkeys are X11's
    );
    return () => {
      live = false;
    };
  }, [load]);
  const help = desktopShortcutHelp(caps);
  if (!help) return null;
  return (
    <div className="desktop-shortcuts" role="note" aria-label="Shortcuts on this desktop">
      <p>{help.summary}</p>
      {help.howTo.length > 0 && (
        <ul>
          {help.howTo.map((h) => (
            <li key={h.desktop}>
              <strong>{h.desktop}:</strong> <code>{h.text}</code>
            </li>
          ))}
        </ul>
      )}
      {help.bound.length > 0 && (
        <ul>
          {help.bound.map((b) => (
            <li key={b.action}>
              <code>{b.action}</code>: {b.trigger}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
