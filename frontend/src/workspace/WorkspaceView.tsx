// The workspace window's view: the dashboard for the signed-in user, wired to the real services.
import { useMemo } from 'react';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { useAccount } from '../ui/account';
import { useWorkspace } from '../stores';
import { Wordmark } from '../ui/Wordmark';
import type { PreferencesAccess } from './services';
import { WorkspaceDashboard } from './WorkspaceDashboard';
import { workspaceServices } from './workspaceServices';
import './workspace.css';

export function WorkspaceView() {
  const account = useAccount();
  const workspace = useWorkspace();
  const api = useDesktopAPI();
  const services = useMemo(() => workspaceServices(() => account.signOut(), api), [account.signOut, api]);
  const prefs = useMemo<PreferencesAccess>(
    () => ({
      preferences: workspace.preferences,
      ready: workspace.ready,
      error: workspace.error,
      documents: workspace.documents,
      update: workspace.updatePreferences,
      saveDocuments: workspace.saveDocuments,
    }),
    [workspace],
  );

  const user = account.user;
  if (!user) {
    return (
      <WorkspaceNotice
        title="Sign in to open your workspace"
        text="Sign in from the assistant's account menu. Your meetings, documents and settings appear here afterwards."
      />
    );
  }
  // The first preferences load decides what the settings show; a failed load still opens the dashboard with its error.
  if (!workspace.ready && !workspace.error) return <WorkspaceNotice title="Opening workspace…" busy />;
  return (
    <WorkspaceDashboard
      user={{ uid: user.uid, displayName: account.userData?.displayName ?? user.displayName, email: user.email }}
      activeSessionId={account.userData?.activeSessionId ?? null}
      prefs={prefs}
      services={services}
    />
  );
}

function WorkspaceNotice({ title, text, busy }: { title: string; text?: string; busy?: boolean }) {
  return (
    <div className="ws-notice" aria-busy={busy || undefined}>
      <Wordmark />
      {busy && <span className="spinner" aria-hidden="true" />}
      <p className="ws-notice-title">{title}</p>
      {text && <p>{text}</p>}
    </div>
  );
}
