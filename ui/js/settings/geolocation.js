// The settings view's Geolocation section: the saved location on a map
// with place search, the GPS sources and their cards, the live position
// and the sentence console. Texts from the search service and the sources
// are set as text.
import * as cfg from '../config/config.js';
import { sourceConfig } from '../location/geolocation.js';
import { kRasterTileUrl, kRasterAttribution, kPlaceSearchUrl, kPlaceSearchUserAgent } from '../maps/hosts.js';
import { formatFixed } from '../core/format.js';
import { el } from '../core/dom.js';
import { cssToken } from '../core/theme.js';
import { createViewScope, wireActions } from '../core/view.js';
import { EVENTS } from '../events/names.js';
import { localiseZoomControl, createTileLayer, hasTileOverride } from '../maps/tiles.js';
import { getCurrentLanguage } from '../i18n/i18n.js';
import { codedFailureText } from '../core/bridge.js';
import {
  kSearchIntervalMs,
  kConsoleMs,
  kBaudRates,
  kSourceFields,
  sourceSummary,
  typedValue,
  sourceState,
  stateDot,
  kStateLabels,
  liveStatus,
  replaceSource,
  moveSource,
  matchesFilter,
  consoleLine,
  consoleCopy,
  consoleName,
  deg4,
  newSourceId,
  createThrottle,
} from './geolocation-model.js';

const kMapOptions = Object.freeze({
  dragging: true,
  touchZoom: true,
  scrollWheelZoom: true,
  doubleClickZoom: false,
  boxZoom: false,
  keyboard: false,
  zoomControl: false,
  attributionControl: true,
});

// The map: tiles of the page's theme, the draggable marker of the place
// being chosen and the dot of the live position.
function createPlaceMap(ctx, onPick) {
  const { refs, deps } = ctx;
  let map = null;
  let tiles = null;
  let marker = null;
  let liveDot = null;

  function build() {
    const L = globalThis.L;
    if (map || !L || !refs['geo-map']) return;
    const saved = cfg.getSavedPosition();
    localiseZoomControl(L);
    map = L.map(refs['geo-map'], kMapOptions);
    map.attributionControl.setPrefix(false);
    if (saved) map.setView([saved.lat, saved.lon], 12);
    else map.setView([51.48, 0], 3);
    setTiles();
    if (saved) place(saved.lat, saved.lon);
    map.on('click', (e) => onPick(e.latlng.lat, e.latlng.lng));
  }

  function setTiles() {
    const L = globalThis.L;
    if (!map || !L) return;
    if (tiles) map.removeLayer(tiles);
    // A tile service of the host's or the user's own serves this map as it
    // serves the others: nothing then asks the raster host. A tile that
    // cannot be had leaves the map empty with its attribution.
    if (hasTileOverride()) {
      tiles = createTileLayer({ light: deps.isLight(), language: getCurrentLanguage() });
      tiles?.addTo(map);
      return;
    }
    const url = kRasterTileUrl.replace('{style}', deps.isLight() ? 'light_all' : 'dark_all');
    tiles = L.tileLayer(url, { maxZoom: 19, detectRetina: true, attribution: kRasterAttribution, subdomains: 'abcd' });
    tiles.addTo(map);
  }

  function place(lat, lon) {
    const L = globalThis.L;
    if (!map || !L) return;
    if (marker) {
      marker.setLatLng([lat, lon]);
      return;
    }
    const icon = L.divIcon({
      className: 'geo-marker',
      iconSize: [18, 18],
      html: `<span style="display:block;width:18px;height:18px;border-radius:50%;background:${cssToken('--color-accent')};border:3px solid var(--color-text-primary);box-sizing:border-box"></span>`,
    });
    marker = L.marker([lat, lon], { draggable: true, icon }).addTo(map);
    marker.on('dragend', () => {
      const p = marker.getLatLng();
      onPick(p.lat, p.lng);
    });
  }

  function showLive(pos) {
    const L = globalThis.L;
    if (!map || !L) return;
    if (liveDot) {
      liveDot.setLatLng([pos.lat, pos.lon]);
      return;
    }
    const colour = cssToken('--color-gps-live');
    const options = { radius: 6, color: colour, fillColor: colour, fillOpacity: 0.9, interactive: false };
    liveDot = L.circleMarker([pos.lat, pos.lon], options).addTo(map);
  }

  function hideLive() {
    liveDot?.remove();
    liveDot = null;
  }

  const shown = () => {
    build();
    map?.invalidateSize();
  };
  const flyTo = (lat, lon) => map?.flyTo([lat, lon], 14, { duration: 1.5 });
  return { place, setTiles, showLive, hideLive, shown, flyTo };
}

