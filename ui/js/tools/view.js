// The Tools view: ping on two paths, traceroute, iperf3, DNS and a TCP port
// check, run one at a time in the back end. Targets, answers, router
// texts and errors are set as text; only the catalogue's own markup is
// parsed, with its parameters escaped.
import { t, tHtml, translatePage } from '../i18n/i18n.js';
import { invoke as bridgeInvoke, parseResult } from '../core/bridge.js';
import { setInlineStatus, setBusy } from '../core/inline-status.js';
import { showConfirm } from '../core/dialogs.js';
import { countUsage as bridgeCount } from '../core/usage.js';
import { bus as sharedBus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { TemplateLoader } from '../core/template-loader.js';
import * as settings from '../config/config.js';
import { createSpeedGauge } from '../components/speed-gauge.js';
import {
  kToolNames,
  kIperfDurations,
  kPublicDurationLimit,
  kDnsTypes,
  kDnsServers,
  kPortPresets,
  kDefaultSite,
  kDefaultPingTarget,
  kDefaultIperfPort,
  kCheckTimeoutMs,
  kVerdicts,
  cleanTarget,
  parsePort,
  deviceStats,
  routerStats,
  verdictOf,
  deltaOf,
  friendlyError,
  formatDuration,
  clockHms,
  clockHm,
  timeAgo,
  serverOptionValue,
  parseServerChoice,
  isFlowing,
  progressOf,
  transferText,
  iperfRecord,
  iperfMissing,
} from './logic.js';
import { formatFixed, formatPercent, formatDateTime } from '../core/format.js';
import { el } from '../core/dom.js';

// What toLocaleString writes with no options: the date and the time to the second.
const kDefaultDateTime = {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
};

const kIcons = {
  ping: ['◎', 'var(--color-tool-ping)'],
  trace: ['⟿', 'var(--color-tool-trace)'],
  iperf: ['⚡', 'var(--color-tool-iperf)'],
  dns: ['◈', 'var(--color-tool-dns)'],
  port: ['⬡', 'var(--color-tool-port)'],
};
const kPrefixes = { ping: 'ping-', trace: 'trace-', dns: 'dns-', port: 'port-' };
const kProgressTickMs = 250;

let deps = null;
let root = null;
let busy = false;
let cancelled = false;
const results = { ping: [], trace: [], dns: [], port: [] };
const chosen = { count: 10, duration: 30, direction: 'upload', dnsType: 'A' };
let gauges = null;
let progressTimer = null;
let modal = null;
let editingId = null;

const $ = (ref) => root.querySelector(`[data-ref="${ref}"]`);
const now = () => deps.now();
const sensitive = (e) => {
  e.dataset.privacy = 'sensitive';
  return e;
};
const ms1 = (v) => (v == null ? '—' : `${formatFixed(v, 1)} ms`);

async function call(name, args) {
  return parseResult(await deps.invoke(name, args));
}

// deps (all optional): invoke, now(), terminalId(), sessionId(),
// telemetry() -> TelemetryState, countUsage, bus, config, mountModal().
export function initTools(panel, options = {}) {
  deps = {
    invoke: bridgeInvoke,
    now: () => Date.now(),
    terminalId: () => null,
    sessionId: () => null,
    telemetry: () => null,
    countUsage: bridgeCount,
    bus: sharedBus,
    config: settings,
    mountModal: async () => {
      const m = await TemplateLoader.mountOnce('modals/iperf-servers-modal');
      if (m) translatePage(m);
      return m;
    },
    ...options,
  };
  root = panel;
  busy = false;
  cancelled = false;
  for (const k of Object.keys(results)) results[k] = [];
  gauges = null;
  modal = null;

  $('ping-target').value = kDefaultPingTarget;
  $('trace-target').value = kDefaultSite;
  $('dns-hostname').value = kDefaultSite;
  $('port-host').value = kDefaultSite;

  for (const b of root.querySelectorAll('[data-tool]')) b.addEventListener('click', () => switchTool(b.dataset.tool));
  for (const b of root.querySelectorAll('[data-clear]'))
    b.addEventListener('click', () => clearResults(b.dataset.clear));
  buildOptions();
  wireRuns();
  populateIperfServersDropdown();
  renderIperfHistory();
  deps.bus.on?.(EVENTS.THEME_CHANGE, () => {
    gauges?.download.applyTheme();
    gauges?.upload.applyTheme();
  });
  deps.bus.on?.(EVENTS.LANGUAGE_CHANGED, () => retranslate());
  switchTool('ping');
  return api;
}

// The forms' choices: counts, directions, durations (a public server's
// longer ones locked), record types, servers and port presets.
function buildOptions() {
  optionGroup('ping-count', (v) => (chosen.count = Number(v)));
  optionGroup('iperf-direction', (v) => (chosen.direction = v));
  const durations = $('iperf-duration');
  for (const d of kIperfDurations) {
    const b = el(
      'button',
      `tool-option${d === chosen.duration ? ' is-active' : ''}`,
      t('tools.iperf.durationSeconds', { n: d }),
    );
    b.type = 'button';
    b.dataset.value = String(d);
    durations.append(b);
  }
  durations.addEventListener('click', (e) => {
    const b = e.target.closest('[data-value]');
    if (!b) return;
    if (b.dataset.locked === '1') {
      setInlineStatus(formOf('iperf'), { type: 'warning', messageKey: 'tools.iperf.unlockDuration' });
      return;
    }
    chosen.duration = Number(b.dataset.value);
    markActive(durations, b);
  });
  const types = $('dns-type');
  for (const ty of kDnsTypes) {
    const b = el('button', `tool-option${ty === chosen.dnsType ? ' is-active' : ''}`, ty);
    b.type = 'button';
    b.dataset.value = ty;
    types.append(b);
  }
  optionGroup('dns-type', (v) => (chosen.dnsType = v));
  fillSelect($('dns-server'), kDnsServers);
  fillSelect($('port-preset'), kPortPresets);
  $('port-preset').value = '443';
  $('port-preset').addEventListener('change', () => {
    if ($('port-preset').value) $('port-port').value = $('port-preset').value;
  });
}

function wireRuns() {
  $('ping-run').addEventListener('click', () => runPingTest());
  $('trace-run').addEventListener('click', () => runTracerouteTest());
  $('dns-run').addEventListener('click', () => runDnsLookup());
  $('port-run').addEventListener('click', () => runPortCheck());
  $('iperf-run').addEventListener('click', () => runIperfTest());
  $('iperf-retry').addEventListener('click', () => runIperfTest());
  $('iperf-cancel').addEventListener('click', () => cancelIperf());
  $('iperf-manage').addEventListener('click', () => openIperfServersModal());
  $('iperf-clear-history').addEventListener('click', () => clearIperfHistory());
  $('iperf-server').addEventListener('change', () => applyServerChoice());
  onEnter('ping-target', runPingTest);
  onEnter('trace-target', runTracerouteTest);
  onEnter('dns-hostname', runDnsLookup);
  onEnter('port-host', runPortCheck);
  onEnter('port-port', runPortCheck);
}

// The template's own texts follow the language by themselves; what is
// drawn here is drawn again.
function retranslate() {
  if (!root) return;
  for (const [select, options] of [
    [$('dns-server'), kDnsServers],
    [$('port-preset'), kPortPresets],
  ]) {
    const value = select.value;
    fillSelect(select, options);
    select.value = value;
  }
  for (const tool of Object.keys(results)) {
    const list = root.querySelector(`[data-results="${tool}"]`);
    if (!results[tool].length) continue;
    list.replaceChildren();
    for (const entry of [...results[tool]].reverse()) drawCard(tool, entry);
  }
  populateIperfServersDropdown();
  renderIperfHistory();
}

function formOf(tool) {
  return root.querySelector(`#tool-${tool} .tool-form`);
}

function onEnter(ref, run) {
  $(ref).addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      run();
    }
  });
}

