// Where the dish is, for every view: the newest live position (an external
// GPS fix or the dish's own answer), else the saved location. A manual
// location is the user's word and is never moved by a live position.
import { EVENTS } from '../events/names.js';
export const kPromptDelayMs = 5000;
export const kSavedMoveDeg = 0.001;

const num = (v) => {
  if (v === null || v === undefined || v === '') return null;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : null;
};

const kDishAnswerKeys = ['dishGetLocation', 'dish_get_location', 'getLocation', 'get_location'];

// The live-position form of a `gps:update`, from either sender; null
// without both coordinates.
export function positionFromUpdate(update) {
  if (!update || typeof update !== 'object') return null;
  const answer = kDishAnswerKeys.map((k) => update[k]).find((v) => v && typeof v === 'object');
  if (answer || update.lla) {
    const a = answer || update;
    const lla = a.lla || {};
    const lat = num(lla.lat);
    const lon = num(lla.lon);
    if (lat === null || lon === null) return null;
    return {
      lat,
      lon,
      alt: num(lla.alt),
      accuracy: num(a.sigmaM ?? a.sigma_m),
      source: update.source || 'starlink',
      satellites: null,
    };
  }
  const lat = num(update.lat);
  const lon = num(update.lon);
  if (lat === null || lon === null) return null;
  return {
    lat,
    lon,
    alt: num(update.alt),
    accuracy: num(update.accuracy),
    source: update.source || null,
    satellites: num(update.satellites),
  };
}

export function movedFromSaved(saved, pos) {
  if (!saved) return true;
  return Math.abs(saved.lat - pos.lat) + Math.abs(saved.lon - pos.lon) > kSavedMoveDeg;
}

// The hint shown when no fix came: the offer to set a location, or, once
// that was dismissed, where to read about GPS sources.
export function positionHint({ dismissed, t, url }) {
  if (dismissed)
    return {
      message: t('gps.hintMessage'),
      weatherMessage: t('gps.hintWeatherMessage'),
      starlinkViewerMessage: t('gps.hintStarlinkViewer'),
      sessionMessage: t('gps.hintSession'),
      linkText: t('gps.hintLink'),
      url: url(),
    };
  const m = t('location.promptMessage');
  return {
    message: m,
    weatherMessage: m,
    starlinkViewerMessage: m,
    sessionMessage: m,
    linkText: t('location.promptAction'),
    isLocationPrompt: true,
  };
}

// The live position, else the saved location ("manual" when it has no
// source), else null.
export function currentPosition(live, saved) {
  if (live) return { ...live };
  if (!saved) return null;
  return { lat: saved.lat, lon: saved.lon, alt: saved.alt ?? null, accuracy: null, source: saved.source || 'manual' };
}

// What the card's source row names: a saved position by its kind; a live
// one by the active source when that is where the fix came from, else by
// its kind.
export function cardSource(pos, active) {
  if (pos.saved) return { type: pos.source || 'gps', kind: pos.source || 'manual' };
  const type = pos.source || 'starlink';
  if (active && (!pos.source || active.type === pos.source)) return { type, name: active.name };
  return { type, kind: pos.source || 'manual' };
}

// A live position becomes the saved location unless the user typed that one.
function keepAsSaved(cfg, pos) {
  const saved = cfg.getSavedPosition();
  if (saved?.source === 'manual' || !movedFromSaved(saved, pos)) return;
  // Kept with where it came from: the dish's own fix is not a GPS receiver's.
  cfg.setLocation(pos.lat, pos.lon, pos.alt, pos.source === 'starlink' ? 'dish' : 'gps');
  cfg.saveConfig().catch((err) => console.debug('[Geolocation] Saving the position failed:', err));
}

// A lost fix or source takes the live position away until the next one; a
// stopped source or a typed location ends the loss.
function followLoss(bus, { lose, end }) {
  bus.on(EVENTS.GPS_FIX_LOST, lose);
  bus.on(EVENTS.GPS_SOURCE_DISCONNECTED, lose);
  bus.on(EVENTS.GPS_SOURCE_STOPPED, end);
  bus.on(EVENTS.LOCATION_MANUAL_SET, end);
}

// One view that fails does not keep the position from the others.
function tellViews(views, pos) {
  for (const v of views) {
    try {
      v(pos);
    } catch (err) {
      console.debug('[Geolocation] Position view failed:', err);
    }
  }
}

// deps: bus, config (getSavedPosition, setLocation, saveConfig,
// getLocationPromptDismissed), invoke, t, docsUrl(lang), language(),
// fetchWeatherIfNone(), setTimeout, clearTimeout.
export function createPositionTracker(deps) {
  const bus = deps.bus;
  const cfg = deps.config;
  const setTimeoutFn = deps.setTimeout ?? ((f, ms) => setTimeout(f, ms));
  const clearTimeoutFn = deps.clearTimeout ?? ((h) => clearTimeout(h));
  let live = null;
  // The GPS source has lost its fix (or the source itself): nothing may be
  // stamped with the last position until a new one arrives.
  let lost = false;
  let gotFirst = false;
  let promptTimer = null;
  let hint = null;
  const views = new Set();

  const showToViews = (pos) => tellViews(views, pos);

  function hideHint() {
    hint = null;
    bus.emit(EVENTS.GPS_HINT_HIDE);
  }

  function onUpdate(update) {
    try {
      const pos = positionFromUpdate(update);
      if (!pos) return;
      live = pos;
      lost = false;
      keepAsSaved(cfg, pos);
      if (!gotFirst) {
        gotFirst = true;
        if (promptTimer !== null) clearTimeoutFn(promptTimer);
        promptTimer = null;
        hideHint();
        deps.fetchWeatherIfNone?.();
      }
      showToViews({ ...pos, fromUpdate: update });
    } catch (err) {
      console.debug('[Geolocation] Position update failed:', err);
    }
  }

  function prompt() {
    promptTimer = null;
    if (gotFirst) return;
    const saved = cfg.getSavedPosition();
    if (saved) {
      showToViews({ ...saved, accuracy: null, saved: true });
      deps.invoke?.('set_collector_manual_gps', { lat: saved.lat, lon: saved.lon })?.catch?.(() => {});
      deps.fetchWeatherIfNone?.();
      return;
    }
    hint = positionHint({
      dismissed: cfg.getLocationPromptDismissed(),
      t: deps.t,
      url: () => deps.docsUrl?.(deps.language?.() || 'en'),
    });
    bus.emit(EVENTS.GPS_HINT_SHOW, hint);
  }

  function start() {
    bus.on(EVENTS.GPS_UPDATE, onUpdate);
    followLoss(bus, {
      lose: () => {
        live = null;
        lost = true;
      },
      end: () => (lost = false),
    });
    bus.on(EVENTS.LOCATION_MANUAL_SET, () => {
      if (hint) hideHint();
    });
    promptTimer = setTimeoutFn(prompt, kPromptDelayMs);
  }

  // The live position, else the saved location ("manual" when it has no
  // source), else null.
  const current = () => currentPosition(live, cfg.getSavedPosition());

  return {
    start,
    current,
    // Where the dish is at this moment, for what is stamped with a time (a
    // recorded point, a marker): none while the GPS source has no fix, where
    // the saved location would be the last position it had.
    now: () => (lost ? null : current()),
    live: () => (live ? { ...live } : null),
    hint: () => hint,
    onPosition: (fn) => {
      views.add(fn);
      return () => views.delete(fn);
    },
    _onUpdate: onUpdate,
  };
}
