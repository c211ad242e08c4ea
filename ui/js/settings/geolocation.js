// The settings view's Geolocation section: the saved location on a map
// with place search, the GPS sources and their cards, the live position
// and the sentence console. Texts from the search service and the sources
// are set as text.
import * as cfg from '../config/config.js';
import { sourceConfig } from '../location/geolocation.js';
import { kRasterTileUrl, kRasterAttribution, kPlaceSearchUrl, kPlaceSearchUserAgent } from '../maps/hosts.js';
import { formatFixed } from '../core/format.js';
import { codedFailureText } from '../core/bridge.js';
import { EVENTS } from '../events/names.js';
import { localiseZoomControl, createTileLayer, hasTileOverride } from '../maps/tiles.js';
import { getCurrentLanguage } from '../i18n/i18n.js';

export const kSearchIntervalMs = 1000;
export const kConsoleMs = 500;
export const kBaudRates = [4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600];

// Fields of each type: key, label key, input kind, default, placeholder.
export const kSourceFields = Object.freeze({
  serial: [
    { key: 'port', label: 'serial.port', kind: 'port', placeholder: 'serial.portPlaceholder' },
    { key: 'baud_rate', label: 'serial.baudRate', kind: 'baud', def: 9600 },
  ],
  nmea_tcp: [
    { key: 'host', label: 'tcp.host', kind: 'text', placeholderText: '192.168.1.x' },
    { key: 'tcp_port', label: 'tcp.port', kind: 'text', def: 10110 },
  ],
  nmea_udp: [{ key: 'udp_port', label: 'udp.port', kind: 'text', def: 10110 }],
  gpsd: [
    { key: 'host', label: 'gpsd.host', kind: 'text', def: 'localhost' },
    { key: 'tcp_port', label: 'gpsd.port', kind: 'text', def: 2947 },
  ],
  starlink: [{ key: 'host', label: 'starlink.address', kind: 'text', def: '192.168.100.1:9200' }],
});
const kNumericKeys = new Set(['baud_rate', 'tcp_port', 'udp_port']);

export function sourceSummary(source) {
  const c = source?.config || {};
  const has = (k) => c[k] !== undefined && c[k] !== null && c[k] !== '';
  switch (source?.type) {
    case 'serial':
      return has('port') ? String(c.port) : '';
    case 'nmea_tcp':
      return has('host') || has('tcp_port') ? `${c.host ?? ''}:${has('tcp_port') ? c.tcp_port : 10110}` : '';
    case 'nmea_udp':
      return has('udp_port') ? `:${c.udp_port}` : '';
    case 'gpsd':
      return has('host') || has('tcp_port') ? `${c.host ?? ''}:${has('tcp_port') ? c.tcp_port : 2947}` : '';
    case 'starlink':
      return has('host') ? String(c.host) : '192.168.100.1:9200';
    default:
      return '';
  }
}

// The console's filter of one entry.
export function matchesFilter(raw, kind) {
  const text = String(raw ?? '');
  if (kind === 'all' || !kind) return true;
  if (kind === 'TPV') return /"class":\s?"TPV"/.test(text);
  return ['$GP', '$GN', '$GL', '$GA'].some((p) => text.includes(p + kind));
}

let counter = 0;
export const newSourceId = (now = Date.now()) => `gps-${++counter}-${now}`;

// A search throttle: one request per interval, later calls inside it are dropped.
export function createThrottle(intervalMs, now = () => Date.now()) {
  let last = -Infinity;
  return () => {
    const t = now();
    if (t - last < intervalMs) return false;
    last = t;
    return true;
  };
}

const pad = (n) => String(n).padStart(2, '0');
const hms = (ms) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
const deg4 = (v) => `${Number(v).toFixed(4)}°`;

