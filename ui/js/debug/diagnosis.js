// The Debug view's diagnosis without the page: which addresses it checks,
// what each answer means (tunnels, bridges) and the hints that follow.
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

// The addresses the user configured, else the built-in ones ({ dish, router }).
export function diagnosisTargets(network, builtIn) {
  network ??= {};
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

const isTunnel = (route) => Boolean(route?.interfaceName) && interfaceClass(route.interfaceName) === 'tunnel';

// One run's answers as the view shows them. A route without a local address
// is no route; a check that did not answer true is "unreachable".
export function diagnosisResult({ targets, answers, network = {}, userAgent = '', dishOnline = false }) {
  const r = {
    targets,
    dishRoute: answers.dishRoute?.localAddr ? answers.dishRoute : null,
    routerRoute: answers.routerRoute?.localAddr ? answers.routerRoute : null,
    dishReachable: answers.dishReachable === true,
    routerReachable: answers.routerReachable === true,
    interfaces: Array.isArray(answers.interfaces) ? answers.interfaces : [],
    bindEnabled: network.bindInterfaceEnabled === true,
    bindInterface: network.bindInterface,
    mac: String(userAgent).includes('Macintosh'),
    dishOnline,
  };
  r.dishTunnel = isTunnel(r.dishRoute);
  r.routerTunnel = isTunnel(r.routerRoute);
  r.hints = diagnosisHints(r);
  return r;
}

export const routeText = (route, dash = '—') => {
  if (!route?.localAddr) return dash;
  return route.interfaceName ? `${route.localAddr} (${route.interfaceName})` : route.localAddr;
};
