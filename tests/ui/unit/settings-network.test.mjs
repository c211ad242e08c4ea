import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeCarrier } from '../../../ui/js/core/carriers/fake.js';
import * as bridge from '../../../ui/js/core/bridge.js';
import * as cfg from '../../../ui/js/config/config.js';
import { isValidDeviceAddress, commitDeviceAddresses } from '../../../ui/js/settings/network.js';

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
    const field = (value) => ({ value, classes: new Set(), classList: { toggle(c, on) { on ? this.owner.classes.add(c) : this.owner.classes.delete(c); } } });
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
    const order = fake.calls.map((c) => c.cmd).filter((c) => c === 'plugin:fs|write_text_file' || c === 'set_device_addresses');
    assert.deepEqual(order, ['plugin:fs|write_text_file', 'set_device_addresses'], 'saved before it is sent');
    assert.deepEqual(fake.callsOf('set_device_addresses')[0].args, { dishAddress: 'dish.local:9200', routerAddress: null });
    assert.equal(JSON.parse(fake.files.get('config.json')).network.dishAddress, 'dish.local:9200');

    await commitDeviceAddresses(mk(''), mk(''));
    assert.deepEqual(fake.callsOf('set_device_addresses')[1].args, { dishAddress: null, routerAddress: null });
  } finally {
    console.log = quiet;
    bridge.setCarrier(null);
  }
});
