// The transcript of one live connection that carries the microphone and the call apart: each
// stream's fragments grow utterances labelled "you" or "them", and a "You" utterance is shown only
// once it cannot be the call's sound heard again by the microphone (the duplicate rule).
import { closeInTime, repeatsThem, type Speaker, type SpokenUtterance } from './speakerEcho';
import { joinFragments } from './transcriptAccumulator';
import type { TranscriptSegment } from './transcriptSegments';

export type LiveStream = 'microphone' | 'system';
export const LIVE_STREAMS: readonly LiveStream[] = ['microphone', 'system'];
export const STREAM_SPEAKER: Readonly<Record<LiveStream, Speaker>> = { microphone: 'you', system: 'them' };

// The recognisers close an utterance with its sentence mark.
const ENDS_UTTERANCE = /[.?!…。？！]$/u;

interface Utterance extends SpokenUtterance {
  id: string;
  fragments: string[];
  final: boolean;
}

export interface SpokenDecision {
  segment: TranscriptSegment;
  shown: boolean;
}

export class SpeakerTranscript {
  private readonly utterances: Utterance[] = [];
  private readonly open: Partial<Record<Speaker, Utterance>> = {};

  constructor(
    private readonly newId: () => string,
    private readonly now: () => number,
  ) {}

  /** A fragment of one stream: it grows that speaker's open utterance, or starts one. */
  add(stream: LiveStream, fragment: string): void {
    const speaker = STREAM_SPEAKER[stream];
    const text = fragment.trim();
    if (!text) return;
    const at = this.now();
    let utterance = this.open[speaker];
    if (!utterance) {
      utterance = { id: this.newId(), speaker, text: '', fragments: [], at, end: at, final: false };
      this.utterances.push(utterance);
      this.open[speaker] = utterance;
    }
    utterance.fragments.push(text);
    utterance.text = joinFragments(utterance.fragments);
    utterance.end = at;
    if (ENDS_UTTERANCE.test(text)) {
      utterance.final = true;
      delete this.open[speaker];
    }
  }

  /** The connection ended: nothing more will be added, every utterance is decided. */
  finish(): void {
    for (const utterance of this.utterances) utterance.final = true;
    delete this.open.you;
    delete this.open.them;
  }

  /** Every utterance so far as a segment, and whether it is shown now. */
  decisions(): SpokenDecision[] {
    const them = this.utterances.filter((u) => u.speaker === 'them');
    return this.utterances.map((utterance) => ({
      segment: { id: utterance.id, at: utterance.at, text: utterance.text, speaker: utterance.speaker },
      shown: utterance.speaker === 'them' || !(repeatsThem(utterance, them) || this.held(utterance, them)),
    }));
  }

  // A "You" utterance near the call's speech waits until both are complete: its words may still
  // turn out to repeat the call's.
  private held(you: Utterance, them: readonly Utterance[]): boolean {
    return them.some((other) => closeInTime(you, other) && !(you.final && other.final));
  }
}

/**
 * The segments with the connection's utterances written in: shown ones replace their earlier
 * text or are inserted in time order, hidden ones are taken out.
 */
export function placeUtterances(segments: readonly TranscriptSegment[], decisions: readonly SpokenDecision[]): TranscriptSegment[] {
  let next = segments.slice();
  for (const { segment, shown } of decisions) {
    const index = next.findIndex((s) => s.id === segment.id);
    if (!shown) {
      if (index >= 0) next = [...next.slice(0, index), ...next.slice(index + 1)];
    } else if (index >= 0) {
      next[index] = { ...next[index]!, text: segment.text };
    } else {
      let after = next.length;
      while (after > 0 && next[after - 1]!.at > segment.at) after--;
      next = [...next.slice(0, after), { ...segment }, ...next.slice(after)];
    }
  }
  return next;
}
