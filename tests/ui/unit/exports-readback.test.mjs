// The page's files read back by readers other than the library that wrote
// them, as a user's own tools read them: the workbook by openpyxl (its cells'
// types, number formats and fills) and the CSV files by Python's csv module.
// A local time zone west of UTC, so a date-time written in UTC shows.
process.env.TZ = 'America/Sao_Paulo';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as ex from '../../../ui/js/session/exports.js';
import { devicesCsv } from '../../../ui/js/devices/view.js';
import en from '../../../ui/js/i18n/locales/en.json' with { type: 'json' };

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..', '..');
const t = (key) => key.split('.').reduce((o, k) => o?.[k], en) ?? key;

function loadXlsx() {
  const ctx = {};
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(readFileSync(path.join(root, 'node_modules', 'xlsx', 'dist', 'xlsx.mini.min.js'), 'utf8'), ctx);
  return ctx.XLSX;
}

// Debian's own Python: its python3-openpyxl is installed for that one.
const kPython = '/usr/bin/python3';
const kReader = String.raw`
import csv, datetime, json, sys
kind, file = sys.argv[1], sys.argv[2]
def cell(c):
    v = c.value
    if isinstance(v, datetime.datetime): v = {"datetime": v.isoformat()}
    elif isinstance(v, datetime.timedelta): v = {"seconds": v.total_seconds()}
    fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == "solid" else None
    return {"v": v, "type": type(c.value).__name__, "format": c.number_format, "fill": fill, "bold": bool(c.font.b)}
if kind == "xlsx":
    import openpyxl
    wb = openpyxl.load_workbook(file)
    out = {ws.title: [[cell(c) for c in row] for row in ws.iter_rows()] for ws in wb.worksheets}
else:
    with open(file, newline="", encoding="utf-8") as f:
        out = list(csv.reader(f))
json.dump(out, sys.stdout)
`;

