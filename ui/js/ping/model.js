// The internet ping targets and what is known of them: the target list
// (router list cached for a day, the user's own targets, two public
// resolvers as the last resort), the latest result per target and the
// bounded histories the dashboard draws. No DOM here; the view reads it.

export const kCacheLifetimeMs = 86_400_000;
export const kHistoryCap = 600;
export const kBackfillWindowMs = 600 * 60_000;
export const kMaxCustomTargets = 10;
const kErrorThrottleMs = 30_000;

// `token`: the theme colour of the region's line.
export const kRegions = Object.freeze([
  { id: 'eu', key: 'ping.region.eu', token: '--color-ping-eu' },
  { id: 'usEast', key: 'ping.region.usEast', token: '--color-ping-us-east' },
  { id: 'usWest', key: 'ping.region.usWest', token: '--color-ping-us-west' },
  { id: 'asiaPacific', key: 'ping.region.asiaPacific', token: '--color-ping-asia-pacific' },
  { id: 'other', key: 'ping.region.other', token: '--color-ping-other' },
]);

const kRegionCodes = {
  'us-east': 'usEast',
  'us-west': 'usWest',
  'ca-central': 'other',
  'eu-west': 'eu',
  'eu-central': 'eu',
  'eu-north': 'eu',
  'eu-south': 'eu',
  'ap-south': 'asiaPacific',
  'ap-southeast': 'asiaPacific',
  'ap-northeast': 'asiaPacific',
  'ap-east': 'asiaPacific',
  'sa-east': 'other',
  'me-south': 'other',
  'me-central': 'other',
  'af-south': 'other',
  'cn-north': 'asiaPacific',
  'cn-northwest': 'asiaPacific',
  'il-central': 'other',
};
const kPlaceWords = [
  ['usEast', ['virginia', 'ohio', 'new york', 'atlanta', 'miami', 'washington', 'boston', 'chicago', 'montreal']],
  ['usWest', ['oregon', 'california', 'los angeles', 'san francisco', 'seattle', 'phoenix', 'denver']],
  [
    'eu',
    [
      'london',
      'ireland',
      'frankfurt',
      'paris',
      'stockholm',
      'milan',
      'amsterdam',
      'luxembourg',
      'brussels',
      'zurich',
      'warsaw',
      'madrid',
      'helsinki',
      'bucharest',
      'vienna',
      'europe',
    ],
  ],
  [
    'asiaPacific',
    [
      'tokyo',
      'osaka',
      'seoul',
      'singapore',
      'mumbai',
      'sydney',
      'melbourne',
      'hong kong',
      'taipei',
      'jakarta',
      'japan',
      'korea',
      'india',
      'australia',
      'beijing',
      'ningxia',
    ],
  ],
];

export function classifyPingRegion({ address, location, service } = {}) {
  const m = /\.([a-z]{2}-[a-z]+)-\d+\./.exec(String(address ?? ''));
  if (m && kRegionCodes[m[1]]) return kRegionCodes[m[1]];
  const text = `${location ?? ''} ${service ?? ''}`.toLowerCase();
  for (const [region, words] of kPlaceWords) if (words.some((w) => text.includes(w))) return region;
  return 'other';
}

export function trendOf(history) {
  const values = (history ?? []).filter((p) => p.latencyMs != null).map((p) => p.latencyMs);
  if (values.length < 2) return 'stable';
  const d = values[values.length - 1] - values[values.length - 2];
  return d > 5 ? 'rising' : d < -5 ? 'falling' : 'stable';
}
export const kTrendGlyphs = Object.freeze({ rising: '↑', falling: '↓', stable: '━' });

// Colour class and glyph of one latency (null: no answer).
export function latencyLevel(ms) {
  if (ms == null) return 'muted';
  if (ms < 50) return 'good';
  if (ms < 100) return 'fair';
  if (ms < 200) return 'slow';
  return 'poor';
}
// `label`: the catalogue key of the level's name.
export const kStatusGlyphs = Object.freeze({
  muted: { glyph: '✕', label: 'ping.quality.unreachable' },
  good: { glyph: '●', label: 'ping.quality.good' },
  fair: { glyph: '▬', label: 'ping.quality.fair' },
  slow: { glyph: '▲', label: 'ping.quality.slow' },
  poor: { glyph: '◆', label: 'ping.quality.poor' },
});

export const isOwnDevice = (service) => {
  const s = String(service ?? '').toLowerCase();
  return s.includes('your starlink') || s.includes('starlink router');
};

