import { useCallback, useEffect, useRef, useState } from 'react';

export const END_ARM_MS = 3000;

/** The end-session control: a first press arms it for 3000 ms, a second press within that time confirms. */
export function useArmedEnd(onConfirm: () => void): { armed: boolean; press(): void } {
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const press = useCallback(() => {
    clearTimeout(timer.current);
    if (armed) {
      setArmed(false);
      onConfirm();
      return;
    }
    setArmed(true);
    timer.current = setTimeout(() => setArmed(false), END_ARM_MS);
  }, [armed, onConfirm]);
  return { armed, press };
}
