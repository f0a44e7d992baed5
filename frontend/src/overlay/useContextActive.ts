import { useEffect, useState } from 'react';
import { CONTEXT_CHANGED_EVENT, hasActiveContext } from '../context/contextStore';

/** Whether the user has an active AI context stored (the header's dot). */
export function useContextActive(uid: string | null): boolean {
  const [active, setActive] = useState(() => hasActiveContext(uid));
  useEffect(() => {
    const reread = () => setActive(hasActiveContext(uid));
    reread();
    window.addEventListener(CONTEXT_CHANGED_EVENT, reread);
    return () => window.removeEventListener(CONTEXT_CHANGED_EVENT, reread);
  }, [uid]);
  return active;
}
