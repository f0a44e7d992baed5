// The dashboard's side bar entries and the heading each section shows.

export type SectionName = 'Meetings' | 'Context library' | 'Settings';

export interface Section {
  name: SectionName;
  icon: 'calendar' | 'book' | 'sliders';
  heading: string;
  text: string;
}

export const SECTIONS: readonly Section[] = [
  {
    name: 'Meetings',
    icon: 'calendar',
    heading: 'Your conversations, remembered.',
    text: 'Pick up where you left off. Notes, decisions and the details that matter.',
  },
  {
    name: 'Context library',
    icon: 'book',
    heading: 'A little context goes a long way.',
    text: 'Give your assistant the documents it needs to help you think on your feet.',
  },
  {
    name: 'Settings',
    icon: 'sliders',
    heading: 'An assistant that fits your day.',
    text: 'Fine-tune your experience, check your audio and manage your privacy.',
  },
];

export const sectionNamed = (name: SectionName) => SECTIONS.find((s) => s.name === name)!;

export const LABELS = {
  openAssistant: 'Open assistant',
  sync: 'Sync meetings',
  refresh: 'Refresh local meetings',
  saveNotes: 'Save notes',
  generateNotes: 'Generate meeting notes',
  copyNotes: 'Copy notes',
  exportMeeting: 'Export meeting',
  deleteMeeting: 'Delete meeting',
  importDocument: 'Import document',
  updateDocumentContext: 'Update document context',
  removeDocument: 'Remove document',
  savePreferences: 'Save preferences',
  saveMicrophone: 'Save microphone',
  loadShortcuts: 'Load shortcuts',
  saveShortcut: 'Save shortcut',
  testMicrophone: 'Test microphone',
  checkPermissions: 'Check permissions',
  openSoundSettings: 'Open sound settings',
  checkForUpdates: 'Check for updates',
  saveAutostart: 'Save start at login',
  deleteAccount: 'Delete account',
} as const;

export const TITLE_MAX_CHARS = 200;
export const NOTES_MAX_CHARS = 30000;
export const SHORTCUT_MAX_CHARS = 80;

/** Cuts text to a number of characters (Unicode scalar values, not UTF-16 units). */
export function limitChars(text: string, max: number): string {
  const chars = [...text];
  return chars.length <= max ? text : chars.slice(0, max).join('');
}

const charCount = (text: string) => [...text].length;

/**
 * A limit that refuses a keystroke or paste that would make the text longer than `max`, and never
 * shortens text that is already longer (notes the model or another device wrote can be).
 */
export function limitedEdit(previous: string, next: string, max: number): { text: string; refused: boolean } {
  const length = charCount(next);
  if (length <= max || length <= charCount(previous)) return { text: next, refused: false };
  return { text: previous, refused: true };
}

export const limitRefusedText = (what: string, max: number) =>
  `${what} can be at most ${max.toLocaleString('en-US')} characters long, so that change was not made. Shorten the text first.`;

export const canDeleteAccount = (confirmation: string) => confirmation === 'DELETE';
