// The saved session's figures and files: export names, CSV quoting and
// formula guarding, the spreadsheet's rows and fills read back through the
// library, positions attached to data points, and the route's segments,
// colours and statistics.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as ex from '../../../ui/js/session/exports.js';
import * as route from '../../../ui/js/session/route-map.js';
import { attachPositions, overviewPoints, savedMarker } from '../../../ui/js/session/saved-model.js';
import en from '../../../ui/js/i18n/locales/en.json' with { type: 'json' };

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..', '..');

// The page's own copy of the spreadsheet library, loaded as the page does.
function loadXlsx() {
  const ctx = {};
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(readFileSync(path.join(root, 'node_modules', 'xlsx', 'dist', 'xlsx.mini.min.js'), 'utf8'), ctx);
  return ctx.XLSX;
}
const t = (key) => key.split('.').reduce((o, k) => o?.[k], en) ?? key;

test('export file names keep safe characters, at most 50, then the time', () => {
  for (const [name, ext, want] of [
    ['Été/Test', 'json', '_t__Test-1700000000000.json'],
    ['', 'csv', 'session-1700000000000.csv'],
    [null, 'xlsx', 'session-1700000000000.xlsx'],
    ['a-b_C 9', 'csv', 'a-b_C_9-1700000000000.csv'],
    ['x'.repeat(60), 'json', `${'x'.repeat(50)}-1700000000000.json`],
    ['../../etc/passwd', 'json', '______etc_passwd-1700000000000.json'],
  ]) {
    assert.equal(ex.exportFileName(name, ext, 1700000000000), want, String(name));
  }
});

// A small reader of the format: quoted fields, doubled quotes, line breaks.
function parseCsv(text) {
  const rows = [[]];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') ((field += '"'), i++);
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') (rows[rows.length - 1].push(field), (field = ''));
    else if (c === '\n') (rows[rows.length - 1].push(field), (field = ''), rows.push([]));
    else field += c;
  }
  rows[rows.length - 1].push(field);
  return rows;
}

test('CSV fields are quoted as needed, formulas guarded, numbers left as numbers', () => {
  for (const [value, text, want] of [
    ['plain', true, 'plain'],
    ['light rain, wind', true, '"light rain, wind"'],
    ['say "hi"', true, '"say ""hi"""'],
    ['two\nlines', true, '"two\nlines"'],
    ['=1+1', true, "'=1+1"],
    ['+SUM(A1)', true, "'+SUM(A1)"],
    ['-2+3', true, "'-2+3"],
    ['@cmd', true, "'@cmd"],
    ['=HYPERLINK("x","y")', true, `"'=HYPERLINK(""x"",""y"")"`],
    // A spreadsheet reads a cell after its leading blanks and, in a locale
    // whose list separator is ";", splits the field there.
    [' =1+1', true, "' =1+1"],
    [';=1+1', true, `"';=1+1"`],
    ['\t=1+1', true, `"'\t=1+1"`],
    ['-3.190000', false, '-3.190000'],
    [null, true, ''],
  ]) {
    assert.equal(ex.csvField(value, { text }), want, JSON.stringify(value));
  }
  const data = [
    {
      timestamp: 1000,
      download: 12.345,
      upload: null,
      latency: 31.6,
      dropRate: 0.5,
      power: 41.2,
      satellites: 9,
      gps: { lat: 0, lon: -3.19, alt: 71.26 },
      weather: { temp: 11.5, description: 'rain, "heavy"' },
    },
    { timestamp: 2000, gps: null, weather: { description: '=1+1' } },
  ];
  const text = ex.sessionCsv(data, t);
  assert.ok(text.endsWith('\n'), 'the last row ends with its line break');
  const rows = parseCsv(text.slice(0, -1));
  assert.equal(rows.length, 3);
  assert.deepEqual(rows[0], [
    'Timestamp',
    'Time',
    'Download (Mbps)',
    'Upload (Mbps)',
    'Latency (ms)',
    'Drop Rate (%)',
    'Power (W)',
    'Satellites',
    'Latitude',
    'Longitude',
    'Altitude (m)',
    'Weather Temp',
    'Weather Desc',
  ]);
  assert.deepEqual(rows[1], [
    '1000',
    '1970-01-01T00:00:01.000Z',
    '12.35',
    '0.00',
    '32',
    '0.50',
    '41',
    '9',
    '0.000000',
    '-3.190000',
    '71.3',
    '11.5',
    'rain, "heavy"',
  ]);
  // A point without a latency or power (not measured) leaves those cells
  // empty rather than writing a 0 that reads as a measurement.
  assert.deepEqual(rows[2], [
    '2000',
    '1970-01-01T00:00:02.000Z',
    '0.00',
    '0.00',
    '',
    '0.00',
    '',
    '0',
    '',
    '',
    '',
    '',
    "'=1+1",
  ]);
});

