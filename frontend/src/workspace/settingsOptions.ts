// Choices offered by the settings panels.
import type { AudioInputDevice } from '../bridge';

export const ANSWER_LANGUAGES = ['English', 'Hindi', 'Spanish', 'French', 'German', 'Japanese', 'Chinese'];

/** The listed languages, plus the stored one when it is none of them. */
export function answerLanguageOptions(stored: string): string[] {
  return ANSWER_LANGUAGES.includes(stored) || stored === '' ? ANSWER_LANGUAGES : [...ANSWER_LANGUAGES, stored];
}

export const SPOKEN_LANGUAGES: [value: string, label: string][] = [
  ['auto', 'Detect automatically'],
  ['en', 'English'],
  ['hi', 'Hindi'],
  ['es', 'Spanish'],
  ['fr', 'French'],
  ['de', 'German'],
  ['ja', 'Japanese'],
  ['zh', 'Chinese'],
];

export const TEXT_SIZES = [13, 15, 17, 19, 22];

export const SHORTCUT_ACTIONS: [action: string, label: string][] = [
  ['assist', 'Ask the assistant'],
  ['listen', 'Listen / pause'],
  ['show', 'Show / hide assistant'],
  ['focus', 'Focus question input'],
];

/** "System default" first, the devices, then the saved one when it is not connected. */
export function microphoneOptions(devices: readonly AudioInputDevice[], saved: string): [value: string, label: string][] {
  const options: [string, string][] = [['', 'System default']];
  for (const d of devices) options.push([d.name, d.isDefault ? `${d.name} (current default)` : d.name]);
  if (saved !== '' && !devices.some((d) => d.name === saved)) options.push([saved, `${saved} (not connected)`]);
  return options;
}
