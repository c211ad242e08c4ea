// The page's own history of the router: one trend sample per router status,
// a ring per router id kept in a file through the back end, topped up from
// the database after the page was hidden. The Router view draws it and takes
// its rolling averages for the latency chain.
import { field, num, isObject, routerStatus, hopValue } from './fields.js';
import { EVENTS } from '../events/names.js';

export const kRingCapacity = 8640;
export const kRingMaxAgeMs = 86_400_000;
export const kRollingSize = 30;
export const kRollingGapMs = 25_000;
export const kSaveIntervalMs = 60_000;
export const kSelfTestIntervalMs = 60_000;
export const kCatchupFloorMs = 8_640_000;
export const kCatchupHoleMs = 90_000;
export const kEmptyCatchupMs = 3_600_000;

// Bit n of the stored mask is the n-th name.
export const kAlertBits = Object.freeze([
  'thermal_throttle',
  'install_pending',
  'freshly_fused',
  'lan_eth_slow_link_10',
  'lan_eth_slow_link_100',
  'wan_eth_poor_connection',
  'mesh_topology_changing_often',
  'mesh_unreliable_backhaul',
  'radius_missing_process',
  'eth_switch_error',
  'poe_on_dish_unreachable',
  'poe_fuse_blown',
  'poe_router_overcurrent',
  'poe_off_current_nominal',
  'poe_vin_overvoltage',
  'poe_vin_undervoltage',
  'high_cable_ping_drop_rate',
  'sandbox_disabled',
  'only_overflight_blocked',
  'offline_networks_disabled',
  'wired_mesh_not_using_wan_iface',
]);

// The four hops of a sample: hop key of the status and the sample's prefix.
export const kTrendHops = Object.freeze([
  ['dish_ping', 'dish'],
  ['pop_ping', 'pop'],
  ['pop_ipv6_ping', 'pop_ipv6'],
  ['ping', 'internet'],
]);

// The router sends its alerts with camelCase keys; both spellings count.
export function alertMask(alerts) {
  if (!isObject(alerts)) return 0;
  let mask = 0;
  kAlertBits.forEach((name, bit) => {
    if (field(alerts, name) === true) mask |= 1 << bit;
  });
  return mask >>> 0;
}

function findJsonText(obj, depth) {
  if (!isObject(obj) || depth > 4) return null;
  if (typeof obj.json === 'string') return obj.json;
  for (const v of Object.values(obj)) {
    const found = isObject(v) ? findJsonText(v, depth + 1) : null;
    if (found !== null) return found;
  }
  return null;
}

// A reported 0 °C is a radio that reports nothing.
const temp = (v) => {
  const n = num(v);
  return n === null || n === 0 ? null : n;
};

export function radioTemps(selfTest) {
  const out = { radio_2ghz_temp: null, radio_5ghz_temp: null, radio_5ghz_high_temp: null };
  if (!isObject(selfTest)) return out;
  const rf = isObject(selfTest.rf) ? selfTest.rf : null;
  if (rf) {
    out.radio_2ghz_temp = temp(rf.temp2ghzCelsius ?? rf['2ghz_temp_celsius']);
    out.radio_5ghz_temp = temp(rf.temp5ghzCelsius ?? rf['5ghz_temp_celsius']);
    out.radio_5ghz_high_temp = temp(rf.temp5ghzHighCelsius ?? rf['5ghz_high_temp_celsius']);
  }
  if (out.radio_2ghz_temp === null) {
    const text = findJsonText(selfTest, 1);
    let parsed = null;
    try {
      parsed = text === null ? null : JSON.parse(text);
    } catch {
      parsed = null;
    }
    if (isObject(parsed)) {
      out.radio_2ghz_temp ??= temp(parsed.Radio2GhzTemp);
      out.radio_5ghz_temp ??= temp(parsed.Radio5GhzTemp);
      out.radio_5ghz_high_temp ??= temp(parsed.Radio5GhzHighTemp);
    }
  }
  out.radio_2ghz_temp ??= temp(selfTest.Radio2GhzTemp ?? selfTest.radio_2ghz_temp);
  out.radio_5ghz_temp ??= temp(selfTest.Radio5GhzTemp ?? selfTest.radio_5ghz_temp);
  out.radio_5ghz_high_temp ??= temp(selfTest.Radio5GhzHighTemp ?? selfTest.radio_5ghz_high_temp);
  return out;
}

