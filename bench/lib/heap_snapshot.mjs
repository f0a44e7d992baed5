// The page's JavaScript heap through the DevTools protocol: a snapshot (after a full garbage
// collection), its live objects counted by constructor, and what grew between two snapshots.

/** Takes a heap snapshot of the page behind `cdp` (tests/e2e/lib/cdp.mjs); the parsed JSON. */
export async function takeHeapSnapshot(cdp) {
  const chunks = [];
  const onMessage = (data) => {
    const message = JSON.parse(data.toString());
    if (message.method === 'HeapProfiler.addHeapSnapshotChunk') chunks.push(message.params.chunk);
  };
  cdp.ws.on('message', onMessage);
  try {
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  } finally {
    cdp.ws.off('message', onMessage);
  }
  return JSON.parse(chunks.join(''));
}

/** Live objects of a snapshot by kind and constructor: Map of "type name" → { count, bytes }. */
export function countByConstructor(snapshot) {
  const { node_fields: fields, node_types: types } = snapshot.snapshot.meta;
  const width = fields.length;
  const typeAt = fields.indexOf('type');
  const nameAt = fields.indexOf('name');
  const sizeAt = fields.indexOf('self_size');
  const typeNames = types[typeAt];
  const { nodes, strings } = snapshot;
  const counts = new Map();
  for (let i = 0; i < nodes.length; i += width) {
    const type = typeNames[nodes[i + typeAt]];
    // Strings and code are told apart by kind only: their names are their contents.
    const named = type === 'object' || type === 'closure' || type === 'native';
    const key = named ? `${type} ${strings[nodes[i + nameAt]]}` : type;
    const entry = counts.get(key) ?? { count: 0, bytes: 0 };
    entry.count += 1;
    entry.bytes += nodes[i + sizeAt];
    counts.set(key, entry);
  }
  return counts;
}

/** What grew from `before` to `after` (countByConstructor results), largest growth in bytes first. */
export function heapGrowth(before, after, top = 15) {
  const keys = new Set([...before.keys(), ...after.keys()]);
  return [...keys]
    .map((key) => {
      const a = before.get(key) ?? { count: 0, bytes: 0 };
      const b = after.get(key) ?? { count: 0, bytes: 0 };
      return { key, count: b.count - a.count, bytes: b.bytes - a.bytes, countAfter: b.count, bytesAfter: b.bytes };
    })
    .filter((row) => row.bytes !== 0 || row.count !== 0)
    .sort((x, y) => y.bytes - x.bytes)
    .slice(0, top);
}
