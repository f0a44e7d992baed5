import { Wordmark } from '../overlay/Wordmark';

export function WorkspaceView() {
  return (
    <div className="workspace">
      <header className="top-header">
        <Wordmark />
      </header>
      <main className="workspace-main" />
    </div>
  );
}
