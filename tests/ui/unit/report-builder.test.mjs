// The report builder: what it asks the back end for, the speed-test
// sources, the assessment and summary, and the payloads it hands over
// (kept as golden files, which the back end's decoder test reads too).
// Set TALVO_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate
// change.
process.env.TZ = 'UTC';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as b from '../../../ui/js/reports/pdf-report.js';
import { CommandFailure } from '../../../ui/js/core/failure.js';
import './i18n-support.mjs';
import { t as translate } from '../../../ui/js/i18n/i18n.js';

const fixtures = fileURLToPath(new URL('../../fixtures/report/', import.meta.url));
const start = Date.UTC(2025, 2, 14, 9, 30, 5);
const generatedAt = Date.UTC(2025, 2, 14, 10, 0, 0);

// A three-minute session, one sample a second. `step` moves each sample
// north by that many degrees of latitude (111 m per 0.001°).
function samples({ n = 180, step = 0, lat = 51.5, lon = -0.12, gps = true, drops = () => 0, down = () => 150 } = {}) {
  return Array.from({ length: n }, (_, i) => ({
    timestamp: start + i * 1000,
    download: down(i),
    upload: 12,
    latency: 30 + (i % 5),
    dropRate: drops(i),
    power: 40 + (i % 3),
    satellites: 14,
    gps: gps ? { lat: lat + step * i, lon, alt: 20 } : null,
    weather: null,
  }));
}

const summaryOf = (list) => ({
  avgLatency: 32,
  bestLatency: 30,
  avgDropRate: list.reduce((a, s) => a + (s.dropRate ?? 0), 0) / list.length,
  peakDropRate: Math.max(...list.map((s) => s.dropRate ?? 0)),
  avgPower: 41,
  peakPower: 42,
});

const snapshot = {
  obstruction: {
    snrData: [0.9, 0.95, 0.4, -1],
    numRows: 2,
    numCols: 2,
    fractionObstructed: 0.3,
    validS: 7500,
    timeObstructed: 12,
    patchesValid: 1204,
  },
  alignment: {
    boresightAzimuthDeg: 359,
    desiredBoresightAzimuthDeg: 1,
    boresightElevationDeg: 64.9,
    desiredBoresightElevationDeg: 65.2,
    tiltAngleDeg: 25.1,
    attitudeEstimationState: 'ATTITUDE_ESTIMATION_STATE_FILTER_CONVERGED',
  },
  gps: { valid: true, satellites: 14 },
  device: {
    dish: { id: 'ut01-aa', hardwareVersion: 'rev4', softwareVersion: '2025.03', uptime: '3 d', country: 'GB' },
    router: { id: 'Router-01', wanIp: '100.64.0.10', networkName: 'Cafe' },
  },
  snrAboveNoiseFloor: true,
};

const diagnostics = [
  {
    timestamp: start + 60_000,
    tool: 'ping',
    target: '1.1.1.1',
    paramsJson: '{"packets":10}',
    resultJson: JSON.stringify({
      target: '1.1.1.1',
      verdict: 'healthy',
      device: { avgMs: 31, minMs: 28, maxMs: 40, lossPct: 0 },
      router: { avgMs: 30, minMs: 27, maxMs: 35, lossPct: 0 },
    }),
  },
];

const ping = new Map([
  ['cf', { service: 'Cloudflare', location: 'Frankfurt', latencyMs: 22 }],
  ['aws', { service: 'AWS', address: 'ec2.ap-southeast-2.amazonaws.com', latencyMs: 280 }],
]);

// A back end that answers the session's stored collections and records
// every call; `generate_pdf_report` answers a file name.
function fakeBackEnd(answers = {}) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push({ command, args });
    if (command in answers) {
      const a = answers[command];
      if (a instanceof Error || a instanceof CommandFailure) throw a;
      return typeof a === 'function' ? a(args) : a;
    }
    if (command === 'generate_pdf_report') return 'Roof-report-2025-03-14.pdf';
    return null;
  };
  return { calls, invoke, sent: () => calls.find((c) => c.command === 'generate_pdf_report')?.args };
}

const images = {
  renderSessionCharts: async () => ({
    latency: 'data:image/png;base64,AA==',
    dropRate: null,
    power: 'data:image/png;base64,AA==',
  }),
  captureRouteMap: async () => 'data:image/png;base64,AA==',
  renderObstructionFov: () => 'data:image/png;base64,AA==',
};

