// Ending Korvel from the page's Quit, with SIGTERM (a session logout, systemd, `kill`) or with
// SIGINT (Ctrl+C in a terminal) is a clean exit: what the page wrote to its storage just before
// is there at the next start, and no single-instance socket is left behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { makeProfile, sleep, startApp, waitFor } from './lib/app.mjs';

const ready = (app) => waitFor(() => app.cdp.evaluate(`window.desktopAPI?.ready.then(() => true)`), { what: 'the bridge' });

const ways = [
  ['Quit', (app) => app.cdp.evaluate(`setTimeout(() => window.desktopAPI.quitApp(), 0); true`)],
  ['SIGTERM', (app) => app.child.kill('SIGTERM')],
  ['SIGINT', (app) => app.child.kill('SIGINT')],
];

test('page storage written right before the exit is kept, and no socket is left', async (t) => {
  for (const [way, quit] of ways) {
    await t.test(way, async () => {
      const profile = makeProfile();
      const runtime = path.join(profile.root, 'runtime');
      mkdirSync(runtime, { mode: 0o700 });
      profile.env.XDG_RUNTIME_DIR = runtime;
      const sockets = () => readdirSync(runtime).filter((n) => n.startsWith('com.korvel.app-'));
      const value = `kept-${way}-${Date.now()}`;
      let app = await startApp(profile);
      try {
        await ready(app);
        await waitFor(() => sockets().length === 1, { what: `the single-instance socket in ${runtime}` });
        // Written, then the exit asked for at once.
        await app.cdp.evaluate(`localStorage.setItem('korvel_e2e_last_write', ${JSON.stringify(value)}); true`);
        await quit(app);
        const code = await Promise.race([app.exited, sleep(10000).then(() => 'still running')]);
        assert.equal(code, 0, `a clean exit after ${way}\n${app.output()}`);
        assert.deepEqual(sockets(), [], 'the socket is removed');
        app.cdp.close();

        app = await startApp(profile);
        await ready(app);
        assert.equal(await app.cdp.evaluate(`localStorage.getItem('korvel_e2e_last_write')`), value);
      } finally {
        await app.stop();
        profile.remove();
      }
    });
  }
});
