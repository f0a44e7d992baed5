// The AI proxy's usage-limit failures get their own notice. The backend decides what is a limit
// (status 429 and the services' wording, in one place) and names it by the error's kind.
import { errorKindOf } from '../bridge';

export const AI_LIMIT_TITLE = 'AI limit reached';
export const AI_LIMIT_MESSAGE =
  'Daily AI usage limit reached. Please try again after the quota resets, or upgrade your Gemini API plan.';

/** A failed command or a failure event whose kind is the usage limit. */
export function isAiLimitError(error: unknown): boolean {
  return errorKindOf(error) === 'rate-limit';
}

/** The notice for a limit error, or null when `error` is some other failure. */
export function aiLimitNotice(error: unknown): { title: string; description: string } | null {
  return isAiLimitError(error) ? { title: AI_LIMIT_TITLE, description: AI_LIMIT_MESSAGE } : null;
}