const build = (request, answers, extra = {}) => {
  const backEnd = fakeBackEnd(answers);
  const geocoded = [];
  const done = b.exportPDFReport(request, {
    invoke: backEnd.invoke,
    images,
    now: () => generatedAt,
    geocode: async (lat, lon) => (geocoded.push([lat, lon]), 'London, England, United Kingdom'),
    ...extra,
  });
  return done.then((result) => ({ result, backEnd, geocoded }));
};

// The goldens hold the locale data of Node 20's own ICU. Debian 12's ICU 72,
// which its Node 18 and its web engine use, writes the Korean day periods
// as words ("오전 09:30") where the newer data writes "AM 09:30": the data's
// difference, not the builder's, so the older words are read as the newer.
const kDayPeriodsAsWritten = (() => {
  const period = (hour) =>
    new Intl.DateTimeFormat('ko-KR', { hour: 'numeric', hour12: true, timeZone: 'UTC' })
      .formatToParts(Date.UTC(2025, 0, 1, hour))
      .find((p) => p.type === 'dayPeriod').value;
  return [
    [period(9), 'AM'],
    [period(21), 'PM'],
  ].filter(([here, written]) => here !== written);
})();

function golden(name, payload) {
  const file = `${fixtures}golden-${name}.json`;
  let text = `${JSON.stringify(payload, null, 2)}\n`;
  if (name === 'korean')
    for (const [here, written] of kDayPeriodsAsWritten) text = text.replaceAll(`${here} `, `${written} `);
  if (process.env.TALVO_UPDATE_GOLDEN === '1') writeFileSync(file, text);
  assert.equal(
    text,
    readFileSync(file, 'utf8'),
    `golden-${name}.json differs; rerun with TALVO_UPDATE_GOLDEN=1 if the change is meant`,
  );
}

const stationaryData = samples({
  step: 0.00001,
  drops: (i) => (i === 100 ? 5 : 0),
  down: (i) => (i === 50 ? null : 150),
});
const stationaryRequest = {
  sessionName: 'Roof <north> "A"',
  sessionData: stationaryData,
  sessionMarkers: [
    { timestamp: start, type: 'session-start', label: '' },
    { timestamp: start + 90_000, type: 'speed-test', label: '↓120 ↑15 Mbps 34ms', gps: { lat: 51.5, lon: -0.12 } },
    { timestamp: start + 120_000, type: 'outage', label: '' },
  ],
  sessionSummary: summaryOf(stationaryData),
  pingData: ping,
  sessionId: 'session-stationary',
  reportType: 'diagnostic',
  preparedByName: '  Ana Field ',
  preparedByCompany: '',
  preparedForCustomer: 'Harbour Café',
  preparedForRef: 'Job 4471',
  reportedIssue: '  Video calls drop ',
  findings: '',
};

