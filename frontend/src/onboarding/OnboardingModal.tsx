import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useMemo, useState } from 'react';
import type { DesktopPlatform, MediaPermissionKind } from '../bridge';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { visibleToScreenSharing } from '../ui/screenShare';
import { BROWSER_PERMISSIONS, PermissionRows, type PermissionCommands } from './permissionRows';
import { canRequestMissing, markOnboardingDone, permissionBadge, PERMISSION_POLL_MS, statusField } from './permissionState';
import './onboarding.css';
import { useStore } from '../kit/useStore';

const STEPS = ['Welcome', 'Permissions', 'How it works', 'Shortcuts', 'Ready'] as const;
const PERMISSIONS_STEP = 1;
const LAST_STEP = STEPS.length - 1;

export interface OnboardingModalProps {
  open: boolean;
  /** Called once the tour is finished and its flag written. */
  onFinish(): void;
  platform?: DesktopPlatform;
  commands?: PermissionCommands;
  /** Signed out, the last step leads to signing in. */
  signedIn?: boolean;
  onSignIn?: () => void;
  /** Whether others see the overlay in a screen share here; the shell's word by default. */
  shareVisible?: boolean;
}

export function OnboardingModal({ open, onFinish, platform, commands, signedIn = true, onSignIn, shareVisible }: OnboardingModalProps) {
  const api = useDesktopAPI();
  const visibleInShares = shareVisible ?? visibleToScreenSharing(api);
  const shownPlatform = platform ?? api?.platform ?? 'linux';
  const [step, setStep] = useState(0);
  const rows = useMemo(() => new PermissionRows(commands ?? api?.permissions ?? BROWSER_PERMISSIONS), [commands, api]);

  const finish = () => {
    markOnboardingDone();
    onFinish();
  };
  const signInNext = !signedIn && onSignIn !== undefined;

  return (
    <Dialog.Root open={open}>
      <Dialog.Portal>
        <Dialog.Overlay className="onboarding-backdrop" />
        <Dialog.Content
          className="onboarding"
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
        >
          <Dialog.Title className="visually-hidden">{STEPS[step]}</Dialog.Title>
          <div className="onboarding-progress" aria-hidden="true">
            {STEPS.map((name, i) => (
              <span key={name} className={i <= step ? 'filled' : ''} />
            ))}
          </div>
          <div className="onboarding-step">
            {step === 0 && <WelcomeStep shareVisible={visibleInShares} />}
            {step === PERMISSIONS_STEP && <PermissionsStep rows={rows} platform={shownPlatform} />}
            {step === 2 && <HowItWorksStep />}
            {step === 3 && <ShortcutsStep platform={shownPlatform} />}
            {step === LAST_STEP && <ReadyStep signInNext={signInNext} />}
          </div>
          {/* One bar on every step: its buttons never move. */}
          <nav className="onboarding-nav">
            {step === 0 ? (
              <button type="button" className="ob-link" onClick={() => setStep(PERMISSIONS_STEP)}>
                Skip tour
              </button>
            ) : (
              <button type="button" className="ob-link" onClick={() => setStep(step - 1)}>
                ← Back
              </button>
            )}
            {step < LAST_STEP ? (
              <button type="button" className="ob-primary" onClick={() => setStep(step + 1)}>
                Next
              </button>
            ) : signInNext ? (
              <button
                type="button"
                className="ob-primary"
                onClick={() => {
                  finish();
                  onSignIn?.();
                }}
              >
                Sign in
              </button>
            ) : (
              <button type="button" className="ob-primary" onClick={finish}>
                Start coaching
              </button>
            )}
          </nav>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function Heading({ first, second }: { first: string; second: string }) {
  return (
    <h2 className="ob-heading">
      {first}
      <br />
      <em>{second}</em>
    </h2>
  );
}

const FEATURES: [string, string][] = [
  ['Voice-powered', 'Speak naturally — AI hears the conversation and answers'],
  ['Screenshot analysis', 'Capture slides, docs or problems on screen for an instant AI breakdown'],
  ['Tailored AI Context', 'Set your scenario — sales call, standup, presentation or custom — and AI adapts'],
];

function WelcomeStep({ shareVisible }: { shareVisible: boolean }) {
  return (
    <>
      <Heading first="Your AI coach," second="always one step ahead" />
      {shareVisible ? (
        <p className="ob-text">
          Korvel sits alongside you in any meeting or call, giving real-time AI help. On this desktop it shows in screen
          shares and recordings: share a single window, or another screen, to keep it to yourself.
        </p>
      ) : (
        <p className="ob-text">
          Korvel sits alongside you in any meeting or call, giving real-time AI help — invisible to any screen recording
          or sharing software.
        </p>
      )}
      <ul className="ob-features">
        {FEATURES.map(([title, text]) => (
          <li key={title}>
            <strong>{title}</strong>
            <span>{text}</span>
          </li>
        ))}
      </ul>
    </>
  );
}

function PermissionsStep({ rows, platform }: { rows: PermissionRows; platform: DesktopPlatform }) {
  const { status, error, requesting } = useStore(rows);
  useEffect(() => rows.poll(PERMISSION_POLL_MS), [rows]);

  const PERMISSION_ROWS: { kind: MediaPermissionKind; title: string; text: string }[] = [
    {
      kind: 'screen_capture',
      title: 'Screen & conversation transcription',
      text: `Capture screenshots and transcribe the conversation on ${platform === 'win32' ? 'your PC' : platform === 'darwin' ? 'your Mac' : 'this computer'}.`,
    },
    { kind: 'microphone', title: 'Microphone', text: 'Transcribe your side of the conversation for complete context.' },
  ];

  return (
    <>
      <h2 className="ob-heading">Enable the essentials</h2>
      <p className="ob-text">
        Korvel asks only for access used during a session. Already enabled permissions are never requested again.
      </p>
      <ul className="ob-permissions">
        {PERMISSION_ROWS.map(({ kind, title, text }) => {
          const state = status?.[statusField(kind)];
          return (
            <li key={kind} data-kind={kind}>
              <div>
                <strong>{title}</strong>
                <span>{text}</span>
              </div>
              <span className={`ob-badge ob-badge-${state ?? 'unknown'}`}>{permissionBadge(state)}</span>
              {state !== undefined && state !== 'granted' && (
                <button type="button" disabled={requesting !== null} onClick={() => void rows.request(kind)}>
                  {requesting === kind ? 'Waiting…' : state === 'denied' ? 'Settings' : 'Allow'}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {error && (
        <p className="ob-error" role="alert">
          {error}
        </p>
      )}
      {canRequestMissing(status) && (
        <button type="button" className="ob-primary ob-wide" disabled={requesting !== null} onClick={() => void rows.requestMissing()}>
          {requesting === 'all' ? 'Waiting for permission…' : 'Allow missing permissions'}
        </button>
      )}
      {status?.screenCapture === 'denied' && (
        <p className="ob-note">Screen access may require quitting and reopening Korvel after it is enabled in System Settings.</p>
      )}
    </>
  );
}

const HOW_STEPS: [string, string][] = [
  [
    'Set your AI Context',
    'Pick a preset — sales call, team standup, presentation — or create your own. The AI tailors every response to your situation.',
  ],
  ['Start a session', 'Press Start in the overlay and turn on listening when the conversation begins.'],
  [
    'Get help in real time',
    'Use voice, screenshots or chat. Korvel keeps its responses concise and actionable so you can absorb them fast.',
  ],
];

function HowItWorksStep() {
  return (
    <>
      <Heading first="Three steps to a" second="better session" />
      <ol className="ob-how">
        {HOW_STEPS.map(([title, text], i) => (
          <li key={title}>
            <span className="ob-number">{i + 1}</span>
            <div>
              <strong>{title}</strong>
              <span>{text}</span>
            </div>
          </li>
        ))}
      </ol>
      <p className="ob-notice">
        <strong>Ethical use:</strong> Korvel is designed for preparation and professional development. Please respect the
        rules of any session you participate in.
      </p>
    </>
  );
}

function ShortcutsStep({ platform }: { platform: DesktopPlatform }) {
  const mac = platform === 'darwin';
  const mod = mac ? '⌘' : 'Ctrl';
  const shift = mac ? '⇧' : 'Shift';
  const entries: [string, string[]][] = [
    ['Start / Stop Transcription', [mod, 'N']],
    ['Capture Screenshot', [mod, 'H']],
    ['Analyze Screenshots', [mod, '↵']],
    ['Focus Chat', [mod, 'I']],
    ['Show / Center Window', [mod, shift, 'Space']],
    ['Toggle Window', [mod, 'B']],
    ['Move Window', [mod, '← ↑ → ↓']],
  ];
  return (
    <>
      <Heading first="Work fast, stay" second="in the flow" />
      <p className="ob-text">All shortcuts work globally — even when Korvel is hidden.</p>
      <ul className="ob-shortcuts">
        {entries.map(([label, keys]) => (
          <li key={label}>
            <span>{label}</span>
            <span className="ob-keys">
              {keys.map((k) => (
                <kbd key={k}>{k}</kbd>
              ))}
            </span>
          </li>
        ))}
      </ul>
    </>
  );
}

function ReadyStep({ signInNext }: { signInNext: boolean }) {
  return (
    <div className="ob-ready">
      <h2 className="ob-heading">You're all set!</h2>
      <p className="ob-text">
        {signInNext
          ? 'Next: sign in, then press Start (or just Listen or Assist) when the conversation begins.'
          : 'Ready to start'}
      </p>
    </div>
  );
}