// One RouterTrendSample, in its stored key order.
export function trendSample(status, selfTest, t) {
  const s = { t };
  for (const [key, name] of kTrendHops) {
    const v = num(hopValue(status, key, '_latency_ms'));
    s[`${name}_latency`] = v === null || v === 0 ? null : v;
  }
  for (const [key, name] of kTrendHops) {
    s[`${name}_drop`] = num(hopValue(status, key, '_drop_rate')) ?? 0;
    s[`${name}_drop_5m`] = num(hopValue(status, key, '_drop_rate_5m')) ?? 0;
  }
  Object.assign(s, radioTemps(selfTest));
  s.alerts = alertMask(field(status, 'alerts'));
  return s;
}

// A sample from a stored router-metrics row of the database.
export function sampleFromMetrics(row) {
  const lat = (v) => num(v);
  const drop = (v) => num(v) ?? 0;
  return {
    t: num(row?.timestamp) ?? 0,
    dish_latency: lat(row?.dishLatency),
    pop_latency: lat(row?.popLatency),
    pop_ipv6_latency: lat(row?.popIpv6Latency),
    internet_latency: lat(row?.internetLatency),
    dish_drop: drop(row?.dishDrop),
    dish_drop_5m: null,
    pop_drop: drop(row?.popDrop),
    pop_drop_5m: null,
    pop_ipv6_drop: drop(row?.popIpv6Drop),
    pop_ipv6_drop_5m: null,
    internet_drop: drop(row?.internetDrop),
    internet_drop_5m: null,
    radio_2ghz_temp: null,
    radio_5ghz_temp: null,
    radio_5ghz_high_temp: null,
    alerts: 0,
  };
}

const clean = (text) => String(text ?? '').replace(/[^A-Za-z0-9_-]/g, '');

// The name of a router's history file, or null when it cannot be told.
export function routerIdOf(status) {
  if (!isObject(status)) return null;
  const dishId = clean(field(status, 'dish_id'));
  if (dishId) return dishId;
  const info = field(status, 'device_info');
  const hw = isObject(info) ? field(info, 'hardware_version') : null;
  const sw = isObject(info) ? field(info, 'software_version') : null;
  if (!hw && !sw) return null;
  return clean(`router-${hw ?? ''}-${sw ?? ''}`) || null;
}

const secondOf = (s) => Math.round(s.t / 1000);
const validSample = (s) => isObject(s) && typeof s.t === 'number' && Number.isFinite(s.t);

export function createTrendRing(initial = []) {
  let samples = initial.filter(validSample).slice(-kRingCapacity);
  return {
    get samples() {
      return samples;
    },
    get size() {
      return samples.length;
    },
    newest: () => samples[samples.length - 1] ?? null,
    push(sample) {
      samples.push(sample);
      if (samples.length > kRingCapacity) samples.splice(0, samples.length - kRingCapacity);
    },
    prune(ageMs, now = Date.now()) {
      samples = samples.filter((s) => s.t >= now - ageMs);
    },
    // Adds what the ring lacks by the second; returns how many were added.
    merge(incoming) {
      const seen = new Set(samples.map(secondOf));
      let added = 0;
      for (const s of incoming ?? []) {
        if (!validSample(s) || seen.has(secondOf(s))) continue;
        seen.add(secondOf(s));
        samples.push(s);
        added++;
      }
      samples.sort((a, b) => a.t - b.t);
      if (samples.length > kRingCapacity) samples = samples.slice(-kRingCapacity);
      return added;
    },
    toText: () => JSON.stringify(samples),
  };
}

export function ringFromText(text) {
  let parsed = null;
  try {
    parsed = typeof text === 'string' ? JSON.parse(text) : text;
  } catch {
    parsed = null;
  }
  return createTrendRing(Array.isArray(parsed) ? parsed : []);
}

// The newest 30 samples, emptied at a gap, for the latency chain's averages.
export function createRollingWindow() {
  let items = [];
  return {
    get samples() {
      return items;
    },
    clear: () => (items = []),
    push(sample) {
      const newest = items[items.length - 1];
      if (newest && sample.t - newest.t > kRollingGapMs) items = [];
      items.push(sample);
      if (items.length > kRollingSize) items.splice(0, items.length - kRollingSize);
    },
    average(key) {
      const vals = items.map((s) => s[key]).filter((v) => typeof v === 'number' && Number.isFinite(v));
      return vals.length ? vals.reduce((a, b) => a + b, 0) / vals.length : null;
    },
  };
}

