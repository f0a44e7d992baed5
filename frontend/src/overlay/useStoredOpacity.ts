import { useCallback, useEffect, useState } from 'react';
import { getDesktopAPI } from '../bridge';
import { DEFAULT_OPACITY, storedOpacity } from './opacity';

/** The shell background's alpha: the default at once, then the stored value; changes are stored. */
export function useStoredOpacity(): [number, (value: number) => void] {
  const [opacity, setOpacity] = useState(DEFAULT_OPACITY);
  useEffect(() => {
    const api = getDesktopAPI();
    if (!api) return undefined;
    let current = true;
    api.getOpacity().then(
      (value) => {
        const stored = storedOpacity(value);
        if (current && stored !== null) setOpacity(stored);
      },
      () => undefined, // background work: the default stays
    );
    return () => {
      current = false;
    };
  }, []);
  const change = useCallback((value: number) => {
    setOpacity(value);
    getDesktopAPI()?.setOpacity(value).catch(() => undefined);
  }, []);
  return [opacity, change];
}
