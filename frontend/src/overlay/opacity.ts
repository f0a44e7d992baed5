// The overlay's background opacity: what the page starts with and what it accepts from the store.

export const DEFAULT_OPACITY = 0.8;
// Below this the text loses its contrast over a light window behind the overlay. The shell
// still stores down to 0.4; the page shows no less than this.
export const MIN_OPACITY = 0.75;
export const MAX_OPACITY = 1;

/** The stored opacity to apply, or null to keep the current one (zero means nothing was stored). */
export function storedOpacity(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return null;
  return Math.min(MAX_OPACITY, Math.max(MIN_OPACITY, value));
}
