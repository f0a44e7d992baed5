// The "system browser" of the desktop sign-in for end-to-end runs: a program installed as
// xdg-open (and $BROWSER) that follows the app's sign-in address to the local OAuth consent
// page, looks for the sign-in's secrets on every process's command line, allows the page as the
// given person and follows the redirect to the app's loopback listener. Other addresses are
// only noted. Every step is written to a log the test can read.
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function installSystemBrowser({ name = 'Grace Hopper', email = 'grace@korvel.localhost' } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'korvel-e2e-browser-'));
  const log = path.join(dir, 'browser.log');
  const program = path.join(dir, 'xdg-open');
  writeFileSync(program, `#!/usr/bin/env node
const fs = require('node:fs');
const note = (line) => fs.appendFileSync(${JSON.stringify(log)}, line + '\\n');
(async () => {
  const url = process.argv[2];
  note('open ' + url);
  if (!url.startsWith('http://127.0.0.1:')) return;
  // The app's listener redirects once to the consent page.
  const consentPage = await fetch(url);
  const html = await consentPage.text();
  note('authorize ' + consentPage.url);
  // Every account can read every command line: none may carry this sign-in's state or challenge.
  const query = new URL(consentPage.url).searchParams;
  const secrets = [query.get('state'), query.get('code_challenge')].filter(Boolean);
  const leaks = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\\d+$/.test(name))) {
    let command;
    try {
      command = fs.readFileSync('/proc/' + pid + '/cmdline', 'latin1');
    } catch {
      continue;
    }
    if (secrets.some((secret) => command.includes(secret))) leaks.push(pid + ': ' + command.replace(/\\0/g, ' '));
  }
  note('cmdline-leaks ' + (secrets.length === 0 ? 'unchecked' : leaks.length ? leaks.join(' | ') : 'none'));
  const consent = /name="consent" value="([^"]+)"/.exec(html)[1];
  const action = /<form method="post" action="([^"]+)"/.exec(html)[1];
  const decision = await fetch(new URL(action, consentPage.url), {
    method: 'POST', redirect: 'manual',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ consent, decision: 'allow', name: ${JSON.stringify(name)}, email: ${JSON.stringify(email)} }),
  });
  const callback = decision.headers.get('location');
  note('callback ' + new URL(callback).origin);
  const shown = await fetch(callback);
  note('shown ' + shown.status + ' ' + (await shown.text()));
})().catch((error) => note('failed ' + error.message));
`);
  chmodSync(program, 0o755);
  return {
    /** Environment for the app: the opener finds this program first. */
    env: { PATH: `${dir}:${process.env.PATH}`, BROWSER: program },
    log: () => {
      try {
        return readFileSync(log, 'utf8');
      } catch {
        return '';
      }
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
