// The lazily loaded chunks of the main window, each fetched once.
const loaders = {
  tools: () => import('../chunks/tools.js'),
  devices: () => import('../chunks/devices.js'),
  diagnostics: () => import('../chunks/diagnostics.js'),
  'starlink-viewer': () => import('../chunks/starlink-viewer.js'),
  'pdf-report': () => import('../chunks/pdf-report.js'),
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