const dir = mkdtempSync(path.join(os.tmpdir(), 'talvo-exports-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));

function readBack(kind, content) {
  const file = path.join(dir, `file.${kind}`);
  writeFileSync(file, content);
  const r = spawnSync(kPython, ['-c', kReader, kind, file], { encoding: 'utf8' });
  assert.equal(r.status, 0, `${kPython} could not read the ${kind}: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

// 2023-11-14 22:13:20 UTC, 19:13:20 in São Paulo.
const kStart = 1_700_000_000_000;

test('the workbook holds numbers as numbers and times as date-times, filled rows keeping their formats', () => {
  const data = [0, 1000, 2000].map((dt, i) => ({
    timestamp: kStart + dt,
    download: 101.2 + i,
    upload: '12.5', // a figure that arrived as text is still a number
    latency: 31,
    dropRate: 0.25,
    power: 41,
    satellites: 9,
    gps: { lat: 51.5, lon: -0.125, alt: 12 },
    weather: { temp: 11.5, description: 'light rain' },
  }));
  const markers = [{ timestamp: kStart + 1100, label: 'Tunnel In', colorName: 'amber' }];
  const summary = {
    duration: 3_723_000,
    dataPoints: 3,
    avgDownload: 101.2049,
    peakDownload: 103.2,
    avgUpload: 12.5,
    peakUpload: 12.5,
    avgLatency: 31.4,
    bestLatency: 31,
    avgDropRate: 0.25,
    peakDropRate: 0.25,
    avgPower: 41,
    peakPower: 41,
  };
  const book = readBack('xlsx', ex.sessionWorkbook(loadXlsx(), { name: 'Drive', data, markers, summary, t }));
  assert.deepEqual(Object.keys(book), ['Telemetry', 'Markers', 'Summary']);

  const tel = book.Telemetry;
  assert.equal(tel.length, 4);
  tel.slice(1).forEach((row, i) => {
    assert.deepEqual(row[0].v, { datetime: `2023-11-14T19:13:2${i}` }, `telemetry row ${i + 2}: local date-time`);
    assert.equal(row[0].format, ex.kDateTimeFormat);
    for (const col of [1, 2, 3, 4, 5, 6, 8, 9, 10, 11])
      assert.ok(['int', 'float'].includes(row[col].type), `telemetry row ${i + 2} column ${col}: ${row[col].type}`);
  });
  assert.deepEqual(
    tel[1].slice(1, 7).map((c) => c.v),
    [101.2, 12.5, 31, 0.25, 41, 9],
  );
  assert.deepEqual([tel[1][8].v, tel[1][9].v, tel[1][11].v, tel[1][12].v], [51.5, -0.125, 11.5, 'light rain']);
  // The marker's row: filled, bold, and its time still a date-time.
  const marked = tel[2];
  assert.equal(marked[7].v, 'Tunnel In');
  for (const c of marked) assert.deepEqual([c.fill, c.bold], ['FFF59E0B', true]);
  assert.equal(marked[0].format, ex.kDateTimeFormat);
  assert.deepEqual(marked[0].v, { datetime: '2023-11-14T19:13:21' });
  assert.equal(tel[1][0].fill, null, 'a row without a marker is not filled');

  const mk = book.Markers[1];
  assert.deepEqual(
    [mk[1].v, mk[2].v, mk[2].format, mk[3].v],
    ['Tunnel In', { datetime: '2023-11-14T19:13:21.100000' }, ex.kDateTimeFormat, 3],
  );
  assert.equal(mk[2].fill, 'FFF59E0B');

  const [head, sum] = book.Summary;
  const byHeader = Object.fromEntries(head.map((h, i) => [h.v, sum[i]]));
  assert.deepEqual(byHeader['Duration (formatted)'].v, { seconds: 3723 });
  assert.equal(byHeader['Duration (formatted)'].format, '[h]:mm:ss');
  for (const [header, value, format] of [
    ['Duration (ms)', 3_723_000, 'General'],
    ['Data Points', 3, 'General'],
    ['Avg Download (Mbps)', 101.2049, '0.00'],
    ['Peak Download (Mbps)', 103.2, '0.00'],
    ['Avg Latency (ms)', 31.4, '0'],
    ['Best Latency (ms)', 31, '0'],
    ['Avg Drop Rate (%)', 0.25, '0.00'],
    ['Peak Power (W)', 41, '0'],
  ]) {
    assert.equal(byHeader[header].v, value, header);
    assert.equal(byHeader[header].format, format, header);
  }
});

test('the CSV files end with a line break and read back row by row, field by field', () => {
  const session = ex.sessionCsv(
    [
      { timestamp: kStart, download: 1.5, weather: { temp: 3, description: 'rain, "heavy"' } },
      { timestamp: kStart + 1000, weather: { description: 'two\nlines' } },
    ],
    t,
  );
  const devices = devicesCsv([
    {
      name: 'Kitchen, "tablet"',
      ip: '192.0.2.4',
      mac: '02:00:00:00:00:04',
      band: '5GHz',
      signalStrength: -61,
      uptime: '1h',
    },
    { name: '', ip: '192.0.2.5', mac: '02:00:00:00:00:05', band: 'Ethernet', uptime: '2m' },
  ]);
  for (const [label, text, rows, check] of [
    [
      'session',
      session,
      3,
      (back) => {
        assert.equal(back[0].length, 13);
        assert.deepEqual(
          [back[1][0], back[1][1], back[1][2], back[1][12]],
          [String(kStart), '2023-11-14T22:13:20.000Z', '1.50', 'rain, "heavy"'],
        );
        assert.equal(back[2][12], 'two\nlines');
      },
    ],
    [
      'devices',
      devices,
      3,
      (back) => {
        assert.deepEqual(back[1], ['Kitchen, "tablet"', '192.0.2.4', '02:00:00:00:00:04', '5GHz', '-61', '1h']);
        assert.equal(back[2][0], 'Unknown Device');
      },
    ],
  ]) {
    assert.ok(text.endsWith('\n'), `${label}: the last row ends with its line break`);
    const back = readBack('csv', text);
    assert.equal(back.length, rows, `${label}: ${JSON.stringify(back)}`);
    for (const row of back) assert.equal(row.length, back[0].length, `${label}: a short row ${JSON.stringify(row)}`);
    check(back);
  }
});