// The place search's first answer, or null.
async function findPlace(deps, q) {
  const url = `${kPlaceSearchUrl}?format=json&q=${encodeURIComponent(q)}`;
  // A web view may drop this header (it is the browser's own); the
  // request then goes with the web view's identity.
  const res = await deps.fetch(url, { headers: { 'User-Agent': kPlaceSearchUserAgent } });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const list = await res.json();
  return Array.isArray(list) ? list[0] : null;
}

// The line under the search field says what the search is doing and how it
// ended: the place found, nothing found, or a search that failed.
function searchLine(refs, text, failed = false) {
  const line = refs['geo-search-result'];
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('is-error', failed);
}

// The saved location: a place picked on the map, found by search or taken
// from the live position, saved for the collector and the rest of the page.
function createPlacePicker(ctx) {
  const { refs, deps, t, bus } = ctx;
  const throttle = createThrottle(kSearchIntervalMs, deps.now);
  let pending = null;
  const map = createPlaceMap(ctx, (lat, lon) => setPending(lat, lon));

  function setPending(lat, lon) {
    pending = { lat, lon };
    map.place(lat, lon);
    refs['geo-pending-coords'].textContent = `${deg4(lat)}, ${deg4(lon)}`;
    refs['geo-save-location'].classList.remove('hidden');
    refs['geo-saved-badge'].classList.add('hidden');
    refs['geo-instructions'].classList.add('hidden');
  }

  function fillSaved() {
    const saved = cfg.getSavedPosition();
    refs['geo-pending-coords'].textContent = saved ? `${deg4(saved.lat)}, ${deg4(saved.lon)}` : '';
    // "Saved" only for a place the user saved; a position the GPS left
    // behind says where it came from.
    const badge = refs['geo-saved-badge'];
    badge.classList.toggle('hidden', !saved);
    const from = saved && saved.source !== 'manual' && saved.source;
    const key = !from
      ? 'settings.geolocation.saved'
      : from === 'dish'
        ? 'settings.geolocation.savedFromDish'
        : 'settings.geolocation.savedFromGps';
    badge.dataset.i18n = key;
    badge.textContent = t(key);
    refs['geo-save-location'].classList.add('hidden');
    refs['geo-instructions'].classList.remove('hidden');
  }

  const said = (text, failed) => searchLine(refs, text, failed);

  async function search() {
    const q = refs['geo-search-input'].value.trim();
    if (!q || !throttle()) return;
    said(t('location.searching'));
    try {
      const first = await findPlace(deps, q);
      const lat = Number(first?.lat);
      const lon = Number(first?.lon);
      if (!first || !Number.isFinite(lat) || !Number.isFinite(lon)) {
        said(t('location.searchNoResults'));
        return;
      }
      setPending(lat, lon);
      said(String(first.display_name ?? ''));
      map.flyTo(lat, lon);
    } catch (err) {
      console.error('[Geolocation] Search failed:', err);
      said(t('location.searchError'), true);
    }
  }

  async function saveLocation() {
    if (!pending) return;
    const { lat, lon } = pending;
    cfg.setLocation(lat, lon, null, 'manual');
    try {
      await cfg.saveConfig();
    } catch (err) {
      console.error('[Geolocation] Failed to save location:', err);
    }
    deps.invoke('set_collector_manual_gps', { lat, lon }).catch(() => {});
    pending = null;
    bus.emit(EVENTS.LOCATION_MANUAL_SET, { lat, lon, alt: null, source: 'manual' });
    bus.emit(EVENTS.GPS_HINT_HIDE);
    fillSaved();
  }

  const actions = {
    search,
    searchKey(e) {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      search();
    },
    saveLocation,
    useGps() {
      const live = deps.location.tracker.live();
      if (live) setPending(live.lat, live.lon);
    },
  };
  return { map, fillSaved, search, actions };
}

