// Puts the location pieces together for the main window: the GPS source
// module, the position rules, the card, the dialog and the tile layers of
// every map (replaced on a theme change).
import { createGeolocation } from './geolocation.js';
import { createPositionTracker, cardSource } from './position.js';
import { createLocationModal } from './location-modal.js';
import { createTileLayer } from '../maps/tiles.js';
import { kDocsBaseUrl } from '../maps/hosts.js';
import { EVENTS } from '../events/names.js';

// The card's source dot and hint follow the GPS source's events.
function followOnCard(bus, card) {
  bus.on(EVENTS.GPS_SOURCE_STARTED, () => card()?.setSourceState?.('green'));
  bus.on(EVENTS.GPS_STALE, () => card()?.setSourceState?.('amber'));
  bus.on(EVENTS.GPS_SOURCE_DISCONNECTED, () => card()?.setSourceState?.('muted'));
  bus.on(EVENTS.GPS_FIX_LOST, () => {
    card()?.showLost?.();
    card()?.setSourceState?.('amber');
  });
  bus.on(EVENTS.GPS_FIX_REGAINED, () => card()?.setSourceState?.('green'));
  bus.on(EVENTS.GPS_SOURCE_STOPPED, () => card()?.hideSource?.());
  bus.on(EVENTS.GPS_HINT_SHOW, (hint) => card()?.setHint?.(hint));
  bus.on(EVENTS.GPS_HINT_HIDE, () => card()?.setHint?.(null));
}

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

  function showOnCard(pos) {
    const c = card();
    if (!c?.showPosition) return;
    c.showPosition(pos);
    const source = cardSource(pos, cfg.getActiveSource());
    c.setSource({ type: source.type, name: source.name ?? typeLabel(source.kind) });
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

  bus.on(EVENTS.LOCATION_CARD_MAP_CLICK, () => modal.open());
  bus.on(EVENTS.LOCATION_CARD_HINT_LINK, (hint) => {
    if (hint.isLocationPrompt) bus.emit(EVENTS.SETTINGS_OPEN_GEOLOCATION);
    else if (hint.url) deps.plugins?.opener?.openUrl(hint.url)?.catch?.(() => {});
  });
  followOnCard(bus, card);
  bus.on(EVENTS.LOCATION_MANUAL_SET, (pos) => showOnCard({ ...pos, saved: true }));
  bus.on(EVENTS.THEME_CHANGE, () => {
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
    positionNow: () => tracker.now(),
    currentHint: () => tracker.hint(),
    registerMap: (m) => maps.add(m),
  };
}
