// The Debug view: the newest raw answer of the dish or the router, the
// activity log, and a diagnosis of why the devices cannot be reached
// (routes, reachability, interface binding, VPN tunnels) with hints. What
// the diagnosis means lives in ./diagnosis.js.
import { setInlineStatus } from '../core/inline-status.js';
import { el, selectTab } from '../core/dom.js';
import { createViewScope } from '../core/view.js';
import { builtInAddresses } from '../components/app-splash.js';
import { kDebugTabs, interfaceClass, diagnosisTargets as targetsOf, diagnosisResult, routeText } from './diagnosis.js';

export { kDebugTabs, interfaceClass, hostAndPort, diagnosisHints } from './diagnosis.js';

export const diagnosisTargets = (network = {}, builtIn = builtInAddresses()) => targetsOf(network, builtIn);

const kDash = '—';

const settle = (p, fallback) =>
  Promise.resolve()
    .then(p)
    .then(
      (v) => v,
      () => fallback,
    );

function renderRaw({ d, state, ref }) {
  const box = ref('raw');
  if (!box) return;
  const s = d.telemetry?.getTelemetry?.();
  const data = state.source === 'router' ? s?.rawRouterData : s?.rawDishData;
  box.textContent = data ? JSON.stringify(data, null, 2) : d.t('common.noData');
}

function renderLog({ d, ref }) {
  const box = ref('log');
  if (!box) return;
  const entries = d.getLogs();
  ref('logCount').textContent = d.t('debug.entries', { count: entries.length });
  if (!entries.length) {
    box.replaceChildren(el('div', 'debug-log-empty text-muted', d.t('debug.noLogs')));
    return;
  }
  const lines = entries.map((e) => {
    const line = el('div', 'debug-log-line');
    line.append(el('span', 'debug-log-time text-muted', `[${e.time}]`), el('span', e.color, ` ${e.message}`));
    return line;
  });
  box.replaceChildren(...lines);
  box.scrollTop = box.scrollHeight;
}

async function copyLog({ d, ref }) {
  const status = ref('logStatus');
  try {
    await d.clipboard(
      d
        .getLogs()
        .map((e) => e.text)
        .join('\n'),
    );
    setInlineStatus(status, { type: 'success', messageKey: 'log.logCopied' });
  } catch (err) {
    console.error('[Debug] Copying the log failed:', err);
    setInlineStatus(status, { type: 'error', messageKey: 'log.logCopyFailed' });
  }
}

function clearLog(ctx) {
  ctx.d.clearLogs();
  renderLog(ctx);
  setInlineStatus(ctx.ref('logStatus'), { type: 'success', messageKey: 'log.logsCleared' });
}

function setText(ref, name, text, colour = null) {
  const node = ref(name);
  if (!node) return;
  node.textContent = text;
  node.classList.remove('text-success', 'text-error', 'text-warning');
  if (colour) node.classList.add(colour);
}

function setDot(ref, name, reachable) {
  const dot = ref(name);
  if (!dot) return;
  dot.classList.remove('is-ok', 'is-bad');
  if (reachable !== null) dot.classList.add(reachable ? 'is-ok' : 'is-bad');
}

function showPending({ d, ref }) {
  for (const dev of ['dish', 'router']) {
    setText(ref, `${dev}Status`, d.t('debug.networkPending'));
    setDot(ref, `${dev}Dot`, null);
    setText(ref, `${dev}Route`, kDash);
    setText(ref, `${dev}Grpc`, kDash);
  }
  setText(ref, 'bind', kDash);
  setText(ref, 'vpn', kDash);
  setText(ref, 'interfaces', kDash);
  ref('hints')?.replaceChildren(el('li', null, d.t('debug.networkPending')));
}

function renderDevices({ d, ref }, r) {
  for (const [dev, route, reachable, port] of [
    ['dish', r.dishRoute, r.dishReachable, r.targets.dish.port],
    ['router', r.routerRoute, r.routerReachable, r.targets.router.port],
  ]) {
    const tunnel = interfaceClass(route?.interfaceName) === 'tunnel' && Boolean(route?.interfaceName);
    setText(ref, `${dev}Route`, routeText(route, kDash), tunnel ? 'text-warning' : null);
    const word = d.t(reachable ? 'debug.networkReachable' : 'debug.networkUnreachable');
    setText(ref, `${dev}Status`, word, reachable ? 'text-success' : 'text-error');
    setDot(ref, `${dev}Dot`, reachable);
    setText(ref, `${dev}GrpcLabel`, d.t('debug.networkGrpc', { port }));
    setText(ref, `${dev}Grpc`, word, reachable ? 'text-success' : 'text-error');
  }
}

