import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withConfig, kWrite } from './settings-support.mjs';
import { createFakeCarrier } from '../../../ui/js/core/carriers/fake.js';
import * as bridge from '../../../ui/js/core/bridge.js';
import * as cfg from '../../../ui/js/config/config.js';
import {
  isValidDeviceAddress,
  commitDeviceAddresses,
  saveBindingEnabled,
  saveBindInterface,
  saveRouterAbsent,
  saveTimeouts,
} from '../../../ui/js/settings/network.js';

const order = (fake, cmd) => fake.calls.map((c) => c.cmd).filter((c) => c === kWrite || c === cmd);
const stored = (fake) => JSON.parse(fake.files.get('config.json')).network;

test('device addresses: host:port or empty', () => {
  const cases = [
    ['', true],
    ['   ', true],
    ['192.168.100.1:9200', true],
    ['dish.local:9200', true],
    [' dish_1-a.lan:1 ', true],
    ['192.168.100.1', false],
    ['192.168.100.1:0', false],
    ['192.168.100.1:65536', false],
    ['192.168.100.1:65535', true],
    ['[::1]:9200', false],
    ['host name:9200', false],
    ['http://192.168.100.1:9200', false],
    [`${'a'.repeat(254)}:1`, false],
    [`${'a'.repeat(253)}:1`, true],
    ['dish.local:09200', true],
    ['dish.local:', false],
    [':9200', false],
    // The documented limits: the shape is checked, not IPv4 octets or DNS labels.
    ['300.1.1.1:9200', true],
    ['1.2.3:9200', true],
    ['-dish-..lan:9200', true],
  ];
  for (const [text, want] of cases) assert.equal(isValidDeviceAddress(text), want, JSON.stringify(text));
});

test('addresses are saved before they are sent; an invalid one is marked and neither stored nor sent', async () => {
  const fake = createFakeCarrier({ answers: { set_device_addresses: null } });
  bridge.setCarrier(fake);
  cfg._reset();
  const quiet = console.log;
  console.log = () => {};
  try {
    await cfg.loadConfig();
    const field = (value) => ({
      value,
      classes: new Set(),
      classList: {
        toggle(c, on) {
          on ? this.owner.classes.add(c) : this.owner.classes.delete(c);
        },
      },
    });
    const mk = (v) => {
      const f = field(v);
      f.classList.owner = f;
      return f;
    };
    fake.clearCalls();
    const dish = mk('192.168.100.1');
    const router = mk('');
    assert.equal(await commitDeviceAddresses(dish, router), false);
    assert.ok(dish.classes.has('input-error'));
    assert.ok(!router.classes.has('input-error'));
    assert.equal(fake.callsOf('set_device_addresses').length, 0);
    assert.equal(fake.callsOf('plugin:fs|write_text_file').length, 0);

    const ok = await commitDeviceAddresses(mk(' dish.local:9200 '), mk(''));
    assert.equal(ok, true);
    const order = fake.calls
      .map((c) => c.cmd)
      .filter((c) => c === 'plugin:fs|write_text_file' || c === 'set_device_addresses');
    assert.deepEqual(order, ['plugin:fs|write_text_file', 'set_device_addresses'], 'saved before it is sent');
    assert.deepEqual(fake.callsOf('set_device_addresses')[0].args, {
      dishAddress: 'dish.local:9200',
      routerAddress: null,
    });
    assert.equal(JSON.parse(fake.files.get('config.json')).network.dishAddress, 'dish.local:9200');

    await commitDeviceAddresses(mk(''), mk(''));
    assert.deepEqual(fake.callsOf('set_device_addresses')[1].args, { dishAddress: null, routerAddress: null });
  } finally {
    console.log = quiet;
    bridge.setCarrier(null);
  }
});

