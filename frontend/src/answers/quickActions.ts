// Refinements offered on an answer, and the message that asks for one.

export interface QuickAction {
  id: 'shorter' | 'simpler' | 'more_detail' | 'diff_angle';
  label: string;
  instruction: string;
  inAnswerView: boolean;
}

export const QUICK_ACTIONS: readonly QuickAction[] = [
  { id: 'shorter', label: 'Shorter', instruction: 'Rewrite the answer in half the words without losing the conclusion.', inAnswerView: true },
  { id: 'simpler', label: 'Simpler', instruction: 'Rewrite the answer in plain language and remove unnecessary jargon.', inAnswerView: true },
  { id: 'more_detail', label: 'More Detail', instruction: 'Expand the answer with the most useful reasoning and one concrete example.', inAnswerView: true },
  {
    id: 'diff_angle',
    label: 'Different Angle',
    instruction: 'Give the strongest materially different approach and explain when it is better.',
    inAnswerView: false,
  },
];

export const REFINEMENT_TEMPLATE = 'Original question: {{question}}\n\nPrevious answer:\n{{answer}}\n\nInstruction: {{instruction}}';

/** Replaces every `{{key}}` with its value; unknown keys stay as written. */
export function fillTemplate(template: string, values: Record<string, string>): string {
  return template.replace(/\{\{(\w+)\}\}/g, (whole, key: string) => values[key] ?? whole);
}
