// The location dialog: a map with the position, its accuracy circle and a
// pulsing marker, the values, the GPS and source badges and the satellites.
import { locationFigures } from './modal-model.js';
import { EVENTS } from '../events/names.js';
import { localiseZoomControl } from '../maps/tiles.js';
import { cssToken } from '../core/theme.js';
import { createViewScope } from '../core/view.js';

const kDefaultView = { lat: 55.95, lon: -3.19, zoom: 6 };

function markerIcon(L) {
  return L.divIcon({
    className: 'location-pulse',
    iconSize: [48, 48],
    iconAnchor: [24, 24],
    html: '<span class="location-pulse-ring"></span><span class="location-pulse-dot"></span>',
  });
}

// The dialog's map: the position's pulsing marker and, for a live fix, its
// accuracy circle labelled with the radius.
function dialogMap(deps, node) {
  const m = { map: null, layer: null, marker: null, circle: null };
  function setTiles(next) {
    if (!m.map) return;
    if (m.layer) m.map.removeLayer(m.layer);
    m.layer = next || null;
    if (m.layer) m.layer.addTo(m.map);
  }
  function accuracyCircle(L, pos, accuracy) {
    const label = `±${Math.round(accuracy)}m`;
    if (m.circle) {
      m.circle.setLatLng([pos.lat, pos.lon]);
      m.circle.setRadius(accuracy);
      m.circle.setTooltipContent(label);
      return;
    }
    const style = { fill: false, color: cssToken('--color-accent'), weight: 1.5, opacity: 0.4, dashArray: '6 4' };
    m.circle = L.circle([pos.lat, pos.lon], { radius: accuracy, ...style }).addTo(m.map);
    m.circle.bindTooltip(label, { permanent: true, direction: 'right' });
  }
  function place(pos) {
    const L = globalThis.L;
    if (!m.map || !L) return;
    if (!m.marker) m.marker = L.marker([pos.lat, pos.lon], { icon: markerIcon(L), interactive: false }).addTo(m.map);
    else m.marker.setLatLng([pos.lat, pos.lon]);
    const live = deps.live();
    if (live && Number.isFinite(live.accuracy)) accuracyCircle(L, pos, live.accuracy);
  }
  function build() {
    const L = globalThis.L;
    if (m.map || !L) return;
    const pos = deps.current();
    localiseZoomControl(L);
    m.map = L.map(node(), { zoomControl: true, attributionControl: true });
    m.map.attributionControl.setPrefix(false);
    if (pos) m.map.setView([pos.lat, pos.lon], 12);
    else m.map.setView([kDefaultView.lat, kDefaultView.lon], kDefaultView.zoom);
    setTiles(deps.tileLayer());
    if (pos) place(pos);
  }
  return { build, setTiles, place, map: () => m.map };
}

function renderFigures($, t, f) {
  $('location-modal-lat').textContent = f.lat;
  $('location-modal-lon').textContent = f.lon;
  $('location-modal-alt').textContent = f.alt;
  $('location-modal-accuracy').textContent = f.accuracy;
  const gpsBadge = $('location-modal-gps-badge');
  const srcBadge = $('location-modal-source-badge');
  gpsBadge.classList.toggle('hidden', !f.gps);
  srcBadge.classList.toggle('hidden', !f.source);
  $('location-modal-sats-row').classList.toggle('hidden', !f.sats);
  if (f.gps) {
    gpsBadge.textContent = t(f.gps.label);
    gpsBadge.dataset.state = f.gps.state;
  }
  if (f.sats) {
    $('location-modal-sats').textContent = f.sats.count;
    [...$('location-modal-sat-bars').children].forEach((bar, i) => bar.classList.toggle('lit', i < f.sats.lit));
  }
  if (f.source) srcBadge.textContent = t(f.source);
}

async function copyPosition(deps, status) {
  const pos = deps.current();
  if (!pos) return;
  try {
    await deps.clipboard(`${pos.lat.toFixed(6)}, ${pos.lon.toFixed(6)}`);
    status.textContent = deps.t('location.coordinatesCopied');
    status.dataset.statusType = 'success';
  } catch {
    status.textContent = deps.t('log.logCopyFailed');
    status.dataset.statusType = 'error';
  }
}

// deps: mount() → the dialog element, t, current() (position), live(),
// dish() → {gpsValid, satellites} or null, tileLayer(), bus, countUsage,
// clipboard(text).
export function createLocationModal(deps) {
  const scope = createViewScope(null, deps.bus ? { bus: deps.bus } : {});
  // What lives only while the dialog is open: the Escape key.
  let shown = null;
  let el = null;
  const $ = (id) => el?.querySelector(`#${id}`);
  const map = dialogMap(deps, () => $('location-modal-map'));

  function render() {
    if (el)
      renderFigures(
        $,
        deps.t,
        locationFigures({ pos: deps.current(), live: deps.live(), dish: deps.dish?.() ?? null }),
      );
  }

  async function open() {
    if (!el) {
      el = await deps.mount();
      if (!el) return;
      scope.listen(el, 'click', (ev) => {
        if (ev.target.closest('[data-close]')) close();
      });
      scope.listen($('location-modal-copy'), 'click', () => copyPosition(deps, $('location-modal-status')));
      scope.listen($('location-modal-settings'), 'click', () => {
        close();
        deps.bus.emit(EVENTS.SETTINGS_OPEN_GEOLOCATION);
      });
    }
    deps.countUsage?.('location_modal_opened');
    el.hidden = false;
    shown?.dispose();
    shown = scope.child();
    shown.listen(document, 'keydown', (e) => {
      if (e.key === 'Escape') close();
    });
    map.build();
    render();
    setTimeout(() => {
      const m = map.map();
      if (!m) return;
      m.invalidateSize();
      const pos = deps.current();
      if (pos) m.setView([pos.lat, pos.lon], m.getZoom());
    }, 100);
  }

  function close() {
    if (!el) return;
    el.hidden = true;
    shown?.dispose();
    shown = null;
  }

  // A new position while the dialog exists: marker, circle, values; the
  // zoom stays as the user left it.
  function update(pos) {
    const m = map.map();
    if (!el || !m) return;
    map.place(pos);
    m.setView([pos.lat, pos.lon], m.getZoom());
    render();
  }

  return { open, close, update, render, setTiles: map.setTiles, isOpen: () => Boolean(el && !el.hidden) };
}
