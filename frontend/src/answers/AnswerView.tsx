// The overlay's main area while live: the current answer with navigation, follow-ups and
// suggestions; and the same panel read-only for replays.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { ANSWER_ACTIONS, connectModel, refineAnswer, retryAnswer, useActions, type AnswerContext } from '../actions';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { useToast } from '../ui/ToastContext';
import { answerKind, typeLabel, withoutOfflineLabel, type AnswerKind, type ContentItem } from './contentItem';
import { useConversation } from './ConversationProvider';
import { itemTitle } from './itemTitle';
import { MarkdownContent } from './MarkdownContent';
import { QUICK_ACTIONS } from './quickActions';
import './answers.css';

/** Arrow keys page through answers unless the user is typing somewhere. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

function useArrowKeys(enabled: boolean, previous: () => void, next: () => void) {
  const handlers = useRef({ previous, next });
  handlers.current = { previous, next };
  useEffect(() => {
    if (!enabled) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.altKey || event.ctrlKey || event.metaKey || isTypingTarget(event.target)) return;
      if (event.key === 'ArrowLeft') handlers.current.previous();
      else if (event.key === 'ArrowRight') handlers.current.next();
      else return;
      event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled]);
}

/** Where the user stands on the way to a first answer. */
export interface GettingStarted {
  signedIn: boolean;
  sessionActive: boolean;
}

export interface LiveAnswerViewProps {
  modifier: string;
  progress: GettingStarted;
  /** Starts a session (a Retry after the session ended); resolves true once one is active. */
  startSession?: () => Promise<boolean>;
  /** Opens the place where a model is set up (offline answers); absent: no "Connect a model". */
  openModelSettings?: () => Promise<void>;
}

export function LiveAnswerView({ modifier, progress, startSession, openModelSettings }: LiveAnswerViewProps) {
  const { controller, items, state, currentItem, currentStream } = useConversation();
  const followup = useRef<HTMLInputElement>(null);
  const api = useDesktopAPI();
  const shown = state.contentVisible;
  useArrowKeys(shown, () => controller.previous(), () => controller.next());

  const toast = useToast();
  const actions = useActions<AnswerContext>(
    ANSWER_ACTIONS,
    {
      signedIn: progress.signedIn,
      sessionId: state.sessionId,
      startSession,
      notify: toast.notify,
      notifyError: toast.notifyError,
      focusFollowup: () => followup.current?.focus(),
      refine: (itemId, instruction) => controller.quickAction(itemId, instruction),
      ask: (question) => controller.send(question),
      openModelSettings: openModelSettings ?? null,
    },
    api,
  );

  if (shown && state.processing && !currentItem) {
    return (
      <div className="answer-state" role="status">
        <div className="spinner" aria-hidden="true" />
        <p className="answer-state-title">Processing...</p>
        <p className="answer-state-hint">Analyzing your request and generating a response</p>
      </div>
    );
  }
  if (!shown || !currentItem) return <EmptyState modifier={modifier} empty={items.length === 0} progress={progress} />;

  return (
    <AnswerPanel
      items={items}
      index={state.currentIndex}
      streaming={state.streaming.has(currentItem.id)}
      streamText={currentStream}
      onJump={(i) => controller.jump(i)}
      onQuickAction={(instruction) => void actions.run(refineAnswer, { itemId: currentItem.id, instruction })}
      onRetry={(question) => void actions.run(retryAnswer, question)}
      onConnectModel={openModelSettings ? () => void actions.run(connectModel) : undefined}
      followupRef={followup}
    />
  );
}

function EmptyState({ modifier, empty, progress }: { modifier: string; empty: boolean; progress: GettingStarted }) {
  const current = !progress.signedIn ? 0 : !progress.sessionActive ? 1 : 2;
  const steps = [
    <>Sign in (top right)</>,
    <>Press Start, or just Listen or Assist</>,
    <>
      Listen, type a question, or press <kbd>{modifier}</kbd> <kbd>H</kbd> to capture your screen
    </>,
  ];
  return (
    <div className="answer-state">
      <div className="answer-state-mark" aria-hidden="true">
        <svg width="22" height="22" viewBox="0 0 24 24">
          <path d="M12 3l2.2 5.6L20 10l-5.8 1.6L12 17l-2.2-5.4L4 10l5.8-1.4z" fill="currentColor" />
        </svg>
      </div>
      <p className="answer-state-title">Ready to Help</p>
      {empty ? (
        <ol className="answer-steps" aria-label="Getting started">
          {steps.map((step, i) => (
            <li key={i} className={i < current ? 'is-done' : i === current ? 'is-current' : undefined} aria-current={i === current ? 'step' : undefined}>
              <span className="answer-step-number" aria-hidden="true">
                {i < current ? '✓' : i + 1}
              </span>
              <span>{step}</span>
            </li>
          ))}
        </ol>
      ) : (
        <p className="answer-state-hint">
          Type a question below, or press <kbd>{modifier}</kbd> <kbd>H</kbd> to capture your screen
        </p>
      )}
    </div>
  );
}

