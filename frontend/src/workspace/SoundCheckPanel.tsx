import { useEffect, useMemo, useState } from 'react';
import type { AudioInputDevice } from '../bridge';
import { errorText } from '../ui/errorText';
import type { ActionRunner } from './actionRunner';
import { browserMediaHost, MicLevelTest, micTestBadge, type MediaHost } from './micLevel';
import { LABELS } from './sections';
import type { PreferencesAccess, WorkspaceServices } from './services';
import { microphoneOptions } from './settingsOptions';
import { Field, Panel, PermissionCheck } from './Panel';
import { useStore } from '../kit/useStore';

const MIC_HELP =
  'Used whenever you listen. You can also switch it from the overlay during a meeting; if it is unplugged, Korvel falls back to the system default and tells you.';

export interface SoundCheckPanelProps {
  prefs: PreferencesAccess;
  services: WorkspaceServices;
  runner: ActionRunner;
  busy: boolean;
  mediaHost?: MediaHost;
}

export function SoundCheckPanel({ prefs, services, runner, busy, mediaHost }: SoundCheckPanelProps) {
  const [devices, setDevices] = useState<AudioInputDevice[]>([]);
  const [listError, setListError] = useState('');
  const saved = prefs.preferences.microphoneDevice;

  const listDevices = () =>
    services.shell.listMicrophones().then(
      (list) => {
        setDevices(list);
        setListError('');
      },
      (error) => setListError(errorText(error, 'Microphones could not be listed.')),
    );
  useEffect(() => void listDevices(), []);

  return (
    <Panel title="Sound check" text="Test your microphone locally before a real call.">
      <Field label="Meeting microphone" help={listError || MIC_HELP} helpClass={listError ? 'ws-error-text' : undefined}>
        {(ids) => (
          <select
            {...ids}
            value={saved}
            disabled={busy || !prefs.ready}
            onFocus={() => void listDevices()}
            onChange={(e) => {
              const microphoneDevice = e.target.value;
              void runner.run(LABELS.saveMicrophone, () => prefs.update({ microphoneDevice }));
            }}
          >
            {microphoneOptions(devices, saved).map(([value, label]) => (
              <option key={value || 'default'} value={value}>
                {label}
              </option>
            ))}
          </select>
        )}
      </Field>
      <MicLevelTester runner={runner} busy={busy} mediaHost={mediaHost} />
      <PermissionCheck services={services} runner={runner} busy={busy} />
      <p className="ws-note">
        No audio is saved or uploaded during this test. To check system audio, play a sample call while listening in the
        assistant and verify its transcript.
      </p>
    </Panel>
  );
}

function MicLevelTester({ runner, busy, mediaHost }: { runner: ActionRunner; busy: boolean; mediaHost?: MediaHost }) {
  const test = useMemo(() => new MicLevelTest(mediaHost ?? browserMediaHost()), [mediaHost]);
  const state = useStore(test);
  const [deviceId, setDeviceId] = useState('');
  useEffect(() => {
    void test.listInputs().catch(() => undefined);
    return () => test.stop();
  }, [test]);

  return (
    <div className="ws-mic-test">
      <div className="ws-field-row">
        <Field label="Microphone for this test" help="This local level test uses the browser’s device list, which can name devices differently from the meeting microphone above.">
          {(ids) => (
            <select
              {...ids}
              value={deviceId}
              disabled={state.testing}
              onChange={(e) => setDeviceId(e.target.value)}
            >
              <option value="">System default</option>
              {state.inputs.map((input) => (
                <option key={input.deviceId} value={input.deviceId}>
                  {input.label}
                </option>
              ))}
            </select>
          )}
        </Field>
      </div>
      <div className="ws-meter-row">
        <div
          className="ws-meter"
          role="meter"
          aria-label="Microphone level"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={state.level}
        >
          <span style={{ width: `${state.level}%` }} />
        </div>
        <span className={`ws-badge ${state.soundDetected ? 'done' : state.testing ? 'live' : ''}`}>{micTestBadge(state)}</span>
        {state.testing ? (
          <button type="button" className="ws-button" onClick={() => test.stop()}>
            Stop test
          </button>
        ) : (
          <button type="button" className="ws-button" disabled={busy} onClick={() => void runner.run(LABELS.testMicrophone, () => test.start(deviceId))}>
            Test for 15 seconds
          </button>
        )}
      </div>
    </div>
  );
}
