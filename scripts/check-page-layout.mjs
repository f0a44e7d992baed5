#!/usr/bin/env node
// The page's imports point one way: root → views → shared UI → actions/stores → cloud → bridge
// (→ the shared style sheets).
// A folder may import its own files and any folder of a lower layer; folders of one layer may
// use each other as long as no two of them import each other (directly or round about).
// Tests and test helpers follow the same rules as the code they sit next to.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const LAYERS = [
  ['root', ['main.tsx', 'app']],
  ['views', ['overlay', 'workspace', 'toolbar', 'answers', 'history', 'context', 'onboarding']],
  ['shared UI', ['ui']],
  ['actions/stores', ['actions', 'live', 'stores', 'auth', 'releases']],
  ['store kit', ['kit']],
  ['cloud', ['cloud']],
  ['bridge', ['bridge']],
  ['style sheets', ['styles']],
];

const src = resolve(dirname(fileURLToPath(import.meta.url)), '../frontend/src');
const layerOf = new Map();
LAYERS.forEach(([, folders], rank) => folders.forEach((f) => layerOf.set(f, rank)));

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return files(path);
    return /\.(tsx?|mjs|js)$/.test(name) ? [path] : [];
  });
}

// Static imports, re-exports, side-effect imports and dynamic `import('…')`.
const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)(['"])(\.{1,2}\/[^'"]*)\1/gm;
const topOf = (path) => relative(src, path).split(sep)[0];

const problems = [];
const folderEdges = new Map(); // folder -> Map(folder -> example)
for (const file of files(src)) {
  const from = topOf(file);
  if (!layerOf.has(from)) {
    problems.push(`${relative(src, file)}: folder "${from}" is not in the page's layer map (scripts/check-page-layout.mjs)`);
    continue;
  }
  for (const m of readFileSync(file, 'utf8').matchAll(IMPORT)) {
    const target = resolve(dirname(file), m[2]);
    if (!target.startsWith(src + sep)) continue; // index.html, prompts.json, …
    const to = topOf(target);
    if (to === from) continue;
    const where = `${relative(src, file)} imports ${m[2]}`;
    if (!layerOf.has(to)) {
      problems.push(`${where}: folder "${to}" is not in the page's layer map`);
    } else if (layerOf.get(to) < layerOf.get(from)) {
      problems.push(`WRONG WAY: ${where} (${LAYERS[layerOf.get(from)][0]} -> ${LAYERS[layerOf.get(to)][0]})`);
    } else {
      if (!folderEdges.has(from)) folderEdges.set(from, new Map());
      if (!folderEdges.get(from).has(to)) folderEdges.get(from).set(to, where);
    }
  }
}

// Folders that import each other, directly or through others.
const state = new Map();
function visit(folder, path) {
  state.set(folder, 'open');
  for (const [to, where] of folderEdges.get(folder) ?? []) {
    if (state.get(to) === 'open') {
      const cycle = [...path.slice(path.indexOf(to)), folder, to];
      problems.push(`CYCLE: ${cycle.join(' -> ')} (e.g. ${where})`);
    } else if (!state.has(to)) visit(to, [...path, folder]);
  }
  state.set(folder, 'done');
}
for (const folder of folderEdges.keys()) if (!state.has(folder)) visit(folder, []);

for (const [from, tos] of [...folderEdges].sort()) console.log(`  ${from} -> ${[...tos.keys()].sort().join(', ')}`);
if (problems.length) {
  for (const p of problems) console.log(p);
  process.exit(1);
}
console.log('page layout: every import points one way');
