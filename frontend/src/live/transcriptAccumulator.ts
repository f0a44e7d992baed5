// The running transcript of one live connection, built from the service's fragments.

export function joinFragments(fragments: readonly string[]): string {
  return fragments
    .join(' ')
    .replace(/\s+([,.;!?])/g, '$1')
    .replace(/\s+/g, ' ')
    .trim();
}

export class TranscriptAccumulator {
  private readonly fragments: string[] = [];
  private value = '';

  /** The new transcript when the fragment changed it, else null. */
  add(fragment: string): string | null {
    const trimmed = fragment.trim();
    if (!trimmed || trimmed === this.fragments[this.fragments.length - 1]) return null;
    this.fragments.push(trimmed);
    this.value = joinFragments(this.fragments);
    return this.value;
  }

  get text(): string {
    return this.value;
  }
}
