import { useMemo } from 'react';
import { ActionRunner, type ActionState } from './actionRunner';
import { useStore } from '../kit/useStore';

export function useActionRunner(): [ActionRunner, ActionState] {
  const runner = useMemo(() => new ActionRunner(), []);
  const state = useStore(runner);
  return [runner, state];
}
