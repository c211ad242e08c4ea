// The Router view's extras: the answers' wire shapes, and each asked for
// again only once its period has passed, a failure keeping the value held.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRouterExtras, readInterfaces, readDeviceInfo, readWifiConfig } from '../../../ui/js/router/extras.js';

test('answers are read under the wire name, the older names, or bare', () => {
  const iface = [{ name: 'eth0' }];
  for (const answer of [
    { getNetworkInterfaces: { networkInterfaces: iface } },
    { get_network_interfaces: { network_interfaces: iface } },
    { wifiGetNetworkInterfaces: { networkInterfaces: iface } },
    { networkInterfaces: iface },
  ])
    assert.deepEqual(readInterfaces(answer), iface, JSON.stringify(answer));
  assert.deepEqual(readInterfaces({ getNetworkInterfaces: {} }), []);
  assert.deepEqual(readInterfaces(null), []);
  assert.deepEqual(readDeviceInfo({ getDeviceInfo: { deviceInfo: { bootcount: 3 } } }), { bootcount: 3 });
  assert.deepEqual(readDeviceInfo({ bootcount: 3 }), { bootcount: 3 });
  assert.equal(readDeviceInfo('text'), null);
  assert.deepEqual(readWifiConfig({ wifiGetConfigResponse: { wifi_config: { secureDns: true } } }), {
    secureDns: true,
  });
  assert.equal(readWifiConfig([1]), null);
});

function fixture(answers) {
  let now = 1_000_000;
  const asked = [];
  const history = {
    requestedAt: { selfTest: 0, deviceInfo: 0, interfaces: 0 },
    requestSelfTest: async () => {
      asked.push('wifi_self_test');
      history.requestedAt.selfTest = now;
    },
  };
  const routerRequest = async (name) => {
    asked.push(name);
    const a = answers[name];
    if (a instanceof Error) throw a;
    return a;
  };
  const extras = createRouterExtras({ routerRequest, history, now: () => now });
  return { extras, asked, history, advance: (ms) => (now += ms) };
}

test('each extra is asked on its own period; a failure keeps the old value; clear drops them', async (t) => {
  t.mock.method(console, 'error', () => {});
  const answers = {
    get_network_interfaces: JSON.stringify({ getNetworkInterfaces: { networkInterfaces: [{ name: 'eth0' }] } }),
    get_device_info: { getDeviceInfo: { deviceInfo: { bootcount: 1 } } },
    wifi_get_config: JSON.stringify({ wifiGetConfig: { wifiConfig: { apMode: true } } }),
  };
  const f = fixture(answers);
  await f.extras.fetchDue();
  assert.deepEqual(f.asked.sort(), ['get_device_info', 'get_network_interfaces', 'wifi_get_config', 'wifi_self_test']);
  assert.deepEqual(f.extras.values, {
    interfaces: [{ name: 'eth0' }],
    deviceInfo: { bootcount: 1 },
    wifiConfig: { apMode: true },
  });

  const steps = [
    [14_999, []],
    [1, ['get_network_interfaces']],
    [45_000, ['get_network_interfaces', 'wifi_self_test']],
    [240_000, ['get_device_info', 'get_network_interfaces', 'wifi_get_config', 'wifi_self_test']],
  ];
  answers.get_network_interfaces = new Error('refused');
  answers.get_device_info = 'not json';
  for (const [ms, want] of steps) {
    f.asked.length = 0;
    f.advance(ms);
    await f.extras.fetchDue();
    assert.deepEqual(f.asked.sort(), want, `after ${ms} ms`);
  }
  assert.deepEqual(f.extras.values.interfaces, [{ name: 'eth0' }], 'a refused ask keeps the interfaces');
  assert.deepEqual(f.extras.values.deviceInfo, { bootcount: 1 }, 'an unreadable answer keeps the device info');

  f.extras.clear();
  assert.deepEqual(f.extras.values, { interfaces: null, deviceInfo: null, wifiConfig: null });
});

test('clocks reset by the history (a new router) make every extra due at once', async () => {
  const f = fixture({ get_network_interfaces: '{}', get_device_info: '{}', wifi_get_config: '{}' });
  await f.extras.fetchDue();
  f.asked.length = 0;
  f.advance(1000);
  Object.assign(f.history.requestedAt, { selfTest: 0, deviceInfo: 0, interfaces: 0 });
  await f.extras.fetchDue();
  assert.equal(f.asked.length, 4);
});
