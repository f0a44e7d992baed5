import { describe, expect, it } from 'vitest';
import { acceleratorKeys, acceleratorLabel } from '../ui/accelerators';
import { shortcutLegend } from './shortcutLegend';

const keysOf = (rows: ReturnType<typeof shortcutLegend>, label: string) => rows.find((r) => r.label === label)?.keys;

describe('the legend shows the keys in force', () => {
  it('uses the saved bindings of the assignable actions and the defaults before they are read', () => {
    const bindings = { assist: 'CmdOrCtrl+Shift+K', listen: 'Alt+L', show: 'F9', focus: 'Super+I' };
    const rows = shortcutLegend(false, true, bindings);
    expect(keysOf(rows, 'Assist / analyze queued screens')).toEqual(['Ctrl', 'Shift', 'K']);
    expect(keysOf(rows, 'Listen / pause')).toEqual(['Alt', 'L']);
    expect(keysOf(rows, 'Toggle Window')).toEqual(['F9']);
    expect(keysOf(rows, 'Focus Chat Input')).toEqual(['Super', 'I']);
    expect(keysOf(rows, 'Take Screenshot')).toEqual(['Ctrl', 'H']); // fixed hotkey
    expect(keysOf(shortcutLegend(false, true, null), 'Listen / pause')).toEqual(['Ctrl', 'N']);
    expect(keysOf(shortcutLegend(true, true, bindings), 'Assist / analyze queued screens')).toEqual(['⌘', '⇧', 'K']);
  });

  it.each([
    ['CmdOrCtrl+Enter', false, 'Ctrl+↵'],
    ['cmdorctrl+shift+space', false, 'Ctrl+Shift+Space'],
    ['Alt+F4', false, 'Alt+F4'],
    ['CmdOrCtrl++', false, 'Ctrl++'],
    ['CmdOrCtrl+Alt+PageUp', true, '⌘⌥Page Up'],
    ['Super+a', false, 'Super+A'],
  ])('%s reads %s', (accelerator, mac, label) => {
    expect(acceleratorLabel(accelerator, mac)).toBe(label);
  });

  it('has no keys for an empty text', () => {
    expect(acceleratorKeys('', false)).toEqual([]);
  });
});