test('the JSON document carries the name, the time, the duration and the lists', () => {
  const doc = JSON.parse(
    ex.sessionJson({
      name: '',
      untitled: 'Untitled session',
      duration: undefined,
      markers: [{ label: 'A' }],
      data: [{ timestamp: 1 }],
      summary: null,
      now: 0,
    }),
  );
  assert.deepEqual(doc, {
    name: 'Untitled session',
    exportedAt: '1970-01-01T00:00:00.000Z',
    duration: 0,
    markers: [{ label: 'A' }],
    data: [{ timestamp: 1 }],
    summary: null,
  });
});

test('the spreadsheet read back: three sheets, marker rows filled, the later marker wins a shared row', () => {
  const XLSX = loadXlsx();
  const data = [1000, 2000, 3000, 4000].map((ts, i) => ({
    timestamp: ts,
    download: 10 + i,
    upload: 1,
    latency: 30,
    dropRate: 0,
    power: 40,
    satellites: 8,
    gps: { lat: 51.5, lon: -0.1, alt: 0 },
  }));
  const markers = [
    { timestamp: 1900, label: 'Tunnel In', colorName: 'amber' },
    { timestamp: 2100, label: 'Obstruction', colorName: 'red' },
    { timestamp: 4000, label: 'Mystery', colorName: 'not-a-colour' },
  ];
  const summary = {
    duration: 3000,
    dataPoints: 4,
    avgDownload: 11.5,
    peakDownload: 13,
    avgUpload: 1,
    peakUpload: 1,
    avgLatency: 30,
    bestLatency: 30,
    avgDropRate: 0,
    peakDropRate: 0,
    avgPower: 40,
    peakPower: 40,
  };
  const bytes = ex.sessionWorkbook(XLSX, { name: 'Drive', data, markers, summary, t });
  const wb = XLSX.read(bytes, { type: 'array', cellStyles: true });
  assert.deepEqual([...wb.SheetNames], ['Telemetry', 'Markers', 'Summary']);
  const tel = wb.Sheets.Telemetry;
  const fill = (cell) => (cell?.s?.patternType === 'solid' ? cell.s.fgColor?.rgb : null);
  // Row 3 is the second data point: both first markers map to it, the later one wins.
  assert.equal(tel.H3.v, 'Obstruction');
  for (const col of 'ABCDEFGHIJKLM') assert.equal(fill(tel[`${col}3`]), 'EF4444', `telemetry ${col}3`);
  assert.equal(fill(tel.A2), null, 'a row without a marker is not filled');
  assert.equal(tel.H5.v, 'Mystery');
  assert.equal(fill(tel.M5), '6B7280', 'an unknown colour is gray');
  const mk = wb.Sheets.Markers;
  assert.deepEqual([mk.A1.v, mk.B1.v, mk.D1.v], ['Time', 'Label', 'Data Row']);
  assert.deepEqual(
    [mk.B2.v, mk.D2.v, mk.B3.v, mk.D3.v],
    ['Tunnel In', 3, 'Obstruction', 3],
    'both markers listed with their sheet row',
  );
  assert.equal(mk.A2?.v ?? '', '', 'a marker without its clock text has no time');
  assert.equal(mk.G2?.v ?? '', '', 'an altitude of 0 is left empty');
  for (const col of 'ABCDEFG') assert.equal(fill(mk[`${col}2`]), 'F59E0B', `markers ${col}2`);
  const sum = wb.Sheets.Summary;
  // Figures are numbers, shown with the page's digits; the duration a time.
  assert.deepEqual([sum.A2.v, sum.B2.v, sum.E2.v, sum.I2.v], ['Drive', 3000, 11.5, 30]);
  assert.deepEqual([sum.C2.t, sum.C2.w, sum.E2.w, sum.I2.w], ['n', '0:00:03', '11.50', '30']);
  assert.equal(ex.sessionWorkbook(null, { name: 'x', data, markers, summary, t }), null, 'no library, no workbook');
  const noSummary = XLSX.read(ex.sessionWorkbook(XLSX, { name: 'x', data, markers: [], summary: null, t }), {
    type: 'array',
  });
  assert.deepEqual([...noSummary.SheetNames], ['Telemetry', 'Markers']);
});

