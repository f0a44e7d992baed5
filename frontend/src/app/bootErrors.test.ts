import { Window } from 'happy-dom';
import { describe, expect, it } from 'vitest';
import indexHtml from '../../index.html?raw';
import bootErrorsScript from '../../public/boot-errors.js?raw';

// Runs the early error script in a fresh window holding the real index.html markup.
function bootedPage() {
  const win = new Window({ url: 'https://localhost/' });
  win.document.write(indexHtml.replace(/<script[\s\S]*?<\/script>/g, ''));
  new Function('window', 'document', bootErrorsScript)(win, win.document);
  const $ = (id: string) => win.document.getElementById(id) as unknown as HTMLElement;
  const raise = (message: string, error?: Error) => win.dispatchEvent(new win.ErrorEvent('error', { message, error }));
  const reject = (reason: unknown) => {
    const event = new win.Event('unhandledrejection');
    Object.defineProperty(event, 'reason', { value: reason });
    win.dispatchEvent(event);
  };
  return { detail: $('boot-failure-detail'), hint: $('boot-failure-hint'), heading: $('boot-failure').querySelector('h1')!, raise, reject };
}

const HINT = 'The renderer stopped before it could mount. Check the developer console for details.';

describe('boot failure panel', () => {
  it('starts visible with its heading and hint and a hidden detail box', () => {
    const page = bootedPage();
    expect(page.heading.textContent).toBe('Korvel failed to start');
    expect(page.hint.textContent).toBe(HINT);
    expect(page.detail.hidden).toBe(true);
  });

  it('shows the first error that carries a message and ignores the rest', () => {
    const page = bootedPage();
    page.raise('');
    page.reject(undefined);
    page.raise('Uncaught TypeError: x is not a function', new TypeError('x is not a function'));
    page.reject(new Error('second failure'));
    expect(page.detail.hidden).toBe(false);
    expect(page.detail.textContent).toBe('x is not a function');
    expect(page.hint.textContent).toBe(HINT);
  });

  it.each([
    ['an unhandled rejection', (p: ReturnType<typeof bootedPage>) => p.reject(new Error('Firebase configuration is incomplete: apiKey'))],
    ['a plain error event', (p: ReturnType<typeof bootedPage>) => p.raise('FIREBASE CONFIGURATION IS INCOMPLETE')],
    ['a rejected string', (p: ReturnType<typeof bootedPage>) => p.reject('firebase configuration is incomplete')],
  ])('swaps in the developer hint for missing cloud configuration from %s', (_case, fail) => {
    const page = bootedPage();
    fail(page);
    expect(page.detail.hidden).toBe(false);
    expect(page.hint.textContent).toMatch(/cloud configuration values are missing/);
  });
});
