// The overlay's background opacity: what the page starts with and what it accepts from the store.

export const DEFAULT_OPACITY = 0.8;
export const MIN_OPACITY = 0.4;
export const MAX_OPACITY = 1;

/** The stored opacity to apply, or null to keep the current one (zero means nothing was stored). */
export function storedOpacity(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return null;
  return Math.min(MAX_OPACITY, Math.max(MIN_OPACITY, value));
}
