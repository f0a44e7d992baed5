// The toolbar at the bottom of the overlay: listening, the question field, presets, sources and
// the screenshot queue.
import * as Popover from '@radix-ui/react-popover';
import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { Tip } from '../ui/Tip';
import { acceleratorLabel } from '../ui/accelerators';
import { useShortcutBindings } from '../ui/shortcutBindings';
import { useToast } from '../ui/ToastContext';
import {
  analyseScreenshots,
  askQuestion,
  clearScreenshots,
  removeScreenshot,
  stopAnswer as stopAnswerAction,
  takeScreenshot,
  toggleListening,
  TOOLBAR_ACTIONS,
  useActions,
  type ToolbarContext,
} from '../actions';
import type { DesktopAPI } from '../bridge';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { enabledDocuments } from '../context/documents';
import { QUESTION_SETTING_LABELS, speakerLabel } from '../stores';
import { BookIcon, ChevronIcon, ImagesIcon, MicIcon, SoundIcon, StopIcon } from './icons';
import { MicrophoneSelect } from './MicrophoneSelect';
import { ScreenshotPanel } from './ScreenshotPanel';
import {
  AutoAnswerTimer,
  detectQuestion,
  lastSpokenSegment,
  questionLines,
  shouldFillQuestion,
  type DetectedQuestion,
  type PendingAnswer,
} from './spokenQuestion';
import { MAX_TYPED_QUESTION, QUESTION_PRESETS, questionToSend } from './toolbarQuestions';
import {
  isActivePhase,
  listenStatus,
  modifierGlyph,
  type ToolbarAnswers,
  type ToolbarMeeting,
  type ToolbarPreferences,
} from './toolbarTypes';
import { TranscriptStrip } from './TranscriptStrip';
import { useScreenshotQueue } from './useScreenshotQueue';
import './toolbar.css';

export interface InputSectionProps {
  /** The active cloud session's id, or null. */
  sessionId: string | null;
  meeting: ToolbarMeeting;
  answers: ToolbarAnswers;
  preferences: ToolbarPreferences;
  updatePreferences(partial: Partial<ToolbarPreferences>): Promise<unknown>;
  documents: readonly { enabled?: boolean }[];
  contentVisible: boolean;
  onToggleContent(): void;
  /** Whether someone is signed in: without a session, Listen and Assist then start one. */
  signedIn?: boolean;
  /** Starts a session (saying why when it cannot); resolves true once one is active. */
  startSession?: () => Promise<boolean>;
  /** The bridge; defaults to the installed one (absent outside the desktop shell). */
  api?: DesktopAPI;
}

