// The one rule that turns any failure into the text shown to the user.

export const SCREEN_RECORDING_OFF =
  'Screen recording access is turned off for Korvel. Open System Settings → Privacy & Security → Screen & System Audio Recording, enable Korvel, then quit and reopen the app.';

function nonBlank(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  return text === '' ? null : text;
}

function rawText(error: unknown): string | null {
  if (typeof error === 'string') return nonBlank(error);
  if (error instanceof Error) return nonBlank(error.message);
  if (typeof error === 'object' && error !== null) {
    const record = error as { message?: unknown; error?: unknown };
    return nonBlank(record.message) ?? nonBlank(record.error);
  }
  return null;
}

/** The text to show for `error`, or `fallback` when it carries none. */
export function errorText(error: unknown, fallback: string): string {
  const text = rawText(error) ?? fallback;
  // macOS's capture denial ("TCC ... display capture") means nothing to the user.
  const lower = text.toLowerCase();
  if (lower.includes('tcc') && lower.includes('display capture')) return SCREEN_RECORDING_OFF;
  return text;
}
