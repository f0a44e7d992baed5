import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import './ui.css';
import { errorText } from './errorText';
import { Tip } from './Tip';
import { makeToast, TOAST_DURATION_MS, type Toast, type ToastInput } from './toasts';

export interface ToastApi {
  /** Shows a notification; returns its id. */
  notify(input: ToastInput): string;
  /** Shows a failure through the error-text rule: `error`'s text, else `fallback`. */
  notifyError(title: string, error: unknown, fallback: string): string;
  dismiss(id: string): void;
}

const ToastContext = createContext<ToastApi | null>(null);

export function ToastContextProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const dismiss = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const api = useMemo<ToastApi>(() => {
    const notify = (input: ToastInput) => {
      const toast = makeToast(input);
      setToasts((list) => [...list, toast]);
      return toast.id;
    };
    return {
      notify,
      notifyError: (title, error, fallback) =>
        notify({ title, description: errorText(error, fallback), variant: 'error' }),
      dismiss,
    };
  }, [dismiss]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <ol className="toast-stack" aria-live="polite" aria-label="Notifications">
        {toasts.map((toast) => (
          <ToastCard key={toast.id} toast={toast} onClose={() => dismiss(toast.id)} />
        ))}
      </ol>
    </ToastContext.Provider>
  );
}

function ToastCard({ toast, onClose }: { toast: Toast; onClose: () => void }) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const timer = setTimeout(() => close.current(), TOAST_DURATION_MS);
    return () => clearTimeout(timer);
  }, []);

  return (
    <li className={`toast toast-${toast.variant}`}>
      {/* The role sits inside the list item: a list holds items only. */}
      <div className="toast-body" role={toast.variant === 'error' ? 'alert' : 'status'}>
        <p className="toast-title">{toast.title}</p>
        <p className="toast-description">{toast.description}</p>
        {toast.action && (
          <button
            type="button"
            className="toast-action"
            onClick={() => {
              toast.action?.handler();
              onClose();
            }}
          >
            {toast.action.label}
          </button>
        )}
      </div>
      <Tip label="Close" side="left">
        <button type="button" className="icon-button toast-close" aria-label="Close notification" onClick={onClose}>
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
          </svg>
        </button>
      </Tip>
    </li>
  );
}

/** The notification list of the nearest `ToastContextProvider`. */
export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast must be used within a ToastContextProvider');
  return api;
}
