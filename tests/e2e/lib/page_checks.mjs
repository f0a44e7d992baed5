// Checks run inside the real page: axe-core's WCAG 2 A/AA rules, and the contrast of every text
// against the translucent panel as the desktop behind it shows through.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/** Serious and critical WCAG 2 A/AA violations on the page, as "rule: target" lines. */
export async function seriousAxeViolations(cdp) {
  const loaded = await cdp.evaluate('typeof window.axe');
  if (loaded !== 'object') await cdp.evaluate(`${AXE_SOURCE}\n;true`);
  const violations = await cdp.evaluate(`axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] } })
    .then((r) => r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, help: v.help, targets: v.nodes.map((n) => n.target.join(' ') + ' — ' + (n.failureSummary || '').split('\\n').slice(1).join(' ')) }))) `);
  return violations.flatMap((v) => v.targets.map((t) => `${v.id} (${v.help}): ${t}`));
}

/**
 * Every visible, enabled text whose contrast falls under 4.5:1 (3:1 for large text) when the
 * page's backgrounds are laid over the given desktop colours, one line each. Colours are the
 * page's computed ones; the window itself is transparent, so the desktop is the bottom layer.
 */
export function lowContrastTexts(cdp, desktops = [[255, 255, 255], [0, 0, 0]]) {
  return cdp.evaluate(`(() => {
    const desktops = ${JSON.stringify(desktops)};
    const parse = (c) => {
      const m = /rgba?\\(([^)]+)\\)/.exec(c);
      if (!m) return null;
      const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return [r, g, b, a];
    };
    const channel = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    const over = (top, below) => [0, 1, 2].map((i) => top[3] * top[i] + (1 - top[3]) * below[i]);
    const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
    const failures = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const seen = new Set();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || seen.has(el) || node.textContent.trim() === '') continue;
      seen.add(el);
      if (el.closest('[aria-hidden="true"], svg, script, style, :disabled, [data-disabled], .visually-hidden')) continue;
      const rect = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      if (rect.width === 0 || rect.height === 0 || style.visibility === 'hidden') continue;
      // Content scrolled out of sight is read when scrolled in, over the same layers.
      const layers = [];
      let faded = 1;
      for (let a = el; a; a = a.parentElement) {
        const s = getComputedStyle(a);
        faded *= Number(s.opacity);
        const bg = parse(s.backgroundColor);
        if (bg && bg[3] > 0) layers.unshift(bg);
      }
      if (faded < 0.99) continue; // faded on purpose (inactive controls)
      const color = parse(style.color);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const need = large ? 3 : 4.5;
      for (const desktop of desktops) {
        let bg = desktop;
        for (const layer of layers) bg = over(layer, bg);
        const fg = over(color, bg);
        const r = ratio(fg, bg);
        if (r < need) {
          const name = el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\\s+/).join('.') : '');
          failures.push(name + ' "' + node.textContent.trim().slice(0, 40) + '" ' + r.toFixed(2) + ':1 over rgb(' + desktop.join(',') + ')');
          break;
        }
      }
    }
    return failures;
  })()`);
}
