import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { StrictMode } from 'react';
import { describe, expect, it } from 'vitest';
import { keys } from './keys';
import { freshLocalStore } from './testing';
import { useWorkspace, WorkspaceProvider } from './WorkspaceProvider';

function Probe() {
  const { preferences, ready, updatePreferences } = useWorkspace();
  return (
    <button type="button" onClick={() => void updatePreferences({ textSize: preferences.textSize === 17 ? 19 : 17 })}>
      {ready ? `size ${preferences.textSize}` : 'loading'}
    </button>
  );
}

describe('WorkspaceProvider', () => {
  it('loads the signed-in user’s preferences and writes changes, also under StrictMode', async () => {
    const { local } = freshLocalStore();
    await local.put(keys.preferences('u1'), { textSize: 16 });
    render(
      <StrictMode>
        <WorkspaceProvider userId="u1" local={local}>
          <Probe />
        </WorkspaceProvider>
      </StrictMode>,
    );
    const button = await screen.findByText('size 15');
    await userEvent.click(button);
    expect(await screen.findByText('size 17')).toBeTruthy();
    await waitFor(async () => expect(await local.get(keys.preferences('u1'))).toMatchObject({ textSize: 17 }));
  });

  it('is never ready while signed out', async () => {
    render(
      <WorkspaceProvider userId={null}>
        <Probe />
      </WorkspaceProvider>,
    );
    expect(screen.getByText('loading')).toBeTruthy();
  });
});
