import { describe, expect, it } from 'vitest';
import { microphoneOptions } from './microphones';
import { questionToSend, DEFAULT_ASSIST_QUESTION } from './toolbarQuestions';

describe('microphone options', () => {
  const devices = [
    { name: 'Built-in', isDefault: true },
    { name: 'USB Headset', isDefault: false },
  ];
  it.each([
    ['', ['System default', 'Built-in (current default)', 'USB Headset']],
    ['USB Headset', ['System default', 'Built-in (current default)', 'USB Headset']],
    ['Old Mic', ['System default', 'Built-in (current default)', 'USB Headset', 'Old Mic (not connected)']],
  ])('saved %j', (saved, labels) => {
    const options = microphoneOptions(devices, saved);
    expect(options.map((o) => o.label)).toEqual(labels);
    expect(options[0]!.value).toBe('');
    expect(options.at(-1)!.value).toBe(saved === '' ? 'USB Headset' : saved);
  });
});

describe('question to send', () => {
  it.each([
    ['preset first', 'Recap it.', ' typed ', 'Recap it.'],
    ['trimmed field', null, '  Why?  ', 'Why?'],
    ['default when blank', null, '   ', DEFAULT_ASSIST_QUESTION],
  ])('%s', (_, preset, field, expected) => {
    expect(questionToSend(preset, field)).toBe(expected);
  });
});
