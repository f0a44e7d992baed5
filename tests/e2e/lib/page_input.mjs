// Real mouse and key input into a page over the DevTools protocol, and small page queries.
import assert from 'node:assert/strict';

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

  async function hover(selector) {
    const { x, y } = await center(selector);
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  }

  const KEYS = {
    Enter: { code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' },
    Escape: { code: 'Escape', windowsVirtualKeyCode: 27 },
    Tab: { code: 'Tab', windowsVirtualKeyCode: 9 },
    ArrowLeft: { code: 'ArrowLeft', windowsVirtualKeyCode: 37 },
  };
  async function press(key) {
    const k = { key, ...KEYS[key] };
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...k });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...k });
  }

  const type = (text) => cdp.send('Input.insertText', { text });

  return { evaluate, exists, text, center, click, hover, press, type };
}
