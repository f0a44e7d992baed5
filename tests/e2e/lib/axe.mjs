// axe-core in a real page over CDP: WCAG 2 A and AA rules, reporting what a person relying on a
// screen reader or the keyboard would hit hardest (serious and critical), with where it is.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

/**
 * Runs axe on `selector` (the whole document by default) in the page behind `cdp` and returns the
 * serious and critical violations as { id, impact, help, nodes: ["target: why"] }.
 */
export async function seriousViolations(cdp, selector = null) {
  if (!(await cdp.evaluate('typeof window.axe === "object"'))) await cdp.evaluate(`${AXE_SOURCE}\n;true`);
  const context = selector ? `document.querySelector(${JSON.stringify(selector)})` : 'document';
  return cdp.evaluate(`axe.run(${context}, { runOnly: { type: 'tag', values: ${JSON.stringify(TAGS)} }, resultTypes: ['violations'] })
    .then((r) => r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, help: v.help,
        nodes: v.nodes.slice(0, 6).map((n) => n.target.join(' ') + ': ' + (n.failureSummary ?? '').replace(/\\s+/g, ' ')) })))`);
}

/** One line per violation and node, for an assertion message. */
export const describeViolations = (violations) =>
  violations.map((v) => `${v.impact} ${v.id} (${v.help})\n  ${v.nodes.join('\n  ')}`).join('\n');
