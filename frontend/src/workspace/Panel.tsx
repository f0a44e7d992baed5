import { useEffect, useId, useState, type ReactNode } from 'react';
import { errorText } from '../ui/errorText';
import { permissionSummary } from '../onboarding/permissionState';
import type { ActionRunner } from './actionRunner';
import { LABELS } from './sections';
import type { WorkspaceServices } from './services';

export function Panel({ title, text, children }: { title: string; text: string; children: ReactNode }) {
  return (
    <section className="ws-card ws-panel" aria-label={title}>
      <header>
        <h2>{title}</h2>
        <p>{text}</p>
      </header>
      {children}
    </section>
  );
}

export function PermissionCheck({ services, runner, busy }: { services: WorkspaceServices; runner: ActionRunner; busy: boolean }) {
  const [summary, setSummary] = useState('');
  // Offered only where the desktop has a sound settings window (not known yet: hidden).
  const [canOpenSettings, setCanOpenSettings] = useState(false);
  useEffect(() => {
    let live = true;
    const capabilities = services.shell.platformCapabilities?.() ?? Promise.resolve(null);
    capabilities.then(
      (c) => live && setCanOpenSettings(c !== null && c.soundSettings !== false),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [services]);
  return (
    <div className="ws-permission-check">
      <div className="ws-actions">
        <button
          type="button"
          className="ws-button"
          disabled={busy}
          onClick={() =>
            void runner.run(LABELS.checkPermissions, async () => {
              try {
                setSummary(permissionSummary(await services.shell.permissionStatus()));
              } catch (error) {
                setSummary('');
                throw new Error(errorText(error, 'Could not check permissions.'));
              }
            })
          }
        >
          Check permissions
        </button>
        {canOpenSettings && (
          <button
            type="button"
            className="ws-button"
            disabled={busy}
            onClick={() => void runner.run(LABELS.openSoundSettings, () => services.shell.openMicrophoneSettings())}
          >
            Open system settings
          </button>
        )}
      </div>
      {summary && <p className="ws-muted">{summary}</p>}
    </div>
  );
}

/** A labelled control with its help line; the help describes the control, it is not its name. */
export function Field({
  label,
  help,
  helpClass,
  children,
}: {
  label: string;
  help?: ReactNode;
  helpClass?: string;
  children: (ids: { id: string; 'aria-describedby'?: string }) => ReactNode;
}) {
  const id = useId();
  const helpId = `${id}-help`;
  return (
    <div className="ws-field">
      <label htmlFor={id}>{label}</label>
      {children(help ? { id, 'aria-describedby': helpId } : { id })}
      {help && (
        <small id={helpId} className={helpClass}>
          {help}
        </small>
      )}
    </div>
  );
}
