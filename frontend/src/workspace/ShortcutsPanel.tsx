import { useEffect, useState, type KeyboardEvent } from 'react';
import { acceleratorLabel } from '../ui/accelerators';
import { errorText } from '../ui/errorText';
import { announceShortcutsChanged, useShortcutBindings } from '../ui/shortcutBindings';
import type { ActionRunner } from './actionRunner';
import { DesktopShortcutsNote } from './DesktopShortcutsNote';
import { Panel } from './Panel';
import { LABELS } from './sections';
import type { WorkspaceServices } from './services';
import { SHORTCUT_ACTIONS } from './settingsOptions';
import { recordKey } from './shortcutRecorder';

const isMacPage = () => typeof navigator !== 'undefined' && /^mac/i.test(navigator.platform);

/** Every assignable action with the keys in force; choosing one records the next key press. */
export function ShortcutsPanel({ services, runner, busy }: { services: WorkspaceServices; runner: ActionRunner; busy: boolean }) {
  const loaded = useShortcutBindings(services.shell.getShortcuts);
  const [bindings, setBindings] = useState<Record<string, string>>({});
  const [recording, setRecording] = useState<string | null>(null);
  const [problem, setProblem] = useState<{ action: string; message: string } | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const mac = isMacPage();

  useEffect(() => {
    if (loaded) setBindings(loaded);
  }, [loaded]);

  const start = (action: string) => {
    setRecording(action);
    setProblem(null);
    setSaved(null);
  };

  const onKey = (action: string) => (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) return; // let the keyboard user move on
    e.preventDefault();
    const others = Object.entries(bindings)
      .filter(([name]) => name !== action)
      .map(([, accelerator]) => accelerator);
    const result = recordKey(e, mac, others);
    if (result.kind === 'waiting') return;
    if (result.kind === 'cancel') return setRecording(null);
    if (result.kind === 'error') return setProblem({ action, message: result.message });
    setProblem(null);
    setRecording(null);
    void runner.run(LABELS.saveShortcut, async () => {
      try {
        await services.shell.setShortcut(action, result.accelerator);
      } catch (error) {
        // At the field, where the user is looking: the backend's conflict and modifier rules.
        setProblem({ action, message: errorText(error, 'The shortcut could not be saved.') });
        return false;
      }
      setBindings((all) => ({ ...all, [action]: result.accelerator }));
      setSaved(action);
      announceShortcutsChanged();
      return true;
    });
  };

  return (
    <Panel title="Keyboard shortcuts" text="Get help without leaving your conversation.">
      <ul className="ws-shortcuts">
        {SHORTCUT_ACTIONS.map(([action, label]) => {
          const binding = bindings[action];
          const active = recording === action;
          const noteId = `shortcut-note-${action}`;
          const note =
            problem?.action === action ? (
              <p id={noteId} className="ws-error-text" role="alert">
                {problem.message}
              </p>
            ) : saved === action ? (
              <p id={noteId} className="ws-muted" role="status">
                Saved. {label} is now {acceleratorLabel(binding ?? '', mac)}.
              </p>
            ) : null;
          return (
            <li key={action} className="ws-shortcut-row">
              <span className="ws-shortcut-label" id={`shortcut-${action}`}>
                {label}
              </span>
              <button
                type="button"
                className={active ? 'ws-shortcut-key recording' : 'ws-shortcut-key'}
                aria-labelledby={`shortcut-${action} shortcut-keys-${action}`}
                aria-describedby={note ? noteId : undefined}
                disabled={busy && !active}
                onClick={() => (active ? setRecording(null) : start(action))}
                onKeyDown={active ? onKey(action) : undefined}
                onBlur={() => active && setRecording(null)}
              >
                <span id={`shortcut-keys-${action}`}>
                  {active ? 'Press the new keys…' : binding ? acceleratorLabel(binding, mac) : 'Not set'}
                </span>
              </button>
              {note}
            </li>
          );
        })}
      </ul>
      <p className="ws-note">Choose an action, then press the keys you want. Esc keeps the current keys.</p>
      <DesktopShortcutsNote load={services.shell.platformCapabilities} />
    </Panel>
  );
}