// One input of a source's card or of the add form; a serial port's list
// comes with a button that asks the back end for the ports again.
function createFieldInputs(ctx) {
  const { tl, geo } = ctx;
  let ports = [];

  function fillPorts(select, keep) {
    const current = keep ?? select.value;
    select.replaceChildren(new Option(tl('serial.portPlaceholder'), ''));
    for (const p of ports) select.append(new Option(`${p.name} (${p.port_type ?? ''})`, p.name));
    if (current && !ports.some((p) => p.name === current)) select.append(new Option(String(current), String(current)));
    select.value = current || '';
  }

  async function refreshPorts(select) {
    try {
      const list = await geo.listSerialPorts();
      ports = Array.isArray(list) ? list : [];
      fillPorts(select);
    } catch (err) {
      console.error('[Geolocation] Failed to list ports:', err);
    }
  }

  function control(field, value, wrap) {
    if (field.kind === 'baud') {
      const input = el('select', 'settings-select');
      for (const b of kBaudRates) input.append(new Option(String(b), String(b)));
      input.value = String(value ?? field.def);
      wrap.append(input);
      return input;
    }
    if (field.kind === 'port') {
      const input = el('select', 'settings-select');
      fillPorts(input, value);
      const refresh = el('button', 'btn btn-secondary btn-small', tl('serial.refresh'));
      refresh.type = 'button';
      refresh.addEventListener('click', () => refreshPorts(input));
      const row = el('div', 'geo-field-row');
      row.append(input, refresh);
      wrap.append(row);
      return input;
    }
    const input = el('input', 'settings-input');
    input.value = value ?? field.def ?? '';
    if (field.placeholderText) input.placeholder = field.placeholderText;
    wrap.append(input);
    return input;
  }

  return function fieldInput(field, value, onChange) {
    const wrap = el('label', 'geo-field');
    wrap.append(el('span', null, tl(field.label)));
    const input = control(field, value, wrap);
    input.dataset.key = field.key;
    input.addEventListener('change', () => onChange?.(field.key, input.value));
    return wrap;
  };
}

// Reading, saving and switching the configured sources.
function createSourceStore(ctx, onChanged) {
  const { geo, bus } = ctx;
  const sources = () => cfg.getGpsSources();

  async function save(list) {
    cfg.setGpsSources(list);
    await cfg.saveConfig().catch((err) => console.error('[Geolocation] Failed to save sources:', err));
  }

  const stateOf = (source) =>
    sourceState(source, {
      activeId: cfg.getActiveSourceId(),
      runningType: geo.activeSourceType(),
      stale: geo.isStale(),
      noFix: geo.hasNoFix(),
    });

  // The active source's state as its card shows it, with its name; a reader
  // started without a configured source is named by nobody.
  function activeState() {
    const active = cfg.getActiveSource();
    if (active) return { state: stateOf(active), name: active.name };
    if (!geo.activeSourceType()) return { state: 'none', name: null };
    if (geo.hasNoFix()) return { state: 'noFix', name: null };
    return { state: geo.isStale() ? 'stale' : 'connected', name: null };
  }

  async function connect(card, source) {
    try {
      if (cfg.getActiveSourceId() && cfg.getActiveSourceId() !== source.id) await geo.stopSource().catch(() => {});
      const config = { ...source.config };
      for (const input of card.querySelectorAll('[data-key]'))
        config[input.dataset.key] = typedValue(input.dataset.key, input.value);
      const name = card.querySelector('[data-name]')?.value.trim() || source.name;
      const next = { ...source, name, config };
      await save(replaceSource(sources(), source.id, () => next));
      cfg.setActiveSourceId(source.id);
      await cfg.saveConfig();
      await geo.setSource(sourceConfig(next));
    } catch (err) {
      console.error('[Geolocation] Connect failed:', err);
      // A typed-in position the back end refuses: the user has a field to mend.
      const text = codedFailureText(err);
      if (text) bus.emit(EVENTS.ACTION_BANNER, { text, type: 'error' });
    }
    onChanged();
  }

  async function disconnect() {
    try {
      await geo.stopSource();
    } catch (err) {
      console.error('[Geolocation] Disconnect failed:', err);
    }
    cfg.setActiveSourceId(null);
    await cfg.saveConfig().catch(() => {});
    onChanged({ stopped: true });
  }

  async function remove(source) {
    if (cfg.getActiveSourceId() === source.id) {
      await geo.stopSource().catch(() => {});
      cfg.setActiveSourceId(null);
    }
    await save(sources().filter((s) => s.id !== source.id));
    onChanged({ removed: sources().length === 0 });
  }

  async function move(index, by) {
    const list = moveSource(sources(), index, by);
    if (!list) return;
    await save(list);
    onChanged();
  }

  return { sources, save, stateOf, activeState, connect, disconnect, remove, move };
}

