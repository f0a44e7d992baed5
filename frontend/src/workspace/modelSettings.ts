// What the "AI model" and "Transcription" settings show: the providers offered, the texts of a
// connection test, the privacy note of the recogniser in force. No I/O here.
import type { ModelKind, ModelSectionState, ModelTestResult } from '../bridge';

export const MODEL_LABELS = {
  provider: 'Provider',
  baseUrl: 'Server address',
  model: 'Model',
  apiKey: 'API key',
  test: 'Test connection',
  save: 'Save',
  sessionOnly: 'Keep for this session only',
  removeKey: 'Remove key',
} as const;

export const PROVIDERS: Record<ModelKind, readonly (readonly [value: string, label: string])[]> = {
  ai: [
    ['offline', 'Built-in (offline)'],
    ['openai', 'OpenAI-compatible server'],
    ['gemini', 'Google Gemini'],
  ],
  asr: [
    ['builtin', 'Built-in (on this machine)'],
    ['openai', 'OpenAI-compatible server'],
  ],
};

export const SECTION_TITLES: Record<ModelKind, { title: string; text: string; anchor: string }> = {
  ai: { title: 'AI model', text: 'Choose the model that answers: built in, your own server, or Google Gemini.', anchor: 'ai-model' },
  asr: { title: 'Transcription', text: 'Choose what turns speech into text while you listen.', anchor: 'transcription' },
};

export const ADDRESS_PLACEHOLDER: Record<string, string> = {
  openai: 'http://127.0.0.1:11434/v1',
  gemini: 'https://generativelanguage.googleapis.com',
};

export const isBuiltIn = (provider: string) => provider === 'offline' || provider === 'builtin';

export const HOSTED_TEXT: Record<ModelKind, string> = {
  ai: 'The hosted Korvel service answers your questions; there is nothing to set here.',
  asr: 'The hosted Korvel service transcribes your audio; there is nothing to set here.',
};

/** The names of the environment variables that set a section, as the notice names them. */
export const ENVIRONMENT_PREFIX: Record<ModelKind, string> = { ai: 'KORVEL_AI_', asr: 'KORVEL_ASR_' };

function hostOf(address: string): string {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}

/** Where audio goes for the recogniser in force (the environment's when it sets one). */
export function privacyNote(state: Pick<ModelSectionState, 'provider' | 'baseUrl' | 'environment'>): string {
  const fromEnv = (name: string) => state.environment?.find((e) => e.variable === name)?.value;
  const envAddress = fromEnv('KORVEL_ASR_BASE_URL');
  const envProvider = fromEnv('KORVEL_ASR_PROVIDER');
  const remote = state.environment
    ? envProvider === 'openai' || (!envProvider && !!envAddress)
    : state.provider === 'openai';
  const address = state.environment ? (envAddress ?? '') : state.baseUrl;
  if (!remote) return 'Audio stays on this machine: the built-in recogniser (PocketSphinx, English) transcribes it.';
  return `Audio goes to ${hostOf(address)} for transcription; it does not stay on this machine only.`;
}

/** The line a finished connection test shows. */
export function testSummary(kind: ModelKind, result: ModelTestResult): string {
  if (!result.ok) {
    const images = result.images === false ? ` Images: not accepted (${result.imageMessage ?? ''}).` : '';
    return result.message + images;
  }
  if (kind === 'asr') {
    const heard = result.text ? `Heard “${result.text}”` : 'Answered with no text';
    return `Connected. ${heard} in ${result.elapsedMs ?? 0} ms.`;
  }
  const images =
    result.images === true
      ? 'Takes images: yes (screenshot analysis works).'
      : result.images === false
        ? `Takes images: no${result.imageMessage ? ` (${result.imageMessage})` : ''}.`
        : `Takes images: unknown${result.imageMessage ? ` (${result.imageMessage})` : ''}.`;
  return `Connected to ${result.model ?? 'the model'}: first token after ${result.firstTokenMs ?? 0} ms. ${images}`;
}

/** Where a saved key is kept, for the line under the key field. */
export function keyStatus(state: Pick<ModelSectionState, 'keySet' | 'keyStorage' | 'keyProblem'>): string {
  if (state.keyProblem) return state.keyProblem;
  if (!state.keySet) return 'No key is set.';
  return state.keyStorage === 'session'
    ? 'A key is set for this session only; it is forgotten when Korvel quits.'
    : 'A key is set (kept in the desktop keyring).';
}
