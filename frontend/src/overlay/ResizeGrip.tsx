// The frameless overlay's resize handle (the window manager resizes from it, and the bounds
// are remembered like a move), and size steps on the keyboard: Alt+Shift+arrows.
import { useEffect, type PointerEvent } from 'react';
import type { DesktopAPI } from '../bridge';

type Api = Pick<DesktopAPI, 'startWindowResize' | 'stepWindowSize'>;

export function ResizeGrip({ api }: { api: Api }) {
  const press = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    void api.startWindowResize('bottom-right').catch(() => undefined);
  };
  return (
    <div className="resize-grip" role="presentation" title="Drag to resize (Alt+Shift+arrows)" onPointerDown={press}>
      <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
        <path d="M11 4L4 11M11 8L8 11" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
      </svg>
    </div>
  );
}

const STEPS: Record<string, [-1 | 0 | 1, -1 | 0 | 1]> = {
  ArrowRight: [1, 0],
  ArrowLeft: [-1, 0],
  ArrowDown: [0, 1],
  ArrowUp: [0, -1],
};

/** The size step for a key press, or null when the press is not one. */
export function sizeStep(event: Pick<KeyboardEvent, 'key' | 'altKey' | 'shiftKey' | 'ctrlKey' | 'metaKey'>): [-1 | 0 | 1, -1 | 0 | 1] | null {
  if (!event.altKey || !event.shiftKey || event.ctrlKey || event.metaKey) return null;
  return STEPS[event.key] ?? null;
}

export function useSizeKeys(api: Api | undefined): void {
  useEffect(() => {
    if (!api) return undefined;
    const onKey = (event: KeyboardEvent) => {
      const step = sizeStep(event);
      if (!step) return;
      event.preventDefault();
      void api.stepWindowSize(...step).catch(() => undefined);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [api]);
}