// Best leaves out the dish's and the router's own targets; Avg does not.
export function summarise(entries) {
  const list = [...entries];
  const answered = list.filter((e) => e.latencyMs != null);
  let best = null;
  for (const e of answered) if (!isOwnDevice(e.service) && (!best || e.latencyMs < best.latencyMs)) best = e;
  const avg = answered.length ? answered.reduce((s, e) => s + e.latencyMs, 0) / answered.length : null;
  return { best, avg, reachable: answered.length, total: list.length };
}

export function filterEntries(entries, filter) {
  const f = String(filter ?? '').toLowerCase();
  if (!f) return [...entries];
  return [...entries].filter((e) =>
    `${e.service ?? ''} ${e.location ?? ''} ${e.address ?? ''}`.toLowerCase().includes(f),
  );
}

export function sortEntries(entries, column, direction) {
  const dir = direction === 'desc' ? -1 : 1;
  return [...entries].sort((a, b) => {
    if (column === 'latencyMs') {
      const an = a.latencyMs == null;
      const bn = b.latencyMs == null;
      if (an || bn) return an === bn ? 0 : an ? 1 : -1;
      return (a.latencyMs - b.latencyMs) * dir;
    }
    const x = a[column];
    const y = b[column];
    if (typeof x === 'number' || typeof y === 'number') return ((Number(x) || 0) - (Number(y) || 0)) * dir;
    return String(x ?? '').localeCompare(String(y ?? '')) * dir;
  });
}

// A null point just after a point followed by a gap breaks the line there.
export function insertGaps(points, gapMs) {
  const out = [];
  for (const p of points) {
    const prev = out[out.length - 1];
    if (prev && prev.y != null && p.x - prev.x > gapMs) out.push({ x: prev.x + 1, y: null });
    out.push(p);
  }
  return out;
}

const push = (list, item) => {
  list.push(item);
  if (list.length > kHistoryCap) list.splice(0, list.length - kHistoryCap);
};

