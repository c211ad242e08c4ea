// The exports of the session on screen: a JSON document, a CSV table and a
// spreadsheet with telemetry, markers and summary sheets, and the hand-over
// of the finished file as a download.
import { markerColour } from '../config/defaults.js';
import { csvField as writeCsvField } from '../core/csv.js';
import { el } from '../core/dom.js';

export const kFileNameMax = 50;

// Only A-Z, a-z, 0-9, "_" and "-" survive; the time keeps two exports apart.
export function exportFileName(name, ext, now = Date.now()) {
  const base = String(name || 'session')
    .replace(/[^A-Za-z0-9_-]/g, '_')
    .slice(0, kFileNameMax);
  return `${base}-${now}.${ext}`;
}

const num = (v) => {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
};
const fixedOr = (v, digits, absent) => {
  const n = num(v);
  return n === null ? absent : n.toFixed(digits);
};
const iso = (ts) => {
  const n = num(ts);
  if (n === null) return '';
  const d = new Date(n);
  return Number.isNaN(d.getTime()) ? '' : d.toISOString();
};
const present = (v) => v !== null && v !== undefined && v !== '';

// Where the data list goes in the JSON document while its head and tail are
// written: no sample can be this text.
const kDataSlot = '\u0000data\u0000';

function jsonFrame({ name, untitled, duration, markers, summary, now = Date.now() }) {
  const doc = {
    name: name || untitled,
    exportedAt: new Date(now).toISOString(),
    duration: num(duration) ?? 0,
    markers: markers ?? [],
    data: kDataSlot,
    summary: summary ?? null,
  };
  const [head, tail] = JSON.stringify(doc, null, 2).split(JSON.stringify(kDataSlot));
  return { head, tail };
}

// The data list's points as JSON.stringify(doc, null, 2) writes them at
// their depth, so that a document written a page at a time is the same text.
const jsonPoint = (p) => `    ${JSON.stringify(p, null, 2).replace(/\n/g, '\n    ')}`;

// The JSON document in parts, one per page of points.
export async function sessionJsonParts(info, pages) {
  const { head, tail } = jsonFrame(info);
  const parts = [`${head}[`];
  let first = true;
  for await (const page of pages) {
    if (!page.length) continue;
    parts.push(`${first ? '\n' : ',\n'}${page.map(jsonPoint).join(',\n')}`);
    first = false;
  }
  parts.push(`${first ? ']' : '\n  ]'}${tail}`);
  return parts;
}

export function sessionJson({ name, untitled, duration, markers, data, summary, now = Date.now() }) {
  const doc = {
    name: name || untitled,
    exportedAt: new Date(now).toISOString(),
    duration: num(duration) ?? 0,
    markers: markers ?? [],
    data: data ?? [],
    summary: summary ?? null,
  };
  return JSON.stringify(doc, null, 2);
}

// One CSV field through the page's one CSV writer (its formula guard reads a
// cell as a spreadsheet does). Only texts are guarded: numbers we formatted
// ourselves pass as they are, so a negative longitude stays a number.
export function csvField(value, { text = false } = {}) {
  return writeCsvField(value, { text });
}

export const kCsvColumns = [
  'timestamp',
  'time',
  'downloadMbps',
  'uploadMbps',
  'latencyMs',
  'dropRatePercent',
  'powerW',
  'satellites',
  'latitude',
  'longitude',
  'altitudeM',
  'weatherTemp',
  'weatherDesc',
];

// The CSV's own keys where they exist, else the like-named spreadsheet
// header, and the markers sheet's "Time" for the time column.
export function csvHeader(key, t) {
  if (key === 'time') return t('session.excelMarkerHeaders.time');
  const own = `session.csvHeaders.${key}`;
  const text = t(own);
  return text && text !== own ? text : t(`session.excelHeaders.${key}`);
}

