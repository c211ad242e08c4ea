import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMessageCarrier } from '../../../ui/js/core/carriers/message-carrier.js';
import { createSocketCarrier } from '../../../ui/js/core/carriers/socket.js';
import { createWebKitCarrier } from '../../../ui/js/core/carriers/webkit.js';
import { createFakeCarrier } from '../../../ui/js/core/carriers/fake.js';
import * as bridge from '../../../ui/js/core/bridge.js';
import './i18n-support.mjs';

const rejection = async (p) => {
  try {
    await p;
  } catch (err) {
    return err;
  }
  assert.fail('expected a rejection');
};

test('answers are matched by id in any order; failures reject with the message text', async () => {
  const sent = [];
  const carrier = createMessageCarrier((call) => sent.push(call));
  const a = carrier.invoke('dish_request', { command: 'get_status' });
  const b = carrier.invoke('is_dish_reachable');
  const c = carrier.invoke('frontend_log', { msg: 5 });
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(
    sent.map((s) => s.cmd),
    ['dish_request', 'is_dish_reachable', 'frontend_log'],
  );
  assert.equal('args' in sent[1], false, 'commands without arguments are invoked with none');
  carrier.receive({ id: sent[1].id, ok: true, value: true });
  carrier.receive({ id: sent[0].id, ok: true, value: '{"dishGetStatus":{}}' });
  carrier.receive({ id: sent[2].id, ok: false, value: 'invalid args `msg` for command `frontend_log`: bad' });
  carrier.receive({ id: 999, ok: true, value: 'stray answers are ignored' });
  assert.equal(await b, true);
  assert.equal(await a, '{"dishGetStatus":{}}');
  assert.equal(await rejection(c), 'invalid args `msg` for command `frontend_log`: bad');
  assert.equal(carrier.pendingCount(), 0);
});

test('events reach the listeners of their name until unlistened', async () => {
  const carrier = createMessageCarrier(() => {});
  const got = [];
  const off = await carrier.listen('collector:dish', (e) => got.push(e));
  await carrier.listen('collector:power', (e) => got.push(e));
  carrier.receive({ event: 'collector:dish', window: 'main', payload: { a: 1 } });
  carrier.receive({ event: 'collector:power', window: 'main', payload: '42.5' });
  off();
  carrier.receive({ event: 'collector:dish', window: 'main', payload: { a: 2 } });
  assert.deepEqual(got, [
    { event: 'collector:dish', payload: { a: 1 } },
    { event: 'collector:power', payload: '42.5' },
  ]);
  assert.deepEqual(bridge.eventJson('{"x":1}'), { x: 1 });
  assert.deepEqual(bridge.eventJson({ x: 1 }), { x: 1 });
  assert.equal(bridge.eventJson('not json'), null);
  assert.equal(bridge.eventNumber('42.5'), 42.5);
  assert.equal(bridge.eventNumber(3), 3);
  assert.equal(bridge.eventNumber('abc'), null);
});

