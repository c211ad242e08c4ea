// The support bundle: at the user's request, the answers of every read-only
// request of the dish and the router, stripped of whatever locates or
// identifies the user, sent with their description of the problem. The
// firmware snapshot reuses the per-key pass below.
import { commands, plugins, appVersion } from '../core/bridge.js';
import { countUsage } from '../core/usage.js';
import { setInlineStatus, setBusy } from '../core/inline-status.js';
import { normaliseKey, redactByKeyContext, kRedacted } from '../core/redaction.js';
import { kEdition } from '../config/defaults.js';
import { t } from '../i18n/i18n.js';
import { el } from '../core/dom.js';
import { createViewScope } from '../core/view.js';

export { normaliseKey };

export const kMinDescription = 10;
export const kMaxDescription = 2000;
export const kCopiedMs = 1500;

export const DISH_ENDPOINTS = Object.freeze([
  'get_status',
  'get_device_info',
  'dish_get_config',
  'dish_get_context',
  'get_history',
  'dish_get_history',
  'get_diagnostics',
  'dish_get_diagnostics',
  'get_location',
  'dish_get_obstruction_map',
  'get_network_interfaces',
  'dish_get_emc',
  'dish_get_data',
  'get_persistent_stats',
]);

export const ROUTER_ENDPOINTS = Object.freeze([
  'get_status',
  'get_device_info',
  'wifi_get_status',
  'wifi_get_clients',
  'wifi_get_client_history',
  'wifi_get_config',
  'wifi_get_firewall',
  'wifi_get_diagnostics',
  'wifi_get_ping_metrics',
  'wifi_self_test',
  'wifi_get_history',
  'wifi_get_persistent_stats',
  'get_network_interfaces',
  'get_speedtest_status',
  'wifi_guest_info',
  'transceiver_get_status',
  'transceiver_get_telemetry',
  'wifi_backhaul_stats',
  'wifi_cloud_status',
]);

const kAllowedKeys = new Set([
  'hardware_version',
  'software_version',
  'device_id',
  'board_rev',
  'country_code',
  'utc_offset_s',
  'device_type',
  'class_of_service',
]);

const kRedactedKeys = new Set([
  'latitude',
  'longitude',
  'lat',
  'lon',
  'altitude',
  'gps_latitude',
  'gps_longitude',
  'ip_address',
  'wan_ip',
  'ipv4_wan_address',
  'ipv6_wan_address',
  'ipv6_prefix',
  'pop_rack_id',
  'mac_address',
  'upstream_mac_address',
  'hostname',
  'given_name',
  'ssid',
  'network_name',
  'device_name',
  'captive_client_id',
]);

export const isAllowedKey = (key) => kAllowedKeys.has(normaliseKey(key));

export function isRedactedKey(key) {
  const k = normaliseKey(key);
  if (kRedactedKeys.has(k)) return true;
  if (k.startsWith('gps_') || k.startsWith('location_')) return true;
  // Any coordinate with its unit in the name ("altitude_meters") too.
  if (/^(latitude|longitude|altitude)_/.test(k)) return true;
  return k.includes('_location') || k.includes('location_') || k.includes('_address');
}

export function matchesSensitiveValue(value) {
  if (typeof value !== 'string') return false;
  if (/^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(value)) return true;
  if (/^[0-9a-f]{2}([:-])(?:[0-9a-f]{2}\1){4}[0-9a-f]{2}$/i.test(value)) return true;
  return value.includes(':') && /^[0-9a-f:]{2,39}$/i.test(value);
}

// The first pass, by key name and by the look of a value.
export function sanitiseBundle(value) {
  if (Array.isArray(value)) return value.map(sanitiseBundle);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const [key, v] of Object.entries(value)) {
    if (isAllowedKey(key)) out[key] = v;
    else if (isRedactedKey(key)) out[key] = kRedacted;
    else if (v !== null && typeof v === 'object') out[key] = sanitiseBundle(v);
    else if (matchesSensitiveValue(v)) out[key] = kRedacted;
    else out[key] = v;
  }
  return out;
}

export function validateDescription(description) {
  const text = String(description ?? '').trim();
  if (!text) return { valid: false, message: t('diagnostics.pleaseDescribe') };
  if (text.length < kMinDescription)
    return { valid: false, message: t('diagnostics.tooShort', { min: kMinDescription }) };
  if (text.length > kMaxDescription)
    return { valid: false, message: t('diagnostics.tooLong', { max: kMaxDescription }) };
  return { valid: true };
}

const parseAnswer = (answer) => (typeof answer === 'string' ? JSON.parse(answer) : answer);
const errorText = (err) => String(err?.message ?? err ?? '');

