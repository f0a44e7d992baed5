import { describe, expect, it } from 'vitest';
import { acceleratorId, recordKey, RECORDER_TEXTS, type KeyPress } from './shortcutRecorder';

const press = (code: string, mods: Partial<KeyPress> = {}, key = code): KeyPress => ({
  key,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('recording a key press', () => {
  it.each<[string, KeyPress, boolean, unknown]>([
    ['Ctrl+Shift+K', press('KeyK', { ctrlKey: true, shiftKey: true }, 'K'), false, { kind: 'shortcut', accelerator: 'CmdOrCtrl+Shift+K' }],
    ['the key by its place: Shift+1 is 1', press('Digit1', { altKey: true, shiftKey: true }, '!'), false, { kind: 'shortcut', accelerator: 'Alt+Shift+1' }],
    ['Enter on the keypad', press('NumpadEnter', { ctrlKey: true }, 'Enter'), false, { kind: 'shortcut', accelerator: 'CmdOrCtrl+Enter' }],
    ['the logo key is Super', press('Space', { metaKey: true }, ' '), false, { kind: 'shortcut', accelerator: 'Super+Space' }],
    ['on a Mac ⌘ is CmdOrCtrl, Control is Ctrl', press('KeyJ', { metaKey: true, ctrlKey: true }, 'j'), true, { kind: 'shortcut', accelerator: 'CmdOrCtrl+Ctrl+J' }],
    ['a function key may stand alone', press('F9'), false, { kind: 'shortcut', accelerator: 'F9' }],
    ['punctuation', press('BracketLeft', { ctrlKey: true }, '['), false, { kind: 'shortcut', accelerator: 'CmdOrCtrl+[' }],
    ['modifiers alone wait for a key', press('ControlLeft', { ctrlKey: true }, 'Control'), false, { kind: 'waiting' }],
    ['Escape cancels', press('Escape', {}, 'Escape'), false, { kind: 'cancel' }],
    ['a letter alone would take over typing', press('KeyK', {}, 'k'), false, { kind: 'error', message: RECORDER_TEXTS.needsModifier }],
    ['Shift is not enough', press('KeyK', { shiftKey: true }, 'K'), false, { kind: 'error', message: RECORDER_TEXTS.needsModifier }],
    ['a key without a name', press('IntlBackslash', { ctrlKey: true }, '<'), false, { kind: 'error', message: RECORDER_TEXTS.unusableKey }],
  ])('%s', (_name, key, mac, expected) => {
    expect(recordKey(key, mac)).toEqual(expected);
  });

  it('refuses the keys of another action however they are spelled', () => {
    expect(recordKey(press('KeyN', { ctrlKey: true }, 'n'), false, ['CmdOrCtrl+N'])).toEqual({ kind: 'error', message: RECORDER_TEXTS.alreadyAssigned });
    expect(recordKey(press('Enter', { ctrlKey: true }, 'Enter'), false, ['ctrl+return'])).toEqual({ kind: 'error', message: RECORDER_TEXTS.alreadyAssigned });
    expect(recordKey(press('KeyN', { ctrlKey: true, shiftKey: true }, 'N'), false, ['CmdOrCtrl+N']).kind).toBe('shortcut');
    expect(acceleratorId('Shift+CmdOrCtrl+k')).toBe(acceleratorId('ctrl+shift+K'));
  });
});
