import { useMemo, useSyncExternalStore } from 'react';
import { ActionRunner, type ActionState } from './actionRunner';

export function useActionRunner(): [ActionRunner, ActionState] {
  const runner = useMemo(() => new ActionRunner(), []);
  const state = useSyncExternalStore(runner.subscribe, () => runner.snapshot);
  return [runner, state];
}