async function collectFrom(request, names) {
  const settled = await Promise.allSettled(
    names.map(async (name) => {
      try {
        return [name, parseAnswer(await request(name))];
      } catch (err) {
        return [name, { _error: errorText(err) }];
      }
    }),
  );
  const out = {};
  for (const s of settled) {
    if (s.status === 'fulfilled') out[s.value[0]] = s.value[1];
    else out.unknown = { _error: 'Promise rejected' };
  }
  return out;
}

// The dish first, then the router; each device's requests all at once.
export async function collectEndpointData(dishRequest, routerRequest, dishOnline = true, routerOnline = false) {
  const dish = dishOnline ? await collectFrom(dishRequest, DISH_ENDPOINTS) : {};
  const router = routerOnline ? await collectFrom(routerRequest, ROUTER_ENDPOINTS) : {};
  return { dish, router };
}

const isErrorEntry = (v) => v !== null && typeof v === 'object' && !Array.isArray(v) && Object.hasOwn(v, '_error');

export function redactAnswers(map) {
  const out = {};
  for (const [name, answer] of Object.entries(map ?? {}))
    out[name] = isErrorEntry(answer) ? answer : redactByKeyContext(sanitiseBundle(answer));
  return out;
}

const orNull = (v) => (v === undefined || v === null || v === '' || v === '—' ? null : v);

function summaryOf(state) {
  if (!state || !state.dishOnline) return {};
  return {
    download: orNull(state.download),
    upload: orNull(state.upload),
    latency: orNull(state.latency),
    dropRate: orNull(state.dropRate),
    obstructionFraction: orNull(state.obstruction?.fractionObstructed),
    satellites: orNull(state.satellites),
    power: orNull(state.power),
    uptimeSeconds: orNull(state.device?.uptimeSeconds),
    hardwareVersion: orNull(state.device?.hardwareVersion),
    softwareVersion: orNull(state.device?.softwareVersion),
  };
}

// `telemetry`: the live TelemetryState (or null).
export function buildDiagnosticsPayload(
  { description, deviceId = null, version = null, platform = null, telemetry = null, endpoints = {} } = {},
  now = new Date(),
) {
  return {
    bundleVersion: 2,
    timestamp: new Date(now).toISOString(),
    deviceId: deviceId ?? null,
    description: String(description ?? '')
      .trim()
      .slice(0, kMaxDescription),
    app: { version: version ?? null, edition: kEdition, platform: platform ?? null },
    telemetry: {
      dishOnline: telemetry?.dishOnline === true,
      routerOnline: telemetry?.routerOnline === true,
      summary: summaryOf(telemetry),
    },
    endpoints: { dish: redactAnswers(endpoints.dish), router: redactAnswers(endpoints.router) },
  };
}

async function platformOf(os) {
  try {
    const [type, arch] = await Promise.all([os.type(), os.arch()]);
    if (!type) return null;
    return arch ? `${type} ${arch}` : String(type);
  } catch {
    return null;
  }
}

const kIncluded = [
  'settings.about.includedDish',
  'settings.about.includedPerformance',
  'settings.about.includedConfig',
  'settings.about.includedRaw',
];
const kRemoved = [
  'settings.about.removedGps',
  'settings.about.removedIp',
  'settings.about.removedNetwork',
  'settings.about.removedDevices',
];

function listOf(titleKey, keys, mark) {
  const box = el('div', 'diagnostics-list');
  box.append(el('h4', 'diagnostics-list-title', t(titleKey)));
  const ul = el('ul');
  for (const key of keys) {
    const li = el('li');
    li.append(el('span', 'diagnostics-mark', mark), el('span', '', t(key)));
    ul.append(li);
  }
  box.append(ul);
  return box;
}

// The form's nodes, appended to the container.
function buildForm(container) {
  const lists = el('div', 'diagnostics-lists');
  lists.append(listOf('settings.about.included', kIncluded, '✓'), listOf('settings.about.removed', kRemoved, '✕'));
  const label = el('label', 'diagnostics-label', t('settings.about.describeIssue'));
  label.htmlFor = 'diagnostics-description';
  const field = el('textarea', 'diagnostics-description');
  field.id = 'diagnostics-description';
  field.maxLength = kMaxDescription;
  field.rows = 4;
  field.placeholder = t('settings.about.describeIssuePlaceholder');
  const counter = el('div', 'diagnostics-count text-muted');
  const button = el('button', 'btn btn-accent diagnostics-submit', t('diagnostics.submitButton'));
  button.type = 'button';
  const status = el('div', 'diagnostics-status');
  const reference = el('div', 'diagnostics-reference hidden');
  const refTitle = el('div', 'diagnostics-reference-title', t('settings.about.quoteReference'));
  const refButton = el('button', 'diagnostics-reference-id mono');
  refButton.type = 'button';
  const refId = el('span', 'diagnostics-reference-text');
  const refHint = el('span', 'diagnostics-reference-hint text-muted', t('diagnostics.clickToCopy'));
  refButton.append(refId, refHint);
  reference.append(refTitle, refButton);
  container.append(lists, label, field, counter, button, status, reference);
  return { field, counter, button, status, reference, refButton, refId, refHint };
}