function csvRow(p) {
  const gps = p.gps ?? {};
  const weather = p.weather ?? {};
  const temp = weather.temp ?? weather.temperature;
  const desc = weather.description ?? weather.desc;
  return [
    csvField(num(p.timestamp) ?? ''),
    csvField(iso(p.timestamp)),
    fixedOr(p.download, 2, '0.00'),
    fixedOr(p.upload, 2, '0.00'),
    // Not measured: an empty cell, not a 0 that reads as a measurement.
    fixedOr(p.latency, 0, ''),
    fixedOr(p.dropRate, 2, '0.00'),
    fixedOr(p.power, 0, ''),
    String(num(p.satellites) ?? 0),
    fixedOr(gps.lat, 6, ''),
    fixedOr(gps.lon, 6, ''),
    fixedOr(gps.alt, 1, ''),
    present(temp) ? csvField(temp, { text: typeof temp === 'string' }) : '',
    present(desc) ? csvField(desc, { text: true }) : '',
  ].join(',');
}

// Every row ends with its line break, the last one too: a reader (or a
// `cat` of two files) never sees a half line.
const csvHeaderLine = (t) => `${kCsvColumns.map((k) => csvField(csvHeader(k, t), { text: true })).join(',')}\n`;
const csvLines = (points) => points.map((p) => `${csvRow(p)}\n`).join('');

export function sessionCsv(data, t) {
  return csvHeaderLine(t) + csvLines(data ?? []);
}

// The CSV in parts, the header and then one part per page of points.
export async function sessionCsvParts(pages, t) {
  const parts = [csvHeaderLine(t)];
  for await (const page of pages) parts.push(csvLines(page));
  return parts;
}

// The pages of a list already in memory (a recording on screen).
export async function* pagesOf(data) {
  if (data?.length) yield data;
}

// A stored sample (`get_session_samples`) as a session point: its own time,
// values and position, absent values null; no weather (the store keeps
// weather apart from the samples).
export function storedPoint(row) {
  const lat = num(row?.gpsLat);
  const lon = num(row?.gpsLon);
  return {
    timestamp: num(row?.timestamp),
    download: num(row?.download),
    upload: num(row?.upload),
    latency: num(row?.latency),
    dropRate: num(row?.dropRate),
    power: num(row?.power),
    satellites: num(row?.satellites),
    gps: lat === null || lon === null ? null : { lat, lon, alt: num(row?.gpsAlt) },
  };
}

export const kStoredPageSize = 5_000;

// Every stored sample of a session, a page at a time; each page is read
// when the one before it has been used, so a day's samples are never one
// answer and the page stays responsive between them. A cursor that does not
// move ends the walk rather than repeating a page.
export async function* storedPages(call, sessionId, pageSize = kStoredPageSize) {
  let after = {};
  for (;;) {
    const raw = await call('get_session_samples', { sessionId, ...after, limit: pageSize });
    const answer = typeof raw === 'string' ? JSON.parse(raw) : raw;
    const rows = Array.isArray(answer?.samples) ? answer.samples : [];
    if (rows.length) yield rows.map(storedPoint);
    const next = answer?.next;
    if (!next || (next.afterTs === after.afterTs && next.afterId === after.afterId)) return;
    after = { afterTs: next.afterTs, afterId: next.afterId };
  }
}

// The index of the data row nearest in time to ts; the first one on ties.
export function nearestRow(data, ts) {
  return nearestTime(
    data.map((p) => Number(p.timestamp)),
    ts,
  );
}

function nearestTime(times, ts) {
  let best = -1;
  let bestGap = Infinity;
  for (let i = 0; i < times.length; i++) {
    const gap = Math.abs(times[i] - ts);
    if (gap < bestGap) {
      best = i;
      bestGap = gap;
    }
  }
  return best;
}

const kTelemetryKeys = [
  'timestamp',
  'downloadMbps',
  'uploadMbps',
  'latencyMs',
  'dropRatePercent',
  'powerW',
  'satellites',
  'marker',
  'latitude',
  'longitude',
  'altitudeM',
  'weatherTemp',
  'weatherDesc',
];
const kMarkerKeys = ['time', 'label', 'timestamp', 'dataRow', 'latitude', 'longitude', 'altitudeM'];
const kSummaryKeys = [
  'sessionName',
  'durationMs',
  'durationFormatted',
  'dataPoints',
  'avgDownloadMbps',
  'peakDownloadMbps',
  'avgUploadMbps',
  'peakUploadMbps',
  'avgLatencyMs',
  'bestLatencyMs',
  'avgDropRatePercent',
  'peakDropRatePercent',
  'avgPowerW',
  'peakPowerW',
];

