// The microphone selector's options, from the devices the backend lists and the saved choice.
import type { AudioInputDevice } from '../bridge';

export interface MicrophoneOption {
  value: string;
  label: string;
}

export function microphoneOptions(devices: readonly AudioInputDevice[], saved: string): MicrophoneOption[] {
  const options: MicrophoneOption[] = [{ value: '', label: 'System default' }];
  for (const device of devices) {
    options.push({ value: device.name, label: device.isDefault ? `${device.name} (current default)` : device.name });
  }
  if (saved !== '' && !devices.some((device) => device.name === saved)) {
    options.push({ value: saved, label: `${saved} (not connected)` });
  }
  return options;
}
