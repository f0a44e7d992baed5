// Command-line options of the bench scripts: `--name value` pairs and bare `--flag`s.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export function commandLine(argv = process.argv.slice(2)) {
  const option = (name, fallback) => {
    const i = argv.indexOf(`--${name}`);
    return i >= 0 ? argv[i + 1] : fallback;
  };
  return { option, flag: (name) => argv.includes(`--${name}`) };
}

// --bin, else the app of this checkout's build folder.
export const appBinary = (option) =>
  path.resolve(option('bin', fileURLToPath(new URL('../../build/src/app/korvel', import.meta.url))));