// Spreadsheet cells that a formula can compute with: times are date-times
// (days since 1899-12-30, in the local time the page shows) and figures
// numbers shown with the digits the page gives them.
export const kDateTimeFormat = 'yyyy-mm-dd hh:mm:ss';
const kDayMs = 86_400_000;
const kSerialEpochDays = 25_569; // 1970-01-01 as a spreadsheet day number
export function dateTimeCell(ts) {
  const n = num(ts);
  if (n === null || Number.isNaN(new Date(n).getTime())) return '';
  const local = n - new Date(n).getTimezoneOffset() * 60_000;
  return { t: 'n', v: local / kDayMs + kSerialEpochDays, z: kDateTimeFormat };
}
const figureCell = (v, digits) => {
  const n = num(v);
  return n === null ? '' : { t: 'n', v: n, z: digits > 0 ? `0.${'0'.repeat(digits)}` : '0' };
};
const durationCell = (ms) => ({ t: 'n', v: ms / kDayMs, z: '[h]:mm:ss' });

const markerLabel = (m, t) => (m.labelKey ? t(m.labelKey) : (m.label ?? ''));
const orEmpty = (v) => (present(v) ? v : '');
const nonZero = (v) => {
  const n = num(v);
  return n === null || n === 0 ? '' : n;
};

function telemetryRow(p) {
  const gps = p.gps ?? {};
  const weather = p.weather ?? {};
  const temp = weather.temp ?? weather.temperature;
  return [
    dateTimeCell(p.timestamp),
    num(p.download) ?? 0,
    num(p.upload) ?? 0,
    num(p.latency) ?? '',
    num(p.dropRate) ?? 0,
    num(p.power) ?? '',
    num(p.satellites) ?? 0,
    '',
    num(gps.lat) ?? '',
    num(gps.lon) ?? '',
    num(gps.alt) ?? '',
    num(temp) ?? orEmpty(temp),
    orEmpty(weather.description ?? weather.desc),
  ];
}

// The telemetry rows, a page of points at a time; the points themselves are
// not kept, only each row's time for placing the markers.
function telemetryRows(t) {
  const rows = [
    kTelemetryKeys.map((k) =>
      k === 'marker' ? t('session.excelHeaders.marker.label') : t(`session.excelHeaders.${k}`),
    ),
  ];
  const times = [];
  return {
    rows,
    times,
    add(points) {
      for (const p of points) {
        rows.push(telemetryRow(p));
        times.push(Number(p.timestamp));
      }
    },
  };
}

const kMarkerColumn = kTelemetryKeys.indexOf('marker');

function telemetrySheet({ rows, times }, { markers, t }) {
  const rowOf = new Map();
  (markers ?? []).forEach((m) => {
    const at = nearestTime(times, Number(m.timestamp));
    if (at >= 0) rowOf.set(at, m); // the later marker wins its row
  });
  const fills = [];
  for (const [i, m] of [...rowOf].sort((a, b) => a[0] - b[0])) {
    rows[i + 1][kMarkerColumn] = markerLabel(m, t);
    fills.push({ row: i + 1, colour: markerColour(m.colorName).excel });
  }
  return { name: t('session.excelSheets.telemetry'), rows, fills, width: kTelemetryKeys.length };
}

function markerSheet({ times }, { markers, t }) {
  const rows = [kMarkerKeys.map((k) => t(`session.excelMarkerHeaders.${k}`))];
  const fills = [];
  (markers ?? []).forEach((m, i) => {
    const gps = m.gps ?? {};
    const at = nearestTime(times, Number(m.timestamp));
    rows.push([
      orEmpty(m.time),
      markerLabel(m, t),
      dateTimeCell(m.timestamp),
      at >= 0 ? at + 2 : '',
      nonZero(gps.lat),
      nonZero(gps.lon),
      nonZero(gps.alt),
    ]);
    fills.push({ row: i + 1, colour: markerColour(m.colorName).excel });
  });
  return { name: t('session.excelSheets.markers'), rows, fills, width: kMarkerKeys.length };
}