// A source card's head: its place in the list, name, type, summary and state.
function sourceHead(ctx, source, state, onMove) {
  const { t } = ctx;
  const row = el('div', 'geo-source-head');
  const arrows = el('span', 'geo-source-arrows');
  for (const [glyph, by, label] of [
    ['▲', -1, 'up'],
    ['▼', 1, 'down'],
  ]) {
    const a = el('button', null, glyph);
    a.type = 'button';
    a.dataset.move = label;
    a.setAttribute('aria-hidden', 'true');
    a.tabIndex = -1;
    a.addEventListener('click', (e) => {
      e.stopPropagation();
      onMove(by);
    });
    arrows.append(a);
  }
  const dot = el('span', 'status-dot');
  dot.dataset.state = stateDot(state);
  row.append(
    arrows,
    el('b', null, source.name),
    el('span', 'geo-source-type', t(`settings.geolocation.types.${source.type}`)),
    el('span', 'geo-source-summary', sourceSummary(source)),
    el('span', 'geo-source-badge', state === 'inactive' ? '' : t(kStateLabels[state])),
    dot,
  );
  return row;
}

// The cards of the configured sources: a head that opens the card, the
// name and fields, and the buttons the source's state allows.
function createSourceCards(ctx, store, fieldInput) {
  const { refs, tl } = ctx;
  const expanded = new Set();

  function button(labelKey, onClick, secondary = true) {
    const b = el('button', secondary ? 'btn btn-secondary btn-small' : 'btn btn-small', tl(labelKey));
    b.type = 'button';
    b.dataset.action = labelKey;
    b.addEventListener('click', onClick);
    return b;
  }

  function nameField(source) {
    const field = el('label', 'geo-field');
    const input = el('input', 'settings-input');
    input.value = source.name;
    input.dataset.name = '';
    input.addEventListener('change', () => {
      const v = input.value.trim();
      if (v) store.save(replaceSource(store.sources(), source.id, (s) => ({ ...s, name: v }))).then(render);
    });
    field.append(el('span', null, tl('name')), input);
    return field;
  }

  function body(card, source, state) {
    const box = el('div', `geo-source-body${expanded.has(source.id) ? '' : ' hidden'}`);
    box.append(nameField(source));
    const saveField = (key, v) =>
      store.save(
        replaceSource(store.sources(), source.id, (s) => ({
          ...s,
          config: { ...s.config, [key]: typedValue(key, v) },
        })),
      );
    for (const field of kSourceFields[source.type] || [])
      box.append(fieldInput(field, source.config?.[field.key], saveField));
    const actions = el('div', 'geo-source-actions');
    const connect = (key) => button(key, () => store.connect(card, source), false);
    if (state === 'connected') actions.append(button('disconnect', () => store.disconnect()));
    else if (state === 'inactive') actions.append(connect('connect'));
    else
      actions.append(
        connect('reconnect'),
        button('deactivate', () => store.disconnect()),
      );
    actions.append(button('remove', () => store.remove(source)));
    box.append(actions);
    return box;
  }

  function card(source, index) {
    const state = store.stateOf(source);
    const node = el('div', 'geo-source-card');
    node.dataset.id = source.id;
    node.dataset.state = state;
    const top = sourceHead(ctx, source, state, (by) => store.move(index, by));
    const inner = body(node, source, state);
    top.addEventListener('click', () => {
      if (expanded.has(source.id)) expanded.delete(source.id);
      else expanded.add(source.id);
      inner.classList.toggle('hidden');
    });
    node.append(top, inner);
    return node;
  }

  function render() {
    if (!refs['geo-sources-list']) return;
    const all = store.sources();
    refs['geo-sources-empty'].classList.toggle('hidden', all.length > 0);
    refs['geo-sources-list'].replaceChildren(...all.map(card));
    refs['geo-use-gps'].classList.toggle('hidden', !(ctx.gotLive && all.length > 0));
  }

  return { render };
}

