// The PDF report of one session: gathers the session's stored evidence,
// judges the installation against fixed healthy ranges, writes every text
// in the user's language, has the pictures drawn and hands it all to the
// generator in one call. Holds nothing between calls; the caller reports
// the outcome.
import { t, getLocale } from '../i18n/i18n.js';
import { invoke as bridgeInvoke, codedFailureText } from '../core/bridge.js';
import { kDash, fixedOrDash, formatFixed, formatPercent, durationHMS, timeAmount } from '../core/format.js';
import { measuredObstructionPct } from '../obstruction/analysis.js';
import {
  averageSatellites,
  formatDateRange,
  formatGeneratedDate,
  peakThroughput,
  reportReference,
  reverseGeocode,
  seriesStats,
  speedTestWindow,
  summariseWeather,
  throughputOnset,
  trackDistanceKm,
} from './report-utils.js';
import {
  buildDiagnosticsSection,
  buildEquipment,
  buildEvents,
  buildGpsSummary,
  buildObstructionSection,
  buildPingRegions,
  buildSpeedTestEntries,
  hasPosition,
  hoursAndMinutes,
} from './evidence.js';
import {
  kLimits,
  alignmentDeltas,
  alignmentStatus,
  dropRateStatus,
  eventLogStatus,
  gpsState,
  latencyStatus,
  movedFar,
  obstructionClass,
  obstructionStatus,
} from './verdicts.js';

export { reportReference, kLimits };
export const kAssumedTestMs = 50_000;

// Payload label → translation key under reports.pdf, in the record's order.
export const kLabelKeys = Object.freeze([
  ['sessionReport', 'sessionReport'],
  ['durationLabel', 'duration'],
  ['generatedBy', 'generatedBy'],
  ['generatedLabel', 'generated'],
  ['preparedByLabel', 'preparedBy'],
  ['preparedForLabel', 'preparedFor'],
  ['reportRefLabel', 'reportRef'],
  ['pageWord', 'page'],
  ['ofWord', 'of'],
  ['assessment', 'assess.section'],
  ['assessCriterion', 'assess.colCriterion'],
  ['assessMeasured', 'assess.colMeasured'],
  ['assessRange', 'assess.colRange'],
  ['assessResult', 'assess.colResult'],
  ['assessReportedIssue', 'assess.reportedIssue'],
  ['assessFindings', 'assess.findings'],
  ['obsSection', 'obstruction.section'],
  ['obsFovCaption', 'obstruction.fovCaption'],
  ['obsObservationTime', 'obstruction.observationTime'],
  ['obsTimeObstructed', 'obstruction.timeObstructed'],
  ['obsPatchesMeasured', 'obstruction.patchesMeasured'],
  ['obsMapCoverage', 'obstruction.mapCoverage'],
  ['obsSignalQuality', 'obstruction.signalQuality'],
  ['obsSnrStateLabel', 'obstruction.snrStateLabel'],
  ['obsAlignment', 'obstruction.alignment'],
  ['obsMeasure', 'obstruction.measure'],
  ['obsActual', 'obstruction.actual'],
  ['obsIntended', 'obstruction.intended'],
  ['obsDelta', 'obstruction.delta'],
  ['obsAzimuth', 'obstruction.azimuth'],
  ['obsElevation', 'obstruction.elevation'],
  ['obsTilt', 'obstruction.tilt'],
  ['obsAttitudeState', 'obstruction.attitudeState'],
  ['obsAlignmentNote', 'obstruction.alignmentNote'],
  ['diagSection', 'diagnostics.section'],
  ['diagIntro', 'diagnostics.intro'],
  ['diagColDevice', 'diagnostics.colDevice'],
  ['diagColRouter', 'diagnostics.colRouter'],
  ['diagColDelta', 'diagnostics.colDelta'],
  ['diagPingNote', 'diagnostics.pingNote'],
  ['executiveSummary', 'executiveSummary'],
  ['performanceCharts', 'performanceCharts'],
  ['latency', 'latency'],
  ['powerConsumption', 'powerConsumption'],
  ['packetLoss', 'packetLoss'],
  ['chartNotAvailable', 'chartNotAvailable'],
  ['equipmentEnvironment', 'equipmentEnvironment'],
  ['gpsLocation', 'gpsLocation'],
  ['locationLabel', 'locationLabel'],
  ['startPosition', 'startPosition'],
  ['endPosition', 'endPosition'],
  ['distance', 'distance'],
  ['gpsPoints', 'gpsPoints'],
  ['altitudeRange', 'altitudeRange'],
  ['routeMap', 'routeMap'],
  ['routeQualityLatency', 'routeQualityLatency'],
  ['noData', 'noData'],
  ['eventsMarkers', 'eventsMarkers'],
  ['headerTime', 'headerTime'],
  ['headerType', 'headerType'],
  ['headerDetails', 'headerDetails'],
  ['headerLocation', 'headerLocation'],
  ['noEvents', 'noEvents'],
  ['speedTestResults', 'speedTestResults'],
  ['headerDownload', 'headerDownload'],
  ['headerUpload', 'headerUpload'],
  ['headerLatency', 'headerLatency'],
  ['avgDownload', 'avgDownload'],
  ['avgUpload', 'avgUpload'],
  ['avgLatency', 'avgLatency'],
  ['speedTestAverage', 'speedTestAverage'],
  ['networkDiagnostics', 'networkDiagnostics'],
  ['headerRegion', 'headerRegion'],
  ['headerAvg', 'headerAvg'],
  ['headerBest', 'headerBest'],
  ['headerReachable', 'headerReachable'],
  ['mapAttribution', 'mapAttribution'],
]);