class FakeSocket {
  static all = [];
  constructor(url) {
    this.url = url;
    this.sent = [];
    FakeSocket.all.push(this);
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  open() {
    this.onopen?.();
  }
  deliver(message) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
  close() {
    this.onclose?.();
  }
}

test('socket carrier: calls wait for the socket, a close fails pending calls, the next call reconnects', async () => {
  FakeSocket.all = [];
  const carrier = createSocketCarrier('ws://127.0.0.1:1/bridge?window=main', FakeSocket);
  assert.equal(FakeSocket.all.length, 1, 'opens at once so that events flow');
  const first = carrier.invoke('get_system_locale');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(FakeSocket.all[0].sent.length, 0);
  FakeSocket.all[0].open();
  await new Promise((r) => setTimeout(r, 0));
  const call = FakeSocket.all[0].sent[0];
  assert.equal(call.cmd, 'get_system_locale');
  FakeSocket.all[0].deliver('garbage that is not JSON');
  FakeSocket.all[0].deliver({ id: call.id, ok: true, value: 'en-GB' });
  assert.equal(await first, 'en-GB');

  const events = [];
  await carrier.listen('glance:sample', (e) => events.push(e.payload));
  FakeSocket.all[0].deliver({ event: 'glance:sample', window: 'main', payload: { point: 1 } });
  assert.deepEqual(events, [{ point: 1 }]);

  const pending = carrier.invoke('dish_request', { command: 'get_status' });
  await new Promise((r) => setTimeout(r, 0));
  FakeSocket.all[0].close();
  assert.equal(await rejection(pending), 'Bridge connection closed');

  const again = carrier.invoke('is_dish_reachable');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(FakeSocket.all.length, 2);
  FakeSocket.all[1].open();
  await new Promise((r) => setTimeout(r, 0));
  FakeSocket.all[1].deliver({ id: FakeSocket.all[1].sent[0].id, ok: true, value: false });
  assert.equal(await again, false);
});

test('desktop carrier posts JSON text and takes the answer object; events arrive through the receive function', async () => {
  const posted = [];
  const win = {
    webkit: {
      messageHandlers: {
        talvo: {
          postMessage: async (text) => {
            const call = JSON.parse(text);
            posted.push(call);
            return call.cmd === 'bad'
              ? { id: call.id, ok: false, value: 'Command bad not found' }
              : { id: call.id, ok: true, value: null };
          },
        },
      },
    },
  };
  const carrier = createWebKitCarrier(win);
  assert.equal(await carrier.invoke('reset_channels'), null);
  assert.equal(await rejection(carrier.invoke('bad', {})), 'Command bad not found');
  assert.equal(typeof posted[0].id, 'number');
  const got = [];
  await carrier.listen('collector:dish-offline', (e) => got.push(e.payload));
  win.__talvoReceive({ event: 'collector:dish-offline', window: 'main', payload: '' });
  win.__talvoReceive('{"event":"collector:dish-offline","window":"main","payload":"x"}');
  assert.deepEqual(got, ['', 'x']);
  assert.throws(() => createWebKitCarrier({}), /desktop bridge is missing/);
});

test('fake carrier: scripted answers, errors, call log and an in-memory data folder', async () => {
  const fake = createFakeCarrier({
    answers: {
      is_dish_reachable: true,
      dish_request: (args) => JSON.stringify({ asked: args.command }),
      reset_channels: { error: 'Connection failed: refused' },
    },
    fs: { 'config.json': '{"version":26}' },
  });
  assert.equal(await fake.invoke('is_dish_reachable'), true);
  assert.equal(await fake.invoke('dish_request', { command: 'get_status' }), '{"asked":"get_status"}');
  assert.equal(await rejection(fake.invoke('reset_channels')), 'Connection failed: refused');
  assert.equal(await rejection(fake.invoke('nope')), 'Command nope not found');
  assert.equal(await fake.invoke('plugin:fs|read_text_file', { path: 'config.json' }), '{"version":26}');
  await fake.invoke('plugin:fs|write_text_file', { path: 'sessions/a.json', data: '[]' });
  assert.equal(fake.files.get('sessions/a.json'), '[]');
  assert.deepEqual(await fake.invoke('plugin:fs|read_dir', { path: '' }), [
    { name: 'config.json', isDirectory: false, isFile: true },
    { name: 'sessions', isDirectory: true, isFile: false },
  ]);
  assert.match(await rejection(fake.invoke('plugin:fs|read_text_file', { path: '../etc/passwd' })), /outside/);
  assert.match(await rejection(fake.invoke('plugin:fs|read_text_file', { path: 'missing.json' })), /No such file/);
  assert.deepEqual(
    fake.callsOf('dish_request').map((c) => c.args),
    [{ command: 'get_status' }],
  );

  const got = [];
  const off = await fake.listen('collector:dish', (e) => got.push(e.payload));
  const payload = { nested: { v: 1 } };
  fake.emit('collector:dish', payload);
  payload.nested.v = 2;
  off();
  fake.emit('collector:dish', payload);
  assert.deepEqual(got, [{ nested: { v: 1 } }]);
});

test('wrappers send the documented arguments and parse JSON results', async () => {
  const fake = createFakeCarrier({
    answers: {
      dish_request: (a) => JSON.stringify({ command: a.command }),
      router_request: '{"wifiGetStatus":{}}',
      set_device_addresses: null,
      set_bind_interface: null,
      query_chart_archive_cmd: '[{"timestamp":1}]',
      get_db_stats_cmd: 'not json',
      export_db_backup_cmd: '/home/u/Downloads/talvo-backup-2026-01-01.db',
      set_glance_identity: null,
    },
  });
  bridge.setCarrier(fake);
  try {
    assert.deepEqual(await bridge.commands.dishRequest('get_status'), { command: 'get_status' });
    assert.deepEqual(await bridge.commands.rebootDish(), { command: 'reboot' });
    assert.deepEqual(await bridge.commands.routerRequest('get_status'), { wifiGetStatus: {} });
    await bridge.commands.setDeviceAddresses('192.0.2.1:9200', '192.0.2.2:9000');
    await bridge.commands.setBindInterface(undefined);
    await bridge.commands.setGlanceIdentity(undefined);
    assert.deepEqual(await bridge.commands.queryChartArchive('ut-1', 1, 2, 60000), [{ timestamp: 1 }]);
    assert.equal(await bridge.commands.exportDbBackup(), '/home/u/Downloads/talvo-backup-2026-01-01.db');
    assert.match(await rejection(bridge.commands.getDbStats()), /^Invalid JSON in command result/);
    assert.deepEqual(
      fake.calls.map((c) => [c.cmd, c.args]),
      [
        ['dish_request', { command: 'get_status' }],
        ['dish_request', { command: 'reboot' }],
        ['router_request', { command: 'get_status' }],
        ['set_device_addresses', { dishAddress: '192.0.2.1:9200', routerAddress: '192.0.2.2:9000' }],
        ['set_bind_interface', { interface: null }],
        ['set_glance_identity', { terminalName: null }],
        ['query_chart_archive_cmd', { deviceId: 'ut-1', fromTs: 1, toTs: 2, bucketMs: 60000 }],
        ['export_db_backup_cmd', undefined],
        ['get_db_stats_cmd', undefined],
      ],
    );
    assert.equal(await bridge.appVersion(), bridge.kBuiltInVersion, 'a host without the application plugin');
    fake.setAnswer('plugin:app|version', '2.0.0');
    assert.equal(await bridge.appVersion(), '2.0.0');
  } finally {
    bridge.setCarrier(null);
  }
});

test('the carrier is chosen from what the host defined before the page ran', () => {
  const saved = { host: globalThis.__TALVO_HOST__, fake: globalThis.__TALVO_FAKE_BRIDGE__, ws: globalThis.WebSocket };
  try {
    FakeSocket.all = [];
    globalThis.WebSocket = FakeSocket;
    globalThis.__TALVO_HOST__ = {
      carrier: 'websocket',
      window: 'glance',
      bridge: 'ws://127.0.0.1:5/bridge?window=glance',
    };
    bridge.setCarrier(null);
    assert.equal(bridge.getCarrier().kind, 'websocket');
    assert.equal(FakeSocket.all[0].url, 'ws://127.0.0.1:5/bridge?window=glance');
    assert.equal(bridge.hostWindow(), 'glance');

    const fake = createFakeCarrier();
    globalThis.__TALVO_FAKE_BRIDGE__ = fake;
    bridge.setCarrier(null);
    assert.equal(bridge.getCarrier(), fake, 'an installed fake wins');

    delete globalThis.__TALVO_FAKE_BRIDGE__;
    delete globalThis.__TALVO_HOST__;
    bridge.setCarrier(null);
    assert.equal(bridge.getCarrier().kind, 'fake', 'outside any host');
  } finally {
    globalThis.__TALVO_HOST__ = saved.host;
    globalThis.__TALVO_FAKE_BRIDGE__ = saved.fake;
    globalThis.WebSocket = saved.ws;
    bridge.setCarrier(null);
  }
});

// A failure with a code reads as the code's text in the page's language, the
// back end's English message as its detail; one without a code, or with a
// code the catalogues do not know, reads as the action's text as before. The
// rejection is still the message wherever a caller reads it as text.
test('coded failures are worded in the page language with the English message as detail', async (t) => {
  const i18n = await import('../../../ui/js/i18n/i18n.js');
  t.after(() => i18n.changeLanguage('en'));
  await i18n.changeLanguage('de');
  const sent = [];
  const carrier = createMessageCarrier((call) => sent.push(call));
  const fake = createFakeCarrier({
    answers: { open_report: { error: 'Report file not found', code: 'report.missing' } },
  });
  const cases = [
    [
      'a report that is gone',
      { value: 'Report file not found', code: 'report.missing' },
      'reports.openFailed',
      'Die Datei des Berichts ist nicht mehr vorhanden (Report file not found).',
    ],
    [
      'a backup into a Downloads folder that cannot be made',
      { value: 'Failed to create Downloads folder: Not a directory', code: 'downloads.unavailable' },
      'settings.dataStorage.maintenance.exportFailed',
      'Der Download-Ordner wurde nicht gefunden und konnte nicht angelegt werden (Failed to create Downloads folder: Not a directory).',
    ],
    [
      'the database another program holds',
      { value: 'database is locked', code: 'database.locked' },
      'settings.dataStorage.maintenance.exportFailed',
      'Ein anderes Programm verwendet die Verlaufsdatenbank (database is locked).',
    ],
    [
      'no code: the action',
      { value: 'Failed to open PDF: no viewer' },
      'reports.openFailed',
      'Der Bericht konnte nicht geöffnet werden: Failed to open PDF: no viewer',
    ],
    [
      'a code without a text: the action',
      { value: 'Something new', code: 'nothing.known' },
      'reports.exportFailed',
      i18n.t('reports.exportFailed', { detail: 'Something new' }),
    ],
  ];
  for (const [name, answer, fallback, want] of cases) {
    const p = carrier.invoke('some_command');
    await new Promise((r) => setTimeout(r, 0));
    carrier.receive({ id: sent.at(-1).id, ok: false, ...answer });
    const err = await rejection(p);
    assert.equal(bridge.failureText(err, fallback), want, name);
    // Callers that read the rejection as the message see it unchanged.
    assert.equal(String(err), answer.value, name);
    assert.equal(`${err?.message ?? err}`, answer.value, name);
    assert.equal(err.includes(answer.value.slice(0, 6)), true, name);
    assert.equal(bridge.failureCode(err), answer.code ?? null, name);
  }
  assert.notEqual(
    i18n.t('reports.exportFailed', { detail: 'x' }),
    i18n.tEnglish('reports.exportFailed', { detail: 'x' }),
  );
  // The in-page fake scripts the same shape.
  const err = await rejection(fake.invoke('open_report', { id: 'gone' }));
  assert.equal(bridge.failureCode(err), 'report.missing');
  assert.equal(
    bridge.codedFailureText(err),
    'Die Datei des Berichts ist nicht mehr vorhanden (Report file not found).',
  );
  assert.equal(bridge.codedFailureText('plain message'), null);
});
