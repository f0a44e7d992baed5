import { describe, expect, it } from 'vitest';
import { buildEvidence, EVIDENCE_BUDGET, questionTerms, recentBlock, type EvidenceSegment } from './evidence';

const AT = Date.UTC(2026, 0, 2, 3, 4, 5);
const seg = (text: string, gap = false): EvidenceSegment => ({ at: AT, text, ...(gap ? { gap } : {}) });
const labels = (evidence: string) => [...evidence.matchAll(/^\[([^\]]+)\]$/gm)].map((m) => m[1]!);

describe('evidence', () => {
  it('takes distinct runs of three or more letters or digits as terms', () => {
    expect(questionTerms('What is the Q3 PRICE? price of Ü-Bahn 2026, ok')).toEqual(['what', 'the', 'price', 'bahn', '2026']);
  });

  it('starts with the last three segments and ranks pieces by shared terms, later first on ties', () => {
    const segments = [seg('old chatter'), seg('pricing talk'), seg('more'), seg('hello'), seg('connection lost', true)];
    const documents = [
      { name: 'brief.md', text: 'Our pricing is per seat.' },
      { name: 'off.txt', text: 'pricing seat disabled', enabled: false },
      { name: 'faq.md', text: 'The seat price is fixed; pricing is yearly.' },
    ];
    const evidence = buildEvidence('Seat pricing?', segments, documents);
    expect(evidence.startsWith('[Recent transcript]\nmore\n[Recent transcript]\nhello\n[Recent transcript GAP]\nconnection lost')).toBe(
      true,
    );
    expect(labels(evidence).slice(3)).toEqual([
      'faq.md, section 1', // two terms, later than brief.md
      'brief.md, section 1', // two terms
      'Transcript 2026-01-02T03:04:05.000Z part 1', // "pricing talk": one term
      'Transcript 2026-01-02T03:04:05.000Z part 1', // "old chatter": none
    ]);
    expect(evidence).not.toContain('disabled');
  });

  it('fills the budget from the end of the piece list when no terms match, without repeating recent text', () => {
    const filler = (n: number) => String(n).padStart(4, '0').repeat(375); // 1500 characters
    const segments = [seg('x'.repeat(3000)), seg('recent words')];
    const documents = [{ name: 'big.txt', text: Array.from({ length: 12 }, (_, i) => filler(i)).join('') }];
    documents.push({ name: 'dup.txt', text: 'recent words' });
    const evidence = buildEvidence('zzz', segments, documents);
    expect(Array.from(evidence).length).toBeLessThanOrEqual(EVIDENCE_BUDGET);
    const picked = labels(evidence).slice(2);
    expect(picked.slice(0, 3)).toEqual(['big.txt, section 12', 'big.txt, section 11', 'big.txt, section 10']);
    expect(picked).not.toContain('dup.txt, section 1');
    // Sections are taken strictly from the end until the next would pass the budget.
    expect(picked).toEqual(picked.slice().sort((a, b) => Number(b.match(/\d+$/)![0]) - Number(a.match(/\d+$/)![0])));
    expect(Array.from(evidence).length).toBeGreaterThan(EVIDENCE_BUDGET - 1600);
  });

  it('cuts pieces at 1500 characters counting scalar values, and keeps the recent block to 6000', () => {
    const emoji = '😀'.repeat(1501);
    const evidence = buildEvidence('none', [], [{ name: 'e.txt', text: emoji }]);
    expect(labels(evidence)).toEqual(['e.txt, section 2', 'e.txt, section 1']);
    expect(evidence).toContain('[e.txt, section 2]\n😀\n');
    const block = recentBlock([seg('a'.repeat(7000))]);
    expect(block).toBe('a'.repeat(6000));
    expect(buildEvidence('q', [], [])).toBe('');
  });
});
