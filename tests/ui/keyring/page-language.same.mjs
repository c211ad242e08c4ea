// Texts that may stay as the English page shows them, each with the reason
// a reader of the language sees them so too. Reviewed by hand: a text goes
// here only when the language writes it the same, never to quiet a text
// that still lacks its translation.
import { readFileSync } from 'node:fs';
import { kLocales } from '../../../ui/js/i18n/languages.js';

// Unit symbols, written the same in every language the page speaks.
// The weather's units too: its service and the languages' weather reports
// write hPa, km/h, m/s, mph and mm/h as symbols.
const kUnits = [
  ...['ms', 's', 'm', 'h', 'd', 'W', 'V', 'B', 'KB', 'MB', 'GB', 'TB', 'Mbps', 'Gbps', 'GHz', 'dBm', 'kWh'],
  ...['km', 'hPa', 'km/h', 'm/s', 'mph', 'mm/h', '°F'],
];
const kQuantity = new RegExp(`^(?:[<>≈~±Δ+−-]?\\s*[\\d.,:\\s]+\\s*)?(?:${kUnits.join('|')}|°C|°|%)?$`, 'u');
// Coordinates keep the point in every language, as they are copied into
// other programs: "52.5163°, 13.3777°", "52.5163, 13.3777".
const kCoordinates = /^-?\d{1,3}\.\d+°?(?:, -?\d{1,3}\.\d+°?)?$/;
// The local interfaces and the device channels of the debug view's network
// tab: an address or a port with the interface's or the protocol's name,
// as the system gives them ("127.0.0.1 (lo)", "eth0 (192.0.2.2)", "gRPC :50051").
const kEnglishDuration = /^\d+[dhm](?: \d+[hms])*$/;
const kAddress = /^(?:[\d.:a-f]+ \([\w-]+\)|[\w-]+ \([\d.:a-f]+\)|gRPC :\d+)$/;

// A number, a time or a quantity with a unit symbol (no word in it) is the
// same in every language, as long as its decimals are written as the
// language writes them: "7.6 GB" on a German page is a fault ("7,6 GB").
export function isQuantity(text, code) {
  if (kCoordinates.test(text) || kAddress.test(text)) return true;
  // A duration in English's short form ("11m", "2h 5m"): every other
  // language the walk reads joins its own unit to the number.
  if (kEnglishDuration.test(text)) return false;
  // A range of two quantities, "6°C – 8°C", or a pair, "55.0 / 60.0 Mbps"
  // (the session's download and upload).
  const pair = text.split(/ – | \/ /);
  if (pair.length === 2) return pair.every((part) => isQuantity(part, code));
  if (!/\p{L}/u.test(text)) return !wrongDecimals(text, code);
  return kQuantity.test(text) && !wrongDecimals(text, code);
}

function wrongDecimals(text, code) {
  const comma = new Intl.NumberFormat(kLocales[code] || code).format(1.5).includes(',');
  return comma && /\d\.\d/.test(text) && !/\d\.\d+\.\d/.test(text);
}

