import { useEffect, useState } from 'react';
import type { ActionRunner } from './actionRunner';
import { LABELS, canDeleteAccount } from './sections';
import type { EndpointOverride, Preferences, PreferencesAccess, WorkspaceServices, WorkspaceUser } from './services';
import { answerLanguageOptions, SPOKEN_LANGUAGES, TEXT_SIZES } from './settingsOptions';
import { ShortcutsPanel } from './ShortcutsPanel';
import { SoundCheckPanel } from './SoundCheckPanel';
import { Field, Panel } from './Panel';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { QUESTION_SETTING_LABELS } from '../stores';
import { ModelSection } from './ModelSettings';
import { TranscriptionSettings } from './TranscriptionSettings';

export interface SettingsSectionProps {
  user: WorkspaceUser;
  activeSessionId: string | null;
  prefs: PreferencesAccess;
  services: WorkspaceServices;
  runner: ActionRunner;
  busy: boolean;
}

export function SettingsSection({ user, activeSessionId, prefs, services, runner, busy }: SettingsSectionProps) {
  const { preferences } = prefs;
  const save = (patch: Partial<Preferences>) => void runner.run(LABELS.savePreferences, () => prefs.update(patch));
  const disabled = busy || !prefs.ready;
  const desktop = useDesktopAPI();
  const hosted = desktop?.config.cloudMode === 'firebase';

  return (
    <div className="ws-settings">
      <Panel title="Make it yours" text="Choose how your assistant speaks and reads.">
        <div className="ws-field-row">
          <Field label="Answer language">
            {(ids) => (
              <select
                {...ids}
                value={preferences.outputLanguage}
                disabled={disabled}
                onChange={(e) => save({ outputLanguage: e.target.value })}
              >
                {answerLanguageOptions(preferences.outputLanguage).map((l) => (
                  <option key={l} value={l}>
                    {l}
                  </option>
                ))}
              </select>
            )}
          </Field>
          <Field label="Spoken language" help="Applied when the next live connection starts.">
            {(ids) => (
              <select
                {...ids}
                value={preferences.transcriptionLanguage}
                disabled={disabled}
                onChange={(e) => save({ transcriptionLanguage: e.target.value as Preferences['transcriptionLanguage'] })}
              >
                {SPOKEN_LANGUAGES.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            )}
          </Field>
          <Field label="Assistant text size">
            {(ids) => (
              <select
                {...ids}
                value={preferences.textSize}
                disabled={disabled}
                onChange={(e) => save({ textSize: Number(e.target.value) })}
              >
                {TEXT_SIZES.map((size) => (
                  <option key={size} value={size}>
                    {size} px
                  </option>
                ))}
              </select>
            )}
          </Field>
        </div>
      </Panel>

      <Panel title="Spoken questions" text="What the assistant listens for while you are in a call.">
        <SettingCheck
          title={QUESTION_SETTING_LABELS.autoAnswer}
          checked={preferences.autoAnswerQuestions}
          disabled={disabled}
          onChange={(value) => save({ autoAnswerQuestions: value })}
        />
        <SettingCheck
          title={QUESTION_SETTING_LABELS.ownQuestions}
          help={QUESTION_SETTING_LABELS.ownQuestionsHelp}
          checked={preferences.answerOwnQuestions}
          disabled={disabled}
          onChange={(value) => save({ answerOwnQuestions: value })}
        />
      </Panel>

      <ModelSection kind="ai" api={desktop?.models ?? null} hosted={hosted} />

      <TranscriptionSettings api={desktop?.models ?? null} hosted={hosted} />

      <ShortcutsPanel services={services} runner={runner} busy={busy} />

      <SoundCheckPanel prefs={prefs} services={services} runner={runner} busy={busy} />

      <Panel title="History & privacy" text="You decide what stays after the conversation.">
        <SettingCheck
          title="Save meeting history"
          help="Keep transcripts and notes for later. Turn this off to stop subsequent saves; existing meetings can be deleted separately."
          checked={preferences.saveHistory}
          disabled={disabled}
          onChange={(value) => save({ saveHistory: value })}
        />
        <p className="ws-note">
          Listening sends audio to Google for transcription. Saved cloud meetings use your private account. Imported
          documents stay on this device; relevant excerpts are sent when you ask for help.
        </p>
        <EndpointOverridesNote overrides={services.shell.endpointOverrides?.() ?? []} />
      </Panel>

      <AutostartPanel services={services} runner={runner} busy={busy} />

      <UpdatesPanel activeSessionId={activeSessionId} services={services} runner={runner} busy={busy} />

      <DeleteAccountPanel uid={user.uid} services={services} runner={runner} busy={busy} />
    </div>
  );
}

function SettingCheck(props: { title: string; help?: string; checked: boolean; disabled: boolean; onChange(value: boolean): void }) {
  return (
    <label className="ws-check">
      <input type="checkbox" checked={props.checked} disabled={props.disabled} onChange={(e) => props.onChange(e.target.checked)} />
      <span>
        <strong>{props.title}</strong>
        {props.help && <small>{props.help}</small>}
      </span>
    </label>
  );
}

/** Read-only: requests go to an address set outside the app. */
function EndpointOverridesNote({ overrides }: { overrides: readonly EndpointOverride[] }) {
  if (overrides.length === 0) return null;
  return (
    <div className="ws-note" role="note" aria-label="Service addresses set outside Korvel">
      Requests go to addresses set outside Korvel:
      <ul>
        {overrides.map((o) => (
          <li key={o.name}>
            <code>{o.name}</code> = <code>{o.address}</code> (set by {o.source})
          </li>
        ))}
      </ul>
    </div>
  );
}

function AutostartPanel({ services, runner, busy }: { services: WorkspaceServices; runner: ActionRunner; busy: boolean }) {
  const [enabled, setEnabled] = useState<boolean | null>(null);

  useEffect(() => {
    // Not through the runner: the shortcuts panel's load holds it at the same moment.
    let live = true;
    services.shell.getAutostart().then(
      (value) => live && setEnabled(value),
      (error) => live && runner.fail('Start at login is unavailable', error, 'Could not read the start-at-login setting.'),
    );
    return () => {
      live = false;
    };
  }, []);

  if (enabled === null) return null;
  return (
    <Panel title="Start at login" text="Have your assistant ready when you sign in to your computer.">
      <label className="ws-check">
        <input
          type="checkbox"
          checked={enabled}
          disabled={busy}
          onChange={(e) => {
            const next = e.target.checked;
            void runner.run(LABELS.saveAutostart, async () => {
              await services.shell.setAutostart(next);
              setEnabled(next);
            });
          }}
        />
        <span>
          <strong>Start Korvel when I log in</strong>
          <small>Adds Korvel to your desktop&apos;s startup applications. The command korvel --autostart on|off does the same.</small>
        </span>
      </label>
    </Panel>
  );
}

const UPDATE_SOURCE_TEXTS = {
  package: 'Your package manager keeps Korvel up to date: install its updates as you do for your other apps.',
  none: 'This copy of Korvel was built locally and does not update itself. Build or install a newer version to update.',
} as const;

function UpdatesPanel({ activeSessionId, services, runner, busy }: { activeSessionId: string | null; services: WorkspaceServices; runner: ActionRunner; busy: boolean }) {
  const [source, setSource] = useState<'app' | 'package' | 'none' | null>(null);
  const [result, setResult] = useState('');
  useEffect(() => {
    let live = true;
    services.shell.updateSource().then(
      (value) => live && setSource(value),
      () => live && setSource('app'), // an older shell: offer the check, it explains itself
    );
    return () => {
      live = false;
    };
  }, [services]);

  if (source === null) return null;
  return (
    <Panel title="App updates" text="Keep your assistant up to date.">
      {source === 'app' ? (
        <>
          <div className="ws-actions">
            <button
              type="button"
              className="ws-button"
              disabled={busy || activeSessionId !== null}
              onClick={() =>
                void runner.run(LABELS.checkForUpdates, async () => {
                  setResult('');
                  setResult(await services.shell.checkForUpdates());
                })
              }
            >
              Check for updates
            </button>
          </div>
          {result && (
            <p className="ws-result" role="status">
              {result}
            </p>
          )}
          <p className="ws-note">Finish your meeting before installing a new version.</p>
        </>
      ) : (
        <p className="ws-note">{UPDATE_SOURCE_TEXTS[source]}</p>
      )}
    </Panel>
  );
}

function DeleteAccountPanel({ uid, services, runner, busy }: { uid: string; services: WorkspaceServices; runner: ActionRunner; busy: boolean }) {
  const [confirmation, setConfirmation] = useState('');
  return (
    <Panel title="Delete your account" text="Permanently remove your profile and saved meetings.">
      <Field label="Type DELETE to confirm" help="Sign in again immediately before deleting.">
        {(ids) => (
          <input
            {...ids}
            type="text"
            value={confirmation}
            autoComplete="off"
            onChange={(e) => setConfirmation(e.target.value)}
          />
        )}
      </Field>
      <div className="ws-actions">
        <button
          type="button"
          className="ws-button danger"
          disabled={busy || !canDeleteAccount(confirmation)}
          onClick={() => void runner.run(LABELS.deleteAccount, () => services.account.deleteAccount(uid))}
        >
          Delete account permanently
        </button>
      </div>
    </Panel>
  );
}