export interface AnswerPanelProps {
  items: readonly ContentItem[];
  index: number;
  streaming: boolean;
  streamText: string | null;
  onJump(index: number): void;
  /** Absent in a replay: no refinements, retries or follow-ups there. */
  onQuickAction?: (instruction: string) => void;
  onRetry?: (question: string) => void;
  onConnectModel?: () => void;
  followupRef?: React.RefObject<HTMLInputElement | null>;
}

export function AnswerPanel(props: AnswerPanelProps) {
  const { items, index, streaming, streamText, onJump, onQuickAction } = props;
  const item = items[index];
  const box = useRef<HTMLDivElement>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const replay = !onQuickAction;

  useEffect(() => {
    box.current?.scrollTo?.({ top: 0 });
  }, [index]);

  if (!item) return null;
  const raw = streaming && streamText ? streamText : item.answer;
  // An offline reply says so in its first line: its notice shows from then on, not after it ends.
  const kind = streaming ? (answerKind({ answer: raw }) === 'offline' ? 'offline' : 'answer') : answerKind(item);
  const text = answerKind({ answer: raw }) === 'offline' ? withoutOfflineLabel(raw) : raw;
  const waiting = streaming && item.answer === '';

  return (
    <div className="answer-panel">
      <nav className="answer-nav" aria-label="Content navigation">
        <button type="button" className="button button-ghost nav-button" disabled={index <= 0} onClick={() => onJump(index - 1)}>
          <Chevron direction="left" /> Previous
        </button>
        <span className="answer-counter">
          {index + 1} / {items.length}
        </span>
        <button
          type="button"
          className="button button-ghost nav-button"
          disabled={index >= items.length - 1}
          onClick={() => onJump(index + 1)}
        >
          Next <Chevron direction="right" />
        </button>
        <span className="answer-nav-spacer" />
        {items.length > 1 && (
          <button
            type="button"
            className={`button button-ghost${historyOpen ? ' is-on' : ''}`}
            aria-label="Toggle history"
            aria-expanded={historyOpen}
            onClick={() => setHistoryOpen((open) => !open)}
          >
            History
          </button>
        )}
        {historyOpen && items.length > 1 && (
          <ol className="answer-history">
            {items.map((entry, i) => (
              <li key={entry.id}>
                <button
                  type="button"
                  className={i === index ? 'is-current' : undefined}
                  onClick={() => {
                    onJump(i);
                    setHistoryOpen(false);
                  }}
                >
                  <span className="answer-history-number">{i + 1}</span>
                  <span className="answer-history-type">{typeLabel(entry.type)}</span>
                  <span className="answer-history-title">{itemTitle(entry)}</span>
                </button>
              </li>
            ))}
          </ol>
        )}
      </nav>

      <div className="answer-box" ref={box} tabIndex={0} aria-label="Answer">
        <div className="answer-head">
          <span className={`answer-type answer-type-${item.type}`}>{typeLabel(item.type)}</span>
          {item.question && <h2 className="answer-question">{item.question}</h2>}
        </div>
        {waiting && !streamText ? (
          <p className="answer-wait" role="status">
            <span className="dots" aria-hidden="true">
              <i />
              <i />
              <i />
            </span>
            Thinking...
          </p>
        ) : (
          <>
            <MarkdownContent text={text} className={item.status === 'failed' ? 'is-failed' : undefined} />
            {waiting && (
              <p className="answer-wait" role="status">
                <span className="dots" aria-hidden="true">
                  <i />
                  <i />
                  <i />
                </span>
                Streaming response...
              </p>
            )}
          </>
        )}

        {!replay && kind === 'answer' && item.suggestionsLoading && <p className="suggestions-loading">Preparing follow-ups…</p>}
        {!replay && kind === 'answer' && !item.suggestionsLoading && item.suggestions && item.suggestions.length > 0 && (
          <div className="suggestions">
            {item.suggestions.map((s) => (
              <button key={s.label} type="button" className="button chip" disabled={streaming} onClick={() => onQuickAction?.(s.prompt)}>
                {s.label}
              </button>
            ))}
          </div>
        )}

        {item.thoughts && item.thoughts.length > 0 && (
          <section className="answer-section">
            <h3>Thought Process</h3>
            <ul>
              {item.thoughts.map((thought, i) => (
                <li key={i}>{thought}</li>
              ))}
            </ul>
          </section>
        )}
        {(item.timeComplexity || item.spaceComplexity) && (
          <section className="answer-section">
            <h3>Complexity Analysis</h3>
            {item.timeComplexity && (
              <p>
                <span>Time:</span> {item.timeComplexity}
              </p>
            )}
            {item.spaceComplexity && (
              <p>
                <span>Space:</span> {item.spaceComplexity}
              </p>
            )}
          </section>
        )}
      </div>

      {!replay && <AnswerActions {...props} item={item} kind={kind} />}
    </div>
  );
}

