// Reading a router answer: camelCase member first, snake_case second,
// numbers leniently (64-bit counters arrive as text).

export const camelOf = (snake) => String(snake).replace(/_([a-z0-9])/gi, (_, c) => c.toUpperCase());

export function field(obj, snake) {
  if (!obj || typeof obj !== 'object') return undefined;
  const camel = camelOf(snake);
  return obj[camel] ?? obj[snake];
}

// A number, numeric text, or null.
export function num(value) {
  if (value === null || value === undefined || typeof value === 'boolean') return null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  const text = String(value).trim();
  if (text === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The status of a router answer: its wifiGetStatus member, or the answer.
export function routerStatus(raw) {
  if (!isObject(raw)) return null;
  const s = raw.wifiGetStatus ?? raw.wifi_get_status ?? raw;
  return isObject(s) ? s : null;
}

// The hop fields are the hop key with "_latency_ms", "_drop_rate" or
// "_drop_rate_5m".
export const hopValue = (status, key, suffix) => field(status, `${key}${suffix}`);