// The bundle of what the devices answer now, with the user's description.
async function gatherBundle(d, state, description) {
  const endpoints = await collectEndpointData(
    (name) => d.commands.dishRequest(name),
    (name) => d.commands.routerRequest(name),
    true,
    state.routerOnline === true,
  );
  let deviceId = null;
  try {
    deviceId = (await d.commands.getDeviceId()) ?? null;
  } catch {
    deviceId = null;
  }
  const [version, platform] = await Promise.all([Promise.resolve(d.version()).catch(() => null), platformOf(d.os)]);
  return buildDiagnosticsPayload({ description, deviceId, version, platform, telemetry: state, endpoints });
}

function showAnswer({ parts, show }, answer) {
  if (answer?.success !== true) {
    show('error', `${t('diagnostics.submitFailed')}: ${answer?.error || t('diagnostics.unknownError')}`);
    return;
  }
  countUsage('diagnostics_submitted');
  const id = answer.bundleId;
  show(
    'success',
    id ? `${t('diagnostics.submitted')} ${t('diagnostics.reference', { id })}` : t('diagnostics.submitted'),
  );
  if (id) {
    parts.refId.textContent = String(id);
    parts.reference.classList.remove('hidden');
  }
  parts.field.value = '';
}

async function submit(ctx) {
  const { d, parts, show } = ctx;
  if (ctx.busy) return;
  const check = validateDescription(parts.field.value);
  if (!check.valid) {
    show('error', check.message);
    return;
  }
  const state = d.telemetryState();
  if (!state?.dishOnline) {
    show('error', `${t('diagnostics.noTelemetry')} ${t('diagnostics.connectFirst')}`);
    return;
  }
  ctx.busy = true;
  setBusy(parts.button, true, 'diagnostics.submitting');
  show('info', t('diagnostics.preparingBundle'));
  try {
    const bundle = await gatherBundle(d, state, parts.field.value);
    show('info', t('diagnostics.submittingToSupport'));
    showAnswer(ctx, await d.commands.submitDiagnostics(JSON.stringify(bundle)));
  } catch (err) {
    show('error', `${t('diagnostics.failedToSubmit')}: ${errorText(err)}`);
  } finally {
    ctx.busy = false;
    setBusy(parts.button, false);
    parts.button.textContent = t('diagnostics.submitButton');
    ctx.refresh();
  }
}

async function copyReference(ctx) {
  const { d, parts } = ctx;
  try {
    await d.clipboard(parts.refId.textContent);
  } catch (err) {
    console.error('[Diagnostics] Failed to copy the reference:', err);
    return;
  }
  clearTimeout(ctx.copiedTimer);
  parts.refHint.textContent = `✓ ${t('diagnostics.copied')}`;
  ctx.copiedTimer = setTimeout(() => (parts.refHint.textContent = t('diagnostics.clickToCopy')), kCopiedMs);
}

// deps: telemetryState() (the live record), scope (the view scope of the
// page holding the form, whose teardown takes the form's listeners and
// timer with it), and for tests the commands (dishRequest, routerRequest,
// getDeviceId, submitDiagnostics), os, version(), clipboard(text).
export function initDiagnostics(container, deps = {}) {
  if (!container || container.dataset.diagnostics === 'ready') return null;
  container.dataset.diagnostics = 'ready';
  const d = {
    telemetryState: () => null,
    commands,
    os: plugins.os,
    version: appVersion,
    clipboard: (text) => navigator.clipboard.writeText(text),
    ...deps,
  };
  const scope = d.scope ? d.scope.child() : createViewScope();
  container.replaceChildren();
  const parts = buildForm(container);
  const ctx = {
    d,
    parts,
    busy: false,
    copiedTimer: null,
    show: (type, message) => setInlineStatus(parts.status, { type, message }),
    refresh() {
      const { field, counter, button } = parts;
      counter.textContent = t('diagnostics.characterCount', { n: field.value.length, max: kMaxDescription });
      if (!ctx.busy) button.disabled = field.value.trim().length < kMinDescription;
    },
  };
  scope.listen(parts.field, 'input', ctx.refresh);
  scope.listen(parts.button, 'click', () => submit(ctx));
  scope.listen(parts.refButton, 'click', () => copyReference(ctx));
  scope.signal.addEventListener('abort', () => clearTimeout(ctx.copiedTimer), { once: true });
  ctx.refresh();
  return { submit: () => submit(ctx), refresh: ctx.refresh, dispose: () => scope.dispose() };
}

export function mount(container) {
  return initDiagnostics(container);
}
