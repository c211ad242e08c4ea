// Puts the location pieces together for the main window: the GPS source
// module, the position rules, the card, the dialog and the tile layers of
// every map (replaced on a theme change).
import { createGeolocation } from './geolocation.js';
import { createPositionTracker } from './position.js';
import { createLocationModal } from './location-modal.js';
import { createTileLayer } from '../maps/tiles.js';
import { kDocsBaseUrl } from '../maps/hosts.js';

// deps: invoke, listen, bus, config, t, language(), isLight(), plugins,
// mountModal(), countUsage, dish() → {gpsValid, satellites}, fetchWeatherIfNone().
export function setupLocation(deps) {
  const { bus, config: cfg, t } = deps;
  const geolocation = createGeolocation({ invoke: deps.invoke, listen: deps.listen, bus, config: cfg });
  const tracker = createPositionTracker({
    bus,
    config: cfg,
    invoke: deps.invoke,
    t,
    language: deps.language,
    docsUrl: (lang) => `${kDocsBaseUrl}/${lang}/docs/troubleshooting/gps-location/`,
    fetchWeatherIfNone: () => deps.fetchWeatherIfNone?.(),
  });
  const tileLayer = () => createTileLayer({ light: deps.isLight(), language: deps.language() });
  const maps = new Set();

  const card = () => document.querySelector('location-card');
  const typeLabel = (type) => t(`settings.geolocation.types.${type}`);

  const modal = createLocationModal({
    mount: deps.mountModal,
    t,
    bus,
    current: () => tracker.current(),
    live: () => tracker.live(),
    dish: deps.dish,
    tileLayer,
    countUsage: deps.countUsage,
    clipboard: (text) => navigator.clipboard.writeText(text),
  });

  function sourceName(pos) {
    const active = cfg.getActiveSource();
    if (active && (!pos?.source || active.type === pos.source)) return active.name;
    return typeLabel(pos?.source || 'manual');
  }

  function showOnCard(pos) {
    const c = card();
    if (!c?.showPosition) return;
    c.showPosition(pos);
    const type = pos.saved ? pos.source || 'gps' : pos.source || 'starlink';
    c.setSource({ type, name: pos.saved ? typeLabel(pos.source || 'manual') : sourceName(pos) });
  }

  tracker.onPosition((pos) => {
    showOnCard(pos);
    modal.update(pos);
  });

  function wireCard() {
    const c = card();
    if (!c?.configure) return;
    c.configure({ tileLayer, saved: () => cfg.getSavedPosition() });
    maps.add(c);
  }

  bus.on('location-card:map-click', () => modal.open());
  bus.on('location-card:hint-link', (hint) => {
    if (hint.isLocationPrompt) bus.emit('settings:open-geolocation');
    else if (hint.url) deps.plugins?.opener?.openUrl(hint.url)?.catch?.(() => {});
  });
  bus.on('gps:source-started', () => card()?.setSourceState?.('green'));
  bus.on('gps:stale', () => card()?.setSourceState?.('amber'));
  bus.on('gps:source-disconnected', () => card()?.setSourceState?.('muted'));
  bus.on('gps:source-stopped', () => card()?.hideSource?.());
  bus.on('gps:hint-show', (hint) => card()?.setHint?.(hint));
  bus.on('gps:hint-hide', () => card()?.setHint?.(null));
  bus.on('location:manual-set', (pos) => showOnCard({ ...pos, saved: true }));
  bus.on('theme:change', () => {
    for (const m of maps) m.setTiles?.(tileLayer());
    modal.setTiles(tileLayer());
  });

  async function start() {
    wireCard();
    tracker.start();
    await geolocation.start();
  }

  return {
    start,
    geolocation,
    tracker,
    modal,
    tileLayer,
    currentPosition: () => tracker.current(),
    currentHint: () => tracker.hint(),
    registerMap: (m) => maps.add(m),
  };
}
