import { useEffect } from 'react';
import { OverlayView } from '../overlay/OverlayView';
import { WorkspaceView } from '../workspace/WorkspaceView';
import { dismissBootFailurePanel } from './bootPanel';
import type { WindowView } from './view';

export function AppRoot({ view }: { view: WindowView }) {
  // Runs only after the first commit, so a render that throws leaves the failure panel up.
  useEffect(() => dismissBootFailurePanel(), []);
  return view === 'workspace' ? <WorkspaceView /> : <OverlayView />;
}
