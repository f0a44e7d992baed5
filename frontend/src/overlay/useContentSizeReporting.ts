import { useEffect, type RefObject } from 'react';
import { getDesktopAPI } from '../bridge';
import { watchContentSize } from './contentSize';

/** Keeps the shell informed of the element's size so the window follows the content. */
export function useContentSizeReporting(ref: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const api = getDesktopAPI();
    const element = ref.current;
    if (!api || !element) return undefined;
    return watchContentSize(element, (dimensions) => {
      api.updateContentDimensions(dimensions).catch(() => undefined);
    });
  }, [ref]);
}
