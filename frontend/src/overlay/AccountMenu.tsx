import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useState } from 'react';
import { useAccount } from '../ui/account';
import { Tip } from '../ui/Tip';
import { useToast } from '../ui/ToastContext';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { GoogleMark } from './icons';
import { initials } from './shortcutLegend';

function Avatar({ photo, letters, size }: { photo: string | null | undefined; letters: string; size: number }) {
  const [broken, setBroken] = useState(false);
  return (
    <span className="avatar" style={{ width: size, height: size, fontSize: size * 0.42 }}>
      {photo && !broken ? <img src={photo} alt="" referrerPolicy="no-referrer" onError={() => setBroken(true)} /> : letters}
    </span>
  );
}

export function AccountMenu({ onShowHistory, onQuit }: { onShowHistory(): void; onQuit?: () => void }) {
  const { user, userData, loading, error, signIn, signOut } = useAccount();
  const toast = useToast();
  const api = useDesktopAPI();
  const [signingIn, setSigningIn] = useState(false);

  if (!user) {
    const begin = async () => {
      setSigningIn(true);
      try {
        await signIn();
      } catch (failure) {
        toast.notifyError("Couldn't sign in", failure, "We couldn't sign you in. Please try again.");
      } finally {
        setSigningIn(false);
      }
    };
    if (loading && !signingIn) return <span className="avatar-placeholder" aria-label="Loading account" />;
    // The Google mark only where the sign-in really is Google's (not the local services' own).
    const google = api?.config.localCloud === undefined;
    return (
      <button type="button" className="button sign-in-button" disabled={signingIn} onClick={() => void begin()}>
        {google && <GoogleMark />}
        {signingIn ? 'Signing in...' : 'Sign In'}
      </button>
    );
  }
  if (loading && !userData) return <span className="avatar-placeholder" aria-label="Loading account" />;
  if (!userData || error) {
    return (
      <Tip label={error ? 'Your account could not be loaded' : 'Account data unavailable'}>
        <span className="account-error" role="img" aria-label="Account problem">
          !
        </span>
      </Tip>
    );
  }

  const name = userData.displayName || user.displayName;
  const email = userData.email || user.email;
  const photo = userData.photoURL || user.photoURL;
  const letters = initials(name, email);
  const openWorkspace = () => {
    if (!api) {
      toast.notify({ title: 'Workspace unavailable', description: 'The workspace could not be opened.', variant: 'error' });
      return;
    }
    api.openWorkspace().catch((failure: unknown) =>
      toast.notifyError('Workspace unavailable', failure, 'The workspace could not be opened.'),
    );
  };
  const leave = () =>
    signOut().catch((failure: unknown) =>
      toast.notifyError("Couldn't sign out", failure, "We couldn't sign you out. Check your connection and try again."),
    );

  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="avatar-button" aria-label="Profile settings">
          <Avatar photo={photo} letters={letters} size={26} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="floating account-menu" align="end" sideOffset={6} collisionPadding={8}>
          <div className="account-card">
            <Avatar photo={photo} letters={letters} size={34} />
            <div className="account-names">
              <span className="account-name">{name || 'Signed in'}</span>
              {email && <span className="account-email">{email}</span>}
            </div>
          </div>
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Item className="menu-item" onSelect={openWorkspace}>
            Meetings · Documents · Settings
          </DropdownMenu.Item>
          <DropdownMenu.Item className="menu-item" onSelect={onShowHistory}>
            Session History
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Item className="menu-item menu-item-danger" onSelect={() => void leave()}>
            Sign Out
          </DropdownMenu.Item>
          {onQuit && (
            <DropdownMenu.Item className="menu-item" onSelect={onQuit}>
              Quit Korvel
            </DropdownMenu.Item>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
