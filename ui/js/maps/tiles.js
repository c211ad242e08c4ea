// The vector basemap layer every map of the page shares, and the one fetch
// wrapper that hands the tile service its access token.
import { kBuiltInTileEndpoint, kTileAttribution } from './hosts.js';
import { t } from '../i18n/i18n.js';

// The maps' zoom buttons name themselves in the page's language; a map
// built after this takes the texts.
export function localiseZoomControl(L = globalThis.L) {
  if (L?.Control?.Zoom)
    Object.assign(L.Control.Zoom.prototype.options, {
      zoomInTitle: t('location.zoomIn'),
      zoomOutTitle: t('location.zoomOut'),
    });
}

// The zoom buttons of the maps already built, named again in the page's
// current language.
export function relabelZoomButtons(root = globalThis.document) {
  for (const [selector, key] of [
    ['.leaflet-control-zoom-in', 'location.zoomIn'],
    ['.leaflet-control-zoom-out', 'location.zoomOut'],
  ])
    for (const b of root.querySelectorAll(selector)) {
      b.title = t(key);
      b.setAttribute('aria-label', t(key));
    }
}

export const kTileEndpointKey = 'talvo.tileEndpoint';
export const kTileHeader = 'X-Talvo-Tiles';
export const kMaxDataZoom = 15;

// The tile service the host names (its address can be overridden in the
// environment), else the built-in one.
function hostTileService(g = globalThis) {
  const url = g.__TALVO_HOST__?.tileService;
  return typeof url === 'string' && /^https?:\/\//.test(url) ? url.replace(/\/$/, '') : kBuiltInTileEndpoint.url;
}

// Read afresh on every call, so that a changed override takes effect with
// the next tile. The user's own endpoint comes first; the built-in access
// token goes to the built-in service only.
export function tileEndpoint(storage = globalThis.localStorage) {
  try {
    const raw = storage?.getItem(kTileEndpointKey);
    if (raw) {
      const v = JSON.parse(raw);
      if (v && typeof v === 'object' && typeof v.url === 'string' && v.url) {
        return { url: v.url.replace(/\/$/, ''), token: typeof v.token === 'string' ? v.token : '' };
      }
    }
  } catch {
    // A value that does not parse falls back to the built-in endpoint.
  }
  const url = hostTileService();
  return { url, token: url === kBuiltInTileEndpoint.url ? kBuiltInTileEndpoint.token : '' };
}

// Whether the tiles come from a service other than the built-in one: the
// host's (set in its environment) or the user's own.
export function hasTileOverride(storage = globalThis.localStorage) {
  return tileEndpoint(storage).url !== kBuiltInTileEndpoint.url;
}

// The header for a request, or null.
export function tileHeaderFor(url, endpoint) {
  if (!endpoint.token || !String(url).startsWith(endpoint.url)) return null;
  return endpoint.token;
}

let wrapped = false;

export function installTileFetch(g = globalThis, storage = () => g.localStorage) {
  if (wrapped || typeof g.fetch !== 'function') return;
  wrapped = true;
  const original = g.fetch.bind(g);
  g.fetch = (input, init = {}) => {
    const url = typeof input === 'string' ? input : (input?.url ?? String(input));
    const token = tileHeaderFor(url, tileEndpoint(storage()));
    if (!token) return original(input, init);
    const headers = new Headers(init.headers || (typeof input === 'object' ? input.headers : undefined));
    headers.set(kTileHeader, token);
    return original(input, { ...init, headers });
  };
}

export function tileLayerOptions({ light = false, language = 'en', storage } = {}) {
  const endpoint = tileEndpoint(storage);
  return {
    url: `${endpoint.url}/planet/{z}/{x}/{y}.mvt`,
    flavor: light ? 'light' : 'dark',
    lang: String(language || 'en').split('-')[0],
    maxDataZoom: kMaxDataZoom,
    attribution: kTileAttribution,
  };
}

// A layer for one map; null when the map library is missing (the map then
// shows only its attribution).
export function createTileLayer(opts = {}, g = globalThis) {
  installTileFetch(g);
  const lib = g.protomapsL;
  if (!lib?.leafletLayer) return null;
  try {
    return lib.leafletLayer(tileLayerOptions(opts));
  } catch (err) {
    console.warn('[Geolocation] Tile layer failed:', err);
    return null;
  }
}