/** The bar under the answer: it keeps its place and height whatever the answer's state. */
function AnswerActions({ item, kind, streaming, onQuickAction, onRetry, onConnectModel, followupRef }: AnswerPanelProps & { item: ContentItem; kind: AnswerKind }) {
  const [followup, setFollowup] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const instruction = followup.trim();
    if (!instruction || !onQuickAction) return;
    setFollowup('');
    onQuickAction(instruction);
  };

  if (kind === 'offline') {
    return (
      <div className="answer-actions answer-notice" role="note">
        <p>No AI model is set up, so this reply was built from your request alone.</p>
        {onConnectModel && (
          <button type="button" className="button button-primary" onClick={onConnectModel}>
            Connect a model
          </button>
        )}
      </div>
    );
  }
  if (kind === 'failed') {
    const question = item.type === 'chat' ? item.question?.trim() : undefined;
    return (
      <div className="answer-actions answer-notice is-failed" role="note">
        <p>{question ? 'This answer failed. Check the connection, then try again.' : 'This analysis failed. Capture the screen and analyze again.'}</p>
        {question && onRetry && (
          <button type="button" className="button button-primary" onClick={() => onRetry(question)}>
            Retry
          </button>
        )}
      </div>
    );
  }
  return (
    <form className="answer-actions followup" onSubmit={submit} aria-label="Refine this answer">
      <div className="followup-chips">
        {QUICK_ACTIONS.filter((a) => a.inAnswerView).map((action) => (
          <button key={action.id} type="button" className="button chip" disabled={streaming} onClick={() => onQuickAction?.(action.instruction)}>
            {action.label}
          </button>
        ))}
      </div>
      <div className="followup-ask">
        <input
          ref={followupRef}
          className="text-field followup-field"
          placeholder="Ask a follow-up..."
          aria-label="Follow-up question"
          value={followup}
          disabled={streaming}
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          autoComplete="off"
          onChange={(event) => setFollowup(event.target.value)}
        />
        <button type="submit" className="button button-primary followup-send" aria-label="Send follow-up" disabled={streaming}>
          →
        </button>
      </div>
    </form>
  );
}

function Chevron({ direction }: { direction: 'left' | 'right' }) {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <path
        d={direction === 'left' ? 'M7.5 2.5L4 6l3.5 3.5' : 'M4.5 2.5L8 6l-3.5 3.5'}
        fill="none"
        stroke="currentColor"
        strokeWidth="1.6"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

/** A saved session's answers, read-only, with its own position. */
export function ReplayAnswerView({ items, index, onJump }: { items: readonly ContentItem[]; index: number; onJump(index: number): void }) {
  useArrowKeys(true, () => index > 0 && onJump(index - 1), () => index < items.length - 1 && onJump(index + 1));
  if (items.length === 0) return <p className="answer-state-hint">This session has no saved answers.</p>;
  return <AnswerPanel items={items} index={index} streaming={false} streamText={null} onJump={onJump} />;
}
