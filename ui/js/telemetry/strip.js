// Feeds the telemetry strip from the live record.
import { t } from '../i18n/i18n.js';
import { obstructionStatus, obstructionRating, terminalDisplayName, terminalModel, kDash } from '../core/format.js';
import { renderSnrHeatmap } from './heatmap.js';

const kLabels = [
  ['strip-download', 'sidebar.download'],
  ['strip-upload', 'sidebar.upload'],
  ['strip-latency', 'sidebar.latency'],
  ['strip-droprate', 'sidebar.dropRate'],
  ['strip-power', 'sidebar.power'],
  ['strip-satellites', 'sidebar.satellites'],
  ['strip-obstruction', 'sidebar.obstruction'],
];

export function labelStrip(doc = document) {
  for (const [id, key] of kLabels) doc.getElementById(id)?.setAttribute('label', t(key));
}

let lastSnr = null;

export function renderStrip(state, peaks, publicIp, { devices = {}, doc = document, force = false } = {}) {
  const $ = (id) => doc.getElementById(id);
  // Before the dish ever answered there is nothing measured: dashes, not
  // zeros that read as measurements. A peak of 0 (none yet, or reset by a
  // dish switch) clears the card's peak line.
  const seen = state.rawDishData !== null && state.rawDishData !== undefined;
  const shown = (n, digits) => (seen && Number.isFinite(n) ? n.toFixed(digits) : kDash);
  const peak = (n, digits) => (n > 0 && Number.isFinite(n) ? n.toFixed(digits) : '');
  const dl = $('strip-download');
  if (dl?.update) {
    dl.setValue(shown(state.download, 2));
    dl.setPeak(peak(peaks.download, 2));
  }
  const ul = $('strip-upload');
  if (ul?.update) {
    ul.setValue(shown(state.upload, 2));
    ul.setPeak(peak(peaks.upload, 2));
  }
  const lat = $('strip-latency');
  if (lat?.update) {
    lat.setValue(shown(state.latency, 0));
    lat.setPeak(peak(peaks.latencyBest, 0));
  }
  const drop = $('strip-droprate');
  if (drop?.update) {
    drop.setValue(shown(state.dropRate, 2));
    const colour = state.dropRate < 0.5 ? 'green' : 'red';
    if (drop.getAttribute('colour') !== colour) drop.setAttribute('colour', colour);
    drop.setPeak(peak(peaks.dropRate, 2));
  }
  // Power has its own event; a reading before the first status is real.
  $('strip-power')?.update?.({
    value: Number.isFinite(state.power) ? state.power.toFixed(0) : kDash,
    peak: peaks.power > 0 ? state.powerPeak : kDash,
  });
  const sats = $('strip-satellites');
  if (sats?.update) {
    sats.update(seen ? String(Math.round(state.satellites)) : kDash);
    const gpsFault =
      state.selfTest?.status === 'FAILED' && (state.selfTest.codes || []).some((c) => String(c).includes('GPS'));
    sats.setNote(gpsFault ? t('live.gpsHardwareFault') : '');
  }
  // After the first answer the last values stay, marked stale while the
  // dish is offline.
  const strip = $('app-strip');
  if (strip) {
    strip.classList.toggle('is-stale', seen && !state.dishOnline);
    strip.classList.toggle('is-waiting', !seen);
  }
  const p = state.obstruction.fractionObstructed;
  const rating = obstructionRating(p);
  if (seen && Number.isFinite(p))
    $('strip-obstruction')?.update?.({
      status: obstructionStatus(p),
      percent: p,
      quality: { label: rating.rating, impact: rating.description },
    });
  else $('strip-obstruction')?.update?.({ status: kDash, percent: kDash, quality: null });
  const o = state.obstruction;
  if (Array.isArray(o.snrData) && (force || o.snrData !== lastSnr)) {
    const canvas = $('strip-obstruction')?.getCanvas?.();
    if (canvas && renderSnrHeatmap(canvas.getContext('2d'), canvas.width, o.snrData, o.numRows, o.numCols))
      lastSnr = o.snrData;
  }
  $('strip-footer')?.update?.({
    hardware: state.device.hardwareVersion,
    software: state.device.softwareVersion,
    uptime: state.device.uptime,
    wan: state.router.wanIp,
    publicIp,
  });
  const name = $('strip-terminal-name');
  if (name) {
    const hw = state.device.hardwareVersion;
    const known = Boolean(hw) && hw !== '—';
    const text = known ? terminalDisplayName(state.device.id, hw, devices) : '';
    // A friendly model name follows the language; the user's own name does not.
    const key = known && text === terminalModel(hw) ? terminalModelKey(hw) : null;
    if (key) {
      if (name.dataset.i18n !== key) name.dataset.i18n = key;
    } else delete name.dataset.i18n;
    if (name.textContent !== text) name.textContent = text;
    name.style.visibility = known ? 'visible' : 'hidden';
  }
}

export function showPublicIp(text, doc = globalThis.document) {
  doc?.getElementById('strip-footer')?.update?.({ publicIp: text });
}

// The catalogue key of a hardware version's friendly name, null when the
// name is the version itself.
export function terminalModelKey(hardware) {
  const hw = String(hardware ?? '')
    .trim()
    .toLowerCase();
  if (hw === '' || hw === '—') return 'common.unknown';
  for (const [prefixes, key] of kModelKeys) if (prefixes.some((p) => hw.startsWith(p))) return key;
  return null;
}

const kModelKeys = [
  [['mini1'], 'utils.terminal.mini'],
  [['hp1_aviation'], 'utils.terminal.hpAviation'],
  [['hp1', 'rev4_hp'], 'utils.terminal.highPerformance'],
  [['rev4'], 'utils.terminal.standard'],
  [['rev3'], 'utils.terminal.standardActuated'],
  [['rev2', 'rev1'], 'utils.terminal.round'],
];
