// What the toolbar asks: preset prompts and the text chosen for a send.

export const DEFAULT_ASSIST_QUESTION =
  'Help me respond to the latest question in the conversation. Give concise talking points.';

export const QUESTION_PRESETS = [
  { label: 'What should I say?', prompt: 'What should I say next? Give me a short response I can say aloud.' },
  { label: 'Recap', prompt: 'Recap the discussion so far. Separate decisions, open questions and suggestions.' },
  { label: 'Questions', prompt: 'Suggest three useful follow-up questions based on this conversation.' },
] as const;

export const MAX_TYPED_QUESTION = 2000;

/** The preset's text, else the trimmed field, else the default Assist question. */
export function questionToSend(preset: string | null, fieldText: string): string {
  if (preset) return preset;
  const typed = fieldText.trim();
  return typed === '' ? DEFAULT_ASSIST_QUESTION : typed;
}