function markActive(group, button) {
  for (const b of group.querySelectorAll('[data-value]')) b.classList.toggle('is-active', b === button);
}

function optionGroup(ref, onPick) {
  const group = $(ref);
  group.addEventListener('click', (e) => {
    const b = e.target.closest('[data-value]');
    if (!b) return;
    markActive(group, b);
    onPick(b.dataset.value);
  });
}

function fillSelect(select, options) {
  select.replaceChildren(
    ...options.map((o) => {
      const opt = el('option', null, o.labelKey ? t(o.labelKey) : o.value ? `${o.label} (${o.value})` : o.label);
      opt.value = o.value;
      return opt;
    }),
  );
}

export function switchTool(name) {
  if (!root || !kToolNames.includes(name)) return;
  for (const b of root.querySelectorAll('[data-tool]')) {
    const on = b.dataset.tool === name;
    b.classList.toggle('is-active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  for (const p of root.querySelectorAll('[data-tool-panel]'))
    p.classList.toggle('hidden', p.dataset.toolPanel !== name);
}

export function clearResults(name) {
  if (!results[name]) return;
  results[name] = [];
  const list = root.querySelector(`[data-results="${name}"]`);
  const empty = el('div', 'tools-empty', t('tools.emptyResults'));
  empty.dataset.i18n = 'tools.emptyResults';
  list.replaceChildren(empty);
}

// --- cards ---------------------------------------------------------------

function drawCard(tool, entry) {
  const list = root.querySelector(`[data-results="${tool}"]`);
  list.querySelector('.tools-empty')?.remove();
  const card = kCardDrawers[tool](entry);
  card.classList.add('tool-card', `is-${entry.status}`);
  card.dataset.id = entry.id;
  card.dataset.status = entry.status;
  const old = list.querySelector(`[data-id="${CSS.escape(entry.id)}"]`);
  if (old) old.replaceWith(card);
  else list.prepend(card);
}

function cardHead(tool, title, meta, error = false) {
  const head = el('div', 'tool-card-head');
  const [glyph, colour] = error ? ['!', 'var(--color-error)'] : kIcons[tool];
  const icon = el('span', 'tool-card-icon', glyph);
  icon.style.color = colour;
  const titles = el('div', 'tool-card-titles');
  titles.append(sensitive(el('div', 'tool-card-title', title)));
  if (meta) titles.append(el('div', 'tool-card-meta', meta));
  head.append(icon, titles);
  return head;
}

function spinnerLine(key) {
  const line = el('div', 'tool-card-running');
  line.append(el('span', 'tool-spinner'), el('span', null, t(key)));
  return line;
}

function details(summaryKey, body) {
  const d = el('details', 'tool-raw');
  d.append(el('summary', null, t(summaryKey)), body);
  return d;
}

function errorCard(tool, title, headKey, message) {
  const card = el('div');
  card.append(cardHead(tool, title, null, true));
  card.append(el('div', 'tool-card-error-title', t(headKey)));
  card.append(el('div', 'tool-card-error', message));
  return card;
}

function pingMeta(e, router) {
  const complete = e.status === 'complete';
  return [
    t('tools.ping.packetsSent', { count: e.device.samples }),
    complete ? t(router ? 'tools.ping.bothPaths' : 'tools.ping.deviceOnly') : null,
    complete ? formatDuration(e.duration) : null,
  ]
    .filter(Boolean)
    .join(' · ');
}

function verdictBox(verdict) {
  const v = kVerdicts[verdict];
  const box = el('div', `tool-verdict tone-${v.tone}`);
  box.dataset.verdict = verdict;
  const text = el('span', 'tool-verdict-text');
  text.innerHTML = tHtml(v.key);
  box.append(el('span', 'tool-verdict-icon', v.icon), text);
  return box;
}

function compareHead(k, sub) {
  const h = el('div', 'ping-compare-head');
  h.append(el('div', null, t(k)));
  if (sub) h.append(el('div', 'ping-compare-sub', t(sub)));
  return h;
}

const lossPill = (loss) => el('span', `tool-pill ${loss <= 3 ? 'good' : 'bad'}`, formatPercent(loss, 1));
const minMax = (s) =>
  s.minMs == null || s.maxMs == null ? '—' : `${formatFixed(s.minMs, 1)} / ${formatFixed(s.maxMs, 1)} ms`;

// The comparison's rows: label, a path's cell and the two paths' delta.
const kPingRows = [
  ['tools.ping.avg', (s) => ms1(s.avgMs), (d, r) => deltaOf(d.avgMs, r.avgMs, [40, 60], 'ms')],
  ['tools.ping.minMax', minMax, null],
  ['tools.ping.loss', (s) => lossPill(s.lossPct), (d, r) => deltaOf(d.lossPct, r.lossPct, [3, 6], 'pp')],
  ['tools.ping.samples', (s) => String(s.samples), null],
];

function compareCell(v) {
  const c = el('div', 'ping-compare-cell');
  if (typeof v === 'string') c.textContent = v;
  else c.append(v);
  return c;
}

// The device's path beside the router's: still running (partial), done, or
// the device's alone.
function compareGrid(device, router, partial) {
  const showRouter = partial || router;
  const grid = el('div', `ping-compare${showRouter ? ' has-router' : ''}`);
  grid.append(el('div', 'ping-compare-head'), compareHead('tools.ping.pathDevice', 'tools.ping.pathDeviceSub'));
  if (showRouter)
    grid.append(compareHead('tools.ping.pathRouter', 'tools.ping.pathRouterSub'), compareHead('tools.ping.deltaHead'));
  for (const [key, cell, delta] of kPingRows) {
    const row = el('div', 'ping-compare-row');
    row.dataset.row = key.split('.').pop();
    row.append(el('div', 'ping-compare-label', t(key)), compareCell(cell(device)));
    if (partial) {
      const c = el('div', 'ping-compare-cell');
      c.append(el('span', 'tool-spinner'));
      row.append(c, el('div', 'ping-compare-cell'));
    } else if (router) {
      const d = delta ? delta(device, router) : null;
      row.append(
        compareCell(cell(router)),
        el('div', `ping-compare-cell ping-delta${d ? ` ${d.level}` : ''}`, d ? d.text : ''),
      );
    }
    grid.append(row);
  }
  return grid;
}

function pingRaw(e) {
  const body = el('div', 'tool-raw-body');
  body.append(
    el('div', 'tool-raw-label', t('tools.ping.fromDevice')),
    sensitive(el('pre', 'tool-pre', e.nativeOutput ?? '')),
  );
  if (e.routerSamples?.length) {
    const lines = e.routerSamples.map((s) => {
      const v = s?.latencyMs;
      const text = typeof v === 'number' && Number.isFinite(v) ? `${formatFixed(v, 1)} ms` : t('tools.ping.timeout');
      return `seq ${s?.seq}  ${text}`;
    });
    body.append(
      el('div', 'tool-raw-label', t('tools.ping.viaRouter')),
      sensitive(el('pre', 'tool-pre', lines.join('\n'))),
    );
  }
  return details('tools.ping.rawOutput', body);
}

function pingCard(e) {
  if (e.status === 'error') return errorCard('ping', e.target, 'tools.ping.unableToComplete', e.error);
  const card = el('div');
  if (e.status === 'running') {
    card.append(cardHead('ping', e.target, clockHms(Date.parse(e.timestamp))), spinnerLine('tools.ping.runningTest'));
    return card;
  }
  const router = e.comparison?.router ?? null;
  card.append(cardHead('ping', e.target, pingMeta(e, router)));
  if (e.status === 'complete') card.append(verdictBox(e.comparison.verdict));
  card.append(compareGrid(e.device, router, e.status === 'partial'));
  if (e.status === 'complete') card.append(pingRaw(e));
  return card;
}

function traceCard(e) {
  if (e.status === 'error') {
    const card = errorCard('trace', e.target, 'tools.trace.unableToComplete', e.error);
    card.querySelector('.tool-card-meta')?.remove();
    card.querySelector('.tool-card-titles').append(el('div', 'tool-card-meta', t('tools.trace.failed')));
    return card;
  }
  const card = el('div');
  if (e.status === 'running') {
    card.append(cardHead('trace', e.target, t('tools.trace.inProgress')), spinnerLine('tools.trace.tracingRoute'));
    return card;
  }
  card.append(cardHead('trace', e.target, formatDuration(e.duration)));
  card.append(
    e.rawOutput
      ? sensitive(el('pre', 'tool-pre tool-pre-scroll', e.rawOutput))
      : el('div', 'text-muted', t('tools.trace.noOutput')),
  );
  return card;
}

function dnsCard(e) {
  const meta = t('tools.dns.recordVia', { type: e.recordType, server: e.server });
  if (e.status === 'error') {
    const card = el('div');
    card.append(cardHead('dns', e.hostname, meta, true));
    card.append(
      el('div', 'tool-card-error-title', t('tools.dns.lookupFailed')),
      el('div', 'tool-card-error', e.friendly),
    );
    return card;
  }
  const card = el('div');
  card.append(cardHead('dns', e.hostname, meta));
  if (e.status === 'running') {
    card.append(spinnerLine('tools.dns.queryingRecords'));
    return card;
  }
  const stats = el('div', 'tool-stats');
  const stat = (k, v) => {
    const s = el('div', 'tool-stat');
    s.append(el('div', 'tool-stat-label', t(k)), el('div', 'tool-stat-value', v));
    return s;
  };
  const qt = typeof e.queryTimeMs === 'number' ? `${formatFixed(e.queryTimeMs, 1)} ms` : '-';
  const records = Array.isArray(e.records) ? e.records : [];
  stats.append(stat('tools.dns.queryTime', qt), stat('tools.dns.records', String(records.length)));
  card.append(stats);
  if (records.length) {
    const list = el('div', 'dns-records');
    for (const r of records)
      list.append(sensitive(el('div', 'dns-record', typeof r === 'string' ? r : JSON.stringify(r))));
    card.append(list);
  } else card.append(el('div', 'text-muted', t('tools.dns.noRecords')));
  if (e.rawOutput) card.append(details('tools.dns.rawOutput', sensitive(el('pre', 'tool-pre', e.rawOutput))));
  return card;
}

function portCard(e) {
  const title = `${e.host}:${e.port}`;
  if (e.status === 'error') {
    const card = el('div');
    card.append(cardHead('port', title, t('tools.port.error'), true));
    card.append(
      el('div', 'tool-card-error-title', t('tools.port.portCheckFailed')),
      el('div', 'tool-card-error', e.error),
    );
    return card;
  }
  const card = el('div');
  const head = cardHead('port', title, e.status === 'complete' ? formatDuration(e.duration) : null);
  card.append(head);
  if (e.status === 'running') {
    card.append(spinnerLine('tools.port.checkingPort'));
    return card;
  }
  head.querySelector('.tool-card-icon').style.color = e.open ? 'var(--color-success)' : 'var(--color-error)';
  const line = el('div', `port-state ${e.open ? 'is-open' : 'is-closed'}`);
  line.innerHTML = tHtml(e.open ? 'tools.port.portIsOpen' : 'tools.port.portIsClosed', { port: e.port });
  card.append(line);
  if (!e.open && e.error) card.append(el('div', 'tool-card-error', e.error));
  if (typeof e.connectTimeMs === 'number')
    card.append(
      el('div', 'text-sm text-muted', t('tools.port.connectTime', { time: formatFixed(e.connectTimeMs, 1) })),
    );
  return card;
}

const kCardDrawers = { ping: pingCard, trace: traceCard, dns: dnsCard, port: portCard };

// --- the four card tools -------------------------------------------------

// Steps shared by ping, trace, DNS and port: the busy flag, the info line,
// the busy button, the running entry; `work` fills the entry in.
async function runCardTool(tool, { check, entry: makeEntry, busyKey = 'tools.running', work }) {
  if (busy) return;
  const form = formOf(tool);
  const input = check();
  if (input.warning) {
    setInlineStatus(form, { type: 'warning', messageKey: input.warning });
    return;
  }
  busy = true;
  const started = now();
  setInlineStatus(form, { type: 'info', messageKey: `tools.${tool}.started` });
  const button = $(`${tool}-run`);
  setBusy(button, true, busyKey);
  const entry = {
    id: `${kPrefixes[tool]}${started}`,
    status: 'running',
    timestamp: new Date(started).toISOString(),
    ...makeEntry(input),
  };
  results[tool].unshift(entry);
  drawCard(tool, entry);
  try {
    await work(entry, input, started, () => drawCard(tool, entry));
  } catch (err) {
    entry.status = 'error';
    entry.error = friendlyError(t, err);
  } finally {
    drawCard(tool, entry);
    busy = false;
    setBusy(button, false);
    button.textContent = t(`tools.${tool}.run`);
    setInlineStatus(form, {});
  }
}

async function saveDiagnostic(tool, target, params, result) {
  const deviceId = deps.terminalId();
  if (!deviceId) return;
  try {
    await deps.invoke('insert_diagnostic_result_cmd', {
      deviceId,
      sessionId: deps.sessionId() ?? null,
      timestamp: now(),
      tool,
      target,
      paramsJson: params == null ? null : JSON.stringify(params),
      resultJson: JSON.stringify(result),
    });
  } catch (err) {
    console.warn('[Tools] Saving the diagnostic result failed:', err);
  }
}

export function runPingTest() {
  return runCardTool('ping', {
    check: () => {
      const target = cleanTarget($('ping-target').value);
      return target ? { target, packets: chosen.count } : { warning: 'tools.enterTarget' };
    },
    entry: ({ target, packets }) => ({ target, packets }),
    work: async (entry, { target, packets }, started, redraw) => {
      let nativeAnswer = null;
      let routerDone = false;
      const native = call('native_ping_multi', { address: target, count: packets })
        .then((a) => (nativeAnswer = a))
        .catch(() => null)
        .then(() => {
          entry.device = deviceStats(nativeAnswer, packets);
          if (!routerDone) {
            entry.status = 'partial';
            redraw();
          }
        });
      const router = call('router_ping_multi', { address: target, count: packets })
        .catch(() => null)
        .finally(() => (routerDone = true));
      const [routerAnswer] = await Promise.all([router, native]);
      const device = entry.device;
      const routerPath = routerStats(routerAnswer);
      const verdict = verdictOf(device, routerPath);
      entry.status = 'complete';
      entry.duration = now() - started;
      entry.comparison = { target, timestamp: entry.timestamp, device, router: routerPath, verdict };
      entry.nativeOutput = typeof nativeAnswer?.output === 'string' ? nativeAnswer.output : '';
      entry.routerSamples = Array.isArray(routerAnswer?.samples) ? routerAnswer.samples : [];
      await saveDiagnostic('ping', target, { packets }, entry.comparison);
    },
  });
}

export function runTracerouteTest() {
  deps.countUsage('traceroute_run');
  return runCardTool('trace', {
    check: () => {
      const target = cleanTarget($('trace-target').value);
      return target ? { target } : { warning: 'tools.enterTarget' };
    },
    entry: ({ target }) => ({ target }),
    work: async (entry, { target }, started) => {
      const text = await deps.invoke('traceroute_host', { address: target });
      entry.status = 'complete';
      entry.duration = now() - started;
      entry.rawOutput = typeof text === 'string' ? text : String(text ?? '');
      await saveDiagnostic('trace', target, null, { rawOutput: entry.rawOutput, duration: entry.duration });
    },
  });
}

export function runDnsLookup() {
  deps.countUsage('dns_run');
  return runCardTool('dns', {
    check: () => {
      const hostname = $('dns-hostname').value.trim();
      return hostname
        ? { hostname, recordType: chosen.dnsType, server: $('dns-server').value }
        : { warning: 'tools.dns.enterHostname' };
    },
    entry: ({ hostname, recordType, server }) => ({
      hostname,
      recordType,
      server: server || t('tools.dns.systemDefault'),
    }),
    work: async (entry, { hostname, recordType, server }, started) => {
      const answer = (await call('dns_lookup', { hostname, recordType, server })) ?? {};
      entry.duration = now() - started;
      Object.assign(entry, {
        success: answer.success === true,
        records: answer.records,
        queryTimeMs: answer.queryTimeMs,
        rawOutput: answer.rawOutput,
        error: answer.error,
      });
      if (answer.success === true) {
        entry.status = 'complete';
        await saveDiagnostic(
          'dns',
          hostname,
          { recordType, server: server || null },
          { ...answer, duration: entry.duration },
        );
      } else {
        entry.status = 'error';
        entry.friendly = friendlyError(t, answer.error);
      }
    },
  });
}

export function runPortCheck() {
  deps.countUsage('port_check_run');
  return runCardTool('port', {
    busyKey: 'tools.port.checking',
    check: () => {
      const host = $('port-host').value.trim();
      if (!host) return { warning: 'tools.enterTarget' };
      const port = parsePort($('port-port').value);
      return port == null ? { warning: 'tools.port.invalidPort' } : { host, port };
    },
    entry: ({ host, port }) => ({ host, port }),
    work: async (entry, { host, port }, started) => {
      const answer = (await call('check_port', { host, port, timeoutMs: kCheckTimeoutMs })) ?? {};
      entry.status = 'complete';
      entry.duration = now() - started;
      Object.assign(entry, { open: answer.open === true, connectTimeMs: answer.connectTimeMs, error: answer.error });
    },
  });
}

// --- iperf3 --------------------------------------------------------------

function ownServers() {
  return deps.config.getIperfServers().filter((s) => !s.isDefault);
}
function publicServers() {
  return deps.config.getShowPublicIperfServers() ? deps.config.getIperfServers().filter((s) => s.isDefault) : [];
}

export function populateIperfServersDropdown() {
  const select = $('iperf-server');
  const previous = select.value;
  const first = el('option', null, t('tools.iperf.selectServer'));
  first.value = '';
  const groups = [];
  const group = (key, list) => {
    const g = el('optgroup');
    g.label = t(key);
    for (const s of list) {
      const o = el('option', null, s.name);
      o.value = serverOptionValue(s);
      g.append(o);
    }
    return g;
  };
  const own = ownServers();
  const pub = publicServers();
  if (own.length) groups.push(group('modals.iperfServers.myServers', own));
  if (pub.length) groups.push(group('modals.iperfServers.publicServers', pub));
  select.replaceChildren(first, ...groups);
  const values = [...select.querySelectorAll('option')].map((o) => o.value).filter(Boolean);
  if (previous && values.includes(previous)) select.value = previous;
  else if (own.length) select.value = serverOptionValue(own[0]);
  else if (pub.length) select.value = serverOptionValue(pub[0]);
  else select.value = '';
  applyServerChoice();
}

function applyServerChoice() {
  const choice = parseServerChoice($('iperf-server').value);
  if (choice) $('iperf-port').value = String(choice.port);
  const unlocked = choice?.own === true;
  const group = $('iperf-duration');
  for (const b of group.querySelectorAll('[data-value]')) {
    const locked = !unlocked && Number(b.dataset.value) > kPublicDurationLimit;
    b.dataset.locked = locked ? '1' : '0';
    b.classList.toggle('is-locked', locked);
    b.setAttribute('aria-disabled', locked ? 'true' : 'false');
    b.title = locked ? t('tools.iperf.unlockDuration') : '';
    b.textContent = `${t('tools.iperf.durationSeconds', { n: Number(b.dataset.value) })}${locked ? ' 🔒' : ''}`;
  }
}

function ensureGauges() {
  if (gauges) return gauges;
  gauges = {
    download: createSpeedGauge($('iperf-gauge-download'), {
      metric: 'download',
      maxValue: 500,
      unit: 'Mbps',
      showTicks: true,
    }),
    upload: createSpeedGauge($('iperf-gauge-upload'), {
      metric: 'upload',
      maxValue: 200,
      unit: 'Mbps',
      showTicks: true,
    }),
  };
  return gauges;
}

function setProgress(pct, text) {
  $('iperf-progress').classList.remove('hidden');
  $('iperf-progress-fill').style.width = `${pct}%`;
  $('iperf-progress-text').textContent = text;
}

function showIperfButtons(running) {
  $('iperf-run').classList.toggle('hidden', running);
  $('iperf-cancel').classList.toggle('hidden', !running);
}

function showIperfError(titleKey, text) {
  $('iperf-empty').classList.add('hidden');
  $('iperf-error').classList.remove('hidden');
  $('iperf-error-title').textContent = t(titleKey);
  $('iperf-error-text').textContent = text;
}

function provisionalRow(server, port) {
  const list = $('iperf-history');
  list.querySelector('.iperf-history-empty')?.remove();
  const row = el('li', 'iperf-history-row is-provisional');
  row.dataset.ref = 'iperf-provisional';
  row.append(
    sensitive(el('span', 'iperf-history-server', `${server}:${port}`)),
    el('span', 'iperf-history-values', t('tools.iperf.connecting')),
    el('span', 'iperf-history-time', t('common.justNow')),
  );
  list.prepend(row);
  return {
    show: (text) => (row.querySelector('.iperf-history-values').textContent = text),
    remove: () => row.remove(),
  };
}

function stopProgressTimer() {
  if (progressTimer !== null) clearInterval(progressTimer);
  progressTimer = null;
}

// The run the form asks for, or null (with the form's warning) when it
// names no server or a public server for longer than it allows.
function iperfRequest(form) {
  const choice = parseServerChoice($('iperf-server').value);
  if (!choice) {
    setInlineStatus(form, { type: 'warning', messageKey: 'tools.iperf.selectServerWarning' });
    return null;
  }
  const run = {
    server: choice.server,
    port: parsePort($('iperf-port').value) ?? choice.port,
    duration: chosen.duration,
    direction: chosen.direction,
  };
  if (run.duration > kPublicDurationLimit && !choice.own) {
    setInlineStatus(form, { type: 'warning', messageKey: 'tools.iperf.extendedDurationWarning' });
    return null;
  }
  return run;
}

function resetGauges() {
  const g = ensureGauges();
  $('iperf-gauges').classList.remove('hidden');
  g.download.reset();
  g.upload.reset();
  g.download.showMax();
  g.upload.showMax();
  setProgress(0, t('tools.iperf.connecting'));
  $('iperf-stats').classList.add('hidden');
  return g;
}

// The live rates move the gauges; the bar waits for traffic to flow.
function startIperfProgress({ direction, duration, started }, g) {
  let flowing = false;
  stopProgressTimer();
  progressTimer = setInterval(() => {
    const s = deps.telemetry() ?? {};
    const down = Number(s.download) || 0;
    const up = Number(s.upload) || 0;
    if (!flowing) flowing = isFlowing(direction, down, up);
    if (!flowing) {
      setProgress(0, t('tools.iperf.connecting'));
      return;
    }
    const { pct, phase } = progressOf(now() - started, duration, direction);
    const n = Math.round(pct);
    setProgress(pct, t(phase === 'download' ? 'tools.iperf.testingDownload' : 'tools.iperf.testingUpload', { n }));
    if (direction !== 'upload') g.download.update(down, 200);
    if (direction !== 'download') g.upload.update(up, 200);
  }, kProgressTickMs);
}

async function iperfSucceeded(run, g, answer, row) {
  const { server, port, duration, direction } = run;
  setProgress(100, t('tools.iperf.complete'));
  if (direction !== 'upload') g.download.update(Number(answer.receiverMbps) || 0, 400);
  if (direction !== 'download') g.upload.update(Number(answer.senderMbps) || 0, 400);
  const bytes = transferText(direction, answer);
  showStats(`${server}:${port}`, t('tools.iperf.durationSeconds', { n: duration }), bytes, clockHm(now()));
  setTimeout(() => $('iperf-progress').classList.add('hidden'), 1000);
  row.remove();
  const result = iperfRecord(run, answer);
  const saved = await deps.config
    .addIperfResult(result)
    .catch((err) => console.error('[Tools] Saving the iPerf result failed:', err));
  renderIperfHistory();
  await saveDiagnostic('iperf', `${server}:${port}`, { direction, duration }, saved ?? result);
}

async function iperfFailed(run, answer, row) {
  const error = String(answer.error || t('tools.errors.unknown'));
  const friendly = friendlyError(t, error);
  if (iperfMissing(error)) showIperfError('tools.iperf.notInstalled', t('tools.iperf.installInstructions'));
  else showIperfError('tools.iperf.connectionFailed', friendly);
  $('iperf-progress').classList.add('hidden');
  row.show(friendly);
  await deps.config
    .addIperfResult(iperfRecord(run, { ...answer, error }))
    .catch((err) => console.error('[Tools] Saving the iPerf result failed:', err));
  renderIperfHistory();
}

// A server whose port is closed is told at once, before the run.
async function iperfReachable({ server, port }, row) {
  let check = null;
  try {
    check = await call('check_port', { host: server, port, timeoutMs: kCheckTimeoutMs });
  } catch {
    check = null;
  }
  if (cancelled) {
    row.remove();
    return false;
  }
  if (check && check.open === false) {
    showIperfError('tools.iperf.connectionFailed', t('tools.iperf.serverUnreachable'));
    $('iperf-progress').classList.add('hidden');
    row.show(check.error || t('tools.iperf.serverUnreachable'));
    return false;
  }
  return true;
}

async function runIperf(run, row) {
  if (!(await iperfReachable(run, row))) return;
  const g = resetGauges();
  startIperfProgress(run, g);
  let answer;
  try {
    const { server, port, duration, direction } = run;
    answer = (await call('run_iperf', { server, port, duration, direction })) ?? {};
  } catch (err) {
    if (!cancelled) {
      const text = friendlyError(t, err);
      showIperfError('tools.iperf.testFailed', text);
      row.show(text);
    }
    return;
  }
  if (cancelled) return;
  stopProgressTimer();
  if (answer.success === true) await iperfSucceeded(run, g, answer, row);
  else await iperfFailed(run, answer, row);
}

export async function runIperfTest() {
  if (busy) return;
  deps.countUsage('iperf_run');
  const form = formOf('iperf');
  const request = iperfRequest(form);
  if (!request) return;
  busy = true;
  cancelled = false;
  const run = { ...request, started: now() };
  showIperfButtons(true);
  $('iperf-error').classList.add('hidden');
  $('iperf-empty').classList.add('hidden');
  setProgress(0, t('tools.iperf.connecting'));
  const row = provisionalRow(run.server, run.port);
  try {
    await runIperf(run, row);
  } finally {
    stopProgressTimer();
    busy = false;
    if (!cancelled) showIperfButtons(false);
    $('iperf-run').textContent = t('tools.iperf.run');
    setInlineStatus(form, {});
  }
}

function showStats(server, duration, bytes, time) {
  $('iperf-stats').classList.remove('hidden');
  $('iperf-stat-server').textContent = server;
  $('iperf-stat-duration').textContent = duration;
  $('iperf-stat-bytes').textContent = bytes;
  $('iperf-stat-time').textContent = time;
}

// The back end's run goes on to its end: this only stops waiting for it.
function cancelIperf() {
  if (!busy) return;
  cancelled = true;
  stopProgressTimer();
  $('iperf-error').classList.add('hidden');
  $('iperf-gauges').classList.add('hidden');
  $('iperf-stats').classList.add('hidden');
  $('iperf-empty').classList.remove('hidden');
  $('iperf-progress').classList.add('hidden');
  $('iperf-provisional')?.remove();
  showIperfButtons(false);
  setInlineStatus(formOf('iperf'), { type: 'info', messageKey: 'tools.iperf.testCancelled' });
}

export function renderIperfHistory() {
  if (!root) return;
  const list = $('iperf-history');
  const provisional = $('iperf-provisional');
  const history = deps.config.getIperfHistory();
  const rows = history.map((h, i) => {
    const row = el('li', 'iperf-history-row');
    row.dataset.index = String(i);
    if (h.status === 'error') row.classList.add('is-error');
    const v = (x) => (typeof x === 'number' && Number.isFinite(x) ? formatFixed(x, 2) : '—');
    row.append(
      sensitive(el('span', 'iperf-history-server', `${h.server}:${h.port}`)),
      el('span', 'iperf-history-values', `↓ ${v(h.download)}  ↑ ${v(h.upload)}`),
      el('span', 'iperf-history-time', timeAgo(t, h.timestamp, now())),
    );
    row.addEventListener('click', () => showHistoryEntry(h, row));
    return row;
  });
  if (!rows.length) rows.push(el('li', 'iperf-history-empty text-muted', t('modals.iperfServers.noHistory')));
  list.replaceChildren(...(provisional ? [provisional] : []), ...rows);
}

function showHistoryEntry(h, row) {
  const g = ensureGauges();
  $('iperf-empty').classList.add('hidden');
  $('iperf-error').classList.add('hidden');
  $('iperf-gauges').classList.remove('hidden');
  g.download.hideMax();
  g.upload.hideMax();
  g.download.update(Number(h.download) || 0, 400);
  g.upload.update(Number(h.upload) || 0, 400);
  showStats(
    `${h.server}:${h.port}`,
    t('tools.iperf.durationSeconds', { n: h.duration }),
    '—',
    formatDateTime(h.timestamp, kDefaultDateTime),
  );
  for (const r of $('iperf-history').children) r.classList.toggle('is-selected', r === row);
}

async function clearIperfHistory() {
  if (deps.config.getIperfHistory().length) {
    const ok = await showConfirm(`${t('tools.iperf.clearHistoryBody')}\n\n${t('session.cannotBeUndone')}`, {
      title: t('tools.iperf.clearHistoryTitle'),
      confirmLabel: t('common.clear'),
      danger: true,
    });
    if (!ok) return;
  }
  await deps.config.clearIperfHistory();
  renderIperfHistory();
  setInlineStatus(formOf('iperf'), { type: 'info', messageKey: 'tools.iperf.historyCleared' });
}

// --- the server list dialog ----------------------------------------------

const m$ = (ref) => modal.querySelector(`[data-ref="${ref}"]`);

function modalStatus(type, message) {
  setInlineStatus(m$('form'), { type, message });
}

// A server's line in the dialog: its name and address; the address of one
// of the user's own servers is hidden in privacy mode.
function serverItem(s, className, { hideAddress = false } = {}) {
  const li = el('li', className);
  li.dataset.id = s.id;
  const address = el('span', 'iperf-server-address text-muted', `${s.server}:${s.port}`);
  const text = el('span', 'iperf-server-text');
  text.append(el('span', 'iperf-server-name', s.name), hideAddress ? sensitive(address) : address);
  li.append(text);
  return li;
}

function renderServerLists() {
  const own = ownServers();
  m$('own-count').textContent = t('modals.iperfServers.count', { count: own.length });
  const ownRows = own.map((s) => {
    const li = serverItem(s, 'iperf-server-item', { hideAddress: true });
    const edit = el('button', 'btn btn-secondary btn-small', t('common.edit'));
    edit.type = 'button';
    edit.dataset.action = 'edit';
    const del = el('button', 'btn btn-secondary btn-small btn-danger-outline', t('common.delete'));
    del.type = 'button';
    del.dataset.action = 'delete';
    li.append(edit, del);
    return li;
  });
  m$('own-list').replaceChildren(
    ...(ownRows.length ? ownRows : [el('li', 'text-muted', t('modals.iperfServers.noServers'))]),
  );
  const pub = deps.config.getIperfServers().filter((s) => s.isDefault);
  const pubRows = pub.map((s) => {
    const li = serverItem(s, 'iperf-server-item is-public');
    li.append(el('span', 'text-sm text-muted', t('modals.iperfServers.limitedTo60s')));
    return li;
  });
  m$('public-list').replaceChildren(
    ...(pubRows.length ? pubRows : [el('li', 'text-muted', t('modals.iperfServers.noPublicServers'))]),
  );
  m$('show-public').checked = deps.config.getShowPublicIperfServers();
}

function resetForm() {
  editingId = null;
  m$('form-name').value = '';
  m$('form-host').value = '';
  m$('form-port').value = String(kDefaultIperfPort);
  m$('form-save').textContent = t('modals.iperfServers.addServer');
}

async function saveServer() {
  const name = m$('form-name').value.trim() || t('tools.iperf.defaultServerName');
  const server = m$('form-host').value.trim();
  if (!server) {
    modalStatus('warning', t('tools.iperf.enterHostAddress'));
    return;
  }
  const text = m$('form-port').value.trim();
  const port = /^-?\d+$/.test(text) ? parseInt(text, 10) : kDefaultIperfPort;
  if (!(port >= 1 && port <= 65535)) {
    modalStatus('warning', t('tools.iperf.invalidPort'));
    return;
  }
  try {
    if (editingId) {
      await deps.config.updateIperfServer(editingId, { name, server, port });
      modalStatus('success', t('tools.iperf.serverUpdated', { name }));
    } else {
      await deps.config.addIperfServer({ name, server, port });
      modalStatus('success', t('tools.iperf.serverAdded', { name }));
    }
  } catch (err) {
    modalStatus('error', String(err?.message ?? err));
    return;
  }
  resetForm();
  renderServerLists();
}

async function deleteServer(id) {
  const s = ownServers().find((x) => x.id === id);
  if (!s) return;
  const ok = await showConfirm(`"${s.name}"\n\n${t('session.cannotBeUndone')}`, {
    title: t('tools.iperf.deleteServerTitle'),
    confirmLabel: t('common.delete'),
    danger: true,
  });
  if (!ok) return;
  try {
    await deps.config.deleteIperfServer(id);
    modalStatus('info', t('tools.iperf.serverDeleted', { name: s.name }));
  } catch (err) {
    modalStatus('error', String(err?.message ?? err));
  }
  if (editingId === id) resetForm();
  renderServerLists();
}

function wireModal() {
  m$('close').addEventListener('click', () => closeIperfServersModal());
  m$('backdrop').addEventListener('click', () => closeIperfServersModal());
  m$('form').addEventListener('submit', (e) => {
    e.preventDefault();
    saveServer();
  });
  m$('form-host').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      saveServer();
    }
  });
  m$('own-list').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-action]');
    const id = b?.closest('[data-id]')?.dataset.id;
    if (!id) return;
    if (b.dataset.action === 'delete') deleteServer(id);
    else {
      const s = ownServers().find((x) => x.id === id);
      if (!s) return;
      editingId = id;
      m$('form-name').value = s.name;
      m$('form-host').value = s.server;
      m$('form-port').value = String(s.port);
      m$('form-save').textContent = t('modals.iperfServers.updateServer');
    }
  });
  m$('show-public').addEventListener('change', () => {
    deps.config
      .setShowPublicIperfServers(m$('show-public').checked)
      .catch((err) => console.error('[Tools] Saving the public-server switch failed:', err));
  });
}

export async function openIperfServersModal() {
  if (!modal) {
    try {
      modal = await deps.mountModal();
    } catch (err) {
      console.error('[Tools] Failed to load iPerf servers modal:', err);
      return;
    }
    if (!modal) {
      console.error('[Tools] Failed to load iPerf servers modal:', 'no element');
      return;
    }
    wireModal();
  }
  resetForm();
  modalStatus('info', '');
  renderServerLists();
  modal.classList.remove('hidden');
}

export function closeIperfServersModal() {
  if (!modal || modal.classList.contains('hidden')) return;
  modal.classList.add('hidden');
  populateIperfServersDropdown();
  renderIperfHistory();
}

// For the end-to-end tests and the shell: the state a test needs to read.
const api = {
  isBusy: () => busy,
  results: (tool) => (results[tool] ?? []).map((e) => ({ ...e })),
};
