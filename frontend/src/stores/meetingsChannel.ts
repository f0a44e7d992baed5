// Tells the workspace that the overlay saved or ended a meeting, so its list never shows an
// ended meeting as live until Refresh. One BroadcastChannel per user; a window does not hear itself.

export const meetingsChannelName = (uid: string) => `korvel-meetings-${uid}`;

type OpenChannel = (name: string) => Pick<BroadcastChannel, 'postMessage' | 'addEventListener' | 'close'> | null;

const openChannel: OpenChannel = (name) => (typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel(name));

export function announceMeetingsChanged(uid: string, open: OpenChannel = openChannel): void {
  const channel = open(meetingsChannelName(uid));
  channel?.postMessage('changed');
  channel?.close();
}

/** Calls `onChange` when another window changed the user's meetings and when this window gains focus. */
export function watchMeetings(
  uid: string,
  onChange: () => void,
  open: OpenChannel = openChannel,
  focusTarget: Pick<Window, 'addEventListener' | 'removeEventListener'> | undefined = globalThis.window,
): () => void {
  const channel = open(meetingsChannelName(uid));
  const changed = () => onChange();
  channel?.addEventListener('message', changed);
  focusTarget?.addEventListener('focus', changed);
  return () => {
    channel?.close();
    focusTarget?.removeEventListener('focus', changed);
  };
}
