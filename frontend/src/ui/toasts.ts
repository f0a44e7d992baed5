// Notifications: the record, its defaults and the list rules. Drawing lives in Toasts.tsx.

export type ToastVariant = 'neutral' | 'success' | 'error';

export interface ToastAction {
  label: string;
  handler: () => void;
}

export interface ToastInput {
  title?: string | null;
  description?: string | null;
  variant?: ToastVariant;
  action?: ToastAction;
}

export interface Toast {
  id: string;
  title: string;
  description: string;
  variant: ToastVariant;
  action?: ToastAction;
}

export const TOAST_DURATION_MS = 5000;
const DEFAULT_TITLE = 'Notification';
const DEFAULT_DESCRIPTION = 'Please try again.';

function orDefault(text: string | null | undefined, fallback: string): string {
  const trimmed = text?.trim();
  return trimmed ? trimmed : fallback;
}

export function makeToast(input: ToastInput, now = Date.now(), random = Math.random): Toast {
  const toast: Toast = {
    id: `toast-${now}-${random().toString(36).slice(2, 10)}`,
    title: orDefault(input.title, DEFAULT_TITLE),
    description: orDefault(input.description, DEFAULT_DESCRIPTION),
    variant: input.variant ?? 'neutral',
  };
  if (input.action) toast.action = input.action;
  return toast;
}
