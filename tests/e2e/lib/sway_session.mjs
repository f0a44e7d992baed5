// A headless Wayland session for end-to-end runs (scripts/lib/sway.sh): start it, run programs
// inside it as its unprivileged user, read sway's window tree, start Korvel there.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { KORVEL_BIN, attachToPage, freePort } from './app.mjs';

const SWAY = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../scripts/lib/sway.sh');

/** False when this machine can run the session, else why not (for the test's skip). */
export function swayUnavailable() {
  const check = spawnSync('bash', [SWAY, 'check'], { encoding: 'utf8' });
  if (check.status === 0) return false;
  const why = `no headless Wayland session here: ${(check.stdout + check.stderr).trim()}`;
  console.log(`# wayland: skipped, ${why}`);
  return why;
}

export class SwaySession {
  /** extraConfig: lines for sway's configuration (key bindings). */
  static start(extraConfig = '') {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'korvel-sway-'));
    execFileSync('bash', [SWAY, 'start', dir], { env: { ...process.env, KORVEL_SWAY_EXTRA_CONFIG: extraConfig }, stdio: 'inherit' });
    const env = Object.fromEntries(
      readFileSync(path.join(dir, 'session.env'), 'utf8').trim().split('\n').map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
    );
    return new SwaySession(dir, env);
  }

  constructor(dir, env) {
    this.dir = dir;
    this.env = env; // WAYLAND_DISPLAY, SWAYSOCK, DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, PULSE_SERVER, ...
  }

  /** Runs a program inside the session as its user; returns its standard output. */
  exec(args, options = {}) {
    return execFileSync('bash', [SWAY, 'exec', this.dir, ...args], { encoding: 'utf8', timeout: 30000, ...options });
  }

  /** The same, with its exit status and both outputs. */
  run(args, env = {}) {
    const vars = Object.entries(env).map(([k, v]) => `${k}=${v}`);
    return spawnSync('bash', [SWAY, 'exec', this.dir, 'env', ...vars, ...args], { encoding: 'utf8', timeout: 30000 });
  }

  spawn(args, env = {}) {
    const vars = Object.entries(env).map(([k, v]) => `${k}=${v}`);
    return spawn('bash', [SWAY, 'exec', this.dir, 'env', ...vars, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  }

  /** Every window and container of sway's tree, with `floating` set on floating ones. */
  tree() {
    const all = [];
    const walk = (node, floating) => {
      all.push({ ...node, floating });
      for (const child of node.nodes ?? []) walk(child, false);
      for (const child of node.floating_nodes ?? []) walk(child, true);
    };
    walk(JSON.parse(this.exec(['swaymsg', '-r', '-t', 'get_tree'])), false);
    return all;
  }

  /** Korvel's overlay window (XWayland or native), or undefined. */
  overlay() {
    return this.tree().find((n) => n.name === 'Korvel' && (n.window_properties?.class === 'com.korvel.app' || n.app_id === 'korvel'));
  }

  /**
   * Korvel (and other built programs) as the session's user can run them: the build itself when
   * that user can reach it, else an installed copy in a folder of the session (a checkout under
   * /root is closed to other users).
   */
  programs(extra = []) {
    const reachable = (file) => this.run(['test', '-x', file]).status === 0;
    const page = path.resolve(path.dirname(SWAY), '../../frontend/dist/index.html');
    if (!process.env.KORVEL_SWAY_INSTALL && reachable(KORVEL_BIN) && this.run(['test', '-r', page]).status === 0 && extra.every(reachable)) {
      return { korvel: KORVEL_BIN, extra };
    }
    const prefix = path.join(this.dir, 'usr');
    const buildDir = path.resolve(path.dirname(KORVEL_BIN), '../..');
    execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'ignore' });
    const copies = extra.map((file) => {
      const copy = path.join(prefix, 'bin', path.basename(file));
      copyFileSync(file, copy);
      chmodSync(copy, 0o755);
      return copy;
    });
    execFileSync('chmod', ['-R', 'a+rX', prefix]);
    const korvel = path.join(prefix, 'lib/korvel/korvel');
    if (!existsSync(korvel)) throw new Error(`cmake --install left no ${korvel}`);
    console.log(`# wayland: the build is closed to the session's user; running an installed copy in ${prefix}`);
    return { korvel, extra: copies };
  }

  stop() {
    execFileSync('bash', [SWAY, 'stop', this.dir]);
    if (process.env.KORVEL_KEEP_SWAY) console.log(`# wayland: session folder kept: ${this.dir}`);
    else rmSync(this.dir, { recursive: true, force: true });
  }
}

/**
 * Starts a program that runs Korvel with its page on CDP (args: the command line, ending in the
 * binary); returns {child, cdp, output(), quit()}.
 */
export async function startKorvelIn(session, args, env = {}) {
  const port = await freePort();
  const child = session.spawn(args, {
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    KORVEL_LOCALCLOUD_PORT: String(await freePort()),
    ...env,
  });
  const { cdp, exited, output } = await attachToPage(child, port, 30000);
  return {
    child,
    cdp,
    output,
    /** Quits through the page (the app's own exit), then makes sure the program is gone. */
    async quit() {
      // The page's call never answers: the process ends under it.
      const asked = cdp.evaluate(`setTimeout(() => window.desktopAPI.quitApp(), 0); true`).catch(() => undefined);
      await Promise.race([asked, new Promise((r) => setTimeout(r, 2000))]);
      cdp.close();
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      }
    },
  };
}