test('a data point takes a track position less than 60 s away', () => {
  for (const [gap, attached] of [
    [59_999, true],
    [60_000, false],
    [0, true],
  ]) {
    const data = overviewPoints([{ timestamp: 100_000, download: '5' }]);
    attachPositions(data, [{ timestamp: 100_000 + gap, lat: 0, lon: 10, alt: null }]);
    assert.equal(Boolean(data[0].gps), attached, `gap ${gap}`);
    if (attached) assert.deepEqual(data[0].gps, { lat: 0, lon: 10, alt: null });
  }
  // The walk moves forward to the nearer track point.
  const data = overviewPoints([{ timestamp: 0 }, { timestamp: 10_000 }, { timestamp: 20_000 }]);
  attachPositions(data, [
    { timestamp: 0, lat: 1, lon: 1 },
    { timestamp: 9_000, lat: 2, lon: 2 },
    { timestamp: 21_000, lat: 3, lon: 3 },
  ]);
  assert.deepEqual(
    data.map((p) => p.gps.lat),
    [1, 2, 3],
  );
  assert.equal(overviewPoints([{ timestamp: 1 }])[0].download, null, 'absent values are null');
});

test('a track point lends its position only to the data point nearest to it', () => {
  // A point a second for two minutes; the GPS had no fix from 31 s to 90 s.
  const data = overviewPoints(Array.from({ length: 121 }, (_, s) => ({ timestamp: s * 1000 })));
  const track = data
    .filter((p) => p.timestamp <= 30_000 || p.timestamp >= 91_000)
    .map((p) => ({ timestamp: p.timestamp, lat: p.timestamp / 1000, lon: 1 }));
  attachPositions(data, track);
  for (const p of data) {
    const s = p.timestamp / 1000;
    if (s > 30 && s < 91) assert.equal(p.gps, undefined, `${s} s has no position`);
    else assert.equal(p.gps?.lat, s, `${s} s has its own position`);
  }
  // Coarse buckets over a fine track: each bucket takes the track point nearest to it.
  const buckets = overviewPoints([{ timestamp: 0 }, { timestamp: 7_200 }, { timestamp: 14_400 }]);
  attachPositions(
    buckets,
    Array.from({ length: 15 }, (_, s) => ({ timestamp: s * 1000, lat: s, lon: 1 })),
  );
  assert.deepEqual(
    buckets.map((p) => p.gps?.lat),
    [0, 7, 14],
  );
});

const at = (timestamp, lat, lon, extra = {}) => ({ timestamp, gps: lat === undefined ? null : { lat, lon }, ...extra });

test('segments split at positionless points and at gaps over 10 s; 0 is a position', () => {
  for (const [name, points, want] of [
    ['10,000 ms apart are joined', [at(0, 1, 1), at(10_000, 1, 2)], [[2, false]]],
    [
      '10,001 ms apart are split',
      [at(0, 1, 1), at(10_001, 1, 2)],
      [
        [1, true],
        [1, false],
      ],
    ],
    [
      'a point without position ends a segment',
      [at(0, 1, 1), at(1000, 1, 2), at(2000), at(3000, 1, 3), at(4000, 1, 4)],
      [
        [2, true],
        [2, false],
      ],
    ],
    ['latitude 0 is a position', [at(0, 0, 5), at(1000, 0, 6)], [[2, false]]],
    [
      'a trailing positionless point leaves no gap after the last',
      [at(0, 1, 1), at(1000, 1, 2), at(2000)],
      [[2, false]],
    ],
    ['nothing positioned', [at(0), at(1000)], []],
  ]) {
    assert.deepEqual(
      route.splitSegments(points).map((s) => [s.points.length, s.gapAfter]),
      want,
      name,
    );
  }
});