function summarySheet({ name, data, summary, t }) {
  const f = figureCell;
  const ms = num(summary.duration) ?? 0;
  return {
    name: t('session.excelSheets.summary'),
    rows: [
      kSummaryKeys.map((k) => t(`session.excelSummary.${k}`)),
      [
        name,
        ms,
        durationCell(ms),
        num(summary.dataPoints) ?? data.length,
        f(summary.avgDownload, 2),
        f(summary.peakDownload, 2),
        f(summary.avgUpload, 2),
        f(summary.peakUpload, 2),
        f(summary.avgLatency, 0),
        f(summary.bestLatency, 0),
        f(summary.avgDropRate, 2),
        f(summary.peakDropRate, 2),
        f(summary.avgPower, 0),
        f(summary.peakPower, 0),
      ],
    ],
    fills: [],
    width: kSummaryKeys.length,
  };
}

// The three sheets as rows, with the rows to fill: {name, rows, fills:
// [{row (0-based, header = 0), colour (hex without "#")}]}; the summary
// sheet only with a summary.
export function workbookSheets(session) {
  const built = telemetryRows(session.t);
  built.add(session.data ?? []);
  return sheetsOf(built, session);
}

function sheetsOf(built, session) {
  const sheets = [telemetrySheet(built, session), markerSheet(built, session)];
  if (session.summary) sheets.push(summarySheet({ ...session, data: built.times }));
  return sheets;
}

const columnName = (i) => {
  let s = '';
  for (let n = i + 1; n > 0; n = Math.floor((n - 1) / 26)) s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
  return s;
};
const escapeXml = (s) =>
  String(s).replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);

// The styles part with one bold white font and one solid fill per colour
// added, and where they start.
function withFillFonts(base, colours) {
  let styles = base.replace(
    /<fonts count="(\d+)">([\s\S]*?)<\/fonts>/,
    (_, n, inner) =>
      `<fonts count="${Number(n) + 1}">${inner}<font><b/><sz val="12"/><color rgb="FFFFFFFF"/><name val="Calibri"/><family val="2"/></font></fonts>`,
  );
  const fontId = Number(/<fonts count="(\d+)">/.exec(styles)[1]) - 1;
  let fillBase = 0;
  styles = styles.replace(/<fills count="(\d+)">([\s\S]*?)<\/fills>/, (_, n, inner) => {
    fillBase = Number(n);
    const added = colours
      .map(
        (c) =>
          `<fill><patternFill patternType="solid"><fgColor rgb="FF${escapeXml(c)}"/><bgColor indexed="64"/></patternFill></fill>`,
      )
      .join('');
    return `<fills count="${fillBase + colours.length}">${inner}${added}</fills>`;
  });
  return { styles, fontId, fillBase };
}

