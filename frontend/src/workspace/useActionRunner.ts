import { useMemo, useSyncExternalStore } from 'react';
import { useToast } from '../ui/ToastContext';
import { ActionRunner, type ActionState } from './actionRunner';

export function useActionRunner(): [ActionRunner, ActionState] {
  const toast = useToast();
  const runner = useMemo(() => new ActionRunner((input) => void toast.notify(input)), [toast]);
  const state = useSyncExternalStore(runner.subscribe, () => runner.snapshot);
  return [runner, state];
}
