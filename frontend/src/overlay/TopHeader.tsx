import { useCallback, useState, type MouseEvent } from 'react';
import { useAccount } from '../ui/account';
import { Tip } from '../ui/Tip';
import { useToast } from '../ui/ToastContext';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { useSession } from '../stores';
import { AccountMenu } from './AccountMenu';
import { CloseIcon, EyeIcon, PlayIcon, PointerThroughIcon, SparkIcon } from './icons';
import { VISIBLE_TO_SCREEN_SHARING, visibleToScreenSharing } from '../ui/screenShare';
import { SettingsPopover } from './SettingsPopover';
import type { ShortcutRow } from './shortcutLegend';
import { useArmedEnd } from './useArmedEnd';
import { useClickThrough } from './useClickThrough';
import { Wordmark } from '../ui/Wordmark';

export interface TopHeaderProps {
  opacity: number;
  onOpacityChange(value: number): void;
  shortcuts: ShortcutRow[];
  contextActive: boolean;
  onOpenContext(): void;
  onShowHistory(): void;
  /** Starts moving the window; called on a press on the header outside its controls. */
  onDragStart?: () => void;
  /** The × button: hides the overlay. */
  onHide?: () => void;
  /** Quit Korvel (asks first while a session or listening is active). */
  onQuit?: () => void;
}

const INTERACTIVE = 'button, input, select, textarea, a, [role="menu"], [role="dialog"]';

export function TopHeader(props: TopHeaderProps) {
  const { user } = useAccount();
  const api = useDesktopAPI();
  const clickThrough = useClickThrough();
  const press = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || !props.onDragStart) return;
    if (event.target instanceof Element && event.target.closest(INTERACTIVE)) return;
    event.preventDefault();
    props.onDragStart();
  };

  return (
    <header className={`top-header${user ? '' : ' is-signed-out'}${clickThrough ? ' is-click-through' : ''}`} onMouseDown={press}>
      <Wordmark />
      <SessionControl />
      <span className="header-spacer" />
      {clickThrough && (
        <Tip label={`Mouse presses go to the windows below. Press ${props.shortcuts.find((r) => r.label === 'Click-Through Overlay')?.keys.join('+') ?? 'the shortcut'} to use Korvel again.`}>
          <span className="click-through-badge" role="status" aria-label="Click-through on" tabIndex={0}>
            <PointerThroughIcon />
          </span>
        </Tip>
      )}
      {visibleToScreenSharing(api) && (
        <Tip label={VISIBLE_TO_SCREEN_SHARING}>
          <span className="share-visible" role="img" aria-label={VISIBLE_TO_SCREEN_SHARING} tabIndex={0}>
            <EyeIcon />
          </span>
        </Tip>
      )}
      <Tip label="AI Context">
        <button type="button" className="icon-button context-button" aria-label="AI Context" onClick={props.onOpenContext}>
          <SparkIcon />
          {props.contextActive && <span className="context-dot" aria-label="Context active" />}
        </button>
      </Tip>
      <SettingsPopover
        opacity={props.opacity}
        onOpacityChange={props.onOpacityChange}
        shortcuts={props.shortcuts}
        onQuit={user ? undefined : props.onQuit}
      />
      <AccountMenu onShowHistory={props.onShowHistory} onQuit={props.onQuit} />
      {props.onHide && (
        <Tip label="Hide Korvel">
          <button type="button" className="icon-button hide-button" aria-label="Hide Korvel" onClick={props.onHide}>
            <CloseIcon />
          </button>
        </Tip>
      )}
    </header>
  );
}

function SessionControl() {
  const { userData } = useAccount();
  const session = useSession();
  const toast = useToast();
  const [starting, setStarting] = useState(false);
  const [ending, setEnding] = useState(false);

  const end = useCallback(() => {
    setEnding(true);
    session
      .endSession()
      .catch((error: unknown) =>
        toast.notifyError("Couldn't end session", error, 'Something went wrong ending your session. Please try again.'),
      )
      .finally(() => setEnding(false));
  }, [session, toast]);
  const arming = useArmedEnd(end);

  if (session.currentSession?.isActive) {
    return (
      <Tip label={arming.armed ? 'Click again to end session' : 'Click to end session'}>
        <button
          type="button"
          className={`button session-button session-end${arming.armed ? ' is-armed' : ''}`}
          disabled={ending}
          onClick={arming.press}
        >
          {ending ? <span className="spinner spinner-small" aria-hidden="true" /> : <span className="live-dot" aria-hidden="true" />}
          {arming.armed ? 'End?' : 'End'}
        </button>
      </Tip>
    );
  }

  const start = async () => {
    setStarting(true);
    try {
      await session.startSession();
    } catch (error) {
      toast.notifyError("Couldn't start session", error, "We couldn't start your session. Please try again.");
    } finally {
      setStarting(false);
    }
  };
  const ready = userData !== null;
  const button = (
    <button
      type="button"
      className="button button-primary session-button"
      disabled={starting || !ready}
      onClick={() => void start()}
    >
      {starting ? <span className="spinner spinner-small spinner-ink" aria-hidden="true" /> : <PlayIcon />}
      {starting ? 'Starting' : 'Start'}
    </button>
  );
  return ready ? button : (
    <Tip label="Sign in to start a session">
      <span className="tip-anchor">{button}</span>
    </Tip>
  );
}