test('colours per metric, with a missing value counted as 0', () => {
  const { green, yellow, orange, red } = route.kRouteColours;
  for (const [p, metric, want] of [
    [{ latency: 30, dropRate: 0 }, 'performance', green],
    [{ latency: 51, dropRate: 0 }, 'performance', green],
    [{ latency: 101, dropRate: 0 }, 'performance', yellow],
    [{ latency: 60, dropRate: 3 }, 'performance', yellow],
    [{ latency: 101, dropRate: 3 }, 'performance', orange],
    [{ latency: 101, dropRate: 6 }, 'performance', red],
    [{}, 'performance', green],
    [{ dropRate: 0 }, 'dropRate', green],
    [{ dropRate: 2 }, 'dropRate', yellow],
    [{ dropRate: 5 }, 'dropRate', orange],
    [{ dropRate: 5.1 }, 'dropRate', red],
    [{ latency: 30 }, 'latency', green],
    [{ latency: 50 }, 'latency', yellow],
    [{ latency: 100 }, 'latency', orange],
    [{ latency: 'x' }, 'latency', green],
    [{ latency: 100.5 }, 'latency', red],
  ]) {
    assert.equal(route.metricColour(p, metric), want, `${metric} ${JSON.stringify(p)}`);
  }
});

test('route statistics: haversine over non-zero pairs, duration, markers', () => {
  // One degree of latitude along a meridian: 111.2 km.
  const st = route.routeStatistics([at(0, 0, 10), at(1000, 1, 10), at(61_000, 2, 10)], 3);
  assert.equal(st.distance, '111.2 km', 'the pair with latitude 0 is not counted');
  assert.equal(st.duration, '00:01:01');
  assert.equal(st.markers, 3);
  assert.equal(route.routeStatistics([at(0, 51.5, -0.1), at(1000, 51.5009, -0.1)]).distance, '100 m');
  assert.deepEqual([route.routeStatistics([]).distance, route.routeStatistics([]).duration], ['0 m', '00:00:00']);
});

// Stored rows as the store's page reader answers them, and a call that
// answers them `size` at a time from the cursor it is given.
const kStoredRows = [0, 1, 2, 3, 4, 5, 6].map((i) => ({
  id: 10 + i,
  timestamp: 1_000_000 + i * 1000 + (i === 3 ? 1 : 0),
  download: 100 + i / 4,
  upload: i === 2 ? null : 10 + i,
  latency: 30 + i,
  dropRate: i === 5 ? 2.5 : 0,
  power: 40 + i,
  satellites: 12,
  gpsLat: i === 4 ? null : 53.5 + i / 1000,
  gpsLon: i === 4 ? null : -9.2 - i / 1000,
  gpsAlt: i === 1 ? null : 20 + i,
}));
function pagedCall(rows, size, calls = []) {
  return async (cmd, args) => {
    calls.push({ cmd, ...args });
    const from = args.afterId === undefined ? 0 : rows.findIndex((r) => r.id === args.afterId) + 1;
    const page = rows.slice(from, from + size);
    const last = page.at(-1);
    return JSON.stringify({
      samples: page,
      next: page.length === size ? { afterId: last.id, afterTs: last.timestamp } : null,
    });
  };
}

