// The Debug view: the newest raw answer of the dish or the router, the
// activity log, and a diagnosis of why the devices cannot be reached
// (routes, reachability, interface binding, VPN tunnels) with hints.
import { setInlineStatus } from '../core/inline-status.js';
import { el } from '../core/dom.js';
import { createViewScope } from '../core/view.js';
import { builtInAddresses } from '../components/app-splash.js';

const kDash = '—';
export const kDebugTabs = Object.freeze(['telemetry', 'log', 'network']);

export function interfaceClass(name) {
  if (!name) return 'virtual';
  const n = String(name).toLowerCase();
  if (['utun', 'tun', 'wg', 'tap', 'ppp', 'ipsec'].some((p) => n.startsWith(p))) return 'tunnel';
  if (['br', 'bridge', 'docker', 'veth'].some((p) => n.startsWith(p))) return 'bridge';
  if (['en', 'eth', 'wlan', 'wl', 'wi-fi'].some((p) => n.startsWith(p))) return 'physical';
  return 'virtual';
}

// "http://192.168.100.1:9200", "192.168.100.1:9200" or "[::1]:9200" ->
// { host, port }; the port falls back to the device's own.
export function hostAndPort(address, fallbackPort) {
  const text = String(address ?? '').trim();
  try {
    const u = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `http://${text}`);
    const host = u.hostname.replace(/^\[|\]$/g, '');
    if (host) return { host, port: u.port ? Number(u.port) : fallbackPort };
  } catch {
    // The caller's default below.
  }
  return null;
}

// The addresses the user configured, else the built-in ones.
export function diagnosisTargets(network = {}, builtIn = builtInAddresses()) {
  const dish = hostAndPort(network.dishAddress || builtIn.dish, 9200) ?? hostAndPort(builtIn.dish, 9200);
  const router = hostAndPort(network.routerAddress || builtIn.router, 9000) ?? hostAndPort(builtIn.router, 9000);
  return { dish, router };
}

// Hints in their fixed order; `r`: { dishReachable, routerReachable,
// dishTunnel, routerTunnel, bindEnabled, mac }.
export function diagnosisHints(r) {
  const hints = [];
  if (!r.dishReachable && !r.routerReachable) hints.push('debug.hintBothUnreachable');
  if (r.dishTunnel && !r.bindEnabled) hints.push('debug.hintVpnTerminal');
  if (r.routerReachable && !r.dishReachable && !r.dishTunnel) hints.push('debug.hintTerminalOnly');
  if (r.dishReachable && !r.routerReachable && !r.routerTunnel) hints.push('debug.hintRouterOnly');
  if (r.mac && (!r.dishReachable || !r.routerReachable)) hints.push('debug.hintCheckPermissions');
  return hints;
}

const settle = (p, fallback) =>
  Promise.resolve()
    .then(p)
    .then(
      (v) => v,
      () => fallback,
    );

