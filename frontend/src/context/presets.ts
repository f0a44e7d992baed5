// Built-in context presets, from the prompt catalog shared with the backend.
import catalog from '../../../prompts.json';

export interface ContextPreset {
  name: string;
  prompt: string;
}

export const BUILT_IN_PRESETS: readonly ContextPreset[] = (catalog as { contextPresets: ContextPreset[] }).contextPresets;

export const CUSTOM_CONTEXT_NAME = 'Custom';
export const MAX_CONTEXT_PROMPT = 4000;
