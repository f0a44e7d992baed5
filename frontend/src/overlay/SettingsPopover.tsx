import * as Popover from '@radix-ui/react-popover';
import { Tip } from '../ui/Tip';
import { GearIcon } from './icons';
import { MAX_OPACITY, MIN_OPACITY } from './opacity';
import type { ShortcutRow } from './shortcutLegend';

export interface SettingsPopoverProps {
  opacity: number;
  onOpacityChange(value: number): void;
  shortcuts: ShortcutRow[];
}

export function SettingsPopover({ opacity, onOpacityChange, shortcuts }: SettingsPopoverProps) {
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
          <label className="settings-row">
            <span className="settings-label">Opacity</span>
            <span className="settings-value">{percent}%</span>
          </label>
          <input
            className="opacity-slider"
            type="range"
            aria-label="Opacity"
            min={MIN_OPACITY * 100}
            max={MAX_OPACITY * 100}
            step={5}
            value={percent}
            style={{ '--fill': `${((percent - 40) / 60) * 100}%` } as React.CSSProperties}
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
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