// The form that adds a source; the first one added becomes the active one.
function createAddForm(ctx, fieldInput, onAdded) {
  const { refs, geo } = ctx;
  const ready = () => Boolean(refs['geo-add-name'].value.trim() && refs['geo-add-type'].value);

  function renderAddFields() {
    const type = refs['geo-add-type'].value;
    refs['geo-add-fields'].replaceChildren(...(kSourceFields[type] || []).map((f) => fieldInput(f, f.def)));
    refs['geo-add-submit'].disabled = !ready();
  }

  async function addSource(ev) {
    ev?.preventDefault();
    const name = refs['geo-add-name'].value.trim();
    const type = refs['geo-add-type'].value;
    if (!name || !type) return;
    const config = {};
    for (const input of refs['geo-add-fields'].querySelectorAll('[data-key]'))
      config[input.dataset.key] = typedValue(input.dataset.key, input.value);
    const list = cfg.getGpsSources();
    const source = { id: newSourceId(), name, type, config, priority: list.length, enabled: true };
    cfg.setGpsSources([...list, source]);
    const becomesActive = !cfg.getActiveSourceId();
    if (becomesActive) cfg.setActiveSourceId(source.id);
    await cfg.saveConfig().catch((err) => console.error('[Geolocation] Failed to save sources:', err));
    refs['geo-add-form'].classList.add('hidden');
    refs['geo-add-name'].value = '';
    refs['geo-add-type'].value = '';
    renderAddFields();
    refs['geo-live-panel'].classList.remove('hidden');
    onAdded();
    // The active source is the connected one: it starts as it is added.
    if (!becomesActive) return;
    try {
      await geo.setSource(sourceConfig(source));
    } catch (err) {
      console.error('[Geolocation] Connect failed:', err);
      const text = codedFailureText(err);
      if (text) ctx.bus.emit(EVENTS.ACTION_BANNER, { text, type: 'error' });
    }
    onAdded();
  }

  return {
    renderAddFields,
    addSource,
    toggleAddForm() {
      refs['geo-add-form'].classList.toggle('hidden');
      renderAddFields();
    },
    addNameChanged: () => (refs['geo-add-submit'].disabled = !ready()),
    cancelAdd: () => refs['geo-add-form'].classList.add('hidden'),
  };
}

// The live position panel, drawn from the tracker, not from the event: the
// section may be opened (and filled) long after the last fix arrived.
function createLivePanel(ctx, map, activeState) {
  const { refs, deps, t, geo } = ctx;
  // The status line's key and values, kept to redraw it in a new language.
  let shownStatus = ['settings.geolocation.position.noSource'];

  function setStatus(key, params) {
    shownStatus = [key, params];
    refs['geo-live-status'].textContent = t(key, params);
  }

  const kValues = ['geo-live-lat', 'geo-live-lon', 'geo-live-sats', 'geo-live-accuracy'];

  function reset() {
    refs['geo-live-dot'].dataset.state = 'muted';
    setStatus('settings.geolocation.position.noSource');
    for (const id of kValues) refs[id].textContent = '—';
  }

  // The status line says what the active source's card says; the values
  // are the live position's while the source delivers one (a stale one
  // included), "—" once it has no fix or is gone.
  function render() {
    const { state, name } = activeState();
    const [dot, key, params] = liveStatus(state, name);
    refs['geo-live-dot'].dataset.state = dot;
    setStatus(key, params);
    const pos = deps.location.tracker.live();
    if (!pos || (state !== 'connected' && state !== 'stale')) {
      for (const id of kValues) refs[id].textContent = '—';
      map.hideLive();
      return;
    }
    refs['geo-live-lat'].textContent = deg4(pos.lat);
    refs['geo-live-lon'].textContent = deg4(pos.lon);
    const sats = Number.isFinite(pos.satellites) ? pos.satellites : deps.dish?.()?.satellites;
    refs['geo-live-sats'].textContent = Number.isFinite(sats) ? String(sats) : '—';
    refs['geo-live-accuracy'].textContent = Number.isFinite(pos.accuracy) ? `±${formatFixed(pos.accuracy, 1)}m` : '—';
    map.showLive(pos);
  }

  // The dish's answers carry no sentence of their own: the console gets one
  // made of the tracker's fix.
  function onUpdate(update) {
    ctx.gotLive = true;
    if (cfg.getGpsSources().length === 0) return;
    refs['geo-use-gps'].classList.remove('hidden');
    const live = update && !('lat' in update) ? deps.location.tracker.live() : null;
    if (live) {
      const { lat, lon, alt, accuracy: sigmaM } = live;
      const nSat = deps.dish?.()?.satellites ?? null;
      const raw = JSON.stringify({ class: 'TPV', lat, lon, alt, sigmaM, nSat });
      geo.addLogEntry({ time: Date.now(), raw, source: 'starlink' });
    }
    render();
  }

  return { reset, render, onUpdate, relabel: () => setStatus(...shownStatus) };
}

