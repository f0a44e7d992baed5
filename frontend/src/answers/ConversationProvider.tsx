// The answer list of the current session and the controller that fills it.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useToast } from '../ui/ToastContext';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { AnswerController, type AnswerPreferences, type AnswerState } from './answerController';
import { Conversation, type ContentItem } from './contentItem';
import { useStore } from '../kit/useStore';

export interface ConversationValue {
  controller: AnswerController;
  items: readonly ContentItem[];
  state: AnswerState;
  currentItem: ContentItem | null;
  /** The current item's streamed text while it streams, else null. */
  currentStream: string | null;
}

const ConversationContext = createContext<ConversationValue | null>(null);

export interface ConversationProviderProps {
  /** The active session's id, or null. */
  sessionId: string | null;
  hasAccount: boolean;
  preferences: AnswerPreferences;
  /** Transcript and document excerpts for a question. */
  excerpts(question: string): string;
  children?: ReactNode;
}

export function ConversationProvider({ sessionId, hasAccount, preferences, excerpts, children }: ConversationProviderProps) {
  const toast = useToast();
  const api = useDesktopAPI();
  const latest = useRef({ hasAccount, preferences, excerpts, notify: toast.notify, api });
  latest.current = { hasAccount, preferences, excerpts, notify: toast.notify, api };

  const [{ conversation, controller }] = useState(() => {
    const list = new Conversation();
    return {
      conversation: list,
      controller: new AnswerController({
        conversation: list,
        api: () => latest.current.api,
        notify: (t) => latest.current.notify(t),
        hasAccount: () => latest.current.hasAccount,
        preferences: () => latest.current.preferences,
        excerpts: (q) => latest.current.excerpts(q),
      }),
    };
  });

  useEffect(() => controller.setSession(sessionId), [controller, sessionId]);

  useEffect(() => {
    if (!api) return undefined;
    const subscriptions = [
      api.onSolutionStart((p) => controller.solutionStart(p)),
      api.onProblemExtracted((p) => controller.problemExtracted(p)),
      api.onSolutionSuccess((p) => controller.solutionSuccess(p)),
      api.onSolutionError((p) => controller.solutionError(p)),
    ];
    return () => subscriptions.forEach((unsubscribe) => unsubscribe());
  }, [controller, api]);

  const items = useStore(conversation);
  const state = useStore(controller);
  const value = useMemo<ConversationValue>(() => {
    const currentItem = items[state.currentIndex] ?? null;
    const currentStream = currentItem ? (state.streaming.get(currentItem.id) ?? null) : null;
    return { controller, items, state, currentItem, currentStream };
  }, [controller, items, state]);
  return <ConversationContext.Provider value={value}>{children}</ConversationContext.Provider>;
}

export function useConversation(): ConversationValue {
  const value = useContext(ConversationContext);
  if (!value) throw new Error('useConversation must be used within a ConversationProvider');
  return value;
}
