// The heavy half of the answer renderer (Markdown, GFM, highlighter): loaded on first use.
/// <reference types="react-syntax-highlighter" />
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import SyntaxHighlighter from 'react-syntax-highlighter/dist/esm/prism-light';
import bash from 'react-syntax-highlighter/dist/esm/languages/prism/bash';
import cpp from 'react-syntax-highlighter/dist/esm/languages/prism/cpp';
import csharp from 'react-syntax-highlighter/dist/esm/languages/prism/csharp';
import css from 'react-syntax-highlighter/dist/esm/languages/prism/css';
import go from 'react-syntax-highlighter/dist/esm/languages/prism/go';
import java from 'react-syntax-highlighter/dist/esm/languages/prism/java';
import javascript from 'react-syntax-highlighter/dist/esm/languages/prism/javascript';
import json from 'react-syntax-highlighter/dist/esm/languages/prism/json';
import jsx from 'react-syntax-highlighter/dist/esm/languages/prism/jsx';
import markdown from 'react-syntax-highlighter/dist/esm/languages/prism/markdown';
import markup from 'react-syntax-highlighter/dist/esm/languages/prism/markup';
import python from 'react-syntax-highlighter/dist/esm/languages/prism/python';
import rust from 'react-syntax-highlighter/dist/esm/languages/prism/rust';
import sql from 'react-syntax-highlighter/dist/esm/languages/prism/sql';
import tsx from 'react-syntax-highlighter/dist/esm/languages/prism/tsx';
import typescript from 'react-syntax-highlighter/dist/esm/languages/prism/typescript';
import remarkGfm from 'remark-gfm';
import type { DesktopAPI } from '../bridge';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { copyText } from '../ui/clipboard';
import { fenceLanguage } from './codeLanguages';

const GRAMMARS = { bash, cpp, csharp, css, go, java, javascript, json, jsx, markdown, markup, python, rust, sql, tsx, typescript, html: markup };
for (const [name, grammar] of Object.entries(GRAMMARS)) SyntaxHighlighter.registerLanguage(name, grammar);

export const COPIED_MS = 2000;

export function CodeBlock({ language, code }: { language: string; code: string }) {
  const api = useDesktopAPI();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await copyText(code, {}, api);
    } catch {
      return; // a failed copy changes nothing on the button
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="md-code">
      <span className="md-code-language">{language}</span>
      <button
        type="button"
        className={`md-code-copy${copied ? ' is-copied' : ''}`}
        aria-label={copied ? 'Code copied to clipboard' : 'Copy code to clipboard'}
        onClick={() => void copy()}
      >
        {copied ? <CheckIcon /> : <CopyIcon />}
      </button>
      <SyntaxHighlighter
        language={language}
        useInlineStyles={false}
        showLineNumbers
        lineNumberStyle={{}}
        PreTag={FocusablePre}
        codeTagProps={{ className: `language-${language}` }}
      >
        {code}
      </SyntaxHighlighter>
    </div>
  );
}

// Code scrolls sideways: it takes the keyboard focus so it can be scrolled without a mouse.
function FocusablePre(props: React.HTMLAttributes<HTMLPreElement>) {
  return <pre {...props} tabIndex={0} />;
}

function CopyIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.6" fill="none" stroke="currentColor" strokeWidth="1.4" />
      <path d="M10.5 3.5v-.4A1.6 1.6 0 0 0 8.9 1.5H3.1A1.6 1.6 0 0 0 1.5 3.1v5.8a1.6 1.6 0 0 0 1.6 1.6h.4" fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

function CheckIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3 8.5l3.2 3L13 4.5" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

interface HastNode {
  type: string;
  value?: string;
  tagName?: string;
  properties?: { className?: unknown };
  children?: HastNode[];
}

function textOf(node: HastNode): string {
  if (node.type === 'text') return node.value ?? '';
  return (node.children ?? []).map(textOf).join('');
}

function openOutside(api: DesktopAPI | undefined, event: MouseEvent<HTMLAnchorElement>, href: string | undefined) {
  // Inside the shell a link must never navigate the overlay: the system browser opens it.
  if (!api || !href) return;
  event.preventDefault();
  api.shell.openExternal(href).catch(() => undefined);
}

function Link({ href, children }: { href: string | undefined; children?: ReactNode }) {
  const api = useDesktopAPI();
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" onClick={(event) => openOutside(api, event, href)}>
      {children}
    </a>
  );
}

const components: Components = {
  pre({ node, children }) {
    const code = (node?.children as HastNode[] | undefined)?.find((child) => child.tagName === 'code');
    const classes = code?.properties?.className;
    const language = fenceLanguage(Array.isArray(classes) ? classes.join(' ') : undefined);
    if (code && language) return <CodeBlock language={language} code={textOf(code).replace(/\n$/, '')} />;
    return <pre className="md-pre">{children}</pre>;
  },
  a({ href, children }) {
    return <Link href={href}>{children}</Link>;
  },
  table({ children }) {
    return (
      <div className="md-table-scroll" tabIndex={0}>
        <table>{children}</table>
      </div>
    );
  },
};

export default function MarkdownRenderer({ text }: { text: string }): ReactNode {
  return (
    <ReactMarkdown remarkPlugins={[remarkGfm]} components={components}>
      {text}
    </ReactMarkdown>
  );
}
