// Shown instead of the app when this copy has no cloud settings: signing in could never work, so
// the reason appears at start, before the user goes through the browser consent.
import { FirebaseConfigurationError } from '../cloud';
import { BOOT_FAILURE_PANEL_ID } from './bootPanel';

export const CLOUD_SETUP_TEXTS = {
  heading: 'Korvel cannot reach its cloud services',
  hint: 'This copy of Korvel was built without its cloud settings, so signing in cannot work. Install an official build, or set the cloud settings of your build and restart Korvel.',
} as const;

export const isCloudSetupError = (error: unknown): error is Error =>
  error instanceof FirebaseConfigurationError || (error instanceof Error && error.name === 'FirebaseConfigurationError');

/** The boot failure panel's look (styled in index.html), with the reason. */
export function CloudSetupPanel({ error }: { error: Error }) {
  return (
    <div id={BOOT_FAILURE_PANEL_ID} role="alert">
      <h1>{CLOUD_SETUP_TEXTS.heading}</h1>
      <p>{CLOUD_SETUP_TEXTS.hint}</p>
      <pre id="boot-failure-detail">{error.message}</pre>
    </div>
  );
}
