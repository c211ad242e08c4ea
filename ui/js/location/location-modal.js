// The location dialog: a map with the position, its accuracy circle and a
// pulsing marker, the values, the GPS and source badges and the satellites.
import { formatCoord } from './location-card.js';
import { EVENTS } from '../events/names.js';
import { localiseZoomControl } from '../maps/tiles.js';
import { cssToken } from '../core/theme.js';

export const kSatBars = 6;
export const litSatBars = (sats) => Math.min(kSatBars, Math.max(0, Math.round(((Number(sats) || 0) / 14) * kSatBars)));

const kDefaultView = { lat: 55.95, lon: -3.19, zoom: 6 };

// deps: mount() → the dialog element, t, current() (position), live(),
// dish() → {gpsValid, satellites} or null, tileLayer(), bus, countUsage,
// clipboard(text).
export function createLocationModal(deps) {
  let el = null;
  let map = null;
  let layer = null;
  let marker = null;
  let circle = null;
  let onKey = null;

  const $ = (id) => el?.querySelector(`#${id}`);

  function markerIcon(L) {
    return L.divIcon({
      className: 'location-pulse',
      iconSize: [48, 48],
      iconAnchor: [24, 24],
      html: '<span class="location-pulse-ring"></span><span class="location-pulse-dot"></span>',
    });
  }

  function buildMap() {
    const L = globalThis.L;
    if (map || !L) return;
    const pos = deps.current();
    localiseZoomControl(L);
    map = L.map($('location-modal-map'), { zoomControl: true, attributionControl: true });
    map.attributionControl.setPrefix(false);
    if (pos) map.setView([pos.lat, pos.lon], 12);
    else map.setView([kDefaultView.lat, kDefaultView.lon], kDefaultView.zoom);
    setTiles(deps.tileLayer());
    if (pos) placeMarker(pos);
  }

  function setTiles(next) {
    if (!map) return;
    if (layer) map.removeLayer(layer);
    layer = next || null;
    if (layer) layer.addTo(map);
  }

  function placeMarker(pos) {
    const L = globalThis.L;
    if (!map || !L) return;
    if (!marker) marker = L.marker([pos.lat, pos.lon], { icon: markerIcon(L), interactive: false }).addTo(map);
    else marker.setLatLng([pos.lat, pos.lon]);
    const live = deps.live();
    if (live && Number.isFinite(live.accuracy)) {
      const label = `±${Math.round(live.accuracy)}m`;
      const accent = cssToken('--color-accent');
      if (!circle) {
        circle = L.circle([pos.lat, pos.lon], {
          radius: live.accuracy,
          fill: false,
          color: accent,
          weight: 1.5,
          opacity: 0.4,
          dashArray: '6 4',
        }).addTo(map);
        circle.bindTooltip(label, { permanent: true, direction: 'right' });
      } else {
        circle.setLatLng([pos.lat, pos.lon]);
        circle.setRadius(live.accuracy);
        circle.setTooltipContent(label);
      }
    }
  }

  function render() {
    if (!el) return;
    const t = deps.t;
    const pos = deps.current();
    const live = deps.live();
    $('location-modal-lat').textContent = pos ? formatCoord(pos.lat, 6) : '—';
    $('location-modal-lon').textContent = pos ? formatCoord(pos.lon, 6) : '—';
    $('location-modal-alt').textContent = pos && Number.isFinite(pos.alt) ? `${Math.round(pos.alt)} m` : '—';
    $('location-modal-accuracy').textContent =
      live && Number.isFinite(live.accuracy) ? `±${Math.round(live.accuracy)} m` : '—';
    const gpsBadge = $('location-modal-gps-badge');
    const srcBadge = $('location-modal-source-badge');
    const satsRow = $('location-modal-sats-row');
    gpsBadge.classList.add('hidden');
    srcBadge.classList.add('hidden');
    satsRow.classList.add('hidden');
    if (live) {
      const dish = deps.dish?.() ?? null;
      const valid = dish ? dish.gpsValid !== false : true;
      gpsBadge.textContent = t(valid ? 'location.gpsValid' : 'location.noFix');
      gpsBadge.dataset.state = valid ? 'valid' : 'nofix';
      gpsBadge.classList.remove('hidden');
      const sats = Number.isFinite(live.satellites) ? live.satellites : dish?.satellites;
      if (Number.isFinite(sats)) {
        satsRow.classList.remove('hidden');
        $('location-modal-sats').textContent = String(sats);
        const lit = litSatBars(sats);
        [...$('location-modal-sat-bars').children].forEach((bar, i) => bar.classList.toggle('lit', i < lit));
      }
    } else if (pos) {
      srcBadge.textContent = t(pos.source === 'manual' ? 'location.manualBadge' : 'location.savedBadge');
      srcBadge.classList.remove('hidden');
    }
  }

  async function open() {
    if (!el) {
      el = await deps.mount();
      if (!el) return;
      el.addEventListener('click', (ev) => {
        if (ev.target.closest('[data-close]')) close();
      });
      $('location-modal-copy').addEventListener('click', copy);
      $('location-modal-settings').addEventListener('click', () => {
        close();
        deps.bus.emit(EVENTS.SETTINGS_OPEN_GEOLOCATION);
      });
    }
    deps.countUsage?.('location_modal_opened');
    el.hidden = false;
    onKey = (e) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('keydown', onKey);
    buildMap();
    render();
    setTimeout(() => {
      if (!map) return;
      map.invalidateSize();
      const pos = deps.current();
      if (pos) map.setView([pos.lat, pos.lon], map.getZoom());
    }, 100);
  }

  function close() {
    if (!el) return;
    el.hidden = true;
    if (onKey) document.removeEventListener('keydown', onKey);
    onKey = null;
  }

  async function copy() {
    const pos = deps.current();
    if (!pos) return;
    const status = $('location-modal-status');
    try {
      await deps.clipboard(`${pos.lat.toFixed(6)}, ${pos.lon.toFixed(6)}`);
      status.textContent = deps.t('location.coordinatesCopied');
      status.dataset.statusType = 'success';
    } catch {
      status.textContent = deps.t('log.logCopyFailed');
      status.dataset.statusType = 'error';
    }
  }

  // A new position while the dialog exists: marker, circle, values; the
  // zoom stays as the user left it.
  function update(pos) {
    if (!el || !map) return;
    placeMarker(pos);
    map.setView([pos.lat, pos.lon], map.getZoom());
    render();
  }

  return { open, close, update, render, setTiles, isOpen: () => Boolean(el && !el.hidden) };
}