const pdf = (key, params) => t(`reports.pdf.${key}`, params);
const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const asNumber = (v) => {
  if (v === null || v === undefined || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};
const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');
const orNull = (v) => (trimmed(v) === '' ? null : trimmed(v));

// Figures as the report's language writes them ("1,5", "1.234", "12,5 %").
const num = (v, decimals = 0) => formatFixed(v, decimals, { group: true });
const percent = (v, decimals = 0) => formatPercent(v, decimals);

// The alignment note under the table says what the table's differences
// say: pointing as intended, not, or not reported.
const kAlignmentNotes = Object.freeze({
  pass: 'obstruction.alignmentNote',
  flag: 'obstruction.alignmentNoteFlag',
  info: 'obstruction.alignmentNoteUnknown',
});

export function reportLabels({ alignment = 'pass' } = {}) {
  const labels = {};
  for (const [member, key] of kLabelKeys) labels[member] = pdf(key);
  labels.obsAlignmentNote = pdf(kAlignmentNotes[alignment] ?? kAlignmentNotes.info);
  return labels;
}

export function meanOfPositive(values) {
  const positive = values.filter((v) => typeof v === 'number' && v > 0);
  return positive.length ? Math.round(positive.reduce((a, b) => a + b, 0) / positive.length) : 0;
}

// «1h 0m 5s», «2m 3s», «45s».
export function compactDuration(ms) {
  const total = Math.max(0, Math.round((finite(ms) ?? 0) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return [h > 0 ? timeAmount(h, 'h') : null, m > 0 || h > 0 ? timeAmount(m, 'm') : null, timeAmount(s, 's')]
    .filter(Boolean)
    .join(' ');
}

// The longest run of consecutive one-second samples at the peak drop rate.
// Samples hold per cent, as the peak does, so the two compare directly.
export function peakRunSeconds(samples, peak) {
  if (!(finite(peak) > 0)) return 0;
  let best = 0;
  let run = 0;
  for (const s of Array.isArray(samples) ? samples : []) {
    const v = finite(s?.dropRate) ?? 0;
    run = Math.abs(v - peak) < 0.05 ? run + 1 : 0;
    best = Math.max(best, run);
  }
  return best;
}

export function uptimeText(samples) {
  const n = samples.length;
  if (!n) return kDash;
  const down = samples.filter((s) => s.download === null).length;
  return fixedOrDash(((n - down) / n) * 100, 1);
}

export function preparedField(first, second) {
  const a = trimmed(first);
  const b = trimmed(second);
  if (!a && !b) return null;
  return { primary: a || b, secondary: a && b ? b : null };
}

// The latency of the sample nearest in time (samples without one skipped;
// of equally near ones the earlier).
function nearestLatency(samples, at) {
  let best = null;
  for (const s of samples) {
    const l = finite(s?.latency);
    if (l === null) continue;
    const d = Math.abs(s.timestamp - at);
    if (best === null || d < best.d) best = { d, l };
  }
  return best ? best.l : null;
}

const kStrictLabel = /↓\s*([\d.]+)\s*↑\s*([\d.]+)\s*Mbps\s*([\d.]+)\s*ms/;

function pointsFromLabels(markers) {
  const points = [];
  for (const m of markers) {
    const match = kStrictLabel.exec(String(m.label ?? ''));
    if (!match) continue;
    const [download, upload, latency] = match.slice(1).map(asNumber);
    if (download === null || upload === null || latency === null) continue;
    points.push({ timestamp: m.timestamp, download, upload, latency });
  }
  return points;
}

function pointsFromRows(rows, samples) {
  return rows.map((row) => {
    const end = asNumber(row.timestamp) ?? 0;
    const start = end - (asNumber(row.durationMs) || kAssumedTestMs);
    const window = samples.filter((s) => s.timestamp >= start && s.timestamp <= end);
    const peak = peakThroughput(window);
    const pick = (fromPeak, stored) => (peak ? fromPeak : asNumber(stored));
    return {
      timestamp: throughputOnset(window, peak) ?? start,
      download: pick(peak?.download, row.downloadPeak),
      upload: pick(peak?.upload, row.uploadPeak),
      latency: finite(peak?.latency) ?? nearestLatency(samples, end),
    };
  });
}

function pointsFromLenientLabels(markers, samples) {
  const sorted = [...markers].sort((a, b) => a.timestamp - b.timestamp);
  const points = [];
  sorted.forEach((m, i) => {
    const label = String(m.label ?? '');
    const dl = /(?:DL:|↓)\s*([\d.]+)/i.exec(label);
    const ul = /(?:UL:|↑)\s*([\d.]+)/i.exec(label);
    if (!dl && !ul) return;
    const lat = /([\d.]+)\s*ms/i.exec(label);
    const labelled = {
      download: asNumber(dl?.[1]) ?? 0,
      upload: asNumber(ul?.[1]) ?? 0,
      latency: asNumber(lat?.[1]) ?? 0,
    };
    const { from, to } = speedTestWindow(m.timestamp, i > 0 ? sorted[i - 1].timestamp : null);
    const peak = peakThroughput(samples.filter((s) => s.timestamp >= from && s.timestamp <= to));
    points.push({
      timestamp: m.timestamp,
      download: peak?.download > 0 ? peak.download : labelled.download,
      upload: peak?.upload > 0 ? peak.upload : labelled.upload,
      latency: labelled.latency || finite(peak?.latency) || nearestLatency(samples, m.timestamp),
    });
  });
  return points;
}

// Speed-test points from the first source that gives any: the markers'
// own labels, the stored results, then the labels read leniently.
export async function collectSpeedTests({ markers, samples, sessionId, invoke }) {
  const testMarkers = markers.filter((m) => m?.type === 'speed-test');
  const labelled = pointsFromLabels(testMarkers);
  if (labelled.length) return labelled;
  if (sessionId) {
    let rows = [];
    try {
      const answer = await invoke('get_session_speed_tests', { sessionId });
      const parsed = typeof answer === 'string' ? JSON.parse(answer) : answer;
      rows = Array.isArray(parsed) ? parsed : [];
    } catch (err) {
      console.warn('[PdfReport] Failed to load speed-test results:', err);
    }
    const stored = pointsFromRows(rows, samples);
    if (stored.length) return stored;
  }
  return pointsFromLenientLabels(testMarkers, samples);
}

const kStatus = Object.freeze({ pass: ['assess.pass', 'pass'], flag: ['assess.flag', 'flag'] });

function assessRow(key, status, measured, note = '') {
  const [result, resultClass] = kStatus[status] ?? ['assess.recorded', 'info'];
  return {
    label: pdf(`assess.criterion.${key}`),
    measured,
    range: pdf(`assess.range.${key}`),
    result: pdf(result),
    resultClass,
    note,
  };
}

export function sessionMinutes(durationMs) {
  return Math.max(1, Math.round((finite(durationMs) ?? 0) / 60_000));
}

function obstructionRow(snapshot) {
  const o = snapshot?.obstruction;
  if (!o || typeof o !== 'object') return null;
  const pct = measuredObstructionPct(o);
  const obstructedS = finite(o.timeObstructed) ?? 0;
  const obstructed = obstructedS >= 1 ? durationHMS(obstructedS * 1000) : pdf('assess.underOneSecond');
  return assessRow(
    'obstruction',
    obstructionStatus(pct),
    `${percent(pct, 1)} · ${obstructed}`,
    pdf('assess.obstructionNote', { observed: hoursAndMinutes(finite(o.validS) ?? 0) }),
  );
}

const present = (v) => v !== null && v !== undefined;

// On the move the latency and drop figures are recorded, not judged.
function latencyRow(summary, mobile) {
  if (!present(summary?.avgLatency)) return null;
  const status = latencyStatus(summary.avgLatency, mobile);
  return assessRow(
    'latency',
    status,
    `${num(summary.avgLatency, 0)} ms ${pdf('assess.avg')} · ${num(summary.bestLatency, 0)} ms ${pdf('assess.best')}`,
    mobile ? pdf('assess.mobileNote') : '',
  );
}

// A bracketed aside after a word: a full-width bracket carries its own space.
const spacedBracket = (text) => (text.startsWith('（') ? text : ` ${text}`);

function dropRateRow(samples, summary, mobile) {
  if (!present(summary?.avgDropRate)) return null;
  const peak = finite(summary.peakDropRate) ?? 0;
  const run = peakRunSeconds(samples, peak);
  const status = dropRateStatus(summary.avgDropRate, mobile);
  const peakPart =
    peak > 0
      ? `${percent(peak, 1)} ${pdf('assess.peak')}${spacedBracket(pdf('assess.peakRun', { seconds: num(run || 1) }))}`
      : `${percent(peak, 1)} ${pdf('assess.peak')}`;
  const note = peak > 0 && run === 1 ? pdf('assess.dropSingleSample') : mobile ? pdf('assess.mobileNote') : '';
  return assessRow('dropRate', status, `${percent(summary.avgDropRate, 2)} ${pdf('assess.avg')} · ${peakPart}`, note);
}

function alignmentRow(snapshot) {
  const a = snapshot?.alignment;
  if (!a || finite(a.boresightAzimuthDeg) === null || finite(a.desiredBoresightAzimuthDeg) === null) return null;
  // Folded, as the alignment table does: 359° against 1° is 2° apart.
  const { az, el } = alignmentDeltas(a);
  return assessRow(
    'alignment',
    alignmentStatus(az, el),
    `Δ ${num(az, 1)}° ${pdf('assess.az')} · Δ ${num(el ?? 0, 1)}° ${pdf('assess.el')}`,
  );
}

function throughputRow(speedPoints, reportType) {
  if (!speedPoints.length || reportType === 'survey') return null;
  const down = meanOfPositive(speedPoints.map((p) => p.download));
  const up = meanOfPositive(speedPoints.map((p) => p.upload));
  return assessRow(
    'throughput',
    'info',
    `${down} ↓ / ${up} ↑ Mbps ${pdf('assess.avg')}`,
    pdf('assess.throughputNote', { count: speedPoints.length }),
  );
}

// The verdict in the words of the report's type: an installation meets its
// verification criteria, a diagnostic visit finds a fault or none, a site
// survey judges the site.
const kVerdictTypes = Object.freeze({ installation: '', diagnostic: 'Diagnostic', survey: 'Survey' });
export function verdictKey(place, verdict, reportType) {
  const outcome = verdict === 'pass' ? 'Pass' : 'Observations';
  return `assess.${place}${outcome}${kVerdictTypes[reportType] ?? ''}`;
}

export function buildAssessment({
  samples,
  summary,
  snapshot,
  speedPoints,
  reportType,
  mobile,
  durationMs,
  outages,
  uptime,
  reportedIssue,
  findings,
}) {
  const eventLog = assessRow(
    'eventLog',
    eventLogStatus(outages),
    // The count in the language's own plural form ("1 outage", "2 outages").
    `${t('alerts.outageCount', { count: outages })} · ${percent(asNumber(uptime), 1)} ${pdf('assess.uptime')}`,
  );
  const rows = [
    obstructionRow(snapshot),
    latencyRow(summary, mobile),
    dropRateRow(samples, summary, mobile),
    eventLog,
    alignmentRow(snapshot),
    throughputRow(speedPoints, reportType),
  ].filter(Boolean);
  const verdict = rows.some((r) => r.resultClass === 'flag') ? 'observations' : 'pass';
  const diagnostic = reportType === 'diagnostic';
  return {
    verdict,
    verdictTitle: pdf(verdictKey('verdict', verdict, reportType)),
    verdictDetail: pdf(mobile ? 'assess.verdictDetailMobile' : 'assess.verdictDetail', {
      minutes: sessionMinutes(durationMs),
    }),
    reportedIssue: diagnostic ? orNull(reportedIssue) : null,
    findings: diagnostic ? orNull(findings) : null,
    rows,
    note: pdf(reportType === 'survey' ? 'assess.surveyNote' : 'assess.rangesNote'),
    honesty: pdf('assess.honestyBrief'),
  };
}

const tile = (label, value, unit, meta, color) => ({ label: pdf(label), value: String(value), unit, meta, color });

export function buildSummary({ samples, summary, snapshot, speedPoints, durationMs, outages, uptime }) {
  const capability = [];
  if (speedPoints.length) {
    const count = speedPoints.length;
    const values = (member) =>
      speedPoints
        .map((p) => p[member])
        .filter((v) => typeof v === 'number' && v > 0)
        .map((v) => num(v))
        .join(num(0.5, 1).includes(',') ? '; ' : ', ');
    const mean = (member) => meanOfPositive(speedPoints.map((p) => p[member]));
    capability.push(
      tile(
        'summary.download',
        mean('download'),
        'Mbps',
        pdf('summary.fromTests', { count, values: values('download') }),
        'teal',
      ),
      tile(
        'summary.upload',
        mean('upload'),
        'Mbps',
        pdf('summary.fromTests', { count, values: values('upload') }),
        'blue',
      ),
      tile('summary.testLatency', mean('latency'), 'ms', pdf('summary.duringTests'), 'amber'),
    );
  }
  const peak = finite(summary?.peakDropRate) ?? 0;
  const dropMeta =
    peak > 0
      ? pdf('summary.dropPeak', { peak: num(peak, 1), seconds: num(peakRunSeconds(samples, peak) || 1) })
      : pdf('summary.dropNone');
  const satellites = averageSatellites(samples);
  const gpsOk = gpsState(snapshot?.gps, satellites === kDash ? null : satellites).valid;
  const obstructed = measuredObstructionPct(snapshot?.obstruction);
  return {
    hasTests: speedPoints.length > 0,
    noTestsLine: pdf('summary.noTests'),
    capabilityLabel: pdf('summary.capabilityGroup'),
    experienceLabel: pdf('summary.experienceGroup', { minutes: sessionMinutes(durationMs) }),
    equipmentLabel: pdf('summary.equipmentGroup'),
    capability,
    experience: [
      tile(
        'summary.latency',
        num(summary?.avgLatency, 0),
        'ms',
        pdf('summary.toPop', { best: num(summary?.bestLatency, 0) }),
        'amber',
      ),
      tile('summary.dropRate', num(summary?.avgDropRate, 2), '%', dropMeta, 'red'),
      tile(
        'summary.uptime',
        asNumber(uptime) === null ? uptime : num(asNumber(uptime), 1),
        '%',
        pdf('summary.outagesRecorded', { count: outages }),
        'green',
      ),
    ],
    equipment: [
      tile(
        'summary.power',
        num(summary?.avgPower, 0),
        'W',
        pdf('summary.powerMeta', { peak: num(summary?.peakPower, 0) }),
        'orange',
      ),
      tile('summary.satellites', satellites, '', pdf(gpsOk ? 'summary.gpsValid' : 'summary.gpsInvalid'), 'teal'),
      tile('summary.obstruction', num(obstructed, 1), '%', pdf(`summary.${obstructionClass(obstructed)}`), 'green'),
    ],
  };
}

const kMethodParts = ['source', 'latency', 'drop', 'obstruction', 'speed', 'dualPath', 'honesty'];

export function buildMethodology(reference) {
  return {
    section: pdf('methodology.section'),
    paragraphs: kMethodParts.map((name) => ({
      term: pdf(`methodology.${name}Term`),
      body: pdf(`methodology.${name}Body`),
    })),
    productLine: pdf('methodology.productLine'),
    referenceLine: pdf('methodology.reference', { ref: reference }),
  };
}

// What the build derives once from the request.
export function deriveSession(request) {
  const samples = request.sessionData;
  const positions = samples.filter(hasPosition);
  const start = samples[0].timestamp;
  const end = samples[samples.length - 1].timestamp;
  const pingData = request.pingData;
  const pingSize =
    pingData instanceof Map
      ? pingData.size
      : pingData && typeof pingData === 'object'
        ? Object.keys(pingData).length
        : 0;
  return {
    start,
    end,
    durationMs: end - start,
    positions,
    hasGps: positions.length > 0,
    moved: positions.length > 0 && movedFar(trackDistanceKm(positions)),
    hasPing: pingSize > 0,
    outages: request.sessionMarkers.filter((m) => m?.type === 'outage').length,
    uptime: uptimeText(samples),
  };
}

export function buildReportPayload({ request, derived, speedPoints, snapshot, diagnostics, place, now }) {
  const samples = request.sessionData;
  const summary = request.sessionSummary;
  const common = {
    samples,
    summary,
    snapshot,
    speedPoints,
    durationMs: derived.durationMs,
    outages: derived.outages,
    uptime: derived.uptime,
  };
  const assessment = buildAssessment({
    ...common,
    reportType: request.reportType,
    mobile: derived.moved,
    reportedIssue: request.reportedIssue,
    findings: request.findings,
  });
  const reference = reportReference(derived.start);
  const speed = buildSpeedTestEntries(speedPoints);
  const ping = buildPingRegions(request.pingData);
  return {
    labels: reportLabels({ alignment: alignmentStatus(...Object.values(alignmentDeltas(snapshot?.alignment))) }),
    sessionName: request.sessionName,
    dateRange: formatDateRange(derived.start, derived.end),
    duration: durationHMS(derived.durationMs),
    location: place ?? (derived.hasGps ? t('reports.gpsDataAvailable') : null),
    generatedDate: formatGeneratedDate(now),
    reportTypeLabel: pdf(`reportType.${request.reportType}`),
    coverVerdict: {
      label: pdf(verdictKey('cover', assessment.verdict, request.reportType)),
      pass: assessment.verdict === 'pass',
    },
    durationCompact: compactDuration(derived.durationMs),
    preparedBy: preparedField(request.preparedByName, request.preparedByCompany),
    preparedFor: preparedField(request.preparedForCustomer, request.preparedForRef),
    reportRef: reference,
    equipment: buildEquipment({
      snapshot,
      deviceInfo: request.deviceInfo,
      summary,
      satellites: seriesStats(samples, 'satellites'),
      weather: summariseWeather(samples),
      movedKm: derived.moved ? trackDistanceKm(derived.positions) : null,
    }),
    assessment,
    summary: buildSummary(common),
    obstruction: buildObstructionSection(snapshot, {
      averageSatellites: averageSatellites(samples) === kDash ? null : averageSatellites(samples),
    }),
    diagnostics: buildDiagnosticsSection(diagnostics),
    methodology: buildMethodology(reference),
    gpsSummary: buildGpsSummary(samples),
    events: buildEvents(request.sessionMarkers, samples, speedPoints),
    speedTests: speed.entries,
    speedAvgDownload: speed.speedAvgDownload,
    speedAvgUpload: speed.speedAvgUpload,
    speedAvgLatency: speed.speedAvgLatency,
    pingRegions: ping.regions,
    pingSummary: ping.summary,
    hasGps: derived.hasGps,
    hasSpeedTests: speedPoints.length > 0,
    hasPing: derived.hasPing,
    hasChartLatency: false,
    hasChartDropRate: false,
    hasChartPower: false,
    hasRouteMap: false,
    hasObstructionFov: false,
  };
}

async function readJson(invoke, command, sessionId) {
  try {
    const answer = await invoke(command, { sessionId });
    if (answer === null || answer === undefined || answer === '') return undefined;
    return typeof answer === 'string' ? JSON.parse(answer) : answer;
  } catch {
    return undefined;
  }
}

export function normaliseRequest(r = {}) {
  const list = (v) => (Array.isArray(v) ? v : []);
  return {
    sessionName: typeof r.sessionName === 'string' && r.sessionName ? r.sessionName : t('reports.untitledSession'),
    sessionData: list(r.sessionData),
    sessionMarkers: list(r.sessionMarkers),
    sessionSummary: r.sessionSummary ?? null,
    pingData: r.pingData ?? null,
    sessionId: r.sessionId || null,
    reportType: ['installation', 'diagnostic', 'survey'].includes(r.reportType) ? r.reportType : 'installation',
    preparedByName: r.preparedByName ?? null,
    preparedByCompany: r.preparedByCompany ?? null,
    preparedForCustomer: r.preparedForCustomer ?? null,
    preparedForRef: r.preparedForRef ?? null,
    reportedIssue: r.reportedIssue ?? null,
    findings: r.findings ?? null,
    deviceInfo: r.deviceInfo ?? null,
  };
}

// The generator's failures that are the user's to mend, by the texts they
// begin with.
const kUserFailures = Object.freeze([['Failed to write PDF to Downloads: ', 'reports.pdf.saveFailed']]);

const kNoImages = Object.freeze({
  renderSessionCharts: async () => ({}),
  captureRouteMap: async () => null,
  renderObstructionFov: () => null,
});

// deps: invoke, images (the drawing operations), geocode, now; the chunk
// passes the real ones.
export async function exportPDFReport(input, deps = {}) {
  const invoke = deps.invoke ?? bridgeInvoke;
  const images = { ...kNoImages, ...deps.images };
  const geocode = deps.geocode ?? ((lat, lon) => reverseGeocode(lat, lon));
  const now = deps.now ?? (() => Date.now());
  const request = normaliseRequest(input);
  if (!request.sessionData.length) throw new Error(t('reports.noSessionData'));
  const derived = deriveSession(request);
  const first = derived.positions[0];
  const [charts, routeMap, place] = await Promise.all([
    images.renderSessionCharts(request.sessionData, request.sessionMarkers),
    derived.hasGps && derived.moved ? images.captureRouteMap(request.sessionData, request.sessionMarkers) : null,
    derived.hasGps ? geocode(first.gps.lat, first.gps.lon) : null,
  ]);
  const speedPoints = await collectSpeedTests({
    markers: request.sessionMarkers,
    samples: request.sessionData,
    sessionId: request.sessionId,
    invoke,
  });
  let snapshot = null;
  if (request.sessionId) {
    const parsed = await readJson(invoke, 'get_session_snapshot', request.sessionId);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed) && Object.keys(parsed).length) snapshot = parsed;
  }
  const obstructionFov = snapshot ? await images.renderObstructionFov(snapshot) : null;
  let diagnostics = [];
  if (request.sessionId) {
    const parsed = await readJson(invoke, 'get_session_diagnostics', request.sessionId);
    diagnostics = Array.isArray(parsed) ? parsed : [];
  }
  const payload = buildReportPayload({
    request,
    derived,
    speedPoints,
    snapshot,
    diagnostics,
    place: place ?? null,
    now: now(),
  });
  const pictures = {
    chartLatency: charts?.latency ?? null,
    chartDropRate: charts?.dropRate ?? null,
    chartPower: charts?.power ?? null,
    routeMap: routeMap ?? null,
    obstructionFov: obstructionFov ?? null,
  };
  try {
    // The language the texts are written in: the file's language tag and
    // the typesetter's line breaking follow it.
    const filename = await invoke('generate_pdf_report', {
      payload,
      images: pictures,
      sessionName: request.sessionName,
      language: getLocale(),
    });
    return { filename };
  } catch (err) {
    const message = err?.message ?? String(err);
    // What a user can meet and act on is said in their language, with the
    // system's own reason kept in it.
    const coded = codedFailureText(err);
    if (coded) throw new Error(coded, { cause: err });
    for (const [prefix, key] of kUserFailures) {
      if (message.startsWith(prefix)) throw new Error(t(key, { reason: message.slice(prefix.length) }), { cause: err });
    }
    throw new Error(`[PdfReport] PDF generation failed: ${message}`, { cause: err });
  }
}