// deps: invoke, bus, t, location (setupLocation's result), isLight(),
// fetch, clipboard(text), dish() → {satellites}.
export function createGeolocationSection(root, deps) {
  const $ = (id) => root.querySelector(`#${id}`);
  const { t, bus } = deps;
  const geo = deps.location.geolocation;
  const tl = (k) => t(`settings.geolocation.sources.${k}`);
  const typeLabel = (type) => t(`settings.geolocation.types.${type}`);
  const throttle = createThrottle(kSearchIntervalMs, deps.now);
  let map = null;
  let tiles = null;
  let marker = null;
  let liveDot = null;
  let pending = null;
  let gotLive = false;
  // The status line's key and values, kept to redraw it in a new language.
  let liveStatus = ['settings.geolocation.position.noSource'];
  let paused = false;
  let shownLength = -1;
  let consoleTimer = null;
  let ports = [];
  const expanded = new Set();

  // Map.
  function rasterUrl() {
    return kRasterTileUrl.replace('{style}', deps.isLight() ? 'light_all' : 'dark_all');
  }

  function accent() {
    return getComputedStyle(document.documentElement).getPropertyValue('--color-accent').trim() || '#22d3ee';
  }

  function buildMap() {
    const L = globalThis.L;
    const el = $('geo-map');
    if (map || !L || !el) return;
    const saved = cfg.getSavedPosition();
    localiseZoomControl(L);
    map = L.map(el, {
      dragging: true,
      touchZoom: true,
      scrollWheelZoom: true,
      doubleClickZoom: false,
      boxZoom: false,
      keyboard: false,
      zoomControl: false,
      attributionControl: true,
    });
    map.attributionControl.setPrefix(false);
    if (saved) map.setView([saved.lat, saved.lon], 12);
    else map.setView([51.48, 0], 3);
    setTiles();
    if (saved) placeMarker(saved.lat, saved.lon);
    map.on('click', (e) => setPending(e.latlng.lat, e.latlng.lng));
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
    tiles = L.tileLayer(rasterUrl(), {
      maxZoom: 19,
      detectRetina: true,
      attribution: kRasterAttribution,
      subdomains: 'abcd',
    }).addTo(map);
  }

  function placeMarker(lat, lon) {
    const L = globalThis.L;
    if (!map || !L) return;
    if (!marker) {
      const icon = L.divIcon({
        className: 'geo-marker',
        iconSize: [18, 18],
        html: `<span style="display:block;width:18px;height:18px;border-radius:50%;background:${accent()};border:3px solid var(--color-text-primary);box-sizing:border-box"></span>`,
      });
      marker = L.marker([lat, lon], { draggable: true, icon }).addTo(map);
      marker.on('dragend', () => {
        const p = marker.getLatLng();
        setPending(p.lat, p.lng);
      });
    } else {
      marker.setLatLng([lat, lon]);
    }
  }

  function setPending(lat, lon) {
    pending = { lat, lon };
    placeMarker(lat, lon);
    $('geo-pending-coords').textContent = `${deg4(lat)}, ${deg4(lon)}`;
    $('geo-save-location').classList.remove('hidden');
    $('geo-saved-badge').classList.add('hidden');
    $('geo-instructions').classList.add('hidden');
  }

  function fillSaved() {
    const saved = cfg.getSavedPosition();
    $('geo-pending-coords').textContent = saved ? `${deg4(saved.lat)}, ${deg4(saved.lon)}` : '';
    // "Saved" only for a place the user saved; a position the GPS left
    // behind says where it came from.
    const badge = $('geo-saved-badge');
    badge.classList.toggle('hidden', !saved);
    const key =
      saved && saved.source !== 'manual' && saved.source
        ? 'settings.geolocation.savedFromGps'
        : 'settings.geolocation.saved';
    badge.dataset.i18n = key;
    badge.textContent = t(key);
    $('geo-save-location').classList.add('hidden');
    $('geo-instructions').classList.remove('hidden');
  }

  async function search() {
    const q = $('geo-search-input').value.trim();
    if (!q || !throttle()) return;
    try {
      const url = `${kPlaceSearchUrl}?format=json&q=${encodeURIComponent(q)}`;
      // A web view may drop this header (it is the browser's own); the
      // request then goes with the web view's identity.
      const res = await deps.fetch(url, { headers: { 'User-Agent': kPlaceSearchUserAgent } });
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const list = await res.json();
      const first = Array.isArray(list) ? list[0] : null;
      const lat = Number(first?.lat);
      const lon = Number(first?.lon);
      if (!first || !Number.isFinite(lat) || !Number.isFinite(lon)) return;
      setPending(lat, lon);
      const place = $('geo-search-result');
      if (place) place.textContent = String(first.display_name ?? '');
      map?.flyTo([lat, lon], 14, { duration: 1.5 });
    } catch (err) {
      console.error('[Geolocation] Search failed:', err);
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

  // Sources.
  const sources = () => cfg.getGpsSources();

  async function saveSources(list) {
    cfg.setGpsSources(list);
    await cfg.saveConfig().catch((err) => console.error('[Geolocation] Failed to save sources:', err));
  }

  function stateOf(source) {
    if (cfg.getActiveSourceId() !== source.id) return 'inactive';
    const running = geo.activeSourceType() === source.type;
    if (running && !geo.isStale()) return 'connected';
    return running ? 'stale' : 'disconnected';
  }

  function fieldInput(field, value, onChange) {
    const wrap = document.createElement('label');
    wrap.className = 'geo-field';
    const label = document.createElement('span');
    label.textContent = tl(field.label);
    wrap.append(label);
    let input;
    if (field.kind === 'baud') {
      input = document.createElement('select');
      input.className = 'settings-select';
      for (const b of kBaudRates) input.append(new Option(String(b), String(b)));
      input.value = String(value ?? field.def);
    } else if (field.kind === 'port') {
      const row = document.createElement('div');
      row.className = 'geo-field-row';
      input = document.createElement('select');
      input.className = 'settings-select';
      fillPorts(input, value);
      const refresh = document.createElement('button');
      refresh.type = 'button';
      refresh.className = 'btn btn-secondary btn-small';
      refresh.textContent = tl('serial.refresh');
      refresh.addEventListener('click', () => refreshPorts(input));
      row.append(input, refresh);
      wrap.append(row);
    } else {
      input = document.createElement('input');
      input.className = 'settings-input';
      input.value = value ?? field.def ?? '';
      if (field.placeholderText) input.placeholder = field.placeholderText;
    }
    input.dataset.key = field.key;
    if (field.kind !== 'port') wrap.append(input);
    input.addEventListener('change', () => onChange?.(field.key, input.value));
    return wrap;
  }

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

  const typedValue = (key, v) => (kNumericKeys.has(key) && v !== '' && Number.isFinite(Number(v)) ? Number(v) : v);

  function readCard(card, source) {
    const config = { ...source.config };
    for (const input of card.querySelectorAll('[data-key]'))
      config[input.dataset.key] = typedValue(input.dataset.key, input.value);
    const name = card.querySelector('[data-name]')?.value.trim() || source.name;
    return { ...source, name, config };
  }

  async function connect(card, source) {
    try {
      if (cfg.getActiveSourceId() && cfg.getActiveSourceId() !== source.id) await geo.stopSource().catch(() => {});
      const next = readCard(card, source);
      await saveSources(sources().map((s) => (s.id === source.id ? next : s)));
      cfg.setActiveSourceId(source.id);
      await cfg.saveConfig();
      await geo.setSource(sourceConfig(next));
    } catch (err) {
      console.error('[Geolocation] Connect failed:', err);
      // A typed-in position the back end refuses: the user has a field to mend.
      const text = codedFailureText(err);
      if (text) bus.emit(EVENTS.ACTION_BANNER, { text, type: 'error' });
    }
    renderSources();
  }

  async function disconnect() {
    try {
      await geo.stopSource();
    } catch (err) {
      console.error('[Geolocation] Disconnect failed:', err);
    }
    cfg.setActiveSourceId(null);
    await cfg.saveConfig().catch(() => {});
    resetLive();
    renderSources();
  }

  async function remove(source) {
    if (cfg.getActiveSourceId() === source.id) {
      await geo.stopSource().catch(() => {});
      cfg.setActiveSourceId(null);
    }
    await saveSources(sources().filter((s) => s.id !== source.id));
    if (sources().length === 0) {
      resetLive();
      $('geo-live-panel').classList.add('hidden');
    }
    renderSources();
  }

  async function move(index, by) {
    const list = sources().slice();
    const j = index + by;
    if (j < 0 || j >= list.length) return;
    [list[index], list[j]] = [list[j], list[index]];
    await saveSources(list);
    renderSources();
  }

  function button(labelKey, onClick, secondary = true) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = secondary ? 'btn btn-secondary btn-small' : 'btn btn-small';
    b.textContent = tl(labelKey);
    b.dataset.action = labelKey;
    b.addEventListener('click', onClick);
    return b;
  }

  function renderSources() {
    const list = $('geo-sources-list');
    if (!list) return;
    list.replaceChildren();
    const all = sources();
    $('geo-sources-empty').classList.toggle('hidden', all.length > 0);
    all.forEach((source, index) => {
      const state = stateOf(source);
      const card = document.createElement('div');
      card.className = 'geo-source-card';
      card.dataset.id = source.id;
      card.dataset.state = state;
      const head = document.createElement('div');
      head.className = 'geo-source-head';
      const arrows = document.createElement('span');
      arrows.className = 'geo-source-arrows';
      for (const [glyph, by, label] of [
        ['▲', -1, 'up'],
        ['▼', 1, 'down'],
      ]) {
        const a = document.createElement('button');
        a.type = 'button';
        a.textContent = glyph;
        a.dataset.move = label;
        a.setAttribute('aria-hidden', 'true');
        a.tabIndex = -1;
        a.addEventListener('click', (e) => {
          e.stopPropagation();
          move(index, by);
        });
        arrows.append(a);
      }
      const name = document.createElement('b');
      name.textContent = source.name;
      const type = document.createElement('span');
      type.className = 'geo-source-type';
      type.textContent = typeLabel(source.type);
      const summary = document.createElement('span');
      summary.className = 'geo-source-summary';
      summary.textContent = sourceSummary(source);
      const dot = document.createElement('span');
      dot.className = 'status-dot';
      dot.dataset.state = state === 'connected' ? 'green' : state === 'inactive' ? 'muted' : 'amber';
      const badge = document.createElement('span');
      badge.className = 'geo-source-badge';
      badge.textContent = state === 'inactive' ? '' : tl(state);
      head.append(arrows, name, type, summary, badge, dot);
      const body = document.createElement('div');
      body.className = `geo-source-body${expanded.has(source.id) ? '' : ' hidden'}`;
      head.addEventListener('click', () => {
        if (expanded.has(source.id)) expanded.delete(source.id);
        else expanded.add(source.id);
        body.classList.toggle('hidden');
      });
      const nameField = document.createElement('label');
      nameField.className = 'geo-field';
      const nameLabel = document.createElement('span');
      nameLabel.textContent = tl('name');
      const nameInput = document.createElement('input');
      nameInput.className = 'settings-input';
      nameInput.value = source.name;
      nameInput.dataset.name = '';
      nameInput.addEventListener('change', () => {
        const v = nameInput.value.trim();
        if (v) saveSources(sources().map((s) => (s.id === source.id ? { ...s, name: v } : s))).then(renderSources);
      });
      nameField.append(nameLabel, nameInput);
      body.append(nameField);
      for (const field of kSourceFields[source.type] || []) {
        body.append(
          fieldInput(field, source.config?.[field.key], (key, v) =>
            saveSources(
              sources().map((s) =>
                s.id === source.id ? { ...s, config: { ...s.config, [key]: typedValue(key, v) } } : s,
              ),
            ),
          ),
        );
      }
      const actions = document.createElement('div');
      actions.className = 'geo-source-actions';
      if (state === 'connected') actions.append(button('disconnect', () => disconnect()));
      else if (state === 'inactive') actions.append(button('connect', () => connect(card, source), false));
      else
        actions.append(
          button('reconnect', () => connect(card, source), false),
          button('deactivate', () => disconnect()),
        );
      actions.append(button('remove', () => remove(source)));
      body.append(actions);
      card.append(head, body);
      list.append(card);
    });
    $('geo-use-gps').classList.toggle('hidden', !(gotLive && all.length > 0));
  }

  // Add form.
  function renderAddFields() {
    const type = $('geo-add-type').value;
    const box = $('geo-add-fields');
    box.replaceChildren();
    for (const field of kSourceFields[type] || []) box.append(fieldInput(field, field.def));
    $('geo-add-submit').disabled = !($('geo-add-name').value.trim() && type);
  }

  async function addSource(ev) {
    ev?.preventDefault();
    const name = $('geo-add-name').value.trim();
    const type = $('geo-add-type').value;
    if (!name || !type) return;
    const config = {};
    for (const input of $('geo-add-fields').querySelectorAll('[data-key]'))
      config[input.dataset.key] = typedValue(input.dataset.key, input.value);
    const list = sources();
    const source = { id: newSourceId(), name, type, config, priority: list.length, enabled: true };
    cfg.setGpsSources([...list, source]);
    if (!cfg.getActiveSourceId()) cfg.setActiveSourceId(source.id);
    await cfg.saveConfig().catch((err) => console.error('[Geolocation] Failed to save sources:', err));
    $('geo-add-form').classList.add('hidden');
    $('geo-add-name').value = '';
    $('geo-add-type').value = '';
    renderAddFields();
    $('geo-live-panel').classList.remove('hidden');
    renderSources();
  }

  // Live panel.
  function setLiveStatus(key, params) {
    liveStatus = [key, params];
    $('geo-live-status').textContent = t(key, params);
  }

  function resetLive() {
    $('geo-live-dot').dataset.state = 'muted';
    setLiveStatus('settings.geolocation.position.noSource');
    for (const id of ['geo-live-lat', 'geo-live-lon', 'geo-live-sats', 'geo-live-accuracy']) $(id).textContent = '—';
  }

  function onUpdate(update) {
    gotLive = true;
    if (sources().length === 0) return;
    $('geo-use-gps').classList.remove('hidden');
    const dishAnswer = update && !('lat' in update);
    if (dishAnswer) {
      const live = deps.location.tracker.live();
      if (live) {
        geo.addLogEntry({
          time: Date.now(),
          raw: JSON.stringify({
            class: 'TPV',
            lat: live.lat,
            lon: live.lon,
            alt: live.alt,
            sigmaM: live.accuracy,
            nSat: deps.dish?.()?.satellites ?? null,
          }),
          source: 'starlink',
        });
      }
    }
    renderLive();
  }

  // Drawn from the tracker, not from the event: the section may be opened
  // (and filled) long after the last fix arrived.
  function renderLive() {
    if (!geo.activeSourceType()) return;
    const pos = deps.location.tracker.live();
    if (!pos) return;
    $('geo-live-lat').textContent = deg4(pos.lat);
    $('geo-live-lon').textContent = deg4(pos.lon);
    const sats = Number.isFinite(pos.satellites) ? pos.satellites : deps.dish?.()?.satellites;
    $('geo-live-sats').textContent = Number.isFinite(sats) ? String(sats) : '—';
    $('geo-live-accuracy').textContent = Number.isFinite(pos.accuracy) ? `±${formatFixed(pos.accuracy, 1)}m` : '—';
    const active = cfg.getActiveSource();
    if (geo.isStale()) {
      $('geo-live-dot').dataset.state = 'amber';
      setLiveStatus('settings.geolocation.staleNoData');
    } else {
      $('geo-live-dot').dataset.state = 'green';
      if (active) setLiveStatus('settings.geolocation.connectedTo', { source: active.name });
      else setLiveStatus('settings.geolocation.receivingData');
    }
    const L = globalThis.L;
    if (map && L) {
      if (!liveDot)
        liveDot = L.circleMarker([pos.lat, pos.lon], {
          radius: 6,
          color: '#3b82f6',
          fillColor: '#3b82f6',
          fillOpacity: 0.9,
          interactive: false,
        }).addTo(map);
      else liveDot.setLatLng([pos.lat, pos.lon]);
    }
  }

  // Console.
  function consoleName(type) {
    const active = cfg.getActiveSource();
    if (active && active.type === type) return active.name;
    return sources().find((s) => s.type === type)?.name ?? type ?? '';
  }

  function renderConsole(force = false) {
    const box = $('geo-console');
    const group = $('geo-console-group');
    if (!box || (!force && (!group.open || paused))) return;
    const log = geo.sentenceLog();
    if (!force && log.length === shownLength && log.length < 200) return;
    shownLength = log.length;
    const nearEnd = box.scrollHeight - box.scrollTop - box.clientHeight <= 60;
    const kind = $('geo-console-filter').value;
    box.replaceChildren();
    for (const e of log) {
      if (!matchesFilter(e.raw, kind)) continue;
      const line = document.createElement('div');
      if (e.error) line.className = 'is-error';
      line.textContent = `${hms(e.time)} [${consoleName(e.source)}] ${e.raw}`;
      box.append(line);
    }
    if (nearEnd) box.scrollTop = box.scrollHeight;
  }

  function wire() {
    $('geo-search-btn')?.addEventListener('click', search);
    $('geo-search-input')?.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        search();
      }
    });
    $('geo-save-location')?.addEventListener('click', saveLocation);
    $('geo-use-gps')?.addEventListener('click', () => {
      const live = deps.location.tracker.live();
      if (live) setPending(live.lat, live.lon);
    });
    $('geo-auto-fallback')?.addEventListener('change', async (e) => {
      cfg.setAutoFallback(e.target.checked);
      await cfg.saveConfig().catch(() => {});
    });
    $('geo-add-source')?.addEventListener('click', () => {
      $('geo-add-form').classList.toggle('hidden');
      renderAddFields();
    });
    $('geo-add-type')?.addEventListener('change', renderAddFields);
    $('geo-add-name')?.addEventListener(
      'input',
      () => ($('geo-add-submit').disabled = !($('geo-add-name').value.trim() && $('geo-add-type').value)),
    );
    $('geo-add-form')?.addEventListener('submit', addSource);
    $('geo-add-cancel')?.addEventListener('click', () => $('geo-add-form').classList.add('hidden'));
    $('geo-console-pause')?.addEventListener('click', () => {
      paused = !paused;
      $('geo-console-pause').textContent = t(
        paused ? 'settings.geolocation.debug.resume' : 'settings.geolocation.debug.pause',
      );
      if (!paused) renderConsole(true);
    });
    $('geo-console-filter')?.addEventListener('change', () => renderConsole(true));
    $('geo-console-copy')?.addEventListener('click', () => {
      const text = geo
        .sentenceLog()
        .map((e) => `${new Date(e.time).toISOString()} ${e.raw}`)
        .join('\n');
      deps.clipboard?.(text)?.catch?.(() => {});
    });
    $('geo-console-clear')?.addEventListener('click', () => {
      geo.clearLog();
      renderConsole(true);
    });
    for (const name of [EVENTS.GPS_SOURCE_STARTED, EVENTS.GPS_STALE, EVENTS.GPS_SOURCE_DISCONNECTED])
      bus.on(name, () => renderSources());
    bus.on(EVENTS.GPS_SOURCE_STOPPED, () => {
      if (liveDot) liveDot.remove();
      liveDot = null;
      renderSources();
    });
    bus.on(EVENTS.GPS_STALE, () => {
      $('geo-live-dot').dataset.state = 'amber';
      setLiveStatus('settings.geolocation.staleNoData');
    });
    bus.on(EVENTS.GPS_UPDATE, onUpdate);
    // The status line is the code's own text (a translation pass would put
    // "No active source" back over a live fix), so it follows the language here.
    bus.on(EVENTS.LANGUAGE_CHANGED, () => setLiveStatus(...liveStatus));
    bus.on(EVENTS.THEME_CHANGE, () => setTiles());
    bus.on(EVENTS.SETTINGS_GEOLOCATION_SHOWN, () => {
      buildMap();
      map?.invalidateSize();
    });
    consoleTimer = setInterval(() => renderConsole(), kConsoleMs);
  }

  function fill() {
    const all = sources();
    $('geo-auto-fallback').checked = cfg.getGeolocation().autoFallback === true;
    $('geo-sources-group').open = all.length > 0;
    $('geo-live-panel').classList.toggle('hidden', all.length === 0);
    resetLive();
    renderLive();
    fillSaved();
    renderSources();
  }

  return { wire, fill, search, renderSources, renderConsole, stop: () => clearInterval(consoleTimer) };
}