test('a stationary session: marker speed tests skip the stored ones, the dish evidence is read, one call to the generator', async () => {
  const { result, backEnd, geocoded } = await build(stationaryRequest, {
    get_session_snapshot: JSON.stringify(snapshot),
    get_session_diagnostics: JSON.stringify(diagnostics),
  });
  assert.deepEqual(result, { filename: 'Roof-report-2025-03-14.pdf' });
  assert.deepEqual(
    backEnd.calls.map((c) => c.command),
    ['get_session_snapshot', 'get_session_diagnostics', 'generate_pdf_report'],
  );
  assert.deepEqual(geocoded, [[51.5, -0.12]]);
  const { payload, images: sent, sessionName } = backEnd.sent();
  assert.equal(sessionName, 'Roof <north> "A"');
  assert.deepEqual(Object.keys(sent), ['chartLatency', 'chartDropRate', 'chartPower', 'routeMap', 'obstructionFov']);
  assert.equal(sent.routeMap, null, 'a stationary session has no route map');
  assert.equal(sent.chartDropRate, null);
  assert.equal(payload.reportRef, 'TRP-20250314-093005');
  assert.equal(Object.keys(payload.labels).length, 77);
  assert.equal(payload.location, 'London, England, United Kingdom');
  assert.deepEqual(payload.preparedBy, { primary: 'Ana Field', secondary: null });
  assert.deepEqual(payload.preparedFor, { primary: 'Harbour Café', secondary: 'Job 4471' });
  assert.equal(payload.assessment.reportedIssue, 'Video calls drop');
  assert.equal(payload.assessment.findings, null);
  const rows = Object.fromEntries(payload.assessment.rows.map((r) => [r.label, r]));
  // 359° against 1° is 2° apart: within the limit, like the alignment table.
  assert.equal(rows['Dish alignment'].resultClass, 'pass');
  assert.equal(rows['Dish alignment'].measured, 'Δ 2.0° az · Δ 0.3° el');
  assert.equal(payload.obstruction.alignment.azDeltaText, '2.0°');
  assert.equal(rows['Event log during soak'].measured, '1 outage · 99.4% uptime');
  assert.equal(rows['Event log during soak'].resultClass, 'flag');
  assert.equal(rows['Drop rate'].note, 'Peak was a single one-second sample');
  assert.equal(payload.assessment.verdict, 'observations');
  // A diagnostic visit's verdict in its own words, not an installation's.
  assert.deepEqual(payload.coverVerdict, { label: 'Findings recorded', pass: false });
  assert.equal(payload.assessment.verdictTitle, 'Findings: some measured criteria are outside their healthy ranges.');
  assert.equal(rows['Measured throughput'].measured, '120 ↓ / 15 ↑ Mbps avg');
  assert.equal(payload.speedTests.length, 1);
  assert.equal(payload.events[1].details, '↓120 ↑15 Mbps 34ms');
  assert.equal(payload.gpsSummary.endPosition, null, 'a short track is stationary');
  assert.ok(payload.diagnostics.pings.length === 1 && payload.pingRegions.length === 2);
  golden('stationary', payload);
});

