import { useCallback, useEffect, useState } from 'react';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { DEFAULT_OPACITY, storedOpacity } from './opacity';

/** The shell background's alpha: the default at once, then the stored value; changes are stored. */
export function useStoredOpacity(): [number, (value: number) => void] {
  const api = useDesktopAPI();
  const [opacity, setOpacity] = useState(DEFAULT_OPACITY);
  useEffect(() => {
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
  }, [api]);
  const change = useCallback(
    (value: number) => {
    setOpacity(value);
    api?.setOpacity(value).catch(() => undefined);
    },
    [api],
  );
  return [opacity, change];
}