export function InputSection(props: InputSectionProps) {
  const { sessionId, meeting, answers, preferences, documents, contentVisible } = props;
  const provided = useDesktopAPI();
  const api = props.api ?? provided;
  const toast = useToast();
  const sessionActive = sessionId !== null;
  const active = isActivePhase(meeting.phase);
  const listening = meeting.phase === 'listening';
  const mod = modifierGlyph(api?.platform);
  // The keys in force: a change in the workspace shows here at once.
  const bindings = useShortcutBindings(api?.shortcuts ? () => api.shortcuts.get() : null);
  const keysOf = (action: string, fallback: string) =>
    bindings?.[action] ? acceleratorLabel(bindings[action]!, api?.platform === 'darwin') : fallback;

  const [stripShown, setStripShown] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const [pending, setPending] = useState<PendingAnswer | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const typed = useRef(false);
  const lastFilled = useRef<DetectedQuestion | null>(null);
  const lastAnswered = useRef<{ key: string | null; at: number }>({ key: null, at: 0 });

  // Rows say who spoke ("You", "Them") when the two sides were transcribed apart.
  const stripLines = useMemo(
    () => meeting.segments.map((segment) => (segment.speaker ? { ...segment, speaker: speakerLabel(segment.speaker) } : segment)),
    [meeting.segments],
  );
  const detected = useMemo(
    () => detectQuestion(questionLines(meeting.segments, preferences.answerOwnQuestions)),
    [meeting.segments, preferences.answerOwnQuestions],
  );
  const { queue, state: shots } = useScreenshotQueue(api, toast.notify, sessionId, answers.recentContext);

  const sendText = (text: string) => {
    // Remember the spoken question as answered so auto-answer does not ask it again.
    lastAnswered.current = { key: detected?.key ?? null, at: Date.now() };
    typed.current = false;
    answers.send(text);
  };
  const send = (preset: string | null) => {
    const text = questionToSend(preset, answers.question);
    // The answer controller empties the field only when handed the field's own text (it trims).
    sendText(preset === null && text === answers.question.trim() ? answers.question : text);
  };

  // Listen pressed with no session running: its meeting opens a moment after the session starts.
  const listenOnOpen = useRef(false);

  const updatePreference = (partial: Partial<ToolbarPreferences>) => {
    props.updatePreferences(partial).catch(() =>
      toast.notify({ title: 'Settings not saved', description: 'Please try again.', variant: 'error' }),
    );
  };

  const actions = useActions<ToolbarContext>(
    TOOLBAR_ACTIONS,
    {
      signedIn: props.signedIn,
      sessionId,
      notify: toast.notify,
      notifyError: toast.notifyError,
      screenshots: queue,
      ask: send,
      startSession: props.startSession,
      toggleListening: () => meeting.toggle(),
      listenWhenOpen: () => {
        listenOnOpen.current = true;
      },
      showTranscript: () => {
        setStripShown(true);
        setExpanded(false);
      },
      focusQuestion: () => field.current?.focus(),
      stopAnswer: async () => {
        const id = answers.newestChatId;
        if (id && api) await api.assist.cancel(id);
      },
    },
    api,
  );

  // A spoken question fills the field unless the user is writing their own.
  useEffect(() => {
    const context = {
      listening,
      autoAnswer: preferences.autoAnswerQuestions,
      typed: typed.current,
      inFlight: answers.inFlight,
      fieldText: answers.question,
      lastFilled: lastFilled.current,
    };
    if (!shouldFillQuestion(detected, context)) return;
    lastFilled.current = detected;
    answers.setQuestion(detected.text);
  }, [detected, listening, preferences.autoAnswerQuestions, answers]);

  const latest = useRef({ send, sendText });
  latest.current = { send, sendText };

  const [autoAnswer] = useState(
    () => new AutoAnswerTimer((question) => latest.current.sendText(question.text), Date.now, setPending),
  );
  const cancelPending = () => {
    // This question stays unanswered unless the user asks it.
    if (pending) lastAnswered.current = { key: pending.question.key, at: lastAnswered.current.at };
    autoAnswer.cancel();
  };
  useEffect(() => () => autoAnswer.cancel(), [autoAnswer]);
  useEffect(() => {
    autoAnswer.update({
      enabled: preferences.autoAnswerQuestions,
      listening,
      inFlight: answers.inFlight,
      sessionActive,
      question: detected,
      lastSegmentText: lastSpokenSegment(meeting.segments)?.text ?? '',
      lastAnsweredKey: lastAnswered.current.key,
      lastSendAt: lastAnswered.current.at,
    });
  });

  useEffect(() => {
    if (!listenOnOpen.current || meeting.phase === null) return;
    listenOnOpen.current = false;
    if (!isActivePhase(meeting.phase)) void actions.run(toggleListening);
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void actions.run(askQuestion, null);
  };

  const enabledCount = enabledDocuments(documents).length;
  const alerts = [meeting.error, meeting.audioWarning, meeting.saveWarning].filter((text): text is string => !!text);

  const sources = [
    preferences.autoAnswerQuestions && 'Auto-answer',
    preferences.includeScreen && 'Screen',
    preferences.research && 'Research',
  ].filter((text): text is string => !!text);
  const canAsk = sessionActive || props.signedIn === true;

  return (
    <section
      className={`input-section${contentVisible ? ' is-docked' : ''}`}
      role="region"
      aria-label="Meeting controls"
    >
      <div className="tb-row tb-controls">
        <Tip label={sessionActive ? keysOf('listen', `${mod}+N`) : `Starts a session and listens (${keysOf('listen', `${mod}+N`)})`} side="top">
          <button
            type="button"
            className={`tb-button tb-listen${active ? ' is-live' : ''}`}
            aria-pressed={active}
            disabled={!canAsk}
            onClick={() => void actions.run(toggleListening)}
          >
            {active ? <SoundIcon /> : <MicIcon />}
            {active ? 'Pause' : 'Listen'}
          </button>
        </Tip>
        <span className={`tb-status${active ? ' is-live' : ''}`} role="status">
          <span className="tb-dot" aria-hidden="true" />
          <span className="tb-status-text">{listenStatus(meeting.phase)}</span>
        </span>
        <button
          type="button"
          className="tb-link"
          aria-expanded={stripShown && expanded}
          onClick={() => {
            setStripShown(true);
            setExpanded((value) => !value);
          }}
        >
          {stripShown && expanded ? 'Collapse transcript' : 'Transcript'}
        </button>
        <Tip label={contentVisible ? 'Collapse answers' : 'Show answers'} side="top">
          <button
            type="button"
            className="tb-icon-button"
            aria-label={contentVisible ? 'Collapse answers' : 'Show answers'}
            aria-expanded={contentVisible}
            onClick={props.onToggleContent}
          >
            <ChevronIcon up={!contentVisible} />
          </button>
        </Tip>
      </div>

      {alerts.map((text) => (
        <p key={text} className="tb-alert" role="alert">
          {text}
        </p>
      ))}

      {pending && <PendingChip pending={pending} onCancel={cancelPending} />}

      {stripShown && <TranscriptStrip segments={stripLines} expanded={expanded} question={detected} />}

      <form className="tb-question" onSubmit={submit}>
        <input
          ref={field}
          type="text"
          className="tb-field"
          aria-label="Question for meeting assistant"
          placeholder={active ? 'Listening… your spoken question will appear here' : 'Type a question or start listening…'}
          maxLength={MAX_TYPED_QUESTION}
          value={answers.question}
          onChange={(event) => {
            typed.current = true;
            answers.setQuestion(event.target.value);
          }}
        />
        {answers.inFlight ? (
          <button type="button" className="tb-button tb-ask is-stop" onClick={() => void actions.run(stopAnswerAction)}>
            <StopIcon />
            Stop answer
          </button>
        ) : (
          <Tip label={sessionActive ? keysOf('assist', `${mod}+Enter`) : `Starts a session and answers (${keysOf('assist', `${mod}+Enter`)})`} side="top">
            <button type="submit" className="tb-button tb-ask is-primary">
              Assist
            </button>
          </Tip>
        )}
      </form>

      <div className="tb-row tb-presets">
        {QUESTION_PRESETS.map((preset) => (
          <button
            key={preset.label}
            type="button"
            className="tb-chip"
            disabled={answers.inFlight || !canAsk}
            onClick={() => void actions.run(askQuestion, preset.prompt)}
          >
            {preset.label}
          </button>
        ))}
      </div>

      <div className="tb-row tb-sources">
        <Popover.Root>
          <Popover.Trigger asChild>
            <button type="button" className="tb-button tb-sources-toggle" aria-label={`Answer options: ${sources.length ? sources.join(', ') : 'none on'}`}>
              <span className="tb-sources-label">Options</span>
              <span className="tb-sources-summary">{sources.length ? sources.join(' · ') : 'Transcript only'}</span>
              <ChevronIcon up={false} />
            </button>
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="floating tb-sources-popover" side="top" align="start" sideOffset={6} collisionPadding={8}>
              <Check
                label={QUESTION_SETTING_LABELS.autoAnswer}
                checked={preferences.autoAnswerQuestions}
                onChange={(value) => updatePreference({ autoAnswerQuestions: value })}
              />
              <Check
                label={QUESTION_SETTING_LABELS.ownQuestions}
                checked={preferences.answerOwnQuestions}
                onChange={(value) => updatePreference({ answerOwnQuestions: value })}
              />
              <Check
                label="Include current screen"
                checked={preferences.includeScreen}
                onChange={(value) => updatePreference({ includeScreen: value })}
              />
              <Check
                label="Research with sources"
                checked={preferences.research}
                onChange={(value) => updatePreference({ research: value })}
              />
              {api?.transcription.listDevices && (
                <MicrophoneSelect
                  listDevices={api.transcription.listDevices}
                  value={preferences.microphoneDevice}
                  capturingFrom={active ? meeting.microphoneDevice : null}
                  onChange={(device) => updatePreference({ microphoneDevice: device })}
                />
              )}
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
        {api && (
          <button
            type="button"
            className={`tb-button tb-shots-toggle${panelOpen ? ' is-open' : ''}`}
            aria-expanded={panelOpen}
            onClick={() => setPanelOpen((open) => !open)}
          >
            <ImagesIcon />
            {shots.items.length > 0 ? `Screenshots (${shots.items.length})` : 'Screenshots'}
          </button>
        )}
      </div>

      {enabledCount > 0 && (
        <p className="tb-documents">
          <BookIcon />
          {enabledCount} context documents enabled
        </p>
      )}

      {panelOpen && queue && (
        <ScreenshotPanel
          items={shots.items}
          analysing={shots.analysing}
          sessionActive={sessionActive}
          onCapture={() => void actions.run(takeScreenshot)}
          onAnalyse={() => void actions.run(analyseScreenshots)}
          onRemove={(path) => void actions.run(removeScreenshot, path)}
          onClear={() => void actions.run(clearScreenshots)}
        />
      )}
    </section>
  );
}

/** "Answering in 2 s — Cancel" while a spoken question waits to be answered on its own. */
function PendingChip({ pending, onCancel }: { pending: PendingAnswer; onCancel(): void }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, []);
  const seconds = Math.max(0, Math.ceil((pending.dueAt - now) / 1000));
  return (
    <div className="tb-pending" role="status">
      <span>Answering in {seconds} s — </span>
      <button type="button" className="tb-pending-cancel" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange(value: boolean): void }) {
  return (
    <label className="tb-check">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span>{label}</span>
    </label>
  );
}
