// Hotkeys through the GlobalShortcuts portal in a Wayland session. xdg-desktop-portal 1.16 (Debian
// 12) has no such interface, so Korvel runs in the headless sway session on a D-Bus bus of its
// own, where a stand-in of the documented interface (tests/platform/portal_stand_in) owns the
// portal's name and activates "listen" once the shortcuts are bound.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { KORVEL_BIN, waitFor } from './lib/app.mjs';
import { SwaySession, startKorvelIn, swayUnavailable } from './lib/sway_session.mjs';

const STAND_IN = path.resolve(path.dirname(KORVEL_BIN), '../../tests/portal_stand_in');
const skip = swayUnavailable();

let sway;
let app;

before(async () => {
  if (skip) return;
  assert.ok(existsSync(STAND_IN), `${STAND_IN} is built with the tests`);
  sway = SwaySession.start();
  const { korvel, extra: [standIn] } = sway.programs([STAND_IN]);
  // The bus lives as long as Korvel; the stand-in goes with it.
  app = await startKorvelIn(sway, ['dbus-run-session', '--', 'bash', '-c', '"$0" --activate listen & s=$!; "$1"; kill $s', standIn, korvel]);
  await waitFor(() => app.cdp.evaluate(`!!window.desktopAPI`), { what: 'the bridge' });
});

after(async () => {
  if (skip) return;
  await app?.quit();
  sway?.stop();
});

test('the desktop binds the twelve actions and its Activated signal runs the listen action', { skip }, async () => {
  await app.cdp.evaluate(`window.__toggles = 0; window.desktopAPI.onToggleTranscription(() => window.__toggles++); true`);
  await waitFor(() => app.cdp.evaluate(`window.__toggles > 0`), { timeout: 20000, what: `toggle-transcription\n${app.output()}` });
  assert.match(app.output(), /GlobalShortcuts portal bound 12 actions/);
  const caps = await app.cdp.evaluate(`window.desktopAPI.platformCapabilities()`);
  assert.equal(caps.hotkeys, 'portal');
  assert.equal(caps.desktopShortcuts.listen, 'Ctrl+n', "the desktop's own words for the binding");
  assert.equal(caps.desktopShortcuts['move-left'], 'Ctrl+Left');
});
