import { lazy, Suspense } from 'react';
import './markdown.css';

const loadRenderer = () => import('./markdownRenderer');
const Renderer = lazy(loadRenderer);

let preload: Promise<unknown> | null = null;

/** Loads the Markdown renderer ahead of the first answer; safe to call repeatedly. */
export function preloadMarkdownRenderer(): Promise<unknown> {
  preload ??= loadRenderer().catch((error: unknown) => {
    preload = null;
    throw error;
  });
  return preload;
}

/** An answer rendered as GitHub Flavored Markdown. Empty until the renderer has loaded. */
export function MarkdownContent({ text, className }: { text: string; className?: string }) {
  return (
    <div className={className ? `markdown ${className}` : 'markdown'}>
      <Suspense fallback={null}>
        <Renderer text={text} />
      </Suspense>
    </div>
  );
}
