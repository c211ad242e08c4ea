// What the settings view's Geolocation section decides without the page: the
// fields of each source type, a source's one-line summary and state, the
// values its fields hold, the console's filter and lines, and the place
// search's throttle.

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

// A field's text as the settings file keeps it: ports and rates as numbers.
export const typedValue = (key, v) => (kNumericKeys.has(key) && v !== '' && Number.isFinite(Number(v)) ? Number(v) : v);

// A source's card state: only the active one can be connected; while the
// running reader of its type hears that its receiver has no fix it is
// "noFix", and stale while it has stopped hearing fixes.
export function sourceState(source, { activeId, runningType, stale, noFix = false }) {
  if (activeId !== source.id) return 'inactive';
  if (runningType !== source.type) return 'disconnected';
  if (noFix) return 'noFix';
  return stale ? 'stale' : 'connected';
}

export const kStateDots = Object.freeze({ connected: 'green', inactive: 'muted' });
export const stateDot = (state) => kStateDots[state] ?? 'amber';

// The badge of a state, the same words on the card and the live panel.
export const kStateLabels = Object.freeze({
  connected: 'settings.geolocation.sources.connected',
  stale: 'settings.geolocation.sources.stale',
  disconnected: 'settings.geolocation.sources.disconnected',
  noFix: 'location.noFix',
});

// The live panel's status line for the active source's state, as its card
// shows it: [dot, text key, parameters]. `name`: the active source's name,
// null when the running reader was started without one.
export function liveStatus(state, name) {
  if (state === 'connected')
    return name
      ? ['green', 'settings.geolocation.connectedTo', { source: name }]
      : ['green', 'settings.geolocation.receivingData'];
  if (state === 'stale') return ['amber', 'settings.geolocation.staleNoData'];
  if (state === 'noFix') return ['amber', kStateLabels.noFix];
  return ['muted', state === 'disconnected' ? kStateLabels.disconnected : 'settings.geolocation.position.noSource'];
}

// The list with the source of `id` replaced by change(source).
export const replaceSource = (list, id, change) => list.map((s) => (s.id === id ? change(s) : s));

// The list with entry `index` swapped with its neighbour `by` away; null
// when that neighbour is outside the list.
export function moveSource(list, index, by) {
  const j = index + by;
  if (j < 0 || j >= list.length) return null;
  const next = list.slice();
  [next[index], next[j]] = [next[j], next[index]];
  return next;
}

// The console's filter of one entry.
export function matchesFilter(raw, kind) {
  const text = String(raw ?? '');
  if (kind === 'all' || !kind) return true;
  if (kind === 'TPV') return /"class":\s?"TPV"/.test(text);
  return ['$GP', '$GN', '$GL', '$GA'].some((p) => text.includes(p + kind));
}

const pad = (n) => String(n).padStart(2, '0');
const hms = (ms) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
export const consoleLine = (entry, name) => `${hms(entry.time)} [${name}] ${entry.raw}`;
export const consoleCopy = (log) => log.map((e) => `${new Date(e.time).toISOString()} ${e.raw}`).join('\n');

// The name a console line shows for the reader of `type`: the active
// source's, else the first configured one of that type, else the type.
export function consoleName(type, active, list) {
  if (active && active.type === type) return active.name;
  return list.find((s) => s.type === type)?.name ?? type ?? '';
}

export const deg4 = (v) => `${Number(v).toFixed(4)}°`;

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