// deps: t, getLogs(), clearLogs(), telemetry (getTelemetry()), commands
// (checkRoute, isDishReachable, isRouterReachable, listNetworkInterfaces),
// network() (the settings' network record), clipboard(text), userAgent().
export function createDebugView(deps) {
  const d = { userAgent: () => globalThis.navigator?.userAgent ?? '', ...deps };
  const state = { tab: 'telemetry', source: 'dish', autoRan: false, running: false };
  let panel = null;
  let scope = null;
  let lastRun = null;
  const ref = (name) => scope?.refs[name] ?? null;

  function attach(p) {
    scope?.dispose();
    panel = p;
    scope = createViewScope(p);
    for (const b of p.querySelectorAll('.debug-tab')) scope.listen(b, 'click', () => showTab(b.dataset.tab));
    for (const b of p.querySelectorAll('.debug-source')) scope.listen(b, 'click', () => setSource(b.dataset.source));
    scope.listen(p.querySelector('[data-action="copy-log"]'), 'click', copyLog);
    scope.listen(p.querySelector('[data-action="clear-log"]'), 'click', clearLog);
    scope.listen(p.querySelector('[data-action="run-network"]'), 'click', () => runDiagnosis());
    showTab(state.tab);
  }

  function showTab(tab) {
    if (!kDebugTabs.includes(tab)) return;
    state.tab = tab;
    if (!panel) return;
    for (const b of panel.querySelectorAll('.debug-tab')) {
      const on = b.dataset.tab === tab;
      b.classList.toggle('is-active', on);
      b.setAttribute('aria-selected', String(on));
    }
    for (const pane of panel.querySelectorAll('.debug-pane'))
      pane.classList.toggle('hidden', pane.dataset.pane !== tab);
    if (tab === 'telemetry') renderRaw();
    else if (tab === 'log') renderLog();
    else if (tab === 'network' && (!state.autoRan || overtaken())) {
      state.autoRan = true;
      runDiagnosis();
    }
  }

  // Once the dish has gone offline or come back since the last run, that
  // run's result is no longer the state of things and is not shown as current.
  const dishOnline = () => Boolean(d.telemetry?.getTelemetry?.()?.dishOnline);
  function overtaken() {
    return Boolean(lastRun) && !state.running && lastRun.dishOnline !== dishOnline();
  }

  function setSource(source) {
    if (source !== 'dish' && source !== 'router') return;
    state.source = source;
    for (const b of panel?.querySelectorAll('.debug-source') ?? [])
      b.classList.toggle('is-active', b.dataset.source === source);
    renderRaw();
  }

  function renderRaw() {
    const box = ref('raw');
    if (!box) return;
    const s = d.telemetry?.getTelemetry?.();
    const data = state.source === 'router' ? s?.rawRouterData : s?.rawDishData;
    box.textContent = data ? JSON.stringify(data, null, 2) : d.t('common.noData');
  }

  function renderLog() {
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

  async function copyLog() {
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

  function clearLog() {
    d.clearLogs();
    renderLog();
    setInlineStatus(ref('logStatus'), { type: 'success', messageKey: 'log.logsCleared' });
  }

  function setText(name, text, colour = null) {
    const node = ref(name);
    if (!node) return;
    node.textContent = text;
    node.classList.remove('text-success', 'text-error', 'text-warning');
    if (colour) node.classList.add(colour);
  }

  function setDot(name, reachable) {
    const dot = ref(name);
    if (!dot) return;
    dot.classList.remove('is-ok', 'is-bad');
    if (reachable !== null) dot.classList.add(reachable ? 'is-ok' : 'is-bad');
  }

  function showPending() {
    for (const dev of ['dish', 'router']) {
      setText(`${dev}Status`, d.t('debug.networkPending'));
      setDot(`${dev}Dot`, null);
      setText(`${dev}Route`, kDash);
      setText(`${dev}Grpc`, kDash);
    }
    setText('bind', kDash);
    setText('vpn', kDash);
    setText('interfaces', kDash);
    const hints = ref('hints');
    if (hints) {
      hints.replaceChildren(el('li', null, d.t('debug.networkPending')));
    }
  }

  const routeText = (route) => {
    if (!route?.localAddr) return kDash;
    return route.interfaceName ? `${route.localAddr} (${route.interfaceName})` : route.localAddr;
  };

  function render(r) {
    for (const [dev, route, reachable, port] of [
      ['dish', r.dishRoute, r.dishReachable, r.targets.dish.port],
      ['router', r.routerRoute, r.routerReachable, r.targets.router.port],
    ]) {
      const tunnel = interfaceClass(route?.interfaceName) === 'tunnel' && Boolean(route?.interfaceName);
      setText(`${dev}Route`, routeText(route), tunnel ? 'text-warning' : null);
      const word = d.t(reachable ? 'debug.networkReachable' : 'debug.networkUnreachable');
      setText(`${dev}Status`, word, reachable ? 'text-success' : 'text-error');
      setDot(`${dev}Dot`, reachable);
      setText(`${dev}GrpcLabel`, d.t('debug.networkGrpc', { port }));
      setText(`${dev}Grpc`, word, reachable ? 'text-success' : 'text-error');
    }
    setText(
      'bind',
      r.bindEnabled
        ? d.t('debug.networkBindEnabled', { iface: r.bindInterface || '?' })
        : d.t('debug.networkBindDisabled'),
    );
    const vpn = r.dishTunnel || r.routerTunnel;
    setText('vpn', d.t(vpn ? 'debug.networkVpnDetected' : 'debug.networkNoVpn'), vpn ? 'text-warning' : null);
    const list = ref('interfaces');
    if (list) {
      if (!r.interfaces.length) list.textContent = kDash;
      else {
        list.replaceChildren(...r.interfaces.map((i) => el('div', null, `${i?.name ?? ''} (${i?.address ?? ''})`)));
      }
    }
    const hints = ref('hints');
    if (hints) {
      const items = r.hints.length
        ? r.hints.map((key) => el('li', 'text-warning', d.t(key)))
        : [el('li', 'text-success', d.t('debug.networkNoHints'))];
      hints.replaceChildren(...items);
    }
  }

  async function runDiagnosis() {
    if (state.running) return lastRun;
    state.running = true;
    const button = panel?.querySelector('[data-action="run-network"]');
    if (button) {
      button.disabled = true;
      button.textContent = d.t('debug.networkRunning');
    }
    showPending();
    try {
      const online = dishOnline();
      const network = d.network?.() ?? {};
      const targets = diagnosisTargets(network);
      const c = d.commands;
      const [dishRoute, routerRoute, dishReachable, routerReachable, interfaces] = await Promise.all([
        settle(() => c.checkRoute(targets.dish.host), null),
        settle(() => c.checkRoute(targets.router.host), null),
        settle(() => c.isDishReachable(), false),
        settle(() => c.isRouterReachable(), false),
        settle(() => c.listNetworkInterfaces(), []),
      ]);
      const isTunnel = (route) => Boolean(route?.interfaceName) && interfaceClass(route.interfaceName) === 'tunnel';
      const r = {
        targets,
        dishRoute: dishRoute?.localAddr ? dishRoute : null,
        routerRoute: routerRoute?.localAddr ? routerRoute : null,
        dishReachable: dishReachable === true,
        routerReachable: routerReachable === true,
        interfaces: Array.isArray(interfaces) ? interfaces : [],
        bindEnabled: network.bindInterfaceEnabled === true,
        bindInterface: network.bindInterface,
        mac: String(d.userAgent()).includes('Macintosh'),
        dishOnline: online,
      };
      r.dishTunnel = isTunnel(r.dishRoute);
      r.routerTunnel = isTunnel(r.routerRoute);
      r.hints = diagnosisHints(r);
      render(r);
      lastRun = r;
      return r;
    } finally {
      state.running = false;
      if (button) {
        button.disabled = false;
        button.textContent = d.t('debug.networkRun');
      }
    }
  }

  return {
    state,
    attach,
    showTab,
    setSource,
    renderRaw,
    renderLog,
    runDiagnosis,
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
      return runDiagnosis();
    },
  };
}
