// The shell can open the workspace at a part of its settings ("Connect a model" opens the AI
// model section): as the `section` query parameter of a new window, or as the
// workspace-section event to one already open.
import { useEffect, useRef } from 'react';
import type { WorkspaceSection } from '../bridge';
import { useDesktopAPI } from '../bridge/DesktopProvider';

const SECTIONS: readonly WorkspaceSection[] = ['ai-model', 'transcription'];

export function sectionFromQuery(search: string): WorkspaceSection | null {
  const value = new URLSearchParams(search).get('section');
  return SECTIONS.find((s) => s === value) ?? null;
}

/** The element id of a settings part, for scrolling to it. */
export const sectionAnchor = (section: WorkspaceSection) => `settings-${section}`;

/** Calls onRequest with the section the window was opened at, then with each later request. */
export function useSectionRequest(onRequest: (section: WorkspaceSection) => void) {
  const api = useDesktopAPI();
  const latest = useRef(onRequest);
  latest.current = onRequest; // a later request sees the dashboard as it is then
  useEffect(() => {
    const initial = sectionFromQuery(window.location.search);
    if (initial) latest.current(initial);
    return api?.onWorkspaceSection((section) => {
      if (SECTIONS.includes(section)) latest.current(section);
    });
  }, [api]);
}

/** Brings a settings part into view and focuses its first control, once they are drawn. */
export function scrollToSection(section: WorkspaceSection, attempts = 40) {
  const element = document.getElementById(sectionAnchor(section));
  const control = element?.querySelector<HTMLElement>('select, input');
  if (element && control) {
    element.scrollIntoView?.({ block: 'start' });
    control.focus();
    return;
  }
  if (attempts > 0) setTimeout(() => scrollToSection(section, attempts - 1), 50);
}