// The intervals the database should fill: gaps of more than 90 s among the
// last day's samples, the time since the newest sample, or the last hour of
// an empty ring. Never older than the ring can hold at one sample a second.
export function catchupHoles(samples, now) {
  const floor = now - kCatchupFloorMs;
  if (!samples.length) return [{ from: now - kEmptyCatchupMs, to: now }];
  const holes = [];
  for (let i = 1; i < samples.length; i++) {
    const prev = samples[i - 1];
    const s = samples[i];
    if (s.t <= now - kRingMaxAgeMs || s.t - prev.t <= kCatchupHoleMs) continue;
    const from = Math.max(prev.t + 1000, floor);
    const to = s.t - 1000;
    if (from < to) holes.push({ from, to });
  }
  const newest = samples[samples.length - 1];
  if (now - newest.t > kCatchupHoleMs) {
    const from = Math.max(newest.t + 1000, floor);
    if (from < now) holes.push({ from, to: now });
  }
  return holes;
}

export const kMaxSeriesPoints = 360;
export const kGapLimitMs = 95_000;

// A chart series of one sample field: at most 360 bucket means, with a break
// (a point without value) before every point that follows its predecessor
// by more than the gap limit.
export function trendSeries(samples, key, factor = 1) {
  let points = [];
  let reduced = false;
  if (samples.length > kMaxSeriesPoints) {
    reduced = true;
    const first = samples[0].t;
    const width = (samples[samples.length - 1].t - first) / kMaxSeriesPoints;
    let start = first;
    let sum = 0;
    let count = 0;
    const emit = () => {
      if (count) points.push({ x: Math.round(start + width / 2), y: sum / count });
      sum = 0;
      count = 0;
    };
    for (const s of samples) {
      if (width > 0 && s.t >= start + width) {
        emit();
        start += Math.floor((s.t - start) / width) * width;
      }
      const v = s[key];
      if (typeof v === 'number' && Number.isFinite(v)) {
        sum += v;
        count++;
      }
    }
    emit();
  } else {
    points = samples
      .filter((s) => typeof s[key] === 'number' && Number.isFinite(s[key]))
      .map((s) => ({ x: s.t, y: s[key] }));
  }
  let limit = kGapLimitMs;
  if (reduced && points.length >= 2) {
    const span = points[points.length - 1].x - points[0].x;
    limit = Math.max(kGapLimitMs, 2.5 * (span / points.length));
  }
  const out = [];
  for (let i = 0; i < points.length; i++) {
    if (i > 0 && points[i].x - points[i - 1].x > limit) out.push({ x: points[i - 1].x + 1, y: null });
    out.push({ x: points[i].x, y: points[i].y * factor });
  }
  return out;
}

const parseJson = (v) => (typeof v === 'string' ? JSON.parse(v) : v);

// The samples the database holds for each hole: its router metrics, else
// trend samples read from the router snapshots it kept (an unreadable one
// passed over).
async function holeSamples(invoke, terminal, holes) {
  const found = [];
  for (const hole of holes) {
    const range = { deviceId: terminal, fromTs: Math.round(hole.from), toTs: Math.round(hole.to) };
    const rows = parseJson(await invoke('query_router_metrics_cmd', range)) ?? [];
    if (Array.isArray(rows) && rows.length) {
      for (const row of rows) found.push(sampleFromMetrics(row));
      continue;
    }
    const snaps = parseJson(await invoke('query_router_snapshots_cmd', range)) ?? [];
    for (const row of Array.isArray(snaps) ? snaps : []) {
      let status;
      try {
        status = routerStatus(JSON.parse(row.routerJson));
      } catch {
        continue;
      }
      if (status) found.push(trendSample(status, null, num(row.timestamp) ?? 0));
    }
  }
  return found;
}

// The parts below share one state `h`: the deps `d`, the router whose ring
// is held, the ring and whether it is being read, the newest sample saved,
// the last self test, the rolling window of the chain's averages, and when
// the extras were last asked for (the Router view shares those clocks, so
// a new router is asked again at once).
async function requestSelfTest(h) {
  h.requestedAt.selfTest = h.d.now();
  try {
    const answer = parseJson(await h.d.routerRequest('wifi_self_test'));
    h.selfTest = answer?.wifiSelfTest ?? answer?.wifi_self_test ?? answer;
    return true;
  } catch (err) {
    console.error('[Router] wifi_self_test failed:', err);
    return false;
  }
}

