// Hardware insights, sent only after the user said yes: at most one
// snapshot of each dish per UTC day, the full survey of what its firmware
// answers when the firmware version is new to us, else a small heartbeat.
// The dish's own id never leaves the machine: a digest stands in for it.
import { redactByKeyContext, redactIdentifiers, kRedacted } from '../core/redaction.js';
import { askHostFacts } from './analytics.js';

export const kAttemptIntervalMs = 3600000;
export const kDayMs = 86400000;
// The salt of the dish's digest; changing it makes every dish look new.
export const kAnonymisationPrefix = 'talvo-fleet/amber-lintel/q7-ridge4kx:';

export const kHistorySeriesKeys = Object.freeze([
  'downlinkThroughputBps',
  'downlink_throughput_bps',
  'uplinkThroughputBps',
  'uplink_throughput_bps',
  'popPingLatencyMs',
  'pop_ping_latency_ms',
  'popPingDropRate',
  'pop_ping_drop_rate',
]);
const kHistorySet = new Set(kHistorySeriesKeys);

export async function sha256Hex(text, subtle = globalThis.crypto?.subtle) {
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export async function anonymisedDishId(terminalId, hash = sha256Hex) {
  const id = String(terminalId ?? '').trim();
  if (!id) return null;
  return hash(kAnonymisationPrefix + id);
}

export const utcDate = (ms) => new Date(ms).toISOString().slice(0, 10);

// The dish's minute-by-minute series say when the user was online.
function dropHistorySeries(value) {
  if (Array.isArray(value)) return value.map(dropHistorySeries);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) out[k] = kHistorySet.has(k) ? kRedacted : dropHistorySeries(v);
  return out;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function setDeviceInfoId(dish, request, member, id) {
  const info = dish?.[request]?.[member]?.deviceInfo;
  if (isObject(info) && Object.hasOwn(info, 'id')) info.id = id;
}

// What the settings record allows for this dish now: nothing (off, or
// already sent this UTC day), the full survey (a firmware version not sent
// before) or the heartbeat.
export function snapshotKind(record, key, fwVersion, nowMs) {
  if (record?.enabled !== true) return 'disabled';
  const lastDate = record.lastSnapshotDates?.[key];
  if (lastDate && nowMs - Date.parse(`${lastDate}T00:00:00Z`) < kDayMs) return 'done-today';
  return record.lastFirmwareVersions?.[key] !== fwVersion ? 'full' : 'heartbeat';
}

async function buildFull(r, d, { terminalId, hwRevision, fwVersion, countryCode }) {
  try {
    const raw = await d.collect(
      r.dishOnline ? Boolean(r.dishOnline()) : true,
      r.routerOnline ? Boolean(r.routerOnline()) : false,
    );
    const report = typeof raw === 'string' ? JSON.parse(raw) : raw;
    const sanitiseFn = await d.sanitise();
    const maps = { dish: report?.dish ?? null, router: report?.router ?? null };
    const redacted = dropHistorySeries(redactIdentifiers(redactByKeyContext(sanitiseFn(maps))));
    const anonymised = await anonymisedDishId(terminalId, d.hash);
    if (anonymised) {
      setDeviceInfoId(redacted.dish, 'get_status', 'dishGetStatus', anonymised);
      setDeviceInfoId(redacted.dish, 'get_device_info', 'getDeviceInfo', anonymised);
    }
    return {
      hw_revision: hwRevision,
      fw_version: fwVersion,
      country_code: countryCode ?? null,
      app_version: r.appVersion,
      edition: r.edition,
      os: r.os,
      arch: r.arch,
      snapshot_type: 'full',
      timestamp: new Date(d.now()).toISOString(),
      schema: report?.schema ?? null,
      commands: report?.commands ?? null,
      dish: redacted.dish ?? null,
      router: redacted.router ?? null,
    };
  } catch (err) {
    console.warn('[FirmwareSnapshots] Failed to collect snapshot:', err);
    return null;
  }
}

async function buildHeartbeat(r, d, { terminalId, hwRevision, fwVersion }) {
  let anonymised = null;
  try {
    anonymised = await anonymisedDishId(terminalId, d.hash);
  } catch {
    anonymised = null;
  }
  const payload = {
    hw_revision: hwRevision,
    fw_version: fwVersion,
    app_version: r.appVersion,
    snapshot_type: 'heartbeat',
    timestamp: new Date(d.now()).toISOString(),
  };
  if (anonymised) payload.dish = { get_status: { dishGetStatus: { deviceInfo: { id: anonymised } } } };
  return payload;
}

async function submitted(submit, payload) {
  try {
    return (await submit(JSON.stringify(payload)))?.success === true;
  } catch {
    return false;
  }
}

// A sent snapshot is recorded against the dish: the day and the version.
async function recordSent(r, key, fwVersion, nowMs) {
  const now2 = r.getSettings() ?? {};
  r.setSettings({
    lastSnapshotDates: { ...(now2.lastSnapshotDates ?? {}), [key]: utcDate(nowMs) },
    lastFirmwareVersions: { ...(now2.lastFirmwareVersions ?? {}), [key]: fwVersion },
  });
  await Promise.resolve(r.saveSettings()).catch((err) => console.error('[FirmwareSnapshots] Failed to save:', err));
}

// deps: collect(dish, router) -> the survey (object or JSON text);
// submit(text) -> { success }; sanitise(value) -> the first redaction pass
// (it lives in the diagnostics chunk); host { appVersion, osType, osArch };
// now(); hash(text).
export function createFirmwareSnapshots({
  collect,
  submit,
  sanitise,
  host = {},
  now = () => Date.now(),
  hash = sha256Hex,
} = {}) {
  const d = { collect, sanitise, now, hash };
  let run = null;

  async function consider(terminalId, hwRevision, fwVersion, countryCode) {
    const r = run;
    if (!r || r.inFlight) return 'idle';
    const key = terminalId || 'unknown';
    const t0 = now();
    const last = r.attempts.get(key);
    if (last !== undefined && t0 - last < kAttemptIntervalMs) return 'throttled';
    const kind = snapshotKind(r.getSettings() ?? {}, key, fwVersion, t0);
    if (kind === 'disabled' || kind === 'done-today') return kind;
    const full = kind === 'full';
    r.inFlight = true;
    r.attempts.set(key, t0);
    try {
      const facts = { terminalId, hwRevision, fwVersion, countryCode };
      const payload = full ? await buildFull(r, d, facts) : await buildHeartbeat(r, d, facts);
      if (!payload || run !== r) return 'failed';
      if (!(await submitted(submit, payload)) || run !== r) return 'refused';
      await recordSent(r, key, fwVersion, now());
      return full ? 'sent-full' : 'sent-heartbeat';
    } finally {
      r.inFlight = false;
    }
  }

  function start(getSettings, setSettings, saveSettings, edition, dishOnline, routerOnline) {
    if (run) return;
    const r = {
      getSettings: getSettings ?? (() => ({})),
      setSettings: setSettings ?? (() => {}),
      saveSettings: saveSettings ?? (() => {}),
      edition: edition || 'unknown',
      dishOnline,
      routerOnline,
      appVersion: 'dev',
      os: 'unknown',
      arch: null,
      inFlight: false,
      attempts: new Map(),
    };
    run = r;
    askHostFacts(host, r, () => run === r);
  }

  // Nothing goes out after this, not even a snapshot being built.
  const stop = () => (run = null);

  return { start, stop, consider, isRunning: () => run !== null };
}

// The main window's one module, which the consent, the start-up and the
// settings switch start and stop.
let page = null;
let pageStartArgs = [];
export function configurePageHardwareInsights(deps, startArgs = []) {
  page ??= createFirmwareSnapshots(deps);
  pageStartArgs = startArgs;
  return page;
}
export const startHardwareInsights = () => page?.start(...pageStartArgs);
export const stopHardwareInsights = () => page?.stop();
export const considerFirmwareSnapshot = (terminalId, hwRevision, fwVersion, countryCode) =>
  page ? page.consider(terminalId, hwRevision, fwVersion, countryCode) : Promise.resolve('idle');