function renderDiagnosis(ctx, r) {
  const { d, ref } = ctx;
  renderDevices(ctx, r);
  setText(
    ref,
    'bind',
    r.bindEnabled
      ? d.t('debug.networkBindEnabled', { iface: r.bindInterface || '?' })
      : d.t('debug.networkBindDisabled'),
  );
  const vpn = r.dishTunnel || r.routerTunnel;
  setText(ref, 'vpn', d.t(vpn ? 'debug.networkVpnDetected' : 'debug.networkNoVpn'), vpn ? 'text-warning' : null);
  const list = ref('interfaces');
  if (list) {
    if (!r.interfaces.length) list.textContent = kDash;
    else list.replaceChildren(...r.interfaces.map((i) => el('div', null, `${i?.name ?? ''} (${i?.address ?? ''})`)));
  }
  const items = r.hints.length
    ? r.hints.map((key) => el('li', 'text-warning', d.t(key)))
    : [el('li', 'text-success', d.t('debug.networkNoHints'))];
  ref('hints')?.replaceChildren(...items);
}

async function askDevices(commands, targets) {
  const c = commands;
  const [dishRoute, routerRoute, dishReachable, routerReachable, interfaces] = await Promise.all([
    settle(() => c.checkRoute(targets.dish.host), null),
    settle(() => c.checkRoute(targets.router.host), null),
    settle(() => c.isDishReachable(), false),
    settle(() => c.isRouterReachable(), false),
    settle(() => c.listNetworkInterfaces(), []),
  ]);
  return { dishRoute, routerRoute, dishReachable, routerReachable, interfaces };
}

// One run at a time: a second asks for the running one's result.
async function runDiagnosis(ctx) {
  const { d, state } = ctx;
  if (state.running) return ctx.lastRun;
  state.running = true;
  const button = ctx.panel()?.querySelector('[data-action="run-network"]');
  if (button) {
    button.disabled = true;
    button.textContent = d.t('debug.networkRunning');
  }
  showPending(ctx);
  try {
    const dishOnline = ctx.dishOnline();
    const network = d.network?.() ?? {};
    const targets = diagnosisTargets(network);
    const answers = await askDevices(d.commands, targets);
    const r = diagnosisResult({ targets, answers, network, userAgent: d.userAgent(), dishOnline });
    renderDiagnosis(ctx, r);
    ctx.lastRun = r;
    return r;
  } finally {
    state.running = false;
    if (button) {
      button.disabled = false;
      button.textContent = d.t('debug.networkRun');
    }
  }
}

// deps: t, getLogs(), clearLogs(), telemetry (getTelemetry()), commands
// (checkRoute, isDishReachable, isRouterReachable, listNetworkInterfaces),
// network() (the settings' network record), clipboard(text), userAgent().
export function createDebugView(deps) {
  const d = { userAgent: () => globalThis.navigator?.userAgent ?? '', ...deps };
  const state = { tab: 'telemetry', source: 'dish', autoRan: false, running: false };
  let panel = null;
  let scope = null;
  const ctx = {
    d,
    state,
    lastRun: null,
    panel: () => panel,
    ref: (name) => scope?.refs[name] ?? null,
    dishOnline: () => Boolean(d.telemetry?.getTelemetry?.()?.dishOnline),
  };
  const run = () => runDiagnosis(ctx);

  // Once the dish has gone offline or come back since the last run, that
  // run's result is no longer the state of things and is not shown as current.
  const overtaken = () => Boolean(ctx.lastRun) && !state.running && ctx.lastRun.dishOnline !== ctx.dishOnline();

  function attach(p) {
    scope?.dispose();
    panel = p;
    scope = createViewScope(p);
    for (const b of p.querySelectorAll('.debug-tab')) scope.listen(b, 'click', () => showTab(b.dataset.tab));
    for (const b of p.querySelectorAll('.debug-source')) scope.listen(b, 'click', () => setSource(b.dataset.source));
    scope.listen(p.querySelector('[data-action="copy-log"]'), 'click', () => copyLog(ctx));
    scope.listen(p.querySelector('[data-action="clear-log"]'), 'click', () => clearLog(ctx));
    scope.listen(p.querySelector('[data-action="run-network"]'), 'click', () => run());
    showTab(state.tab);
  }

  function showTab(tab) {
    if (!kDebugTabs.includes(tab)) return;
    state.tab = tab;
    if (!panel) return;
    selectTab(panel, tab, { tabs: '.debug-tab', panes: '.debug-pane' });
    if (tab === 'telemetry') renderRaw(ctx);
    else if (tab === 'log') renderLog(ctx);
    else if (tab === 'network' && (!state.autoRan || overtaken())) {
      state.autoRan = true;
      run();
    }
  }

  function setSource(source) {
    if (source !== 'dish' && source !== 'router') return;
    state.source = source;
    for (const b of panel?.querySelectorAll('.debug-source') ?? [])
      b.classList.toggle('is-active', b.dataset.source === source);
    renderRaw(ctx);
  }

  return {
    state,
    attach,
    showTab,
    setSource,
    renderRaw: () => renderRaw(ctx),
    renderLog: () => renderLog(ctx),
    runDiagnosis: run,
    isLogShowing: () => Boolean(panel) && state.tab === 'log',
    // The offline banner's and the Router view's "Diagnose".
    diagnose() {
      // Before the view's first set-up the tab opens there, and its first
      // opening runs the diagnosis.
      if (!panel) {
        state.tab = 'network';
        return null;
      }
      state.autoRan = true;
      showTab('network');
      return run();
    },
  };
}
