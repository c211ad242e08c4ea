import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withConfig } from './settings-support.mjs';
import * as cfg from '../../../ui/js/config/config.js';
import * as i18n from '../../../ui/js/i18n/i18n.js';
import {
  formatBytes,
  formatCount,
  telemetryText,
  cleanupText,
  optimiseText,
  saveBackgroundRetention,
  saveSessionRetention,
} from '../../../ui/js/settings/storage.js';
import './i18n-support.mjs';

const saveThenSend = (fake, cmd) =>
  fake.calls.map((c) => c.cmd).filter((c) => c === 'plugin:fs|write_text_file' || c === cmd);
const stored = (fake) => JSON.parse(fake.files.get('config.json'));

test('byte sizes: powers of 1,000, one decimal above bytes, TB for anything larger', () => {
  const cases = [
    [0, '0 B'],
    [null, '0 B'],
    [undefined, '0 B'],
    [999, '999 B'],
    [1000, '1.0 KB'],
    [1_500_000, '1.5 MB'],
    [999_949_999, '999.9 MB'],
    [2_345_000_000, '2.3 GB'],
    [7e12, '7.0 TB'],
    [5e15, '5000.0 TB'],
  ];
  for (const [bytes, want] of cases) assert.equal(formatBytes(bytes), want, String(bytes));
});

test('overview and maintenance texts', () => {
  const day = 86_400_000;
  const grouped = (n) => n.toLocaleString();
  assert.equal(formatCount(1234567), grouped(1234567));
  assert.equal(
    telemetryText({ telemetryCount: 86400, oldestTimestamp: 0, newestTimestamp: 2.6 * day }),
    `${grouped(86400)} samples · 3 days`,
  );
  // A span under half a day still reads as one day; no timestamps, no span.
  assert.equal(telemetryText({ telemetryCount: 5, oldestTimestamp: 1000, newestTimestamp: 2000 }), '5 samples · 1 day');
  assert.equal(telemetryText({ telemetryCount: 0, oldestTimestamp: null, newestTimestamp: null }), '0 samples');

  assert.equal(
    cleanupText({ deletedRows: 12000, beforeBytes: 5_000_000, afterBytes: 3_500_000 }),
    `${grouped(12000)} rows deleted · 1.5 MB freed`,
  );
  assert.equal(cleanupText({ deletedRows: 0, beforeBytes: 4096, afterBytes: 4096 }), '0 rows deleted');

  assert.equal(optimiseText({ beforeBytes: 4096, afterBytes: 4096 }), 'Database is already optimised');
  assert.equal(optimiseText({ beforeBytes: 4096, afterBytes: 8192 }), 'Database is already optimised');
  assert.equal(optimiseText({ beforeBytes: 3_000_000, afterBytes: 1_000_000 }), '2.0 MB reclaimed (3.0 MB → 1.0 MB)');
});

// The counts pick the language's plural form and keep their grouping; the
// sizes and the path go into the language's sentence.
test('overview and maintenance texts in the page language, one and many', async () => {
  const day = 86_400_000;
  const cases = [
    ['de', () => telemetryText({ telemetryCount: 1, oldestTimestamp: 0, newestTimestamp: day }), '1 Messwert · 1 Tag'],
    // German groups its digits with a point.
    [
      'de',
      () => telemetryText({ telemetryCount: 2217, oldestTimestamp: 0, newestTimestamp: day }),
      '2.217 Messwerte · 1 Tag',
    ],
    [
      'de',
      () => cleanupText({ deletedRows: 1, beforeBytes: 2_000_000, afterBytes: 1_000_000 }),
      '1 Zeile gelöscht · 1,0 MB freigegeben',
    ],
    ['pl', () => cleanupText({ deletedRows: 5, beforeBytes: 1, afterBytes: 1 }), 'Usunięto 5 wierszy'],
    [
      'pl',
      () => telemetryText({ telemetryCount: 3, oldestTimestamp: 0, newestTimestamp: 22 * day }),
      '3 próbki · 22 dni',
    ],
    ['ja', () => optimiseText({ beforeBytes: 1, afterBytes: 1 }), 'データベースは最適化済みです'],
    ['ja', () => cleanupText({ deletedRows: 12000 }), '12,000行を削除しました'],
  ];
  try {
    for (const [code, text, want] of cases) {
      await i18n.initI18n(code);
      assert.equal(text(), want, code);
    }
  } finally {
    await i18n.initI18n('en');
  }
});

test('retention choices are stored as integers and saved before they are sent; "Keep all" sends 0', async () => {
  await withConfig({ set_retention_config: null, set_session_retention_config: null }, async (fake) => {
    assert.equal(await saveSessionRetention('0'), true);
    assert.deepEqual(saveThenSend(fake, 'set_session_retention_config'), [
      'plugin:fs|write_text_file',
      'set_session_retention_config',
    ]);
    assert.deepEqual(fake.callsOf('set_session_retention_config')[0].args, { days: 0 });
    assert.strictEqual(stored(fake).retention.sessionDays, 0);

    fake.clearCalls();
    assert.equal(await saveBackgroundRetention('14'), true);
    assert.deepEqual(saveThenSend(fake, 'set_retention_config'), ['plugin:fs|write_text_file', 'set_retention_config']);
    assert.deepEqual(fake.callsOf('set_retention_config')[0].args, { days: 14 });
    assert.strictEqual(stored(fake).retention.backgroundDays, 14);
  });
});

test('background retention drops a legacy "days"; a refused push is logged and the file keeps the choice', async () => {
  const legacy = JSON.stringify({ version: 26, retention: { days: 7 } });
  await withConfig(
    { set_retention_config: { error: 'database is locked' } },
    async (fake, errors) => {
      assert.equal(cfg.getRetention().backgroundDays, 7);
      assert.equal(await saveBackgroundRetention('30'), false);
      assert.deepEqual(stored(fake).retention, { backgroundDays: 30 });
      assert.ok(
        errors.some(
          (e) =>
            e.startsWith('[Index] Failed to save background retention settings:') && e.includes('database is locked'),
        ),
      );
    },
    { 'config.json': legacy },
  );
});