// Every page that rates a figure rates it alike: the assessment row, the
// summary tile and the obstruction page for the fraction obstructed (one
// limit, 1 %); the assessment row, the alignment table and the note under it
// for the pointing (one limit, 2°); the equipment card beside a mobile
// session; the verdict in the words of the report's type.
test('one verdict per figure across the pages, at the boundary values', async () => {
  const pdfText = (k) => translate(`reports.pdf.${k}`);
  const payloadFor = async (snap, extra = {}) => {
    const request = { ...stationaryRequest, reportType: 'installation', ...extra };
    const { backEnd } = await build(request, {
      get_session_snapshot: JSON.stringify(snap),
      get_session_diagnostics: '[]',
    });
    return backEnd.sent().payload;
  };
  const rowOf = (payload, key) => payload.assessment.rows.find((r) => r.label === pdfText(`assess.criterion.${key}`));

  const obstruction = [
    [0, 'obsExcellent', 'pass'],
    [0.49, 'obsExcellent', 'pass'],
    [0.5, 'obsGood', 'pass'],
    [1, 'obsGood', 'pass'],
    [1.01, 'obsFair', 'flag'],
    [1.2, 'obsFair', 'flag'],
    [4.99, 'obsFair', 'flag'],
    [5, 'obsPoor', 'flag'],
    [undefined, 'obsUnknown', 'info'],
  ];
  for (const [pct, cls, status] of obstruction) {
    const payload = await payloadFor({
      ...snapshot,
      obstruction: { ...snapshot.obstruction, fractionObstructed: pct },
    });
    const got = [
      rowOf(payload, 'obstruction').resultClass,
      payload.summary.equipment.find((x) => x.label === pdfText('summary.obstruction')).meta,
      payload.obstruction.verdictWord,
    ];
    assert.deepEqual(got, [status, pdfText(`summary.${cls}`), pdfText(`obstruction.${cls}Word`)], `${pct} %`);
  }

  const worst = (a, b) => (a === 'flag' || b === 'flag' ? 'flag' : a === 'pass' || b === 'pass' ? 'pass' : 'info');
  const alignment = [
    [359, 1, 65, 65, 'pass'],
    [10, 8, 65, 63, 'pass'],
    [10, 7.99, 65, 65, 'flag'],
    [10, 7.5, 65, 64, 'flag'],
    [10, 9, 65, 62.9, 'flag'],
    [0.5, 358.6, 40, 40, 'pass'],
  ];
  for (const [az, azWant, el, elWant, status] of alignment) {
    const payload = await payloadFor({
      ...snapshot,
      alignment: {
        ...snapshot.alignment,
        boresightAzimuthDeg: az,
        desiredBoresightAzimuthDeg: azWant,
        boresightElevationDeg: el,
        desiredBoresightElevationDeg: elWant,
      },
    });
    const table = payload.obstruction.alignment;
    const note = status === 'pass' ? 'obstruction.alignmentNote' : 'obstruction.alignmentNoteFlag';
    assert.deepEqual(
      [
        rowOf(payload, 'alignment').resultClass,
        worst(table.azDeltaClass, table.elDeltaClass),
        payload.labels.obsAlignmentNote,
      ],
      [status, status, pdfText(note)],
      `${az}° for ${azWant}°, ${el}° for ${elWant}°`,
    );
  }
  const unaligned = await payloadFor({ ...snapshot, alignment: {} });
  assert.equal(unaligned.labels.obsAlignmentNote, pdfText('obstruction.alignmentNoteUnknown'));

  // The dish's own mobility class beside a session that moved 2 km, and one that stood.
  const dish = { ...snapshot.device.dish, mobilityClass: 'STATIONARY', classOfService: 'BUSINESS_PLUS' };
  const withDish = { ...snapshot, device: { ...snapshot.device, dish } };
  const rowText = (payload, key) =>
    payload.equipment.dish.rows.find((r) => r.label === pdfText(`equip.${key}`))?.value ?? null;
  const still = await payloadFor(withDish);
  const moving = await payloadFor(withDish, { sessionData: samples({ step: 2 / 111 / 179 }) });
  assert.deepEqual(
    [rowText(still, 'mobility'), rowText(moving, 'mobility'), rowText(still, 'serviceClass')],
    ['Stationary', 'Stationary · moved 2.0 km during the session', 'Business Plus'],
  );
  assert.equal(rowOf(moving, 'latency').resultClass, 'info', 'the session is judged mobile');

  // The verdict in the words of each report type, on the cover and in the assessment.
  const clean = { ...snapshot, alignment: { ...snapshot.alignment } };
  const quiet = { sessionMarkers: [], sessionData: samples() };
  for (const [type, title, cover] of [
    ['installation', 'This installation meets all verification criteria.', 'All verification criteria met'],
    ['diagnostic', 'No fault found: every measured criterion is within its healthy range.', 'No fault found'],
    ['survey', 'This site meets all measured criteria.', 'Site meets all criteria'],
  ]) {
    const payload = await payloadFor(clean, { ...quiet, reportType: type });
    assert.deepEqual(
      [payload.assessment.verdict, payload.assessment.verdictTitle, payload.coverVerdict.label],
      ['pass', title, cover],
      type,
    );
  }
});

