import * as Popover from '@radix-ui/react-popover';
import { Tip } from '../ui/Tip';
import { GearIcon } from './icons';
import { MAX_OPACITY, MIN_OPACITY } from './opacity';
import type { ShortcutRow } from './shortcutLegend';

export interface SettingsPopoverProps {
  opacity: number;
  onOpacityChange(value: number): void;
  shortcuts: ShortcutRow[];
  /** Shown as "Quit Korvel" where the account menu (which has it) is absent. */
  onQuit?: () => void;
}

export function SettingsPopover({ opacity, onOpacityChange, shortcuts, onQuit }: SettingsPopoverProps) {
  const percent = Math.round(opacity * 100);
  return (
    <Popover.Root>
      <Tip label="Settings">
        <Popover.Trigger asChild>
          <button type="button" className="icon-button" aria-label="Settings">
            <GearIcon />
          </button>
        </Popover.Trigger>
      </Tip>
      <Popover.Portal>
        <Popover.Content className="floating settings-popover" align="end" sideOffset={6} collisionPadding={8}>
          <div className="settings-row">
            <span className="settings-label">Opacity</span>
            <span className="settings-value">{percent}%</span>
          </div>
          <input
            className="opacity-slider"
            type="range"
            aria-label="Opacity"
            min={MIN_OPACITY * 100}
            max={MAX_OPACITY * 100}
            step={5}
            value={percent}
            style={{ '--fill': `${((opacity - MIN_OPACITY) / (MAX_OPACITY - MIN_OPACITY)) * 100}%` } as React.CSSProperties}
            onChange={(event) => onOpacityChange(Number(event.target.value) / 100)}
          />
          <h3 className="settings-heading">Keyboard Shortcuts</h3>
          <dl className="shortcut-legend">
            {shortcuts.map((row) => (
              <div key={row.label} className="shortcut-row">
                <dt>{row.label}</dt>
                <dd>
                  {row.keys.map((key) => (
                    <kbd key={key}>{key}</kbd>
                  ))}
                </dd>
              </div>
            ))}
          </dl>
          {onQuit && (
            <button type="button" className="button settings-quit" onClick={onQuit}>
              Quit Korvel
            </button>
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
