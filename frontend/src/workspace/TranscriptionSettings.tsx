// The "Transcription" settings: the same form as the AI model's, for the recogniser.
import { ModelSection, type ModelSectionProps } from './ModelSettings';

export function TranscriptionSettings(props: Omit<ModelSectionProps, 'kind'>) {
  return <ModelSection kind="asr" {...props} />;
}