// What the dish reports as enumerations, the uptimes, the marker kinds, the
// map's attribution and the drop rate's run are written in the report's
// language, not left as the dish's or English words.
test('German and Japanese reports leave no English words or forms behind', async (t) => {
  const { changeLanguage } = await import('../../../ui/js/i18n/i18n.js');
  const { formatUptime } = await import('../../../ui/js/core/format.js');
  t.after(() => changeLanguage('en'));
  const dish = {
    ...snapshot.device.dish,
    uptime: '2d 21h',
    uptimeSeconds: 2 * 86_400 + 21 * 3600 + 60,
    classOfService: 'CONSUMER',
    mobilityClass: 'STATIONARY',
  };
  const router = { ...snapshot.device.router, uptime: '11m', uptimeSeconds: 660 };
  const snap = { ...snapshot, device: { dish, router } };
  const request = {
    ...stationaryRequest,
    sessionMarkers: [
      ...stationaryRequest.sessionMarkers,
      { timestamp: start + 30_000, type: 'tunnel-in', label: 'Tunnel In', gps: { lat: 51.5, lon: -0.12 } },
    ],
  };
  const english = ['Filter Converged', 'Consumer', 'Stationary', 'Tunnel in', 'Tunnel In', 'Map data', '2d 21h', '11m'];
  // German writes a run of seconds as English does; Japanese does not.
  const forms = { de: english, ja: [...english, '(1 s)'] };
  for (const language of ['de', 'ja']) {
    await changeLanguage(language);
    const { backEnd } = await build(request, {
      get_session_snapshot: JSON.stringify(snap),
      get_session_diagnostics: JSON.stringify(diagnostics),
    });
    const { payload } = backEnd.sent();
    const row = (card, key) => card.rows.find((r) => r.label === translate(`reports.pdf.equip.${key}`))?.value;
    assert.deepEqual(
      [
        payload.obstruction.alignment.state.split(' · ')[0],
        row(payload.equipment.dish, 'serviceClass'),
        row(payload.equipment.dish, 'mobility'),
        row(payload.equipment.dish, 'uptime'),
        row(payload.equipment.router, 'uptime'),
        payload.events.at(-1).label,
        payload.labels.mapAttribution,
      ],
      [
        translate('obstruction.attitudeStates.converged'),
        translate('reports.pdf.equip.serviceClasses.consumer'),
        translate('utils.mobility.stationary'),
        formatUptime(dish.uptimeSeconds),
        formatUptime(660),
        translate('session.marker.tunnelIn'),
        translate('reports.pdf.mapAttribution'),
      ],
      language,
    );
    const drop = payload.assessment.rows.find((r) => r.label === translate('reports.pdf.assess.criterion.dropRate'));
    assert.ok(drop.measured.endsWith(translate('reports.pdf.assess.peakRun', { seconds: '1' })), drop.measured);
    assert.match(payload.pingSummary, / 22 ms /, 'a figure and its unit stand apart');
    const texts = [];
    const walk = (v) => {
      if (typeof v === 'string') texts.push(v);
      else if (v && typeof v === 'object') Object.values(v).forEach(walk);
    };
    walk(payload);
    for (const word of forms[language])
      assert.deepEqual(
        texts.filter((x) => x.includes(word)),
        [],
        `${language}: "${word}"`,
      );
  }
});

test('a German report writes every figure the German way: decimal commas beside its grouping', async (t) => {
  const { changeLanguage } = await import('../../../ui/js/i18n/i18n.js');
  await changeLanguage('de');
  t.after(() => changeLanguage('en'));
  const { backEnd } = await build(stationaryRequest, {
    get_session_snapshot: JSON.stringify(snapshot),
    get_session_diagnostics: JSON.stringify(diagnostics),
  });
  const { payload, language } = backEnd.sent();
  assert.equal(language, 'de-DE');
  const texts = [];
  const walk = (v, path) => {
    // The firmware's version name and network addresses are names, not figures.
    if (typeof v === 'string') texts.push([path, v.replace('2025.03', '').replace(/\d+\.\d+\.\d+\.[\d•x*]+/g, '')]);
    else if (v && typeof v === 'object') for (const [k, x] of Object.entries(v)) walk(x, `${path}.${k}`);
  };
  walk({ ...payload, labels: null, reportRef: null }, 'payload');
  const figures = texts.flatMap(([path, text]) => [...text.matchAll(/\d+(?:[.,]\d+)+/g)].map((m) => [path, m[0]]));
  assert.ok(
    figures.some(([, f]) => f.includes(',')),
    'the session has decimals',
  );
  for (const [path, figure] of figures)
    assert.ok(!figure.includes('.') || /^\d{1,3}(\.\d{3})+$/.test(figure), `${path}: ${figure}`);
  const rows = Object.fromEntries(payload.assessment.rows.map((r) => [r.resultClass + r.label, r.measured]));
  assert.ok(
    Object.values(rows).some((m) => /99,4\s%/.test(m)),
    JSON.stringify(rows),
  );
  // A comma parts the decimals, so a semicolon parts the two coordinates.
  assert.equal(payload.gpsSummary.startPosition, '51,500000; -0,120000');
});

