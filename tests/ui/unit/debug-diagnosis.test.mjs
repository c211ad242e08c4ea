// The Debug view's diagnosis: the interface kinds, the addresses it checks,
// the hints each outcome gives and how the raw answers are read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  interfaceClass,
  hostAndPort,
  diagnosisTargets,
  diagnosisHints,
  diagnosisResult,
  routeText,
} from '../../../ui/js/debug/diagnosis.js';

test('interfaces by the start of their names', () => {
  const cases = [
    ['utun3', 'tunnel'],
    ['WG0', 'tunnel'],
    ['ppp0', 'tunnel'],
    ['docker0', 'bridge'],
    ['veth12', 'bridge'],
    ['eth0', 'physical'],
    ['wlan0', 'physical'],
    ['Wi-Fi', 'physical'],
    ['lo', 'virtual'],
    ['', 'virtual'],
    [null, 'virtual'],
  ];
  for (const [name, want] of cases) assert.equal(interfaceClass(name), want, String(name));
});

test('addresses with and without a scheme or a port', () => {
  const cases = [
    ['http://192.168.100.1:9200', { host: '192.168.100.1', port: 9200 }],
    ['192.168.1.1:9001', { host: '192.168.1.1', port: 9001 }],
    ['  10.0.0.2  ', { host: '10.0.0.2', port: 9000 }],
    ['[::1]:9200', { host: '::1', port: 9200 }],
    ['', null],
    ['http://', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(hostAndPort(text, 9000), want, text);
});

test('the configured addresses win; a broken one falls back to the built-in one', () => {
  const builtIn = { dish: '192.168.100.1:9200', router: '192.168.1.1:9000' };
  assert.deepEqual(diagnosisTargets({}, builtIn), {
    dish: { host: '192.168.100.1', port: 9200 },
    router: { host: '192.168.1.1', port: 9000 },
  });
  const mine = diagnosisTargets({ dishAddress: '127.0.0.1:7000', routerAddress: 'http://' }, builtIn);
  assert.deepEqual(mine.dish, { host: '127.0.0.1', port: 7000 });
  assert.deepEqual(mine.router, { host: '192.168.1.1', port: 9000 });
});

test('the hints of each outcome, in their order', () => {
  const base = { dishReachable: true, routerReachable: true, dishTunnel: false, routerTunnel: false };
  const cases = [
    [{}, []],
    [{ dishReachable: false, routerReachable: false }, ['debug.hintBothUnreachable']],
    [{ dishReachable: false }, ['debug.hintTerminalOnly']],
    [{ dishReachable: false, dishTunnel: true }, ['debug.hintVpnTerminal']],
    [{ dishReachable: false, dishTunnel: true, bindEnabled: true }, []],
    [{ routerReachable: false }, ['debug.hintRouterOnly']],
    [{ routerReachable: false, routerTunnel: true }, []],
    [{ routerReachable: false, mac: true }, ['debug.hintRouterOnly', 'debug.hintCheckPermissions']],
    [{ mac: true }, []],
    [
      { dishReachable: false, routerReachable: false, dishTunnel: true, mac: true },
      ['debug.hintBothUnreachable', 'debug.hintVpnTerminal', 'debug.hintCheckPermissions'],
    ],
  ];
  for (const [r, want] of cases) assert.deepEqual(diagnosisHints({ ...base, ...r }), want, JSON.stringify(r));
});

test('a run read from its raw answers', () => {
  const targets = { dish: { host: 'a', port: 1 }, router: { host: 'b', port: 2 } };
  const r = diagnosisResult({
    targets,
    answers: {
      dishRoute: { localAddr: '10.8.0.2', interfaceName: 'utun4' },
      routerRoute: { localAddr: '' },
      dishReachable: 'yes',
      routerReachable: true,
      interfaces: null,
    },
    network: { bindInterfaceEnabled: 'true', bindInterface: 'en0' },
    userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)',
    dishOnline: true,
  });
  // Only a literal true counts as reachable, and a route needs its address.
  assert.equal(r.dishReachable, false);
  assert.equal(r.routerReachable, true);
  assert.equal(r.routerRoute, null);
  assert.deepEqual(r.interfaces, []);
  assert.equal(r.bindEnabled, false);
  assert.equal(r.dishTunnel, true);
  assert.equal(r.routerTunnel, false);
  assert.equal(r.mac, true);
  assert.equal(r.dishOnline, true);
  assert.deepEqual(r.hints, ['debug.hintVpnTerminal', 'debug.hintCheckPermissions']);
});

test('a route as text', () => {
  assert.equal(routeText(null), '—');
  assert.equal(routeText({ localAddr: '' }), '—');
  assert.equal(routeText({ localAddr: '10.0.0.5' }), '10.0.0.5');
  assert.equal(routeText({ localAddr: '10.0.0.5', interfaceName: 'eth0' }), '10.0.0.5 (eth0)');
});
