// The location card of the telemetry strip: coordinates, a mini map, the
// source row and the hint. Every text is set as text.
import { BaseComponent, setText } from '../core/base-component.js';
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { t } from '../i18n/i18n.js';
import { cssToken } from '../core/theme.js';
import { formatCoord } from './modal-model.js';

// Protocol and program names stay as they are; the others are catalogue keys.
export const kTypeShort = Object.freeze({
  serial: 'USB GPS',
  nmea_tcp: 'TCP',
  nmea_udp: 'UDP',
  gpsd: 'gpsd',
  starlink: 'location.sourceDish',
  manual: 'location.manualBadge',
  gps: 'location.savedBadge',
  dish: 'location.savedBadge',
});
// Every icon is one the colour emoji font of scripts/deps/ui.apt draws.
export const kTypeIcons = Object.freeze({
  serial: '🔌',
  nmea_tcp: '🌐',
  nmea_udp: '📡',
  gpsd: '🛰️',
  starlink: '🛰️',
  manual: '📍',
  gps: '📍',
  dish: '📍',
});
const kHome = { lat: 51.4772, lon: 0, zoom: 4 };

export class LocationCard extends BaseComponent {
  static tagName = 'location-card';
  static templateName = 'components/location-card';
  static get observedAttributes() {
    return ['label', 'lat', 'lon'];
  }

  constructor() {
    super();
    this.map = null;
    this.dot = null;
    this.layer = null;
    this._poll = null;
    this._pending = null;
  }

  onMount() {
    this.setAttribute('role', 'button');
    if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
    const open = (ev) => {
      if (ev.target.closest?.('[data-ref="hintLink"]')) return;
      const lat = Number(this.getAttribute('lat'));
      const lon = Number(this.getAttribute('lon'));
      bus.emit(EVENTS.LOCATION_CARD_MAP_CLICK, {
        lat: Number.isFinite(lat) ? lat : null,
        lon: Number.isFinite(lon) ? lon : null,
        alt: null,
      });
    };
    this.listen('click', open);
    this.listen('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      open(e);
    });
    this._poll = setInterval(() => this._buildMap(), 100);
    this._buildMap();
  }

  onUnmount() {
    clearInterval(this._poll);
  }

  // deps: tileLayer() → a layer or null, saved() → the saved location.
  configure(deps) {
    this._deps = deps;
    this._buildMap();
  }

  _buildMap() {
    const L = globalThis.L;
    const el = this.ref('map');
    if (this.map || !el || !L || !this._deps) return;
    clearInterval(this._poll);
    try {
      const saved = this._deps.saved?.();
      this.map = L.map(el, {
        zoomControl: false,
        attributionControl: false,
        dragging: false,
        touchZoom: false,
        scrollWheelZoom: false,
        doubleClickZoom: false,
        boxZoom: false,
        keyboard: false,
      });
      if (saved) this.map.setView([saved.lat, saved.lon], 10);
      else this.map.setView([kHome.lat, kHome.lon], kHome.zoom);
      this.setTiles(this._deps.tileLayer?.());
      if (this._pending) this.showPosition(this._pending);
    } catch (err) {
      console.debug('[Geolocation] Card map failed:', err);
    }
  }

  setTiles(layer) {
    if (!this.map) return;
    if (this.layer) this.map.removeLayer(this.layer);
    this.layer = layer || null;
    if (this.layer) this.layer.addTo(this.map);
    if (this.dot)
      this.dot.setStyle({
        fillColor: cssToken('--color-accent'),
        color: cssToken('--color-text-primary'),
      });
  }

  showPosition(pos) {
    if (!pos) return;
    // The same fix arrives every second: moving the map to where it already
    // is still has the web view lay out and repaint the card.
    const same = this._pending && this._pending.lat === pos.lat && this._pending.lon === pos.lon;
    this._pending = pos;
    if (same && (this.dot || !this.map)) return;
    this.setAttribute('lat', String(pos.lat));
    this.setAttribute('lon', String(pos.lon));
    setText(this.ref('coords'), `${formatCoord(pos.lat, 4)}, ${formatCoord(pos.lon, 4)}`);
    const L = globalThis.L;
    if (!this.map || !L) return;
    this.map.setView([pos.lat, pos.lon], 10);
    if (!this.dot) {
      this.dot = L.circleMarker([pos.lat, pos.lon], {
        radius: 5,
        fillColor: cssToken('--color-accent'),
        color: cssToken('--color-text-primary'),
        weight: 2,
        fillOpacity: 0.9,
      }).addTo(this.map);
    } else {
      this.dot.setLatLng([pos.lat, pos.lon]);
    }
  }

  // The source has no fix: the card says so instead of showing the last
  // position as if it were current.
  showLost() {
    this._pending = null;
    this.removeAttribute('lat');
    this.removeAttribute('lon');
    setText(this.ref('coords'), t('location.noFix'));
    this.dot?.remove();
    this.dot = null;
  }

  // type: the source type; name: the source's own name or the type label.
  setSource({ type, name, typeLabel } = {}) {
    const row = this.ref('sourceRow');
    if (!row) return;
    if (row.classList.contains('hidden')) row.classList.remove('hidden');
    setText(this.ref('sourceIcon'), kTypeIcons[type] ?? '📍');
    setText(this.ref('sourceName'), name ?? '');
    const short = kTypeShort[type] ?? '';
    setText(this.ref('sourceType'), typeLabel ?? (short.startsWith('location.') ? t(short) : short));
  }

  setSourceState(state) {
    const dot = this.ref('sourceDot');
    if (dot) dot.dataset.state = state;
  }

  hideSource() {
    this.ref('sourceRow')?.classList.add('hidden');
  }

  setHint(hint) {
    const box = this.ref('hint');
    if (!box) return;
    box.classList.toggle('hidden', !hint);
    if (!hint) return;
    this.ref('hintText').textContent = hint.message ?? '';
    const link = this.ref('hintLink');
    link.textContent = hint.linkText ?? '';
    link.onclick = (ev) => {
      ev.stopPropagation();
      bus.emit(EVENTS.LOCATION_CARD_HINT_LINK, hint);
    };
  }
}