async function load(h, id) {
  h.loading = true;
  let next;
  try {
    const text = await h.d.invoke('load_router_history', { routerId: id });
    next = ringFromText(text);
    next.prune(kRingMaxAgeMs, h.d.now());
  } catch (err) {
    console.error('[Router] Failed to load history buffer:', err);
    next = createTrendRing();
  }
  // The router changed while the file was read: that ring is not ours.
  if (h.routerId !== id) return load(h, h.routerId);
  h.loading = false;
  h.ring = next;
  h.rolling.clear();
  for (const s of h.ring.samples.slice(-kRollingSize)) h.rolling.push(s);
  if (h.d.isViewActive()) h.d.onChange('loaded');
  return h.ring;
}

// Another router: nothing of the last one stays, its ring is read anew.
function switchRouter(h, id) {
  h.routerId = id;
  h.ring = null;
  h.lastSavedT = null;
  h.rolling.clear();
  h.selfTest = null;
  h.requestedAt.selfTest = h.requestedAt.deviceInfo = h.requestedAt.interfaces = 0;
  if (!h.loading) load(h, id);
}

function feed(h) {
  const { d } = h;
  // The last answer of a router that fell silent is no new sample.
  if (!d.routerOnline()) return null;
  const status = routerStatus(d.rawRouterData());
  if (!status) return null;
  const id = routerIdOf(status);
  if (!id) return null;
  if (id !== h.routerId) {
    switchRouter(h, id);
    return null;
  }
  if (!h.ring || h.loading) return null;
  const now = d.now();
  if (now - h.requestedAt.selfTest >= kSelfTestIntervalMs) requestSelfTest(h);
  const sample = trendSample(status, h.selfTest, now);
  h.ring.push(sample);
  h.rolling.push(sample);
  if (d.isViewActive()) d.onChange('sample');
  return sample;
}

async function save(h) {
  const newest = h.ring?.newest();
  if (!h.ring || !h.routerId || !newest || newest.t === h.lastSavedT) return false;
  const t = newest.t;
  try {
    await h.d.invoke('save_router_history', { routerId: h.routerId, data: h.ring.toText() });
    h.lastSavedT = t;
    return true;
  } catch (err) {
    console.error('[Router] Failed to persist history buffer:', err);
    return false;
  }
}

async function catchUp(h) {
  const terminal = h.d.terminalId();
  if (!h.ring || !terminal) return null;
  try {
    const target = h.ring;
    const holes = catchupHoles(target.samples, h.d.now());
    const found = await holeSamples(h.d.invoke, terminal, holes);
    const merged = target.merge(found);
    console.log(
      `[Router] Trends backfill: merged ${merged} sample(s) across ${holes.length} hole(s), buffer now ${target.size}`,
    );
    if (h.d.isViewActive()) h.d.onChange('backfill');
    return { merged, holes: holes.length };
  } catch (err) {
    console.warn('[Router] Trends backfill failed:', err);
    return null;
  }
}

// deps: invoke, routerRequest(name), rawRouterData(), routerOnline(),
//       terminalId(), isViewActive(), onChange(kind) ("sample" | "loaded" |
//       "backfill"), now, setInterval, bus
export function createRouterHistory(deps) {
  const h = {
    d: {
      now: () => Date.now(),
      routerOnline: () => true,
      setInterval: (f, ms) => setInterval(f, ms),
      isViewActive: () => false,
      onChange: () => {},
      terminalId: () => null,
      ...deps,
    },
    routerId: null,
    ring: null,
    loading: false,
    lastSavedT: null,
    selfTest: null,
    rolling: createRollingWindow(),
    requestedAt: { selfTest: 0, deviceInfo: 0, interfaces: 0 },
    started: false,
  };
  const { rolling } = h;
  return {
    start() {
      if (h.started) return;
      h.started = true;
      h.d.bus?.on(EVENTS.TELEMETRY_UPDATE, () => feed(h));
      h.d.setInterval(() => save(h), kSaveIntervalMs);
    },
    feed: () => feed(h),
    save: () => save(h),
    catchUp: () => catchUp(h),
    requestSelfTest: () => requestSelfTest(h),
    requestedAt: h.requestedAt,
    routerId: () => h.routerId,
    ring: () => h.ring,
    samples: () => h.ring?.samples ?? [],
    newest: () => h.ring?.newest() ?? null,
    averages: () => ({
      dish_ping: rolling.average('dish_latency'),
      pop_ping: rolling.average('pop_latency'),
      pop_ipv6_ping: rolling.average('pop_ipv6_latency'),
      ping: rolling.average('internet_latency'),
    }),
    selfTest: () => h.selfTest,
    selfTestTemps: () => radioTemps(h.selfTest),
    isLoading: () => h.loading,
  };
}
