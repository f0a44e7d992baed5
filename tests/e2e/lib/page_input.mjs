// Real mouse and key input into a page over the DevTools protocol, and small page queries.
import assert from 'node:assert/strict';
import { waitFor } from './app.mjs';

export function pageInput(cdp) {
  const evaluate = (expression) => cdp.evaluate(expression);
  const exists = (selector) => evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);
  const text = (selector) => evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);

  // Centre of the first element matching the selector (and the text, when given), scrolled into view.
  async function center(selector, withText = null) {
    const box = await evaluate(`(() => {
      const all = [...document.querySelectorAll(${JSON.stringify(selector)})];
      const el = ${JSON.stringify(withText)} === null ? all[0] : all.find((e) => e.textContent === ${JSON.stringify(withText)});
      if (!el) return null;
      el.scrollIntoView({ block: 'nearest' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    assert.ok(box, `${selector}${withText === null ? '' : ` "${withText}"`} is on the page`);
    return box;
  }

  async function click(selector, withText = null) {
    const { x, y } = await center(selector, withText);
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
  }

  // Waits until `finder` (a function's source returning an element) gives an enabled, drawn
  // element, then clicks its centre.
  async function clickWhen(finder) {
    const box = await waitFor(
      () =>
        evaluate(`(() => {
          const el = (${finder})();
          if (!el || el.disabled) return null;
          el.scrollIntoView({ block: 'center' });
          const r = el.getBoundingClientRect();
          return r.width > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
        })()`),
      { what: `a clickable ${finder}` },
    );
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y });
    for (const type of ['mousePressed', 'mouseReleased']) {
      await cdp.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
    }
  }

  async function hover(selector) {
    const { x, y } = await center(selector);
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  }

  const KEYS = {
    Enter: { code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' },
    Escape: { code: 'Escape', windowsVirtualKeyCode: 27 },
    Tab: { code: 'Tab', windowsVirtualKeyCode: 9 },
    ArrowLeft: { code: 'ArrowLeft', windowsVirtualKeyCode: 37 },
    ArrowDown: { code: 'ArrowDown', windowsVirtualKeyCode: 40 },
  };
  async function press(key) {
    const k = { key, ...KEYS[key] };
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...k });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...k });
  }

  const type = (text) => cdp.send('Input.insertText', { text });

  // Types key by key (a field that reacts to each key, unlike `type`'s one insertion).
  async function typeKeys(chars) {
    for (const ch of chars) {
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', text: ch, unmodifiedText: ch, key: ch });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch });
    }
  }

  return { evaluate, exists, text, center, click, clickWhen, hover, press, type, typeKeys };
}
