// What leaves the machine in an upload must not say where the user is, who
// is on their network or how to reach them. The support bundle and the
// firmware snapshot share these passes (the per-key pass lives in the
// diagnostics chunk); the analytics errors use the text pass.

export const kRedacted = '[REDACTED]';

// "popPingLatencyMs" -> "pop_ping_latency_ms".
export function normaliseKey(key) {
  if (!key) return '';
  return String(key)
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .toLowerCase();
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function isPrivateIpv4(address) {
  const m = /^(\d{1,3})\.(\d{1,3})\./.exec(String(address ?? ''));
  if (!m) return false;
  const a = Number(m[1]);
  const b = Number(m[2]);
  return (
    a === 10 ||
    a === 127 ||
    (a === 192 && b === 168) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 100 && b >= 64 && b <= 127) ||
    (a === 169 && b === 254)
  );
}

const kTerminalIdPattern = /ut[0-9a-f]{8}-[0-9a-f]{8}-[0-9a-f]{8}/gi;
const kRouterIdPattern = /Router-[0-9a-f]{16,}/gi;
const kMacWordPattern = /\b[0-9a-f]{2}([:-])(?:[0-9a-f]{2}\1){4}[0-9a-f]{2}\b/gi;
const kIpv4WordPattern = /\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b/g;

// Identifiers inside free text: terminal and router ids, MAC addresses and
// public IPv4 addresses (the private ones say nothing about the user).
export function redactPatterns(text) {
  return String(text)
    .replace(kTerminalIdPattern, kRedacted)
    .replace(kRouterIdPattern, kRedacted)
    .replace(kMacWordPattern, kRedacted)
    .replace(kIpv4WordPattern, (ip) => (isPrivateIpv4(ip) ? ip : kRedacted));
}

const kEmailPattern = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;
// Three or more groups: a stack's "file.js:12:5" has only two.
const kIpv6Pattern =
  /\b(?:[0-9a-f]{1,4}:){2,7}[0-9a-f]{1,4}\b|\b(?:[0-9a-f]{1,4}:)+:(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4})*)?/gi;
const kHomePathPattern = /([/\\](?:home|Users)[/\\])[^/\\\s:)'"]+/g;

// Script errors tell what broke, never whose machine it was: every IP
// address (private ones too, they map a home network), e-mail addresses
// and the user's name inside home-folder paths go, besides the patterns.
export function redactErrorText(text) {
  return redactPatterns(String(text ?? ''))
    .replace(kEmailPattern, kRedacted)
    .replace(kIpv4WordPattern, kRedacted)
    .replace(kIpv6Pattern, kRedacted)
    .replace(kHomePathPattern, `$1${kRedacted}`);
}

const kClientLists = new Set(['clients', 'leases']);
const kClientListKeys = new Set(['domain', 'client_id', 'upload_mb', 'download_mb', 'name']);
const kStatsObjects = new Set(['rx_stats', 'tx_stats']);
const kStatsKeys = [
  /^bytes$/,
  /^success_bytes$/,
  /^wmm_[a-z_]*_bytes(?:_failed)?$/,
  /^throughput_mbps_last_?(?:1m|15s)_avg$/,
];
const kSecretWords = ['email', 'phone', 'secret', 'token'];
const kEcefAxes = new Set(['x', 'y', 'z']);

function contextRedacts(key, value, { arrayKey, ownKey, inClients }) {
  if (key === 'alt' && ownKey === 'lla') return true;
  // The dish's earth-centred position is as exact as its latitude.
  if (kEcefAxes.has(key) && ownKey === 'ecef') return true;
  if (kClientLists.has(arrayKey) && kClientListKeys.has(key)) return true;
  if (inClients && kStatsObjects.has(ownKey) && kStatsKeys.some((re) => re.test(key))) return true;
  return typeof value === 'string' && kSecretWords.some((w) => key.includes(w));
}

// Keys that only mean something where they sit: a position's altitude, a
// client's traffic, any text that holds an address, a number or a secret.
export function redactByKeyContext(value, arrayKey = null, ownKey = null, inClients = false) {
  if (Array.isArray(value)) return value.map((v) => redactByKeyContext(v, arrayKey, ownKey, inClients));
  if (!isObject(value)) return value;
  const ctx = { arrayKey: normaliseKey(arrayKey), ownKey: normaliseKey(ownKey) };
  ctx.inClients = inClients || kClientLists.has(ctx.arrayKey);
  const out = {};
  for (const [key, v] of Object.entries(value)) {
    const k = normaliseKey(key);
    if (contextRedacts(k, v, ctx)) out[key] = kRedacted;
    else if (v !== null && typeof v === 'object')
      out[key] = redactByKeyContext(v, Array.isArray(v) ? key : arrayKey, key, ctx.inClients);
    else out[key] = v;
  }
  return out;
}

const kIdentifierKeys = new Set([
  'id',
  'device_id',
  'dish_id',
  'router_id',
  'captive_client_id',
  'hostname',
  'given_name',
  'ssid',
  'bssid',
  'password',
  'psk',
  'passphrase',
  'public_ipv4',
  'public_ipv6',
]);

// The firmware snapshot's last pass: no identifier of this dish, router or
// network stays, not even inside texts or key names.
export function redactIdentifiers(value, arrayKey = null) {
  if (typeof value === 'string') return redactPatterns(value);
  if (Array.isArray(value)) return value.map((v) => redactIdentifiers(v, arrayKey));
  if (!isObject(value)) return value;
  const inClients = kClientLists.has(normaliseKey(arrayKey));
  const out = {};
  let renamed = 0;
  for (const [key, v] of Object.entries(value)) {
    let name = redactPatterns(key);
    if (name !== key) name = `${name}-${++renamed}`;
    const k = normaliseKey(key);
    if (typeof v === 'string' && (kIdentifierKeys.has(k) || (inClients && k === 'name'))) out[name] = kRedacted;
    else out[name] = redactIdentifiers(v, Array.isArray(v) ? key : arrayKey);
  }
  return out;
}
