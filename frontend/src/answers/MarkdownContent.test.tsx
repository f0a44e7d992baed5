import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopAPI } from '../bridge';
import { DesktopProvider } from '../bridge/DesktopProvider';
import { FakeShell } from '../bridge/testing/fakeShell';
import { fenceLanguage } from './codeLanguages';
import { MarkdownContent, preloadMarkdownRenderer } from './MarkdownContent';
import { COPIED_MS } from './markdownRenderer';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function renderMarkdown(text: string, api?: DesktopAPI) {
  await preloadMarkdownRenderer();
  const view = render(
    <DesktopProvider api={api}>
      <MarkdownContent text={text} />
    </DesktopProvider>,
  );
  await waitFor(() => expect(view.container.querySelector('.markdown')!.childElementCount).toBeGreaterThan(0), { timeout: 15000 });
  return view.container.querySelector<HTMLElement>('.markdown')!;
}

describe('MarkdownContent', () => {
  it('highlights a tagged fence with line numbers, without its trailing line break', async () => {
    const root = await renderMarkdown('Intro\n\n```python\ndef f(x):\n    return x * 2\n```\n');
    const block = root.querySelector('.md-code')!;
    expect(block.querySelector('.md-code-language')?.textContent).toBe('python');
    expect(block.querySelector('.token.keyword')?.textContent).toBe('def');
    expect([...block.querySelectorAll('.linenumber')].map((n) => n.textContent)).toEqual(['1', '2']);
    expect(block.querySelector('code')!.textContent!.endsWith('\n')).toBe(false);
  });

  it('keeps fences without a language and inline code in the plain code style', async () => {
    const root = await renderMarkdown('Use `npm ci`.\n\n```\nplain text\n```');
    expect(root.querySelector('.md-code')).toBeNull();
    expect(root.querySelector('p code')?.textContent).toBe('npm ci');
    expect(root.querySelector('pre.md-pre code')?.textContent).toBe('plain text\n');
  });

  it('renders GFM and shows raw HTML as text', async () => {
    const root = await renderMarkdown(
      '| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~ and https://example.com\n\n- [x] done\n\nNote[^1]\n\n[^1]: A footnote.\n\n<b onclick="x()">bold?</b>',
    );
    expect(root.querySelector('.md-table-scroll table td')?.textContent).toBe('1');
    expect(root.querySelector('del')?.textContent).toBe('old');
    expect(root.querySelector('a[href="https://example.com"]')).not.toBeNull();
    expect(root.querySelector<HTMLInputElement>('input[type=checkbox]')?.checked).toBe(true);
    expect(root.querySelector('.footnotes')).not.toBeNull();
    expect(root.querySelector('b')).toBeNull();
    expect(root.textContent).toContain('<b onclick="x()">');
  });

  it('copies code and shows the check mark for 2000 ms', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await renderMarkdown('```ts\nconst a = 1;\n```');
    vi.useFakeTimers();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy code to clipboard' }));
    });
    expect(writeText).toHaveBeenCalledWith('const a = 1;');
    expect(screen.getByRole('button', { name: 'Code copied to clipboard' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(screen.queryByRole('button', { name: 'Code copied to clipboard' })).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button', { name: 'Copy code to clipboard' })).toBeTruthy();
  });

  it('opens links outside: a new context without opener or referrer, through the shell when present', async () => {
    const shell = new FakeShell();
    shell.handle('open_external', () => null);
    const api = shell.bridge();
    shell.connect();
    const root = await renderMarkdown('[docs](https://example.com/docs)', api);
    const link = root.querySelector('a')!;
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    fireEvent.click(link);
    await waitFor(() => expect(shell.callsOf('open_external').map((c) => c.args)).toEqual([{ url: 'https://example.com/docs' }]));
  });

  it.each([
    ['language-py', 'python'],
    ['language-TS', 'typescript'],
    ['language-c++', 'cpp'],
    ['language-yaml', 'yaml'],
    ['', null],
    [undefined, null],
  ])('fence class %j is %j', (className, language) => {
    expect(fenceLanguage(className)).toBe(language);
  });
});
