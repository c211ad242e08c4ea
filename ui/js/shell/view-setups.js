// The one-time set-ups the shell gives a view until the view's own module
// registers one: the three views whose behaviour lives in a lazily loaded
// chunk get it loaded into their body; every other view keeps the header
// and empty state its template brings.
import { loadChunk } from '../core/chunks.js';

const kChunkViews = Object.freeze({ tools: 'tools', starlink: 'starlink-viewer', devices: 'devices' });

export function defaultViewSetup(viewId, { load = loadChunk } = {}) {
  const chunk = kChunkViews[viewId];
  if (!chunk) return null;
  return async (panel) => {
    const mod = await load(chunk);
    const body = panel?.querySelector('[data-ref="body"]');
    if (body) mod.mount?.(body);
  };
}

// Runs a set-up so that neither a throw nor a rejection can reach the page:
// the panel keeps what its template showed.
export async function runViewSetup(viewId, setup, panel) {
  if (!setup) return;
  try {
    await setup(panel);
  } catch (err) {
    console.error(`[Index] Set-up of the ${viewId} view failed:`, err);
  }
}