test('the stored samples are read a page at a time and exported each with its own time, values and position', async () => {
  const calls = [];
  const pages = [];
  for await (const page of ex.storedPages(pagedCall(kStoredRows, 3, calls), 'sess_x', 3)) pages.push(page);
  assert.deepEqual(
    calls.map((c) => [c.cmd, c.sessionId, c.afterTs ?? null, c.afterId ?? null, c.limit]),
    [
      ['get_session_samples', 'sess_x', null, null, 3],
      ['get_session_samples', 'sess_x', 1_002_000, 12, 3],
      ['get_session_samples', 'sess_x', 1_005_000, 15, 3],
    ],
    'each page starts after the last sample of the one before',
  );
  const points = pages.flat();
  assert.deepEqual(
    points.map((p) => p.timestamp),
    kStoredRows.map((r) => r.timestamp),
  );
  assert.deepEqual(points[1], {
    timestamp: 1_001_000,
    download: 100.25,
    upload: 11,
    latency: 31,
    dropRate: 0,
    power: 41,
    satellites: 12,
    gps: { lat: kStoredRows[1].gpsLat, lon: kStoredRows[1].gpsLon, alt: null },
  });
  assert.equal(points[4].gps, null, 'a sample without a position has none');
  assert.equal(points[2].upload, null, 'an absent value stays absent');

  // Written a page at a time, the files are those of the whole list at once.
  const again = () => ex.storedPages(pagedCall(kStoredRows, 3), 'sess_x', 3);
  const info = { name: 'Drive', untitled: 'Untitled', duration: 6000, markers: [], summary: null, now: 1_700_000 };
  assert.equal((await ex.sessionJsonParts(info, again())).join(''), ex.sessionJson({ ...info, data: points }));
  assert.equal((await ex.sessionJsonParts(info, ex.pagesOf([]))).join(''), ex.sessionJson({ ...info, data: [] }));
  const csv = (await ex.sessionCsvParts(again(), t)).join('');
  assert.equal(csv, ex.sessionCsv(points, t));
  assert.deepEqual(
    parseCsv(csv)
      .slice(1, -1)
      .map((r) => [r[0], r[2], r[8], r[9], r[10]]),
    kStoredRows.map((r) => [
      String(r.timestamp),
      r.download.toFixed(2),
      r.gpsLat === null ? '' : r.gpsLat.toFixed(6),
      r.gpsLon === null ? '' : r.gpsLon.toFixed(6),
      r.gpsLat === null || r.gpsAlt === null ? '' : r.gpsAlt.toFixed(1),
    ]),
  );
  const XLSX = loadXlsx();
  const sheetRows = (bytes) =>
    XLSX.utils.sheet_to_json(XLSX.read(bytes, { type: 'array' }).Sheets.Telemetry, { header: 1, raw: true });
  const markers = [{ timestamp: 1_002_400, label: 'Note', colorName: 'purple' }];
  const paged = await ex.sessionWorkbookFromPages(XLSX, { name: 'Drive', markers, summary: null, t }, again());
  const whole = ex.sessionWorkbook(XLSX, { name: 'Drive', data: points, markers, summary: null, t });
  assert.deepEqual(sheetRows(paged), sheetRows(whole));
  assert.equal(sheetRows(paged).length, 8);
  assert.equal(sheetRows(paged)[3][7], 'Note', 'the marker on its nearest sample');
  assert.equal(await ex.sessionWorkbookFromPages(null, { markers, t }, again()), null);
});

test("a saved session's markers carry their clock text, stored position and, while default, their kind's label", () => {
  const clock = (ts) => `clock ${ts}`;
  const track = [
    { timestamp: 1_000_000, lat: 53.5, lon: -9.2, alt: 21 },
    { timestamp: 1_050_000, lat: 53.6, lon: -9.3, alt: 35 },
  ];
  const stored = (extra) => ({ id: 1, sessionId: 's', timestamp: 1_040_000, colorName: 'amber', icon: null, ...extra });
  const cases = [
    [
      'position from the row, altitude from the track point of that moment',
      stored({ type: 'tunnel-in', label: 'Tunnel In', gpsLat: 53.55, gpsLon: -9.25 }),
      { time: 'clock 1040000', gps: { lat: 53.55, lon: -9.25, alt: 35 }, labelKey: 'session.marker.tunnelIn' },
    ],
    [
      'no stored position',
      stored({ type: 'session-start', label: 'Session Start', gpsLat: null, gpsLon: null }),
      { time: 'clock 1040000', gps: null, labelKey: 'session.marker.sessionStart' },
    ],
    [
      'a label of the user keeps its text',
      stored({ type: 'note', label: 'Bridge', gpsLat: 53.55, gpsLon: -9.25, timestamp: 1_200_000 }),
      { time: 'clock 1200000', gps: { lat: 53.55, lon: -9.25, alt: null }, labelKey: undefined },
    ],
  ];
  for (const [name, m, want] of cases) {
    const got = savedMarker(m, { clock, track });
    assert.deepEqual({ time: got.time, gps: got.gps, labelKey: got.labelKey }, want, name);
    assert.equal(got.label, m.label, `${name}: the stored label is kept`);
  }

  // The markers sheet of a saved session has its times and positions.
  const XLSX = loadXlsx();
  const markers = cases.map(([, m]) => savedMarker(m, { clock, track }));
  const data = [{ timestamp: 1_040_000, download: 1, gps: { lat: 53.55, lon: -9.25, alt: 35 } }];
  const wb = XLSX.read(ex.sessionWorkbook(XLSX, { name: 'x', data, markers, summary: null, t }), { type: 'array' });
  const rows = XLSX.utils.sheet_to_json(wb.Sheets.Markers, { header: 1, raw: true, defval: '' }).slice(1);
  assert.deepEqual(
    Array.from(rows, (r) => [r[0], r[1], r[4], r[5], r[6]]),
    [
      ['clock 1040000', 'Tunnel In', 53.55, -9.25, 35],
      ['clock 1040000', 'Session Start', '', '', ''],
      ['clock 1200000', 'Bridge', 53.55, -9.25, ''],
    ],
  );
});
