// The lazily loaded chunks of the main window, each fetched once.
const loaders = {
  tools: () => import('../tools/view.js'),
  devices: () => import('../devices/view.js'),
  diagnostics: () => import('../debug/diagnostics.js'),
  'starlink-viewer': () => import('../starlink/viewer.js'),
  'pdf-report': () => import('../reports/export.js'),
};

const loaded = new Map();

export const kChunkNames = Object.freeze(Object.keys(loaders));

export function loadChunk(name) {
  if (!loaders[name]) return Promise.reject(new Error(`Unknown chunk: ${name}`));
  if (!loaded.has(name)) {
    const p = loaders[name]().catch((err) => {
      loaded.delete(name);
      console.error(`[Chunks] Failed to load "${name}":`, err);
      throw err;
    });
    loaded.set(name, p);
  }
  return loaded.get(name);
}