// The same session written in Japanese, Korean and Thai, kept for the back
// end's template tests (bold headings and line spacing of tall scripts).
test('Japanese, Korean and Thai reports: the labels and texts in their scripts', async (t) => {
  const { changeLanguage } = await import('../../../ui/js/i18n/i18n.js');
  t.after(() => changeLanguage('en'));
  for (const [code, locale, name, script, file] of [
    ['ja', 'ja-JP', '屋上テスト 北側', /[\u3040-\u30ff\u4e00-\u9fff]/, 'japanese'],
    ['ko', 'ko-KR', '옥상 시험 북쪽', /[\uac00-\ud7a3]/, 'korean'],
    ['th', 'th-TH', 'ทดสอบบนหลังคา', /[\u0e00-\u0e7f]/, 'thai'],
  ]) {
    await changeLanguage(code);
    const { backEnd } = await build(
      { ...stationaryRequest, sessionName: name },
      {
        get_session_snapshot: JSON.stringify(snapshot),
        get_session_diagnostics: JSON.stringify(diagnostics),
      },
    );
    const { payload, language } = backEnd.sent();
    assert.equal(language, locale);
    assert.match(payload.labels.eventsMarkers, script, code);
    golden(file, payload);
  }
});

const mobileData = samples({ step: 0.6 / 111 / 179 });
const mobileRequest = {
  sessionName: 'Drive',
  sessionData: mobileData,
  sessionMarkers: [{ timestamp: start + 150_000, type: 'speed-test', label: 'DL: 80 UL: 9' }],
  sessionSummary: summaryOf(mobileData),
  sessionId: 'session-mobile',
  reportType: 'survey',
  reportedIssue: 'ignored for a survey',
  findings: 'ignored too',
};

test('a mobile survey: stored speed tests, informational latency, a route map and no throughput row', async () => {
  const rows = [
    {
      timestamp: start + 60_000,
      routerTestId: 'r1',
      downloadPeak: 210,
      uploadPeak: 25,
      durationMs: 20_000,
      source: 'router',
    },
  ];
  const { backEnd } = await build(mobileRequest, {
    get_session_speed_tests: JSON.stringify(rows),
    get_session_snapshot: '{}',
    get_session_diagnostics: 'not json',
  });
  assert.deepEqual(
    backEnd.calls.map((c) => c.command),
    ['get_session_speed_tests', 'get_session_snapshot', 'get_session_diagnostics', 'generate_pdf_report'],
  );
  const { payload, images: sent } = backEnd.sent();
  assert.equal(sent.routeMap, 'data:image/png;base64,AA==');
  assert.equal(sent.obstructionFov, null, 'an empty snapshot is no snapshot');
  assert.equal(payload.obstruction, null);
  assert.equal(payload.diagnostics, null);
  const keys = payload.assessment.rows.map((r) => r.label);
  assert.deepEqual(keys, ['Latency to point of presence', 'Drop rate', 'Event log during soak']);
  assert.ok(
    payload.assessment.rows.slice(0, 2).every((r) => r.resultClass === 'info' && r.note.startsWith('Mobile session')),
  );
  assert.equal(payload.assessment.reportedIssue, null);
  assert.equal(payload.assessment.findings, null);
  assert.equal(
    payload.assessment.note,
    'Site survey: the figures describe this position during the session and are meant for comparing candidate positions, not as a pass or fail.',
  );
  // The samples' own throughput wins over the stored peaks; still shown as capability.
  assert.deepEqual(
    payload.speedTests.map((e) => [e.download, e.upload, e.latency]),
    [['150.0 Mbps', '12.0 Mbps', '30 ms']],
  );
  assert.equal(payload.summary.capability.length, 3);
  assert.match(payload.gpsSummary.distance, /^0\.6\d km$/);
  golden('mobile', payload);
});

test('an empty session: one sample and nothing stored', async () => {
  const { backEnd } = await build({ sessionData: samples({ n: 1, gps: false }) });
  assert.deepEqual(
    backEnd.calls.map((c) => c.command),
    ['generate_pdf_report'],
  );
  const { payload, sessionName } = backEnd.sent();
  assert.equal(sessionName, 'Untitled Session');
  assert.equal(payload.location, null);
  assert.equal(payload.hasGps, false);
  assert.equal(payload.gpsSummary, null);
  assert.equal(payload.duration, '00:00:00');
  assert.equal(payload.durationCompact, '0s');
  assert.deepEqual(payload.summary.capability, []);
  golden('empty', payload);
});

