// Hands every fresh Firebase ID token to the backend, where it authorises the AI requests.
// Notifications can overlap (fetching a token takes a moment): only the newest one is sent.

export interface TokenUser {
  getIdToken(): Promise<string>;
}

export interface TokenHandOffDeps<U extends TokenUser> {
  onIdTokenChange(callback: (user: U | null) => void): () => void;
  setBackendToken(token: string | null): Promise<void>;
}

export function startTokenHandOff<U extends TokenUser>(deps: TokenHandOffDeps<U>): () => void {
  let counter = 0;
  const unsubscribe = deps.onIdTokenChange((user) => {
    counter += 1;
    const mine = counter;
    void (async () => {
      try {
        const token = user ? await user.getIdToken() : null;
        if (mine !== counter) return;
        await deps.setBackendToken(token);
      } catch {
        // The next token notification tries again.
      }
    })();
  });
  return () => {
    counter += 1;
    unsubscribe();
  };
}