// The library's own writer leaves cell fills out, so the styles part and the
// cells' style indices are written into the finished package here: one solid
// fill with a bold white font per colour, over each cell's own number format
// (a filled date-time stays a date-time).
function addFills(XLSX, bytes, sheets) {
  const colours = [...new Set(sheets.flatMap((s) => s.fills.map((f) => f.colour)))];
  if (colours.length === 0) return bytes;
  const zip = XLSX.CFB.read(bytes, { type: 'array' });
  const text = (name) => {
    const entry = XLSX.CFB.find(zip, name);
    return entry ? new TextDecoder().decode(entry.content) : null;
  };
  const put = (name, s) => {
    const entry = XLSX.CFB.find(zip, name);
    entry.content = new TextEncoder().encode(s);
    entry.size = entry.content.length;
  };
  const base = text('/xl/styles.xml');
  if (base === null) return bytes;
  let { styles, fontId, fillBase } = withFillFonts(base, colours);
  // The number format of each existing cell style, by its index.
  const xfsMatch = /<cellXfs count="(\d+)">([\s\S]*?)<\/cellXfs>/.exec(styles);
  const formats = xfsMatch
    ? [...xfsMatch[2].matchAll(/<xf\b[^>]*>/g)].map((m) => /numFmtId="(\d+)"/.exec(m[0])?.[1] ?? '0')
    : ['0'];
  const added = [];
  const styleOf = new Map(); // "colour|base style" -> new style index
  const filledStyle = (colour, base) => {
    const key = `${colour}|${base}`;
    if (!styleOf.has(key)) {
      const fmt = formats[base] ?? '0';
      styleOf.set(key, formats.length + added.length);
      added.push(
        `<xf numFmtId="${fmt}" fontId="${fontId}" fillId="${fillBase + colours.indexOf(colour)}" borderId="0" xfId="0" applyFont="1" applyFill="1"${fmt === '0' ? '' : ' applyNumberFormat="1"'}/>`,
      );
    }
    return styleOf.get(key);
  };
  const sheetXml = new Map();
  sheets.forEach((sheet, i) => {
    if (sheet.fills.length === 0) return;
    const part = `/xl/worksheets/sheet${i + 1}.xml`;
    let xml = text(part);
    if (xml === null) return;
    for (const { row, colour } of sheet.fills) {
      for (let c = 0; c < sheet.width; c++) {
        const ref = `${columnName(c)}${row + 1}`;
        xml = xml.replace(
          new RegExp(`<c r="${ref}"(?: s="(\\d+)")?`),
          (_, s) => `<c r="${ref}" s="${filledStyle(colour, Number(s ?? 0))}"`,
        );
      }
    }
    sheetXml.set(part, xml);
  });
  if (xfsMatch) {
    styles = styles.replace(
      /<cellXfs count="(\d+)">([\s\S]*?)<\/cellXfs>/,
      (_, n, inner) => `<cellXfs count="${formats.length + added.length}">${inner}${added.join('')}</cellXfs>`,
    );
  } else {
    styles = styles.replace(
      '<cellStyles',
      `<cellXfs count="${1 + added.length}"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>${added.join('')}</cellXfs><cellStyles`,
    );
  }
  put('/xl/styles.xml', styles);
  for (const [part, xml] of sheetXml) put(part, xml);
  return new Uint8Array(XLSX.CFB.write(zip, { fileType: 'zip', type: 'array' }));
}

// The workbook's bytes, or null without the library.
export function sessionWorkbook(XLSX, { name, data, markers, summary, t }) {
  if (!XLSX?.utils || !XLSX.CFB) return null;
  return workbookBytes(XLSX, workbookSheets({ name, data, markers, summary, t }));
}

// The same from pages of points; null without the library (no page read).
export async function sessionWorkbookFromPages(XLSX, { name, markers, summary, t }, pages) {
  if (!XLSX?.utils || !XLSX.CFB) return null;
  const built = telemetryRows(t);
  for await (const page of pages) built.add(page);
  return workbookBytes(XLSX, sheetsOf(built, { name, markers, summary, t }));
}

function workbookBytes(XLSX, sheets) {
  const wb = XLSX.utils.book_new();
  for (const sheet of sheets)
    XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(sheet.rows), sheet.name.slice(0, 31));
  const bytes = new Uint8Array(XLSX.write(wb, { bookType: 'xlsx', type: 'array', compression: true }));
  return addFills(XLSX, bytes, sheets);
}

// Hands a file to the page's download: the browser's own in the served
// page, the host's (into the Downloads folder) in the desktop window.
export function offerDownload(content, fileName, type, doc = document) {
  const blob = content instanceof Blob ? content : new Blob([content], { type });
  const url = URL.createObjectURL(blob);
  const a = el('a', null, null, doc);
  a.href = url;
  a.download = fileName;
  a.rel = 'noopener';
  a.style.display = 'none';
  doc.body.appendChild(a);
  a.click();
  a.remove();
  // The download has taken the data by the next turn; a minute is ample.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