test('no samples fail before anything is drawn or asked; a generator failure carries its message', async () => {
  const backEnd = fakeBackEnd();
  let drawn = false;
  await assert.rejects(
    b.exportPDFReport(
      { sessionData: [] },
      { invoke: backEnd.invoke, images: { renderSessionCharts: async () => ((drawn = true), {}) } },
    ),
    { message: 'No session data to export' },
  );
  assert.equal(backEnd.calls.length, 0);
  assert.equal(drawn, false);
  const refused = new Error('invalid args `payload` for command `generate_pdf_report`: missing field `labels`');
  await assert.rejects(build({ sessionData: samples({ n: 2 }) }, { generate_pdf_report: refused }), (err) => {
    assert.equal(err.message, `[PdfReport] PDF generation failed: ${refused.message}`);
    assert.equal(err.cause, refused);
    return true;
  });
});

test('failures the user can mend are said in their language, with the system reason kept', async (t) => {
  const { changeLanguage } = await import('../../../ui/js/i18n/i18n.js');
  t.after(() => changeLanguage('en'));
  for (const [language, answer, message, code] of [
    [
      'en',
      'Failed to write PDF to Downloads: Permission denied (os error 13)',
      'The report could not be saved in your Downloads folder (Permission denied (os error 13)).',
    ],
    [
      'de',
      'Failed to write PDF to Downloads: No space left on device (os error 28)',
      'Der Bericht konnte nicht in Ihrem Download-Ordner gespeichert werden (No space left on device (os error 28)).',
    ],
    [
      'en',
      'Report too large: it has more than 2500 rows (events has 9000)',
      'The session holds more than one report can show (Report too large: it has more than 2500 rows (events has 9000)).',
      'report.tooLarge',
    ],
    [
      'de',
      'Failed to decode image: routeMap is 1200 x 100000 pixels, at most 4096 on a side',
      'Die Sitzung enthält mehr, als ein Bericht zeigen kann (Failed to decode image: routeMap is 1200 x 100000 pixels, at most 4096 on a side).',
      'report.tooLarge',
    ],
  ]) {
    await changeLanguage(language);
    // The bounds are named by the back end's code, the save failure by its text.
    const refused = code ? new CommandFailure(answer, code) : new Error(answer);
    await assert.rejects(build({ sessionData: samples({ n: 2 }) }, { generate_pdf_report: refused }), (err) => {
      assert.equal(err.message, message);
      assert.equal(err.cause, refused);
      return true;
    });
  }
});

test('positions: 0 is a real coordinate, a missing one is none; 0.4 km is stationary and 0.6 km mobile', async () => {
  for (const [name, data, hasGps, moved] of [
    ['on the equator', samples({ lat: 0, lon: 0 }), true, false],
    ['no positions', samples({ gps: false }), false, false],
    ['0.4 km', samples({ step: 0.4 / 111 / 179 }), true, false],
    ['0.6 km', samples({ step: 0.6 / 111 / 179 }), true, true],
  ]) {
    let mapped = false;
    const { backEnd, geocoded } = await build(
      { sessionData: data, sessionSummary: summaryOf(data) },
      {},
      { images: { ...images, captureRouteMap: async () => ((mapped = true), 'data:image/png;base64,AA==') } },
    );
    const { payload } = backEnd.sent();
    assert.equal(payload.hasGps, hasGps, name);
    assert.equal(geocoded.length, hasGps ? 1 : 0, name);
    assert.equal(mapped, moved, name);
    assert.equal(payload.gpsSummary?.distance ?? null, moved ? payload.gpsSummary.distance : null, name);
    assert.equal(payload.assessment.rows[0].resultClass === 'info', moved, name);
  }
});

test('speed-test sources: a failed stored read falls back to lenient labels, with the samples peak preferred', async () => {
  const data = samples({ down: (i) => (i >= 140 && i <= 150 ? 95 : 0) });
  const warn = console.warn;
  const warnings = [];
  console.warn = (...a) => warnings.push(a[0]);
  try {
    const { backEnd } = await build(
      {
        sessionData: data,
        sessionId: 'x',
        sessionMarkers: [
          { timestamp: start + 150_000, type: 'speed-test', label: 'dl: 80 ul: 9 41 ms' },
          { timestamp: start + 170_000, type: 'speed-test', label: 'no figures' },
        ],
      },
      { get_session_speed_tests: new Error('Speed test query failed: locked') },
    );
    assert.deepEqual(warnings, ['[PdfReport] Failed to load speed-test results:']);
    const { payload } = backEnd.sent();
    assert.deepEqual(
      payload.speedTests.map((e) => [e.download, e.upload, e.latency]),
      [['95.0 Mbps', '12.0 Mbps', '41 ms']],
    );
  } finally {
    console.warn = warn;
  }
});

