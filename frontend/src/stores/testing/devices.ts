// One test "device": its own Firebase app, its own IndexedDB and web storage, the page's stores.
import { cloudFunctionsFor } from '../../cloud/functions';
import type { FirebaseServices } from '../../cloud/firebase';
import { createHistoryStore } from '../history';
import { createMeetingStore } from '../meetings';
import type { StoreDeps } from '../deps';
import { freshLocalStore } from './index';
import { signedInDevice, type LocalCloudProcess } from '../../cloud/testing/localCloud';

export class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
}

export async function device(cloud: LocalCloudProcess, email: string) {
  const services: FirebaseServices = await signedInDevice(cloud, email);
  const { local } = freshLocalStore();
  const storage = new MemoryStorage();
  const deps: StoreDeps = {
    local,
    currentUid: () => services.auth.currentUser?.uid ?? null,
    db: () => services.db,
    functions: () => cloudFunctionsFor(services.functions),
    webStorage: () => storage,
    now: () => Date.now(),
    sleep: () => Promise.resolve(),
  };
  const uid = services.auth.currentUser!.uid;
  return { services, uid, local, storage, deps, meetings: createMeetingStore(deps), history: createHistoryStore(deps) };
}

/** Records every Firestore commit the SDK sends (paths of the documents written) while installed. */
export function recordCommits() {
  const original = globalThis.fetch;
  const commits: string[][] = [];
  let hook: ((url: string, writes: string[]) => Promise<void> | void) | undefined;
  globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    if (new URL(url).pathname.endsWith(':commit') && typeof init?.body === 'string') {
      const body = JSON.parse(init.body) as { writes?: { update?: { name: string }; delete?: string }[] };
      const names = (body.writes ?? []).map((w) => (w.update?.name ?? w.delete ?? '').replace(/^.*?\/documents\//, ''));
      commits.push(names);
      await hook?.(url, names);
    }
    return original(input, init);
  };
  return {
    commits,
    onCommit(next: typeof hook) {
      hook = next;
    },
    restore() {
      globalThis.fetch = original;
    },
  };
}
