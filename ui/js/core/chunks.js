// The lazily loaded parts of the main window, each fetched once. The page's
// entry declares them (defineChunks), so that core/ never imports the
// features above it; ui/build.mjs builds each under the same name.
const loaders = new Map();
const loaded = new Map();

export function defineChunks(table) {
  for (const [name, load] of Object.entries(table)) loaders.set(name, load);
}

export function loadChunk(name) {
  const load = loaders.get(name);
  if (!load) return Promise.reject(new Error(`Unknown chunk: ${name}`));
  if (!loaded.has(name)) {
    const p = load().catch((err) => {
      loaded.delete(name);
      console.error(`[Chunks] Failed to load "${name}":`, err);
      throw err;
    });
    loaded.set(name, p);
  }
  return loaded.get(name);
}