test('peak runs and drop texts compare per-cent values directly', () => {
  const at = (values) => values.map((dropRate, i) => ({ timestamp: i * 1000, dropRate }));
  for (const [values, peak, run] of [
    [[0, 0.8, 0], 0.8, 1],
    [[0, 5, 5, 5, 0, 5], 5, 3],
    [[0, 0, 0], 0, 0],
    [[1, 1, 0.5], 1, 2],
  ])
    assert.equal(b.peakRunSeconds(at(values), peak), run, `${values} @ ${peak}`);
  const drop = (values) =>
    b.buildAssessment({
      samples: at(values),
      summary: { avgDropRate: 0, peakDropRate: Math.max(...values) },
      snapshot: null,
      speedPoints: [],
      reportType: 'installation',
      mobile: false,
      durationMs: 0,
      outages: 0,
      uptime: '100.0',
    }).rows[0];
  assert.deepEqual([drop([0, 0]).measured, drop([0, 0]).note], ['0.00% avg · 0.0% peak', '']);
  assert.deepEqual(
    [drop([0, 0.8, 0]).measured, drop([0, 0.8, 0]).note],
    ['0.00% avg · 0.8% peak (1 s)', 'Peak was a single one-second sample'],
  );
  assert.equal(drop([0, 0.8, 0.8]).measured, '0.00% avg · 0.8% peak (2 s)');
});

// A session recorded while the dish booted: no latency, power or
// obstruction was measured, and its snapshot says 0 s of observed sky.
test('a booting dish: what was not measured reads "—" or "not recorded", never 0', () => {
  const list = samples({ n: 60 }).map((s) => ({ ...s, latency: null, power: null }));
  const booting = {
    ...snapshot,
    obstruction: { ...snapshot.obstruction, fractionObstructed: 0, validS: 0, timeObstructed: 0 },
  };
  const args = {
    samples: list,
    summary: { avgLatency: null, bestLatency: null, avgDropRate: 0, peakDropRate: 0, avgPower: null, peakPower: null },
    snapshot: booting,
    speedPoints: [],
    durationMs: 60_000,
    outages: 0,
    uptime: '100.0',
  };
  const tiles = Object.fromEntries(
    [...b.buildSummary(args).experience, ...b.buildSummary(args).equipment].map((x) => [x.label, x]),
  );
  const shown = (label) => [tiles[label].value, tiles[label].unit, tiles[label].meta];
  assert.deepEqual(shown('Obstruction'), ['—', '%', 'not recorded this session']);
  assert.deepEqual(shown('Latency'), ['—', 'ms', 'to point of presence · best —']);
  assert.deepEqual(shown('Power'), ['—', 'W', 'avg · peak — W']);
  const rows = b.buildAssessment({ ...args, reportType: 'installation', mobile: false }).rows;
  const obstruction = rows.find((r) => r.key === 'obstruction' || r.label === 'Obstruction');
  assert.ok(obstruction, JSON.stringify(rows));
  assert.equal(obstruction.resultClass === 'pass' || obstruction.resultClass === 'flag', false);
  assert.ok(obstruction.measured.startsWith('—'), obstruction.measured);
  assert.equal(
    rows.some((r) => /latency/i.test(r.label ?? '')),
    false,
    'no latency row without a latency',
  );
});

test('uptime, compact durations and prepared fields', () => {
  const five = [150, null, 150, 150, 150].map((download) => ({ download }));
  assert.equal(b.uptimeText(five), '80.0');
  for (const [ms, text] of [
    [3_605_000, '1h 0m 5s'],
    [123_000, '2m 3s'],
    [45_000, '45s'],
    [-5, '0s'],
  ])
    assert.equal(b.compactDuration(ms), text);
  assert.equal(b.preparedField('  ', ''), null);
  assert.deepEqual(b.preparedField('', 'Field Ltd'), { primary: 'Field Ltd', secondary: null });
  assert.deepEqual(b.preparedField('Ana', 'Field Ltd'), { primary: 'Ana', secondary: 'Field Ltd' });
});
