import { Component, type ContextType, type ErrorInfo, type ReactNode } from 'react';
import { DesktopContext } from '../bridge/DesktopProvider';

interface CrashState {
  error: Error | null;
  componentStack: string | null;
}

/** The lines written to the application log for a drawing error. */
export function crashLogLines(error: Error, componentStack: string | null | undefined): string {
  const stack = componentStack?.trim() ? componentStack.replace(/^\n+/, '') : null;
  return [
    `[crash] ${error.name}: ${error.message}`,
    `component stack:${stack ? `\n${stack}` : ' (unavailable)'}`,
    `stack: ${error.stack ?? '(unavailable)'}`,
  ].join('\n');
}

/** Replaces a view that throws while drawing with the crash screen instead of a blank window. */
export class CrashBoundary extends Component<{ children: ReactNode }, CrashState> {
  static override contextType = DesktopContext;
  declare context: ContextType<typeof DesktopContext>;
  override state: CrashState = { error: null, componentStack: null };

  static getDerivedStateFromError(error: unknown): Partial<CrashState> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const failure = error instanceof Error ? error : new Error(String(error));
    this.setState({ componentStack: info.componentStack ?? null });
    this.context?.api?.log('error', crashLogLines(failure, info.componentStack));
  }

  override render(): ReactNode {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="crash-screen" role="alert">
        <h1>Something went wrong</h1>
        <p className="crash-message">{error.message || 'An unexpected error occurred'}</p>
        <p className="crash-note">The full stack has been written to the app log.</p>
        <details className="crash-stack">
          <summary>Component stack</summary>
          <pre>{componentStack?.trim() || '(unavailable)'}</pre>
        </details>
        <div className="crash-actions">
          <button type="button" className="button" onClick={() => window.location.reload()}>
            Reload app
          </button>
          <button type="button" className="button button-primary" onClick={() => this.setState({ error: null, componentStack: null })}>
            Try again
          </button>
        </div>
      </div>
    );
  }
}