test('binding: on sends the selected name, or nothing without one; off sends null', async () => {
  const noName = JSON.stringify({ version: 26, network: { bindInterface: '' } });
  await withConfig(
    { set_bind_interface: null },
    async (fake) => {
      await saveBindingEnabled(true, '');
      assert.equal(stored(fake).bindInterfaceEnabled, true);
      assert.equal(fake.callsOf('set_bind_interface').length, 0, 'nothing selected, nothing stored');

      fake.clearCalls();
      await saveBindingEnabled(false, '');
      assert.deepEqual(order(fake, 'set_bind_interface'), [kWrite, 'set_bind_interface']);
      assert.deepEqual(fake.callsOf('set_bind_interface')[0].args, { interface: null });

      fake.clearCalls();
      await saveBindingEnabled(true, 'eth1');
      assert.deepEqual(order(fake, 'set_bind_interface'), [kWrite, 'set_bind_interface']);
      assert.deepEqual(fake.callsOf('set_bind_interface')[0].args, { interface: 'eth1' });
    },
    { 'config.json': noName },
  );

  // Without a selection nothing goes out, not even the stored default "en0"
  // that this machine may not have.
  await withConfig({ set_bind_interface: null }, async (fake) => {
    await saveBindingEnabled(true, '');
    assert.equal(fake.callsOf('set_bind_interface').length, 0);
  });
});

test('interface choice: stored always, sent only while binding is on', async () => {
  await withConfig({ set_bind_interface: null }, async (fake) => {
    await saveBindInterface('wlan0');
    assert.equal(stored(fake).bindInterface, 'wlan0');
    assert.equal(fake.callsOf('set_bind_interface').length, 0);
    await cfg.setNetwork({ bindInterfaceEnabled: true });
    fake.clearCalls();
    await saveBindInterface('eth0');
    assert.deepEqual(order(fake, 'set_bind_interface'), [kWrite, 'set_bind_interface']);
    assert.deepEqual(fake.callsOf('set_bind_interface')[0].args, { interface: 'eth0' });
  });
});

test('router-absent and time-outs are saved before they are sent; empty time-outs read as 5 and 10', async () => {
  await withConfig({ set_collector_router_absent: null, set_connection_timeouts: null }, async (fake) => {
    await saveRouterAbsent(true);
    assert.deepEqual(order(fake, 'set_collector_router_absent'), [kWrite, 'set_collector_router_absent']);
    assert.deepEqual(fake.callsOf('set_collector_router_absent')[0].args, { absent: true });
    assert.equal(stored(fake).routerAbsent, true);

    const cases = [
      [['15', '30'], { connectSecs: 15, requestSecs: 30 }],
      [['', ''], { connectSecs: 5, requestSecs: 10 }],
      [['3', ''], { connectSecs: 3, requestSecs: 10 }],
    ];
    for (const [[c, r], want] of cases) {
      fake.clearCalls();
      await saveTimeouts(c, r);
      assert.deepEqual(order(fake, 'set_connection_timeouts'), [kWrite, 'set_connection_timeouts']);
      assert.deepEqual(fake.callsOf('set_connection_timeouts')[0].args, want);
      assert.deepEqual(
        [stored(fake).connectTimeoutSecs, stored(fake).requestTimeoutSecs],
        [want.connectSecs, want.requestSecs],
      );
    }
  });
});

test('a refused push is logged with the section message', async () => {
  await withConfig(
    { set_bind_interface: { error: 'no such device' }, set_collector_router_absent: { error: 'collector stopped' } },
    async (fake, errors) => {
      await saveBindingEnabled(false, '');
      await saveRouterAbsent(false);
      assert.ok(
        errors.some(
          (e) => e.startsWith('[Index] Failed to save bind-interface settings:') && e.includes('no such device'),
        ),
      );
      assert.ok(
        errors.some(
          (e) =>
            e.startsWith('[Index] Failed to sync router-absent flag to collector:') && e.includes('collector stopped'),
        ),
      );
    },
  );
});
