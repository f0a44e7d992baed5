import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../ui/errorText';
import { Tip } from '../ui/Tip';
import type { AudioInputDevice } from '../bridge';
import { microphoneOptions } from './microphones';

interface MicrophoneSelectProps {
  listDevices: () => Promise<AudioInputDevice[]>;
  value: string;
  /** The device being captured from while listening, when known. */
  capturingFrom: string | null;
  onChange(device: string): void;
}

export function MicrophoneSelect({ listDevices, value, capturingFrom, onChange }: MicrophoneSelectProps) {
  const [devices, setDevices] = useState<AudioInputDevice[]>([]);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(() => {
    listDevices().then(
      (list) => {
        setDevices(Array.isArray(list) ? list : []);
        setError(null);
      },
      (failure: unknown) => setError(errorText(failure, 'Microphones could not be listed.')),
    );
  }, [listDevices]);

  useEffect(refresh, [refresh]);

  return (
    <>
      <Tip label={capturingFrom ? `Capturing from ${capturingFrom}` : 'Microphone used for listening'}>
        <label className="mic-select">
          <span className="mic-select-label">Mic </span>
          <select aria-label="Meeting microphone" value={value} onFocus={refresh} onChange={(e) => onChange(e.target.value)}>
            {microphoneOptions(devices, value).map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
      </Tip>
      {error && (
        <p className="tb-hint is-warn" role="status" title={error}>
          {error}
        </p>
      )}
    </>
  );
}
