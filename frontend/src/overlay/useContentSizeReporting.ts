import { useEffect, useRef, type RefObject } from 'react';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { CONTENT_SIZE_SETTLE_MS, measure, watchContentSize } from './contentSize';

/** Keeps the shell informed of the element's size so the window follows the content. */
export function useContentSizeReporting(ref: RefObject<HTMLElement | null>, contentVisible = true): void {
  const api = useDesktopAPI();
  useEffect(() => {
    const element = ref.current;
    if (!api || !element) return undefined;
    return watchContentSize(element, (dimensions) => {
      api.updateContentDimensions(dimensions).catch(() => undefined);
    });
  }, [ref, api]);

  // Collapsing or showing the answers reports once more, after the layout settled.
  const shown = useRef(contentVisible);
  useEffect(() => {
    const element = ref.current;
    if (shown.current === contentVisible || !api || !element) return undefined;
    shown.current = contentVisible;
    const timer = setTimeout(() => api.updateContentDimensions(measure(element)).catch(() => undefined), CONTENT_SIZE_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [ref, contentVisible, api]);
}
