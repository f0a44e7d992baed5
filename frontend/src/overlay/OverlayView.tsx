import { useRef, type CSSProperties } from 'react';
import { LoadingGate } from '../app/LoadingGate';
import { TopHeader } from './TopHeader';
import { useContentSizeReporting } from './useContentSizeReporting';
import { useStoredOpacity } from './useStoredOpacity';

export function OverlayView() {
  return (
    <LoadingGate loading={false}>
      <OverlayShell />
    </LoadingGate>
  );
}

function OverlayShell() {
  const shell = useRef<HTMLDivElement>(null);
  const opacity = useStoredOpacity();
  useContentSizeReporting(shell);

  return (
    <div ref={shell} className="overlay-shell" style={{ '--shell-alpha': String(opacity) } as CSSProperties}>
      <TopHeader />
      <main className="overlay-main" />
    </div>
  );
}
