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

// deps: invoke, t, addLog(level, text), now(), wait(ms), customTargets(),
// pinnedTargets(), unpin(key), isDishLive(), terminalId(), onChange().
// eslint-disable-next-line max-lines-per-function -- one closure whose short methods share the sweep state (latest results, histories, the back-fill and the on-demand run)
export function createPingModel(deps) {
  const { invoke, t } = deps;
  const now = deps.now ?? (() => Date.now());
  const wait = deps.wait ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
  const log = deps.addLog ?? (() => {});
  const changed = () => deps.onChange?.();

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

  const printed = new Map();
  function consoleError(context, err) {
    const text = String(err?.message ?? err);
    const id = `${context}|${text.slice(0, 50)}`;
    const at = printed.get(id);
    if (at != null && now() - at < kErrorThrottleMs) return;
    printed.set(id, now());
    console.error(`[Ping] ${context}:`, err);
  }

  async function readCache() {
    const text = await invoke('load_ping_targets');
    const parsed = parseMaybe(text);
    if (!parsed || typeof parsed !== 'object') throw new Error('no cache');
    return parsed;
  }

  function mergeCustom() {
    for (const c of deps.customTargets?.() ?? []) {
      if (state.targets.some((x) => x.address === c.address)) continue;
      state.targets.push(customAsTarget(c, t));
    }
  }

  async function pushToCollector() {
    if (!state.targets.length) return;
    const list = state.targets.map((x) => ({
      key: x.key,
      address: x.address,
      service: x.service || null,
      location: x.location || null,
    }));
    await invoke('set_collector_ping_targets', { targetsJson: JSON.stringify(list) }).catch(() => {});
  }

  async function finish() {
    mergeCustom();
    await pushToCollector();
    return state.targets;
  }

  async function initPingTargets() {
    if (state.loaded) return state.targets;
    try {
      const cache = await readCache();
      const list = Array.isArray(cache.targets) ? cache.targets : null;
      const age = now() - (Number(cache.timestamp) || 0);
      if (list && list.length && age < kCacheLifetimeMs) {
        state.targets = list.map((x) => ({ ...x }));
        state.loaded = true;
        log('info', t('log.pingLoadedFromCache', { count: list.length, hours: Math.floor(age / 3_600_000) }));
        return finish();
      }
      if (list && list.length) log('info', t('log.pingCacheExpired'));
    } catch {
      log('info', t('log.pingNoCacheFound'));
    }
    try {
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
      return finish();
    } catch {
      try {
        const cache = await readCache();
        if (Array.isArray(cache.targets) && cache.targets.length) {
          state.targets = cache.targets.map((x) => ({ ...x }));
          state.loaded = true;
          log('warn', t('log.pingUsingStaleCache'));
          return finish();
        }
      } catch {
        // No cache either: the fall-back below.
      }
      state.targets = fallbackTargets(t);
      state.loaded = true;
      log('warn', t('log.pingUsingFallbackTargets'));
      return finish();
    }
  }

  function customKeys() {
    return new Set((deps.customTargets?.() ?? []).map((c) => c.address));
  }
  const isCustomEntry = (e) => Boolean(e?.isCustom) || customKeys().has(e?.key);

  async function remergeCustom() {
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
    await pushToCollector();
    changed();
  }

  function appendHistory(key, latencyMs, timestamp) {
    if (!state.history.has(key)) state.history.set(key, []);
    push(state.history.get(key), { latencyMs, timestamp });
  }

  function recordSweep(at) {
    const entries = [...state.latest.values()];
    const answered = entries.filter((e) => e.latencyMs != null);
    if (!answered.length) return null;
    const values = answered.map((e) => e.latencyMs);
    const summary = {
      timestamp: at,
      avgLatency: values.reduce((s, v) => s + v, 0) / values.length,
      bestLatency: Math.min(...values),
      worstLatency: Math.max(...values),
      reachableCount: answered.length,
      totalCount: entries.length,
    };
    push(state.sweeps, summary);
    addRegional(at, answered);
    return summary;
  }
  function addRegional(at, answered) {
    const groups = new Map();
    for (const e of answered) {
      const r = classifyPingRegion(e);
      if (!groups.has(r)) groups.set(r, []);
      groups.get(r).push(e.latencyMs);
    }
    for (const [r, values] of groups) {
      push(state.regional[r], {
        timestamp: at,
        avgLatency: values.reduce((s, v) => s + v, 0) / values.length,
        count: values.length,
      });
    }
  }
  function logSweep(summary) {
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

  async function takeSweep(payload) {
    try {
      const list = parseMaybe(payload);
      if (!Array.isArray(list)) return;
      await ensureBackfill();
      const at = now();
      state.lastUpdate = at;
      for (const el of list) {
        if (!el || el.key == null) continue;
        const ok = el.success === true;
        const entry = {
          key: el.key,
          service: el.service || t('common.unknown'),
          location: el.location || '',
          address: el.address,
          latencyMs: ok ? Number(el.latencyMs) : null,
          dropRate: ok ? 0 : 1,
          timestamp: el.timestamp ?? at,
        };
        state.latest.set(el.key, entry);
        appendHistory(el.key, entry.latencyMs, entry.timestamp);
      }
      const summary = recordSweep(at);
      state.lastError = null;
      logSweep(summary);
      changed();
    } catch (err) {
      consoleError('Collector ping event error', err);
    }
  }

  async function runOnDemandPing() {
    if (state.pinging) return false;
    state.pinging = true;
    changed();
    try {
      if (!deps.isDishLive?.()) return false;
      if (!state.targets.length) await initPingTargets();
      if (!state.targets.length) return false;
      const targets = state.targets.slice();
      const settled = await Promise.allSettled(targets.map((x) => invoke('native_ping', { address: x.address })));
      const at = now();
      settled.forEach((s, i) => {
        if (s.status !== 'fulfilled') return;
        const r = parseMaybe(s.value) ?? {};
        const x = targets[i];
        const ok = r.success === true;
        const entry = {
          key: x.key,
          service: x.service,
          location: x.location,
          address: x.address,
          latencyMs: ok ? Number(r.latencyMs) : null,
          dropRate: ok ? 0 : 1,
          timestamp: at,
        };
        state.latest.set(x.key, entry);
        appendHistory(x.key, entry.latencyMs, at);
      });
      state.lastUpdate = at;
      const summary = recordSweep(at);
      state.lastError = null;
      logSweep(summary);
      return true;
    } catch (err) {
      consoleError('Ping fetch error', err);
      const text = String(err?.message ?? err);
      state.lastError = text;
      const reason = text.includes('Connection failed')
        ? t('log.pingRouterUnreachable')
        : text.includes('timed out')
          ? t('log.pingRequestTimedOut')
          : text;
      log('error', t('log.pingFailed', { error: reason }));
      return false;
    } finally {
      state.pinging = false;
      changed();
    }
  }

  async function backfill(deviceId) {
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
      for (const row of rows) {
        const ok = row.success === true || row.success === 1;
        const latency = ok ? Number(row.latencyMs) : null;
        if (!state.history.has(row.targetKey)) state.history.set(row.targetKey, []);
        state.history.get(row.targetKey).push({ latencyMs: latency, timestamp: row.timestamp });
        const have = state.latest.get(row.targetKey);
        if (!have || row.timestamp > have.timestamp) {
          state.latest.set(row.targetKey, {
            key: row.targetKey,
            service: row.service || t('common.unknown'),
            location: row.location || '',
            address: row.address ?? row.targetKey,
            latencyMs: latency,
            dropRate: ok ? 0 : 1,
            timestamp: row.timestamp,
          });
        }
      }
      for (const h of state.history.values()) if (h.length > kHistoryCap) h.splice(0, h.length - kHistoryCap);
      const groups = new Map();
      for (const row of rows) {
        if (!groups.has(row.timestamp)) groups.set(row.timestamp, []);
        groups.get(row.timestamp).push(row);
      }
      for (const [ts, group] of [...groups].sort((a, b) => a[0] - b[0])) {
        const good = group.filter((r) => r.success === true || r.success === 1);
        if (good.length) {
          const v = good.map((r) => Number(r.latencyMs));
          push(state.sweeps, {
            timestamp: ts,
            avgLatency: v.reduce((s, x) => s + x, 0) / v.length,
            bestLatency: Math.min(...v),
            worstLatency: Math.max(...v),
            reachableCount: good.length,
            totalCount: group.length,
          });
        }
        addRegional(
          ts,
          good.map((r) => ({
            address: r.address ?? r.targetKey,
            service: r.service,
            location: r.location,
            latencyMs: Number(r.latencyMs),
          })),
        );
      }
      changed();
      console.log('[Ping] Backfilled', rows.length, 'ping samples from DB');
    } catch (err) {
      console.error('[Ping] Backfill failed:', err);
    }
  }

  // The one-time back-fill before the first sweep is taken in; callers
  // arriving while it runs share it.
  function ensureBackfill() {
    if (state.backfillDone) return Promise.resolve();
    if (state.backfillRun) return state.backfillRun;
    const id = deps.terminalId?.();
    if (!id) return Promise.resolve();
    state.backfillRun = (async () => {
      await invoke('collector_flush_now').catch(() => {});
      await wait(300);
      await backfill(id);
      state.backfillDone = true;
    })().finally(() => (state.backfillRun = null));
    return state.backfillRun;
  }

  async function backfillPingHistory(deviceId) {
    if (!state.backfillDone) return ensureBackfill();
    if (deviceId) await backfill(deviceId);
  }

  function retranslatePingFallbacks() {
    const names = { 'google-dns': 'ping.fallback.googleDns', 'cloudflare-dns': 'ping.fallback.cloudflareDns' };
    for (const list of [state.targets, [...state.latest.values()]]) {
      for (const x of list) {
        if (!names[x.key]) continue;
        x.service = t(names[x.key]);
        x.location = t('ping.fallback.global');
      }
    }
  }

  return {
    state,
    initPingTargets,
    remergeCustom,
    takeSweep,
    runOnDemandPing,
    backfillPingHistory,
    ensureBackfill,
    retranslatePingFallbacks,
    isCustomEntry,
    getLatestPingResults: () => state.latest,
    consoleError,
  };
}
