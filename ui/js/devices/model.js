// What the Devices view shows, apart from the page: the router's clients as
// rows with the user's own names first, the colour a signal earns, and the
// rows as the CSV the export writes.
import { csvField } from '../core/csv.js';
import { bandLabel, formatUptime, kDash } from '../core/format.js';
import { t, getLocale } from '../i18n/i18n.js';

const pick = (obj, ...names) => {
  for (const n of names) if (obj?.[n] !== undefined && obj[n] !== null) return obj[n];
  return undefined;
};

function signalOf(client) {
  const raw = pick(client, 'signalStrength', 'signal_strength', 'rssi');
  if (raw === undefined || raw === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

function uptimeOf(client) {
  const raw = pick(client, 'associatedTimeS', 'associated_time_s', 'assocTime', 'assoc_time');
  return raw === undefined ? kDash : formatUptime(typeof raw === 'string' ? Number(raw) : raw);
}

// `clients`: the router's client list; `nameOf(mac)`: the user's name.
export function getConnectedDevices(clients, nameOf) {
  if (!Array.isArray(clients)) return [];
  const list = clients
    .filter((c) => c && typeof c === 'object' && c.role === 'CLIENT')
    .map((c) => {
      const mac = String(pick(c, 'macAddress', 'mac_address') ?? '');
      const routerName = pick(c, 'name') || pick(c, 'givenName', 'given_name') || null;
      const own = mac ? nameOf(mac) : null;
      return {
        name: own || routerName || null,
        routerName: routerName ? String(routerName) : null,
        ip: String(pick(c, 'ipAddress', 'ip_address') || kDash),
        mac,
        band: bandLabel(pick(c, 'iface')),
        signalStrength: signalOf(c),
        uptime: uptimeOf(c),
        iface: String(pick(c, 'iface') ?? ''),
      };
    });
  const collator = new Intl.Collator(getLocale?.() || undefined);
  return list.sort((a, b) => {
    if (Boolean(a.name) !== Boolean(b.name)) return a.name ? -1 : 1;
    return collator.compare(a.name ?? '', b.name ?? '');
  });
}

// The signal cell's text and colour; an unknown signal is a muted dash.
export function signalCell(dbm) {
  if (dbm === null) return { text: kDash, className: 'text-muted' };
  return { text: `${dbm} dBm`, className: dbm > -50 ? 'text-success' : dbm > -70 ? 'text-warning' : 'text-error' };
}

export function bandClass(band) {
  if (band === '5GHz') return 'band-5';
  if (band === '2.4GHz') return 'band-24';
  return 'band-other';
}

// Every field quoted; the signal's negative numbers are numbers, not texts.
const devicesField = (value) => csvField(value, { quote: true });

export function devicesCsv(list) {
  const header = ['name', 'ipAddress', 'macAddress', 'band', 'signalDbm', 'uptime']
    .map((k) => t(`devices.csvHeaders.${k}`))
    .join(',');
  const lines = list.map((c) =>
    [c.name || t('devices.unknownDevice'), c.ip, c.mac, c.band, c.signalStrength ?? '', c.uptime]
      .map(devicesField)
      .join(','),
  );
  // Each line ends with its break, the last one too.
  return [header, ...lines].map((l) => `${l}\n`).join('');
}
