// The dashboard's services in the real page: the stores, the cloud functions and the shell.
import { getDesktopAPI, type DesktopAPI } from '../bridge';
import { cloudFunctions } from '../cloud';
import { readDocument } from '../context/documents';
import { loadPdfLibrary } from '../context/pdfLibrary';
import { exportText } from '../history/exportText';
import { copyText } from '../ui/clipboard';
import { checkRelease, desktopReleaseHost } from '../releases/releases.service';
import { deleteLocalUserData, historyStore, meetingStore, transcriptText, watchMeetings } from '../stores';
import type { EndpointOverride, WorkspaceServices } from './services';

/** The shell's `endpointOverrides` list; anything malformed is left out. */
export function endpointOverridesFrom(config: Readonly<Record<string, unknown>> | undefined): EndpointOverride[] {
  const list = config?.endpointOverrides;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (e): e is EndpointOverride =>
      typeof e === 'object' && e !== null && ['name', 'address', 'source'].every((k) => typeof (e as Record<string, unknown>)[k] === 'string'),
  );
}

/** Removes every web-storage key that names the user (context presets and the like). */
export function forgetUserWebStorage(uid: string, storage: Storage | undefined = globalThis.localStorage): void {
  if (!storage) return;
  const doomed: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && key.includes(uid)) doomed.push(key);
  }
  for (const key of doomed) storage.removeItem(key);
}

export function workspaceServices(signOut: () => Promise<void>, api: DesktopAPI | undefined = getDesktopAPI()): WorkspaceServices {
  const meetings = meetingStore();
  return {
    meetings: {
      list: (uid) => meetings.listLocal(uid),
      pull: async (uid) => void (await meetings.pull(uid)),
      save: (meeting) => meetings.saveLocally(meeting, false),
      sync: (meeting) => meetings.synchronise(meeting, false),
      remove: (uid, meetingId) => meetings.deleteMeeting(uid, meetingId),
      generateNotes: (meetingId) => cloudFunctions().generateMeetingNotes({ meetingId }),
      transcriptText,
      watch: (uid, onChange) => watchMeetings(uid, onChange),
    },
    documents: { read: (file, existingCount) => readDocument(file, existingCount, loadPdfLibrary) },
    account: {
      deleteAccount: async (uid) => {
        await cloudFunctions().deleteMyAccount();
        await deleteLocalUserData(uid);
        historyStore().forgetPending(uid);
        forgetUserWebStorage(uid);
        await signOut();
      },
    },
    shell: {
      showAssistant: async () => api?.showMainWindow(),
      getShortcuts: async () => (api ? api.shortcuts.get() : {}),
      setShortcut: async (action, shortcut) => {
        if (!api) throw new Error('Shortcuts can be changed in the desktop app only.');
        await api.shortcuts.set(action, shortcut);
      },
      endpointOverrides: () => endpointOverridesFrom(api?.config),
      platformCapabilities: async () => (api ? api.platformCapabilities() : null),
      permissionStatus: async () =>
        api ? api.permissions.getMediaStatus() : { microphone: 'granted', screenCapture: 'granted' },
      openMicrophoneSettings: async () => api?.permissions.openSettings('microphone'),
      listMicrophones: async () => (api ? api.transcription.listDevices() : []),
      checkForUpdates: () => checkRelease(desktopReleaseHost(api)),
      updateSource: async () => (api?.updates ? api.updates.source() : 'app'),
      getAutostart: async () => (api ? api.autostart.get() : null),
      setAutostart: async (enabled) => {
        if (!api) throw new Error('Starting at login can be changed in the desktop app only.');
        await api.autostart.set(enabled);
      },
      exportText: (filename, text) => exportText(filename, text, api),
      showInFolder: async (path) => api?.showInFolder(path),
      copyText: (text) => copyText(text, {}, api),
      confirm: (message) => window.confirm(message),
    },
  };
}