function parseMaybe(value) {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

// The router's answer: results as a list or as the map form of an object.
export function routerTargets(answer, t) {
  const a = parseMaybe(answer) ?? {};
  const g = a.getPing ?? a.get_ping ?? {};
  let results = g.results ?? [];
  if (results && !Array.isArray(results) && typeof results === 'object') {
    results = Object.entries(results).map(([key, value]) => ({ key, value }));
  }
  if (!Array.isArray(results)) results = [];
  return results.map((el) => {
    const holder = el?.value ?? el ?? {};
    const target = holder.target ?? {};
    return {
      key: String(el?.key ?? target.address ?? ''),
      address: target.address || String(el?.key ?? ''),
      service: target.service || t('common.unknown'),
      location: target.location || '',
    };
  });
}

const fallbackTargets = (t) => [
  { key: 'google-dns', address: '8.8.8.8', service: t('ping.fallback.googleDns'), location: t('ping.fallback.global') },
  {
    key: 'cloudflare-dns',
    address: '1.1.1.1',
    service: t('ping.fallback.cloudflareDns'),
    location: t('ping.fallback.global'),
  },
];

const customAsTarget = (c, t) => ({
  key: c.address,
  address: c.address,
  service: c.label || c.address,
  location: t('ping.custom'),
  isCustom: true,
});

// The model's parts below share one context: the dependencies, the clock,
// the log, `changed()` and the model's `state`.

function consoleError({ printed, now }, context, err) {
  const text = String(err?.message ?? err);
  const id = `${context}|${text.slice(0, 50)}`;
  const at = printed.get(id);
  if (at != null && now() - at < kErrorThrottleMs) return;
  printed.set(id, now());
  console.error(`[Ping] ${context}:`, err);
}

async function readCache({ invoke }) {
  const text = await invoke('load_ping_targets');
  const parsed = parseMaybe(text);
  if (!parsed || typeof parsed !== 'object') throw new Error('no cache');
  return parsed;
}

async function pushToCollector({ invoke, state }) {
  if (!state.targets.length) return;
  const list = state.targets.map((x) => ({
    key: x.key,
    address: x.address,
    service: x.service || null,
    location: x.location || null,
  }));
  await invoke('set_collector_ping_targets', { targetsJson: JSON.stringify(list) }).catch(() => {});
}

// The user's own targets join the list, which goes to the collector.
async function finish(ctx, targets) {
  const { deps, state, t } = ctx;
  state.targets = targets;
  state.loaded = true;
  for (const c of deps.customTargets?.() ?? []) {
    if (state.targets.some((x) => x.address === c.address)) continue;
    state.targets.push(customAsTarget(c, t));
  }
  await pushToCollector(ctx);
  return state.targets;
}

// A cached list younger than a day, else null.
async function freshCache(ctx) {
  const { now, log, t } = ctx;
  try {
    const cache = await readCache(ctx);
    const list = Array.isArray(cache.targets) ? cache.targets : null;
    const age = now() - (Number(cache.timestamp) || 0);
    if (list && list.length && age < kCacheLifetimeMs) {
      log('info', t('log.pingLoadedFromCache', { count: list.length, hours: Math.floor(age / 3_600_000) }));
      return list.map((x) => ({ ...x }));
    }
    if (list && list.length) log('info', t('log.pingCacheExpired'));
  } catch {
    log('info', t('log.pingNoCacheFound'));
  }
  return null;
}

// The router's list, kept in the cache; throws when the router has none.
// The list is in use while the cache is written.
async function routerList(ctx) {
  const { invoke, now, log, t, state } = ctx;
  const targets = routerTargets(await invoke('router_request', { command: 'get_ping' }), t);
  state.targets = targets;
  state.loaded = true;
  log('info', t('log.pingFetchedFromRouter', { count: targets.length }));
  try {
    await invoke('save_ping_targets', { data: JSON.stringify({ timestamp: now(), targets }) });
    log('info', t('log.pingCachedTargets', { count: targets.length }));
  } catch {
    log('warn', t('log.pingCacheSaveFailed'));
  }
  return targets;
}

// Without the router: an old cache, else the built-in targets.
async function staleOrFallback(ctx) {
  const { log, t } = ctx;
  try {
    const cache = await readCache(ctx);
    if (Array.isArray(cache.targets) && cache.targets.length) {
      log('warn', t('log.pingUsingStaleCache'));
      return cache.targets.map((x) => ({ ...x }));
    }
  } catch {
    // No cache either: the fall-back below.
  }
  log('warn', t('log.pingUsingFallbackTargets'));
  return fallbackTargets(t);
}

async function initPingTargets(ctx) {
  if (ctx.state.loaded) return ctx.state.targets;
  const cached = await freshCache(ctx);
  if (cached) return finish(ctx, cached);
  let targets;
  try {
    targets = await routerList(ctx);
  } catch {
    targets = await staleOrFallback(ctx);
  }
  return finish(ctx, targets);
}

// The user's list changed: removed targets go (with their results and
// pins), new ones join, renamed ones take their new label.
async function remergeCustom(ctx) {
  const { deps, state, t } = ctx;
  const custom = deps.customTargets?.() ?? [];
  const addresses = new Set(custom.map((c) => c.address));
  const removed = state.targets.filter((x) => x.isCustom && !addresses.has(x.address));
  state.targets = state.targets.filter((x) => !removed.includes(x));
  for (const x of removed) {
    state.latest.delete(x.key);
    state.history.delete(x.key);
    if ((deps.pinnedTargets?.() ?? []).includes(x.key)) await deps.unpin?.(x.key);
  }
  for (const c of custom) {
    const have = state.targets.find((x) => x.address === c.address);
    if (have) {
      if (have.isCustom) have.service = c.label || c.address;
    } else {
      state.targets.push(customAsTarget(c, t));
    }
  }
  for (const c of custom) {
    const x = state.targets.find((y) => y.address === c.address);
    const e = x && state.latest.get(x.key);
    if (e) e.service = x.service;
  }
  await pushToCollector(ctx);
  ctx.changed();
}

function appendHistory(state, key, latencyMs, timestamp) {
  if (!state.history.has(key)) state.history.set(key, []);
  push(state.history.get(key), { latencyMs, timestamp });
}

const mean = (values) => values.reduce((s, v) => s + v, 0) / values.length;

function addRegional(state, at, answered) {
  const groups = new Map();
  for (const e of answered) {
    const r = classifyPingRegion(e);
    if (!groups.has(r)) groups.set(r, []);
    groups.get(r).push(e.latencyMs);
  }
  for (const [r, values] of groups) {
    push(state.regional[r], { timestamp: at, avgLatency: mean(values), count: values.length });
  }
}

// A sweep's summary over its answered targets; null when none answered.
function sweepSummary(at, latencies, totalCount) {
  if (!latencies.length) return null;
  return {
    timestamp: at,
    avgLatency: mean(latencies),
    bestLatency: Math.min(...latencies),
    worstLatency: Math.max(...latencies),
    reachableCount: latencies.length,
    totalCount,
  };
}

function recordSweep(ctx, at) {
  const { state, log, t } = ctx;
  const entries = [...state.latest.values()];
  const answered = entries.filter((e) => e.latencyMs != null);
  const summary = sweepSummary(
    at,
    answered.map((e) => e.latencyMs),
    entries.length,
  );
  if (summary) {
    push(state.sweeps, summary);
    addRegional(state, at, answered);
  }
  state.lastError = null;
  if (!summary) return;
  log(
    'info',
    t('log.pingResult', {
      reachable: summary.reachableCount,
      total: summary.totalCount,
      best: Math.round(summary.bestLatency),
    }),
  );
}

// One target's result; a failed ping has no latency and drops all.
function resultEntry(target, ok, latencyMs, timestamp) {
  return {
    key: target.key,
    service: target.service,
    location: target.location,
    address: target.address,
    latencyMs: ok ? Number(latencyMs) : null,
    dropRate: ok ? 0 : 1,
    timestamp,
  };
}

function keepResult(state, entry) {
  state.latest.set(entry.key, entry);
  appendHistory(state, entry.key, entry.latencyMs, entry.timestamp);
}

async function takeSweep(ctx, payload) {
  const { state, t, now } = ctx;
  try {
    const list = parseMaybe(payload);
    if (!Array.isArray(list)) return;
    await ensureBackfill(ctx);
    const at = now();
    state.lastUpdate = at;
    for (const el of list) {
      if (!el || el.key == null) continue;
      const target = { ...el, service: el.service || t('common.unknown'), location: el.location || '' };
      keepResult(state, resultEntry(target, el.success === true, el.latencyMs, el.timestamp ?? at));
    }
    recordSweep(ctx, at);
    ctx.changed();
  } catch (err) {
    consoleError(ctx, 'Collector ping event error', err);
  }
}

function pingFailureReason(text, t) {
  if (text.includes('Connection failed')) return t('log.pingRouterUnreachable');
  if (text.includes('timed out')) return t('log.pingRequestTimedOut');
  return text;
}

async function runOnDemandPing(ctx) {
  const { deps, state, invoke, now, log, t } = ctx;
  if (state.pinging) return false;
  state.pinging = true;
  ctx.changed();
  try {
    if (!deps.isDishLive?.()) return false;
    if (!state.targets.length) await initPingTargets(ctx);
    if (!state.targets.length) return false;
    const targets = state.targets.slice();
    const settled = await Promise.allSettled(targets.map((x) => invoke('native_ping', { address: x.address })));
    const at = now();
    settled.forEach((s, i) => {
      if (s.status !== 'fulfilled') return;
      const r = parseMaybe(s.value) ?? {};
      keepResult(state, resultEntry(targets[i], r.success === true, r.latencyMs, at));
    });
    state.lastUpdate = at;
    recordSweep(ctx, at);
    return true;
  } catch (err) {
    consoleError(ctx, 'Ping fetch error', err);
    const text = String(err?.message ?? err);
    state.lastError = text;
    log('error', t('log.pingFailed', { error: pingFailureReason(text, t) }));
    return false;
  } finally {
    state.pinging = false;
    ctx.changed();
  }
}

const rowOk = (row) => row.success === true || row.success === 1;

// The stored rows (oldest first) as each target's history and newest result.
function historyFromRows(state, rows, t) {
  for (const row of rows) {
    const ok = rowOk(row);
    const latency = ok ? Number(row.latencyMs) : null;
    if (!state.history.has(row.targetKey)) state.history.set(row.targetKey, []);
    state.history.get(row.targetKey).push({ latencyMs: latency, timestamp: row.timestamp });
    const have = state.latest.get(row.targetKey);
    if (!have || row.timestamp > have.timestamp) {
      const target = {
        key: row.targetKey,
        service: row.service || t('common.unknown'),
        location: row.location || '',
        address: row.address ?? row.targetKey,
      };
      state.latest.set(row.targetKey, resultEntry(target, ok, row.latencyMs, row.timestamp));
    }
  }
  for (const h of state.history.values()) if (h.length > kHistoryCap) h.splice(0, h.length - kHistoryCap);
}

// The stored rows as sweeps: the rows of one time are one sweep.
function sweepsFromRows(state, rows) {
  const groups = new Map();
  for (const row of rows) {
    if (!groups.has(row.timestamp)) groups.set(row.timestamp, []);
    groups.get(row.timestamp).push(row);
  }
  for (const [ts, group] of [...groups].sort((a, b) => a[0] - b[0])) {
    const good = group.filter(rowOk);
    const summary = sweepSummary(
      ts,
      good.map((r) => Number(r.latencyMs)),
      group.length,
    );
    if (summary) push(state.sweeps, summary);
    addRegional(
      state,
      ts,
      good.map((r) => ({
        address: r.address ?? r.targetKey,
        service: r.service,
        location: r.location,
        latencyMs: Number(r.latencyMs),
      })),
    );
  }
}

async function backfill(ctx, deviceId) {
  const { state, invoke, now, t } = ctx;
  try {
    const to = now();
    const rows = parseMaybe(
      await invoke('query_ping_samples_cmd', { deviceId, fromTs: to - kBackfillWindowMs, toTs: to }),
    );
    if (!Array.isArray(rows) || !rows.length) return;
    rows.sort((a, b) => a.timestamp - b.timestamp);
    state.history.clear();
    state.sweeps.length = 0;
    for (const r of kRegions) state.regional[r.id].length = 0;
    historyFromRows(state, rows, t);
    sweepsFromRows(state, rows);
    ctx.changed();
    console.log('[Ping] Backfilled', rows.length, 'ping samples from DB');
  } catch (err) {
    console.error('[Ping] Backfill failed:', err);
  }
}

// The one-time back-fill before the first sweep is taken in; callers
// arriving while it runs share it.
function ensureBackfill(ctx) {
  const { state, deps, invoke, wait } = ctx;
  if (state.backfillDone) return Promise.resolve();
  if (state.backfillRun) return state.backfillRun;
  const id = deps.terminalId?.();
  if (!id) return Promise.resolve();
  state.backfillRun = (async () => {
    await invoke('collector_flush_now').catch(() => {});
    await wait(300);
    await backfill(ctx, id);
    state.backfillDone = true;
  })().finally(() => (state.backfillRun = null));
  return state.backfillRun;
}

function retranslatePingFallbacks({ state, t }) {
  const names = { 'google-dns': 'ping.fallback.googleDns', 'cloudflare-dns': 'ping.fallback.cloudflareDns' };
  for (const list of [state.targets, [...state.latest.values()]]) {
    for (const x of list) {
      if (!names[x.key]) continue;
      x.service = t(names[x.key]);
      x.location = t('ping.fallback.global');
    }
  }
}

// deps: invoke, t, addLog(level, text), now(), wait(ms), customTargets(),
// pinnedTargets(), unpin(key), isDishLive(), terminalId(), onChange().
export function createPingModel(deps) {
  const state = {
    targets: [],
    loaded: false,
    latest: new Map(),
    history: new Map(),
    sweeps: [],
    regional: Object.fromEntries(kRegions.map((r) => [r.id, []])),
    pinging: false,
    lastError: null,
    lastUpdate: null,
    backfillDone: false,
    backfillRun: null,
  };
  const ctx = {
    deps,
    state,
    invoke: deps.invoke,
    t: deps.t,
    now: deps.now ?? (() => Date.now()),
    wait: deps.wait ?? ((ms) => new Promise((r) => setTimeout(r, ms))),
    log: deps.addLog ?? (() => {}),
    changed: () => deps.onChange?.(),
    printed: new Map(),
  };
  const customKeys = () => new Set((deps.customTargets?.() ?? []).map((c) => c.address));

  return {
    state,
    initPingTargets: () => initPingTargets(ctx),
    remergeCustom: () => remergeCustom(ctx),
    takeSweep: (payload) => takeSweep(ctx, payload),
    runOnDemandPing: () => runOnDemandPing(ctx),
    async backfillPingHistory(deviceId) {
      if (!state.backfillDone) return ensureBackfill(ctx);
      if (deviceId) await backfill(ctx, deviceId);
    },
    ensureBackfill: () => ensureBackfill(ctx),
    retranslatePingFallbacks: () => retranslatePingFallbacks(ctx),
    isCustomEntry: (e) => Boolean(e?.isCustom) || customKeys().has(e?.key),
    getLatestPingResults: () => state.latest,
    consoleError: (context, err) => consoleError(ctx, context, err),
  };
}