// The sentence console: the reader's log, filtered, kept at its end while
// the user has not scrolled up, and paused on request.
function createSentenceConsole(ctx) {
  const { refs, t, deps, geo } = ctx;
  let paused = false;
  let shownLength = -1;

  function render(force = false) {
    const box = refs['geo-console'];
    if (!box || (!force && (!refs['geo-console-group'].open || paused))) return;
    const log = geo.sentenceLog();
    if (!force && log.length === shownLength && log.length < 200) return;
    shownLength = log.length;
    const nearEnd = box.scrollHeight - box.scrollTop - box.clientHeight <= 60;
    const kind = refs['geo-console-filter'].value;
    const active = cfg.getActiveSource();
    const all = cfg.getGpsSources();
    box.replaceChildren(
      ...log
        .filter((e) => matchesFilter(e.raw, kind))
        .map((e) => el('div', e.error ? 'is-error' : null, consoleLine(e, consoleName(e.source, active, all)))),
    );
    if (nearEnd) box.scrollTop = box.scrollHeight;
  }

  const actions = {
    togglePause() {
      paused = !paused;
      const key = paused ? 'settings.geolocation.debug.resume' : 'settings.geolocation.debug.pause';
      refs['geo-console-pause'].textContent = t(key);
      if (!paused) render(true);
    },
    refilter: () => render(true),
    copyConsole: () => deps.clipboard?.(consoleCopy(geo.sentenceLog()))?.catch?.(() => {}),
    clearConsole() {
      geo.clearLog();
      render(true);
    },
  };
  return { render, actions };
}

// deps: invoke, bus, t, location (setupLocation's result), isLight(),
// fetch, clipboard(text), dish() → {satellites}.
export function createGeolocationSection(root, deps) {
  const { t, bus } = deps;
  const section = root.querySelector('#settings-geolocation') ?? root;
  const scope = createViewScope(section, { bus });
  const tl = (k) => t(`settings.geolocation.sources.${k}`);
  const ctx = { refs: scope.refs, deps, t, bus, tl, geo: deps.location.geolocation, gotLive: false };
  const picker = createPlacePicker(ctx);
  const fieldInput = createFieldInputs(ctx);
  const store = createSourceStore(ctx, ({ stopped, removed } = {}) => {
    if (stopped || removed) live.reset();
    if (removed) ctx.refs['geo-live-panel'].classList.add('hidden');
    cards.render();
  });
  const live = createLivePanel(ctx, picker.map, () => store.activeState());
  const cards = createSourceCards(ctx, store, fieldInput);
  const addForm = createAddForm(ctx, fieldInput, () => cards.render());
  const sentences = createSentenceConsole(ctx);
  let consoleTimer = null;

  function wire() {
    const autoFallback = async (e) => {
      cfg.setAutoFallback(e.target.checked);
      await cfg.saveConfig().catch(() => {});
    };
    wireActions(section, { ...picker.actions, ...addForm, ...sentences.actions, autoFallback }, scope.signal);
    // The cards and the live panel's status line change together.
    for (const name of [
      EVENTS.GPS_SOURCE_STARTED,
      EVENTS.GPS_STALE,
      EVENTS.GPS_SOURCE_DISCONNECTED,
      EVENTS.GPS_FIX_LOST,
      EVENTS.GPS_FIX_REGAINED,
    ])
      scope.on(name, () => {
        cards.render();
        if (store.sources().length > 0) live.render();
      });
    scope.on(EVENTS.GPS_SOURCE_STOPPED, () => {
      picker.map.hideLive();
      cards.render();
    });
    scope.on(EVENTS.GPS_UPDATE, live.onUpdate);
    // The status line is the code's own text (a translation pass would put
    // "No active source" back over a live fix), so it follows the language here.
    scope.on(EVENTS.LANGUAGE_CHANGED, live.relabel);
    scope.on(EVENTS.THEME_CHANGE, () => picker.map.setTiles());
    scope.on(EVENTS.SETTINGS_GEOLOCATION_SHOWN, picker.map.shown);
    consoleTimer = setInterval(() => sentences.render(), kConsoleMs);
  }

  function fill() {
    const all = store.sources();
    ctx.refs['geo-auto-fallback'].checked = cfg.getGeolocation().autoFallback === true;
    ctx.refs['geo-sources-group'].open = all.length > 0;
    ctx.refs['geo-live-panel'].classList.toggle('hidden', all.length === 0);
    live.reset();
    live.render();
    picker.fillSaved();
    cards.render();
  }

  function stop() {
    clearInterval(consoleTimer);
    scope.dispose();
  }

  return { wire, fill, search: picker.search, renderSources: cards.render, renderConsole: sentences.render, stop };
}
