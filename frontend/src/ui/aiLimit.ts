// Recognises the AI proxy's usage-limit failures so they get their own notice.

export const AI_LIMIT_TITLE = 'AI limit reached';
export const AI_LIMIT_MESSAGE =
  'Daily AI usage limit reached. Please try again after the quota resets, or upgrade your Gemini API plan.';

const LIMIT_WORDING = /too many requests|quota|rate[\s\S]?limit|resource[\s\S]?exhausted/i;

export function isAiLimitError(text: string): boolean {
  return text.includes('AI_QUOTA_EXCEEDED') || text.includes('429') || LIMIT_WORDING.test(text);
}

/** The notice for a limit error, or null when `text` is some other failure. */
export function aiLimitNotice(text: string): { title: string; description: string } | null {
  return isAiLimitError(text) ? { title: AI_LIMIT_TITLE, description: AI_LIMIT_MESSAGE } : null;
}