const everyLanguage = [
  // The program's own names.
  ['T', "the program's mark at the top of the rail"],
  ['Talvo Telemetry Pro', "the program's name"],
  ['Talvo Telemetry Pro ·', "the program's name before its version"],
  ['Pro', "the edition's name"],
  ['support@talvo.app', 'an e-mail address'],
  ['Talvo Telemetry', "the program's name on the splash, before its edition"],
  ['Talvo Telemetry Pro © 2026', "the program's name and its copyright year"],
  ['v0.1.0 · Linux', "the program's version and the system's name"],
  ['Leith', "the place's name as the weather service gives it"],
  ['TLE:', "the orbital elements' format, named so in every language, before their age"],
  ['(talvo)', "the element service's name, the program's own"],
  ['Linux (x86_64)', "the system's and the processor's names"],
  // Names of protocols, standards and the devices' subsystems.
  ...[
    'WAN',
    'LAN',
    'TX',
    'RX',
    'IP',
    'IPv4',
    'IPv6',
    'PoP',
    'PoP IPv6',
    'PoP (IPv6)',
    'CGNAT',
    'WPA2',
    'WPA2/WPA3',
    'OBSS',
    'PoE',
    'Wi-Fi',
    'DNS',
    'Ping',
    'iPerf',
    'CPU',
    'FEM',
    'CADY',
    'SCP',
    'L1L2',
    'XPHY',
    'AAP',
    'RF',
    'RTT?',
    'NORAD',
    'TLE',
    'VPN',
    'ID',
    'OK',
    'GPS',
    'USB GPS',
    'TCP',
    'UDP',
    'gpsd',
    // The DNS record types the lookup offers.
    'A',
    'AAAA',
    'MX',
    'TXT',
    'CNAME',
    'NS',
  ].map((name) => [name, 'a protocol, standard or subsystem name, written so in every language']),
  ['Ctrl', 'the key as its cap is printed (German pages say "Strg")'],
  // Proper names of the satellite imagery and its sources.
  ['Natural Earth', "an imagery set's proper name"],
  ['Blue Marble', "an imagery set's proper name"],
  ['Black Marble', "an imagery set's proper name"],
  [': Natural Earth, NASA GSFC', "the imagery's sources, by their proper names"],
  // The map data's licence asks for its attribution in these words.
  ['© OpenStreetMap contributors © CARTO', "the map data's licence attribution"],
  ['© OpenStreetMap contributors', "the map data's licence attribution"],
  // What the fake dish and router report about themselves: names,
  // identifiers and versions are the devices' own, in any language.
  ...[
    'rev4_prod1',
    'ut01000000-00000000-00fa1e01',
    'ut01000000-00000000-...',
    '2026.06.03.mr80733',
    '2026.06.03.mr80733 (API 41)',
    '2026.05.20.mr79901 (API 40)',
    'v3',
    'GEN 3',
    '(GEN 3)',
    'Catson',
    'DE',
    'laptop',
    'tv',
    'phone',
    'guest',
    'lan',
    'Home',
    'Home Guest',
    'OPEN',
    'eth0',
    'eth1',
    'wl0',
    'wl1',
    'br-lan',
    'eth1, wl0, wl1',
    '2001:db8:1::10',
    'Loopback',
    'Local',
  ].map((name) => [name, 'a name, identifier or value the device or the target list gives, shown as given']),
  // The built-in public iPerf servers: their operators' names and addresses.
  ...[
    'Hurricane Electric (US)',
    'iperf.he.net:5201',
    'Online (Paris)',
    'ping.online.net:5209',
    'Leaseweb (Frankfurt)',
    'speedtest.fra1.nl.leaseweb.net:5201',
  ].map((name) => [name, "a public server's own name or address"]),
];

export const sameInEveryLanguage = new Map(everyLanguage);

// Names the test's own data gives: the satellites of its element set and
// their catalogue numbers ("TALVO-SAT 106", "NORAD 40106").
export const isGivenName = (text) => /^TALVO-SAT \d+$/.test(text) || /^NORAD \d+$/.test(text);
// The five pages share one back end: the saved recordings' list shows each
// page's recording under the name that page gave it, in its own language.
for (const code of ['en', 'de', 'ja', 'th', 'pl']) {
  const catalogue = JSON.parse(readFileSync(new URL(`../../../ui/js/i18n/locales/${code}.json`, import.meta.url)));
  sameInEveryLanguage.set(catalogue.session.untitledSession, "a recording's name, given by the page that made it");
}

// Words a language writes as English does.
const words = (list, reason) => new Map(list.map((w) => [w, reason]));
export const sameIn = {
  de: words(
    [
      'Router',
      'Router (6)',
      'Hardware',
      'Software',
      'Debug',
      'Debug (9)',
      'Upload',
      'Download',
      'Standard',
      'Status',
      'Internet',
      'Ethernet',
      'Terminal',
      'Name',
      'Normal',
      'Version',
      'Updates',
      'Support',
      'Online',
      'Port',
      'Band',
      'Bridge',
      'Bypass',
      'Duplex',
      'Edition',
      'Links',
      'Live',
      'Mesh',
      'Repeater',
      'Route',
      'Signal',
      'System',
      'Trend',
      'Auto',
      'Trace',
      'Server',
      'Offline',
      'Down',
      'Up',
      'Download: — Mbps',
      'Upload: — Mbps',
      'REC',
      'Wind',
      'Host',
      'Hostname',
      'EU',
      'Az',
      'El',
    ],
    'German writes this word as English does',
  ),
  pl: words(
    [
      'Router',
      'Router (6)',
      'Auto',
      'Ethernet',
      'Internet',
      'Mesh',
      'Offline',
      'Online',
      'Port',
      'Standard',
      'System',
      'Terminal',
      'Trend',
      'REC',
      'Host',
    ],
    'Polish writes this word as English does',
  ),
  ja: new Map(),
  th: words(['REC'], 'Thai recorders print the recording mark as English ones do'),
};
// Compass letters the language shares with English (German: N, S, W and
// "O" for east; Polish maps use the international N, S, E).
for (const [code, letters] of [
  ['de', ['N', 'S', 'W']],
  ['pl', ['N', 'S', 'E']],
])
  for (const letter of letters) sameIn[code].set(letter, 'a compass letter the language writes as English does');
// The weather's wind from the south-west with its bearing: German and Polish
// weather reports abbreviate it SW too.
for (const code of ['de', 'pl']) sameIn[code].set('SW (230°)', 'the wind direction as the language abbreviates it');
