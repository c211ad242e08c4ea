// The Tools view: ping on two paths, traceroute, iperf3, DNS and a TCP port
// check, run one at a time in the back end. The view lives on its panel's
// one scope (its refs, listeners and bus subscriptions), its state in one
// record handed to each step; the panel holds its view, so the chunk keeps
// nothing of its own. The cards are drawn by ./cards.js, the server dialog
// by ./iperf-servers.js, the rules without a page are ./logic.js.
import { t, translatePage } from '../i18n/i18n.js';
import { invoke as bridgeInvoke, parseResult } from '../core/bridge.js';
import { setInlineStatus, setBusy } from '../core/inline-status.js';
import { showConfirm } from '../core/dialogs.js';
import { countUsage as bridgeCount } from '../core/usage.js';
import { bus as sharedBus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { TemplateLoader } from '../core/template-loader.js';
import * as settings from '../config/config.js';
import { createSpeedGauge } from '../components/speed-gauge.js';
import { createViewScope } from '../core/view.js';
import {
  kToolNames,
  kIperfDurations,
  kPublicDurationLimit,
  kDnsTypes,
  kDnsServers,
  kPortPresets,
  kDefaultSite,
  kDefaultPingTarget,
  kCheckTimeoutMs,
  cleanTarget,
  parsePort,
  deviceStats,
  routerStats,
  verdictOf,
  friendlyError,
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
import { drawCard, sensitive } from './cards.js';
import { createServerDialog, ownServers, publicServers } from './iperf-servers.js';
import { formatFixed, formatDateTime } from '../core/format.js';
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

const kPrefixes = { ping: 'ping-', trace: 'trace-', dns: 'dns-', port: 'port-' };
const kProgressTickMs = 250;
const kView = Symbol('toolsView');

async function call(v, name, args) {
  return parseResult(await v.d.invoke(name, args));
}

const drawCardOf = (v, tool, entry) => drawCard(v.root, tool, entry);

// The view's record: deps, its panel and scope, whether it is shown, a run
// under way, each card tool's entries, the forms' choices, the gauges and
// the iperf progress it follows.
function createState(panel, d) {
  const scope = createViewScope(panel, { bus: d.bus });
  return {
    d,
    root: panel,
    scope,
    refs: scope.refs,
    shown: true,
    busy: false,
    cancelled: false,
    results: { ping: [], trace: [], dns: [], port: [] },
    chosen: { count: 10, duration: 30, direction: 'upload', dnsType: 'A' },
    gauges: null,
    progress: null,
    progressTimer: null,
    history: [],
    dialog: null,
  };
}

// The iperf ticker stops while another view is shown and picks up on return.
function followShown(v) {
  v.scope.on(EVENTS.VIEW_CHANGE, ({ view } = {}) => {
    v.shown = view === 'tools';
    if (v.shown) resumeProgress(v);
    else pauseProgress(v);
  });
  v.scope.signal.addEventListener('abort', () => pauseProgress(v), { once: true });
}

function createToolsView(panel, d) {
  const v = createState(panel, d);
  v.dialog = createServerDialog({
    config: d.config,
    mountModal: d.mountModal,
    scope: v.scope,
    onClose: () => {
      populateIperfServersDropdown(v);
      renderIperfHistory(v);
    },
  });
  v.refs['ping-target'].value = kDefaultPingTarget;
  v.refs['trace-target'].value = kDefaultSite;
  v.refs['dns-hostname'].value = kDefaultSite;
  v.refs['port-host'].value = kDefaultSite;
  for (const b of panel.querySelectorAll('[data-tool]'))
    v.scope.listen(b, 'click', () => switchTool(v, b.dataset.tool));
  for (const b of panel.querySelectorAll('[data-clear]'))
    v.scope.listen(b, 'click', () => clearResults(v, b.dataset.clear));
  v.scope.listen(v.refs['iperf-history'], 'click', (e) => {
    const row = e.target.closest?.('.iperf-history-row[data-index]');
    const h = row && v.history[Number(row.dataset.index)];
    if (h) showHistoryEntry(v, h, row);
  });
  buildOptions(v);
  wireRuns(v);
  populateIperfServersDropdown(v);
  renderIperfHistory(v);
  v.scope.on(EVENTS.THEME_CHANGE, () => {
    v.gauges?.download.applyTheme();
    v.gauges?.upload.applyTheme();
  });
  v.scope.on(EVENTS.LANGUAGE_CHANGED, () => retranslate(v));
  followShown(v);
  switchTool(v, 'ping');
  return v;
}

// deps (all optional): invoke, now(), terminalId(), sessionId(),
// telemetry() -> TelemetryState, countUsage, bus, config, mountModal().
// A second call on the same panel starts it afresh.
export function initTools(panel, options = {}) {
  const d = {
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
  panel[kView]?.scope.dispose();
  const v = createToolsView(panel, d);
  panel[kView] = v;
  // For the end-to-end tests and the shell: the state a test needs to read.
  return {
    isBusy: () => v.busy,
    results: (tool) => (v.results[tool] ?? []).map((e) => ({ ...e })),
    dispose: () => v.scope.dispose(),
  };
}

// The forms' choices: counts, directions, durations (a public server's
// longer ones locked), record types, servers and port presets.
function buildOptions(v) {
  optionGroup(v, 'ping-count', (value) => (v.chosen.count = Number(value)));
  optionGroup(v, 'iperf-direction', (value) => (v.chosen.direction = value));
  const durations = v.refs['iperf-duration'];
  for (const d of kIperfDurations) {
    const b = el(
      'button',
      `tool-option${d === v.chosen.duration ? ' is-active' : ''}`,
      t('tools.iperf.durationSeconds', { n: d }),
    );
    b.type = 'button';
    b.dataset.value = String(d);
    durations.append(b);
  }
  v.scope.listen(durations, 'click', (e) => {
    const b = e.target.closest('[data-value]');
    if (!b) return;
    if (b.dataset.locked === '1') {
      setInlineStatus(formOf(v, 'iperf'), { type: 'warning', messageKey: 'tools.iperf.unlockDuration' });
      return;
    }
    v.chosen.duration = Number(b.dataset.value);
    markActive(durations, b);
  });
  const types = v.refs['dns-type'];
  for (const ty of kDnsTypes) {
    const b = el('button', `tool-option${ty === v.chosen.dnsType ? ' is-active' : ''}`, ty);
    b.type = 'button';
    b.dataset.value = ty;
    types.append(b);
  }
  optionGroup(v, 'dns-type', (value) => (v.chosen.dnsType = value));
  fillSelect(v.refs['dns-server'], kDnsServers);
  fillSelect(v.refs['port-preset'], kPortPresets);
  v.refs['port-preset'].value = '443';
  v.scope.listen(v.refs['port-preset'], 'change', () => {
    if (v.refs['port-preset'].value) v.refs['port-port'].value = v.refs['port-preset'].value;
  });
}

function wireRuns(v) {
  v.scope.listen(v.refs['ping-run'], 'click', () => runPingTest(v));
  v.scope.listen(v.refs['trace-run'], 'click', () => runTracerouteTest(v));
  v.scope.listen(v.refs['dns-run'], 'click', () => runDnsLookup(v));
  v.scope.listen(v.refs['port-run'], 'click', () => runPortCheck(v));
  v.scope.listen(v.refs['iperf-run'], 'click', () => runIperfTest(v));
  v.scope.listen(v.refs['iperf-retry'], 'click', () => runIperfTest(v));
  v.scope.listen(v.refs['iperf-cancel'], 'click', () => cancelIperf(v));
  v.scope.listen(v.refs['iperf-manage'], 'click', () => v.dialog.open());
  v.scope.listen(v.refs['iperf-clear-history'], 'click', () => clearIperfHistory(v));
  v.scope.listen(v.refs['iperf-server'], 'change', () => applyServerChoice(v));
  onEnter(v, 'ping-target', runPingTest);
  onEnter(v, 'trace-target', runTracerouteTest);
  onEnter(v, 'dns-hostname', runDnsLookup);
  onEnter(v, 'port-host', runPortCheck);
  onEnter(v, 'port-port', runPortCheck);
}

// The template's own texts follow the language by themselves; what is
// drawn here is drawn again.
function retranslate(v) {
  if (!v.root) return;
  for (const [select, options] of [
    [v.refs['dns-server'], kDnsServers],
    [v.refs['port-preset'], kPortPresets],
  ]) {
    const value = select.value;
    fillSelect(select, options);
    select.value = value;
  }
  for (const tool of Object.keys(v.results)) {
    const list = v.root.querySelector(`[data-results="${tool}"]`);
    if (!v.results[tool].length) continue;
    list.replaceChildren();
    for (const entry of [...v.results[tool]].reverse()) drawCardOf(v, tool, entry);
  }
  populateIperfServersDropdown(v);
  renderIperfHistory(v);
}

function formOf(v, tool) {
  return v.root.querySelector(`#tool-${tool} .tool-form`);
}

function onEnter(v, ref, run) {
  v.scope.listen(v.refs[ref], 'keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      run(v);
    }
  });
}

function markActive(group, button) {
  for (const b of group.querySelectorAll('[data-value]')) b.classList.toggle('is-active', b === button);
}

function optionGroup(v, ref, onPick) {
  const group = v.refs[ref];
  v.scope.listen(group, 'click', (e) => {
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

function switchTool(v, name) {
  if (!v.root || !kToolNames.includes(name)) return;
  for (const b of v.root.querySelectorAll('[data-tool]')) {
    const on = b.dataset.tool === name;
    b.classList.toggle('is-active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  for (const p of v.root.querySelectorAll('[data-tool-panel]'))
    p.classList.toggle('hidden', p.dataset.toolPanel !== name);
}

function clearResults(v, name) {
  if (!v.results[name]) return;
  v.results[name] = [];
  const list = v.root.querySelector(`[data-results="${name}"]`);
  const empty = el('div', 'tools-empty', t('tools.emptyResults'));
  empty.dataset.i18n = 'tools.emptyResults';
  list.replaceChildren(empty);
}

// --- the four card tools -------------------------------------------------

// Steps shared by ping, trace, DNS and port: the busy flag, the info line,
// the busy button, the running entry; `work` fills the entry in.
async function runCardTool(v, tool, { check, entry: makeEntry, busyKey = 'tools.running', work }) {
  if (v.busy) return;
  const form = formOf(v, tool);
  const input = check();
  if (input.warning) {
    setInlineStatus(form, { type: 'warning', messageKey: input.warning });
    return;
  }
  v.busy = true;
  const started = v.d.now();
  setInlineStatus(form, { type: 'info', messageKey: `tools.${tool}.started` });
  const button = v.refs[`${tool}-run`];
  setBusy(button, true, busyKey);
  const entry = {
    id: `${kPrefixes[tool]}${started}`,
    status: 'running',
    timestamp: new Date(started).toISOString(),
    ...makeEntry(input),
  };
  v.results[tool].unshift(entry);
  drawCardOf(v, tool, entry);
  try {
    await work(entry, input, started, () => drawCardOf(v, tool, entry));
  } catch (err) {
    entry.status = 'error';
    entry.error = friendlyError(t, err);
  } finally {
    drawCardOf(v, tool, entry);
    v.busy = false;
    setBusy(button, false);
    button.textContent = t(`tools.${tool}.run`);
    setInlineStatus(form, {});
  }
}

async function saveDiagnostic(v, tool, target, params, result) {
  const deviceId = v.d.terminalId();
  if (!deviceId) return;
  try {
    await v.d.invoke('insert_diagnostic_result_cmd', {
      deviceId,
      sessionId: v.d.sessionId() ?? null,
      timestamp: v.d.now(),
      tool,
      target,
      paramsJson: params == null ? null : JSON.stringify(params),
      resultJson: JSON.stringify(result),
    });
  } catch (err) {
    console.warn('[Tools] Saving the diagnostic result failed:', err);
  }
}

function runPingTest(v) {
  return runCardTool(v, 'ping', {
    check: () => {
      const target = cleanTarget(v.refs['ping-target'].value);
      return target ? { target, packets: v.chosen.count } : { warning: 'tools.enterTarget' };
    },
    entry: ({ target, packets }) => ({ target, packets }),
    work: async (entry, { target, packets }, started, redraw) => {
      let nativeAnswer = null;
      let routerDone = false;
      const native = call(v, 'native_ping_multi', { address: target, count: packets })
        .then((a) => (nativeAnswer = a))
        .catch(() => null)
        .then(() => {
          entry.device = deviceStats(nativeAnswer, packets);
          if (!routerDone) {
            entry.status = 'partial';
            redraw();
          }
        });
      const router = call(v, 'router_ping_multi', { address: target, count: packets })
        .catch(() => null)
        .finally(() => (routerDone = true));
      const [routerAnswer] = await Promise.all([router, native]);
      const device = entry.device;
      const routerPath = routerStats(routerAnswer);
      const verdict = verdictOf(device, routerPath);
      entry.status = 'complete';
      entry.duration = v.d.now() - started;
      entry.comparison = { target, timestamp: entry.timestamp, device, router: routerPath, verdict };
      entry.nativeOutput = typeof nativeAnswer?.output === 'string' ? nativeAnswer.output : '';
      entry.routerSamples = Array.isArray(routerAnswer?.samples) ? routerAnswer.samples : [];
      await saveDiagnostic(v, 'ping', target, { packets }, entry.comparison);
    },
  });
}

function runTracerouteTest(v) {
  v.d.countUsage('traceroute_run');
  return runCardTool(v, 'trace', {
    check: () => {
      const target = cleanTarget(v.refs['trace-target'].value);
      return target ? { target } : { warning: 'tools.enterTarget' };
    },
    entry: ({ target }) => ({ target }),
    work: async (entry, { target }, started) => {
      const text = await v.d.invoke('traceroute_host', { address: target });
      entry.status = 'complete';
      entry.duration = v.d.now() - started;
      entry.rawOutput = typeof text === 'string' ? text : String(text ?? '');
      await saveDiagnostic(v, 'trace', target, null, { rawOutput: entry.rawOutput, duration: entry.duration });
    },
  });
}

function runDnsLookup(v) {
  v.d.countUsage('dns_run');
  return runCardTool(v, 'dns', {
    check: () => {
      const hostname = v.refs['dns-hostname'].value.trim();
      return hostname
        ? { hostname, recordType: v.chosen.dnsType, server: v.refs['dns-server'].value }
        : { warning: 'tools.dns.enterHostname' };
    },
    entry: ({ hostname, recordType, server }) => ({
      hostname,
      recordType,
      server: server || t('tools.dns.systemDefault'),
    }),
    work: async (entry, { hostname, recordType, server }, started) => {
      const answer = (await call(v, 'dns_lookup', { hostname, recordType, server })) ?? {};
      entry.duration = v.d.now() - started;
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
          v,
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

function runPortCheck(v) {
  v.d.countUsage('port_check_run');
  return runCardTool(v, 'port', {
    busyKey: 'tools.port.checking',
    check: () => {
      const host = v.refs['port-host'].value.trim();
      if (!host) return { warning: 'tools.enterTarget' };
      const port = parsePort(v.refs['port-port'].value);
      return port == null ? { warning: 'tools.port.invalidPort' } : { host, port };
    },
    entry: ({ host, port }) => ({ host, port }),
    work: async (entry, { host, port }, started) => {
      const answer = (await call(v, 'check_port', { host, port, timeoutMs: kCheckTimeoutMs })) ?? {};
      entry.status = 'complete';
      entry.duration = v.d.now() - started;
      Object.assign(entry, { open: answer.open === true, connectTimeMs: answer.connectTimeMs, error: answer.error });
    },
  });
}

// --- iperf3 --------------------------------------------------------------

function populateIperfServersDropdown(v) {
  const select = v.refs['iperf-server'];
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
  const own = ownServers(v.d.config);
  const pub = publicServers(v.d.config);
  if (own.length) groups.push(group('modals.iperfServers.myServers', own));
  if (pub.length) groups.push(group('modals.iperfServers.publicServers', pub));
  select.replaceChildren(first, ...groups);
  const values = [...select.querySelectorAll('option')].map((o) => o.value).filter(Boolean);
  if (previous && values.includes(previous)) select.value = previous;
  else if (own.length) select.value = serverOptionValue(own[0]);
  else if (pub.length) select.value = serverOptionValue(pub[0]);
  else select.value = '';
  applyServerChoice(v);
}

function applyServerChoice(v) {
  const choice = parseServerChoice(v.refs['iperf-server'].value);
  if (choice) v.refs['iperf-port'].value = String(choice.port);
  const unlocked = choice?.own === true;
  const group = v.refs['iperf-duration'];
  for (const b of group.querySelectorAll('[data-value]')) {
    const locked = !unlocked && Number(b.dataset.value) > kPublicDurationLimit;
    b.dataset.locked = locked ? '1' : '0';
    b.classList.toggle('is-locked', locked);
    b.setAttribute('aria-disabled', locked ? 'true' : 'false');
    b.title = locked ? t('tools.iperf.unlockDuration') : '';
    b.textContent = `${t('tools.iperf.durationSeconds', { n: Number(b.dataset.value) })}${locked ? ' 🔒' : ''}`;
  }
}

function ensureGauges(v) {
  if (v.gauges) return v.gauges;
  v.gauges = {
    download: createSpeedGauge(v.refs['iperf-gauge-download'], {
      metric: 'download',
      maxValue: 500,
      unit: 'Mbps',
      showTicks: true,
    }),
    upload: createSpeedGauge(v.refs['iperf-gauge-upload'], {
      metric: 'upload',
      maxValue: 200,
      unit: 'Mbps',
      showTicks: true,
    }),
  };
  return v.gauges;
}

function setProgress(v, pct, text) {
  v.refs['iperf-progress'].classList.remove('hidden');
  v.refs['iperf-progress-fill'].style.width = `${pct}%`;
  v.refs['iperf-progress-text'].textContent = text;
}

function showIperfButtons(v, running) {
  v.refs['iperf-run'].classList.toggle('hidden', running);
  v.refs['iperf-cancel'].classList.toggle('hidden', !running);
}

function showIperfError(v, titleKey, text) {
  v.refs['iperf-empty'].classList.add('hidden');
  v.refs['iperf-error'].classList.remove('hidden');
  v.refs['iperf-error-title'].textContent = t(titleKey);
  v.refs['iperf-error-text'].textContent = text;
}

function provisionalRow(v, server, port) {
  const list = v.refs['iperf-history'];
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

function stopProgressTimer(v) {
  pauseProgress(v);
  v.progress = null;
}

// The run the form asks for, or null (with the form's warning) when it
// names no server or a public server for longer than it allows.
function iperfRequest(v, form) {
  const choice = parseServerChoice(v.refs['iperf-server'].value);
  if (!choice) {
    setInlineStatus(form, { type: 'warning', messageKey: 'tools.iperf.selectServerWarning' });
    return null;
  }
  const run = {
    server: choice.server,
    port: parsePort(v.refs['iperf-port'].value) ?? choice.port,
    duration: v.chosen.duration,
    direction: v.chosen.direction,
  };
  if (run.duration > kPublicDurationLimit && !choice.own) {
    setInlineStatus(form, { type: 'warning', messageKey: 'tools.iperf.extendedDurationWarning' });
    return null;
  }
  return run;
}

function resetGauges(v) {
  const g = ensureGauges(v);
  v.refs['iperf-gauges'].classList.remove('hidden');
  g.download.reset();
  g.upload.reset();
  g.download.showMax();
  g.upload.showMax();
  setProgress(v, 0, t('tools.iperf.connecting'));
  v.refs['iperf-stats'].classList.add('hidden');
  return g;
}

// The live rates move the gauges; the bar waits for traffic to flow. The
// ticker runs only while the view is shown; the run it follows is kept, so
// that it picks up again on return.
function startIperfProgress(v, { direction, duration, started }, g) {
  stopProgressTimer(v);
  v.progress = { direction, duration, started, g, flowing: false };
  resumeProgress(v);
}

function resumeProgress(v) {
  if (!v.progress || v.progressTimer !== null || !v.shown) return;
  v.progressTimer = setInterval(() => tickProgress(v, v.progress), kProgressTickMs);
}

function pauseProgress(v) {
  if (v.progressTimer !== null) clearInterval(v.progressTimer);
  v.progressTimer = null;
}

function tickProgress(v, p) {
  const s = v.d.telemetry() ?? {};
  const down = Number(s.download) || 0;
  const up = Number(s.upload) || 0;
  if (!p.flowing) p.flowing = isFlowing(p.direction, down, up);
  if (!p.flowing) {
    setProgress(v, 0, t('tools.iperf.connecting'));
    return;
  }
  const { pct, phase } = progressOf(v.d.now() - p.started, p.duration, p.direction);
  const n = Math.round(pct);
  setProgress(v, pct, t(phase === 'download' ? 'tools.iperf.testingDownload' : 'tools.iperf.testingUpload', { n }));
  if (p.direction !== 'upload') p.g.download.update(down, 200);
  if (p.direction !== 'download') p.g.upload.update(up, 200);
}

async function iperfSucceeded(v, run, g, answer, row) {
  const { server, port, duration, direction } = run;
  setProgress(v, 100, t('tools.iperf.complete'));
  if (direction !== 'upload') g.download.update(Number(answer.receiverMbps) || 0, 400);
  if (direction !== 'download') g.upload.update(Number(answer.senderMbps) || 0, 400);
  const bytes = transferText(direction, answer);
  showStats(v, `${server}:${port}`, t('tools.iperf.durationSeconds', { n: duration }), bytes, clockHm(v.d.now()));
  setTimeout(() => v.refs['iperf-progress'].classList.add('hidden'), 1000);
  row.remove();
  const result = iperfRecord(run, answer);
  const saved = await v.d.config
    .addIperfResult(result)
    .catch((err) => console.error('[Tools] Saving the iPerf result failed:', err));
  renderIperfHistory(v);
  await saveDiagnostic(v, 'iperf', `${server}:${port}`, { direction, duration }, saved ?? result);
}

async function iperfFailed(v, run, answer, row) {
  const error = String(answer.error || t('tools.errors.unknown'));
  const friendly = friendlyError(t, error);
  if (iperfMissing(error)) showIperfError(v, 'tools.iperf.notInstalled', t('tools.iperf.installInstructions'));
  else showIperfError(v, 'tools.iperf.connectionFailed', friendly);
  v.refs['iperf-progress'].classList.add('hidden');
  row.show(friendly);
  await v.d.config
    .addIperfResult(iperfRecord(run, { ...answer, error }))
    .catch((err) => console.error('[Tools] Saving the iPerf result failed:', err));
  renderIperfHistory(v);
}

// A server whose port is closed is told at once, before the run.
async function iperfReachable(v, { server, port }, row) {
  let check = null;
  try {
    check = await call(v, 'check_port', { host: server, port, timeoutMs: kCheckTimeoutMs });
  } catch {
    check = null;
  }
  if (v.cancelled) {
    row.remove();
    return false;
  }
  if (check && check.open === false) {
    showIperfError(v, 'tools.iperf.connectionFailed', t('tools.iperf.serverUnreachable'));
    v.refs['iperf-progress'].classList.add('hidden');
    row.show(check.error || t('tools.iperf.serverUnreachable'));
    return false;
  }
  return true;
}

async function runIperf(v, run, row) {
  if (!(await iperfReachable(v, run, row))) return;
  const g = resetGauges(v);
  startIperfProgress(v, run, g);
  let answer;
  try {
    const { server, port, duration, direction } = run;
    answer = (await call(v, 'run_iperf', { server, port, duration, direction })) ?? {};
  } catch (err) {
    if (!v.cancelled) {
      const text = friendlyError(t, err);
      showIperfError(v, 'tools.iperf.testFailed', text);
      row.show(text);
    }
    return;
  }
  if (v.cancelled) return;
  stopProgressTimer(v);
  if (answer.success === true) await iperfSucceeded(v, run, g, answer, row);
  else await iperfFailed(v, run, answer, row);
}

async function runIperfTest(v) {
  if (v.busy) return;
  v.d.countUsage('iperf_run');
  const form = formOf(v, 'iperf');
  const request = iperfRequest(v, form);
  if (!request) return;
  v.busy = true;
  v.cancelled = false;
  const run = { ...request, started: v.d.now() };
  showIperfButtons(v, true);
  v.refs['iperf-error'].classList.add('hidden');
  v.refs['iperf-empty'].classList.add('hidden');
  setProgress(v, 0, t('tools.iperf.connecting'));
  const row = provisionalRow(v, run.server, run.port);
  try {
    await runIperf(v, run, row);
  } finally {
    stopProgressTimer(v);
    v.busy = false;
    if (!v.cancelled) showIperfButtons(v, false);
    v.refs['iperf-run'].textContent = t('tools.iperf.run');
    setInlineStatus(form, {});
  }
}

function showStats(v, server, duration, bytes, time) {
  v.refs['iperf-stats'].classList.remove('hidden');
  v.refs['iperf-stat-server'].textContent = server;
  v.refs['iperf-stat-duration'].textContent = duration;
  v.refs['iperf-stat-bytes'].textContent = bytes;
  v.refs['iperf-stat-time'].textContent = time;
}

// The back end's run goes on to its end: this only stops waiting for it.
function cancelIperf(v) {
  if (!v.busy) return;
  v.cancelled = true;
  stopProgressTimer(v);
  v.refs['iperf-error'].classList.add('hidden');
  v.refs['iperf-gauges'].classList.add('hidden');
  v.refs['iperf-stats'].classList.add('hidden');
  v.refs['iperf-empty'].classList.remove('hidden');
  v.refs['iperf-progress'].classList.add('hidden');
  v.root.querySelector('[data-ref="iperf-provisional"]')?.remove();
  showIperfButtons(v, false);
  setInlineStatus(formOf(v, 'iperf'), { type: 'info', messageKey: 'tools.iperf.testCancelled' });
}

function renderIperfHistory(v) {
  if (!v.root) return;
  const list = v.refs['iperf-history'];
  const provisional = v.root.querySelector('[data-ref="iperf-provisional"]');
  const history = v.d.config.getIperfHistory();
  v.history = history;
  const rows = history.map((h, i) => {
    const row = el('li', 'iperf-history-row');
    row.dataset.index = String(i);
    if (h.status === 'error') row.classList.add('is-error');
    const mbps = (x) => (typeof x === 'number' && Number.isFinite(x) ? formatFixed(x, 2) : '—');
    row.append(
      sensitive(el('span', 'iperf-history-server', `${h.server}:${h.port}`)),
      el('span', 'iperf-history-values', `↓ ${mbps(h.download)}  ↑ ${mbps(h.upload)}`),
      el('span', 'iperf-history-time', timeAgo(t, h.timestamp, v.d.now())),
    );
    return row;
  });
  if (!rows.length) rows.push(el('li', 'iperf-history-empty text-muted', t('modals.iperfServers.noHistory')));
  list.replaceChildren(...(provisional ? [provisional] : []), ...rows);
}

function showHistoryEntry(v, h, row) {
  const g = ensureGauges(v);
  v.refs['iperf-empty'].classList.add('hidden');
  v.refs['iperf-error'].classList.add('hidden');
  v.refs['iperf-gauges'].classList.remove('hidden');
  g.download.hideMax();
  g.upload.hideMax();
  g.download.update(Number(h.download) || 0, 400);
  g.upload.update(Number(h.upload) || 0, 400);
  showStats(
    v,
    `${h.server}:${h.port}`,
    t('tools.iperf.durationSeconds', { n: h.duration }),
    '—',
    formatDateTime(h.timestamp, kDefaultDateTime),
  );
  for (const r of v.refs['iperf-history'].children) r.classList.toggle('is-selected', r === row);
}

async function clearIperfHistory(v) {
  if (v.d.config.getIperfHistory().length) {
    const ok = await showConfirm(`${t('tools.iperf.clearHistoryBody')}\n\n${t('session.cannotBeUndone')}`, {
      title: t('tools.iperf.clearHistoryTitle'),
      confirmLabel: t('common.clear'),
      danger: true,
    });
    if (!ok) return;
  }
  await v.d.config.clearIperfHistory();
  renderIperfHistory(v);
  setInlineStatus(formOf(v, 'iperf'), { type: 'info', messageKey: 'tools.iperf.historyCleared' });
}

// The page's Tools view, for the host's scripts: each step on its record.
const onPage =
  (step) =>
  (...args) => {
    const v = document.getElementById('panel-tools')?.[kView];
    return v ? step(v, ...args) : undefined;
  };
const pageSwitchTool = onPage(switchTool);
const pageClearResults = onPage(clearResults);
const pageRunPingTest = onPage(runPingTest);
const pageRunTracerouteTest = onPage(runTracerouteTest);
const pageRunDnsLookup = onPage(runDnsLookup);
const pageRunPortCheck = onPage(runPortCheck);
const pageRunIperfTest = onPage(runIperfTest);
const pagePopulateIperfServersDropdown = onPage(populateIperfServersDropdown);
const pageRenderIperfHistory = onPage(renderIperfHistory);
const pageOpenIperfServersModal = onPage((v) => v.dialog.open());
const pageCloseIperfServersModal = onPage((v) => v.dialog.close());
export {
  pageSwitchTool as switchTool,
  pageClearResults as clearResults,
  pageRunPingTest as runPingTest,
  pageRunTracerouteTest as runTracerouteTest,
  pageRunDnsLookup as runDnsLookup,
  pageRunPortCheck as runPortCheck,
  pageRunIperfTest as runIperfTest,
  pagePopulateIperfServersDropdown as populateIperfServersDropdown,
  pageRenderIperfHistory as renderIperfHistory,
  pageOpenIperfServersModal as openIperfServersModal,
  pageCloseIperfServersModal as closeIperfServersModal,
};
