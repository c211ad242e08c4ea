// The obstruction dialog: the live record's map, score, coverage, signal,
// alignment, GPS, observation, hardware and boot figures, redrawn every two
// seconds while open. It only reads what the telemetry service fetched.
// Every device text is set as text.
import { renderSnrHeatmap, snrColour } from '../telemetry/heatmap.js';
import { createFocusTrap } from '../core/a11y.js';
import { obstructionRating, mobilityLabel, numberOr, kDash, formatFixed, formatPercent } from '../core/format.js';
import {
  classifySnr,
  barWidth,
  angleDelta,
  deltaTone,
  scoreTone,
  bootEntries,
  bootTileTime,
  durationText,
  selfTestBadge,
  degrees,
  drawOverlay,
  measuredObstructionPct,
  attitudeStateLabel,
} from './analysis.js';
import { EVENTS } from '../events/names.js';
import { placeTip, el } from '../core/dom.js';
import { cssToken } from '../core/theme.js';
import { createViewScope } from '../core/view.js';

export { attitudeStateLabel };

export const kRefreshMs = 2000;
export const kMapWidth = 280;
const kTones = ['tone-success', 'tone-accent', 'tone-warning', 'tone-error'];

// What each part of the dialog writes with: its nodes by id, text written
// only when it differs, one tone class at a time, counts in the page locale.
function dialogWriter(root, d) {
  const $ = (id) => root?.querySelector(`#${id}`) ?? null;
  const setText = (id, text) => {
    const node = $(id);
    if (node && node.textContent !== text) node.textContent = text;
    return node;
  };
  const tone = (node, name) => {
    if (!node) return;
    for (const c of kTones) node.classList.toggle(c, c === `tone-${name}`);
  };
  const dot = (id, good) => {
    const node = $(id);
    if (!node) return;
    node.classList.toggle('obs-dot-good', good);
    node.classList.toggle('obs-dot-bad', !good);
  };
  return { root, $, setText, tone, dot, t: d.t, count: (n) => Number(n).toLocaleString(d.locale()) };
}

// The shared tip box, over each [data-tip] node once.
function wireTips(w) {
  for (const node of w.root.querySelectorAll('[data-tip]')) {
    if (node.dataset.tipWired) continue;
    node.dataset.tipWired = '1';
    node.addEventListener('pointerenter', () => {
      const box = w.$('obs-modal-tooltip');
      const text = node.getAttribute('data-tip');
      if (!box || !text) return;
      box.textContent = text;
      box.classList.add('visible');
      placeTip(box, node);
    });
    node.addEventListener('pointerleave', () => hideTip(w));
  }
}
const hideTip = (w) => w.$('obs-modal-tooltip')?.classList.remove('visible');

function drawLegend(canvas) {
  if (!canvas) return;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  for (let x = 0; x < width; x++) {
    const [r, g, b] = snrColour(width > 1 ? x / (width - 1) : 0);
    ctx.fillStyle = `rgb(${r},${g},${b})`;
    ctx.fillRect(x, 0, 1, height);
  }
}

function refreshStatus(w, s, o) {
  const obstructed = o.currentlyObstructed === true;
  const statusDot = w.$('obs-modal-status-dot');
  if (statusDot) {
    statusDot.classList.toggle('obs-dot-pulse', obstructed);
    statusDot.classList.toggle('obs-dot-bad', obstructed);
    statusDot.classList.toggle('obs-dot-good', !obstructed);
  }
  w.$('obs-modal-status-text')?.removeAttribute('data-i18n');
  w.setText('obs-modal-status-text', w.t(obstructed ? 'obstruction.obstructed' : 'obstruction.clear'));
  const p = measuredObstructionPct(o);
  if (p === null) {
    // Not measured yet: no figure, no rating.
    w.tone(w.setText('obs-modal-percent', kDash), '');
    w.tone(w.setText('obs-modal-quality', kDash), '');
    w.setText('obs-modal-impact', '');
    return;
  }
  const rating = obstructionRating(p);
  w.tone(w.setText('obs-modal-percent', formatPercent(p, 1)), scoreTone(p));
  w.tone(w.setText('obs-modal-quality', rating.rating), scoreTone(p));
  w.setText('obs-modal-impact', rating.description);
}

function refreshCoverage(w, o) {
  if (!Array.isArray(o.snrData)) return;
  const c = classifySnr(o.snrData);
  for (const k of ['clear', 'partial', 'obstructed', 'unmapped']) {
    const width = barWidth(c[k], c.total);
    const bar = w.$(`obs-modal-bar-${k}`);
    if (bar && width !== null) bar.style.width = width;
    w.setText(`obs-modal-count-${k}`, w.count(c[k]));
  }
  const snr = (v) => (c.mean < 0 ? kDash : formatFixed(v, 3));
  w.setText('obs-modal-snr-mean', snr(c.mean));
  w.setText('obs-modal-snr-min', snr(c.min));
  w.setText('obs-modal-snr-max', snr(c.max));
}

function refreshAlignment(w, a = {}) {
  w.setText('obs-modal-az-actual', degrees(a.boresightAzimuthDeg));
  w.setText('obs-modal-az-desired', degrees(a.desiredBoresightAzimuthDeg));
  w.setText('obs-modal-el-actual', degrees(a.boresightElevationDeg));
  w.setText('obs-modal-el-desired', degrees(a.desiredBoresightElevationDeg));
  for (const [id, actual, desired] of [
    ['obs-modal-az-delta', a.boresightAzimuthDeg, a.desiredBoresightAzimuthDeg],
    ['obs-modal-el-delta', a.boresightElevationDeg, a.desiredBoresightElevationDeg],
  ]) {
    const delta = angleDelta(actual, desired);
    const node = w.setText(id, delta === null ? '' : `Δ${formatFixed(delta, 1)}°`);
    w.tone(node, deltaTone(delta));
  }
  w.setText('obs-modal-tilt', degrees(a.tiltAngleDeg));
  w.setText('obs-modal-attitude', attitudeStateLabel(a.attitudeEstimationState ?? 'UNKNOWN', w.t));
  w.setText('obs-modal-uncertainty', degrees(a.attitudeUncertaintyDeg, 2));
}

const finiteOr = (v, text) => (typeof v === 'number' && Number.isFinite(v) ? text(v) : kDash);

function refreshGps(w, s, p) {
  if (p) {
    w.setText('obs-modal-gps-lat', `${p.lat.toFixed(6)}°`);
    w.setText('obs-modal-gps-lon', `${p.lon.toFixed(6)}°`);
    w.setText(
      'obs-modal-gps-alt',
      finiteOr(p.alt, (v) => `${Math.round(v)} m`),
    );
    w.setText(
      'obs-modal-gps-accuracy',
      finiteOr(p.accuracy, (v) => `±${Math.round(v)} m`),
    );
  }
  w.$('obs-modal-gps')?.classList.toggle('obs-no-position', !p);
  const badge = w.setText('obs-modal-gps-valid-badge', w.t(s.gpsValid ? 'obstruction.gpsValid' : 'obstruction.noFix'));
  w.tone(badge, s.gpsValid ? 'success' : 'error');
  w.setText('obs-modal-gps-sats', String(Math.round(numberOr(s.satellites, 0))));
}

function refreshObservation(w, o) {
  w.setText('obs-modal-valid-s', durationText(o.validS));
  w.setText('obs-modal-time-obstructed', durationText(o.timeObstructed));
  w.setText('obs-modal-avg-prolonged', o.avgProlongedValid ? durationText(o.avgProlongedDurationS) : kDash);
  w.setText('obs-modal-patches', w.count(numberOr(o.patchesValid, 0)));
  w.setText('obs-modal-min-elev', degrees(o.minElevationDeg));
  w.setText('obs-modal-max-theta', degrees(o.maxThetaDeg));
}

function refreshHardware(w, s) {
  const country = String(s.countryCode ?? '');
  w.setText('obs-modal-country', country || kDash);
  w.setText('obs-modal-mobility', mobilityLabel(s.mobilityClass));
  const eth = numberOr(s.ethSpeedMbps, 0);
  w.setText('obs-modal-ethernet', eth > 0 ? `${eth} Mbps` : kDash);
  const badge = selfTestBadge(s.selfTest, w.t);
  const node = w.$('obs-modal-self-test');
  if (!node) return;
  node.hidden = badge === null;
  if (!badge) return;
  w.setText('obs-modal-self-test', badge.text);
  w.tone(node, badge.tone);
  if (badge.tip) node.setAttribute('data-tip', badge.tip);
  else node.removeAttribute('data-tip');
}

function fillBootTile(tile, e, t) {
  const { minutes, seconds } = bootTileTime(e.seconds);
  const time = tile.querySelector('.obs-boot-time');
  time.replaceChildren(
    document.createTextNode(minutes ? `${minutes} ${seconds}` : seconds),
    el('small', null, t('utils.time.s')),
  );
  tile.querySelector('.obs-boot-label').textContent = e.label;
  if (e.tip) tile.setAttribute('data-tip', e.tip);
  else tile.removeAttribute('data-tip');
}

function refreshBoot(w, s) {
  const entries = bootEntries(s.initDurations, w.t);
  const box = w.$('obs-modal-init-container');
  const grid = w.$('obs-modal-init-grid');
  if (box) box.hidden = entries.length === 0;
  if (!grid || entries.length === 0) return;
  const total = w.$('obs-modal-boot-total');
  if (total) {
    // The catalogue's text carries the emphasis; the time is our own figure.
    const longest = entries[entries.length - 1].seconds;
    const [before, after = ''] = w.t('obstruction.stableConnectionIn', { time: '\u0000' }).split('\u0000');
    const strong = el('strong', null, durationText(longest));
    total.replaceChildren(document.createTextNode(before), strong, document.createTextNode(after));
  }
  const tiles = [...grid.children];
  if (tiles.length === entries.length) {
    tiles.forEach((tile, i) => fillBootTile(tile, entries[i], w.t));
    return;
  }
  grid.replaceChildren(
    ...entries.map((e) => {
      const tile = el('div', 'obs-boot-tile');
      tile.append(el('div', 'obs-boot-time'), el('div', 'obs-boot-label'));
      fillBootTile(tile, e, w.t);
      return tile;
    }),
  );
}

// Every figure below the map, then the tips of nodes that gained one.
function refreshFigures(w, s, o, position) {
  refreshStatus(w, s, o);
  refreshCoverage(w, o);
  w.dot('obs-modal-snr-floor-dot', s.isSnrAboveNoiseFloor !== false);
  w.dot('obs-modal-snr-low-dot', s.isSnrPersistentlyLow !== true);
  w.dot('obs-modal-snr-predicted-dot', s.lowerSignalThanPredicted !== true);
  refreshAlignment(w, s.alignment);
  refreshGps(w, s, position);
  refreshObservation(w, o);
  refreshHardware(w, s);
  refreshBoot(w, s);
  wireTips(w);
}

const withDefaults = (deps) => ({
  t: (k) => k,
  position: () => null,
  countUsage: () => {},
  locale: () => undefined,
  isLight: () => document.documentElement.classList.contains('light'),
  accent: () => cssToken('--color-accent'),
  setInterval: (f, ms) => setInterval(f, ms),
  clearInterval: (h) => clearInterval(h),
  ...deps,
});

// deps: mount() → the dialog element, t, state() → TelemetryState,
//       position() → {lat, lon, alt, accuracy} | null, countUsage, locale(),
//       isLight(), accent(), setInterval, clearInterval, bus.
export function createObstructionModal(deps) {
  const d = withDefaults(deps);
  const scope = createViewScope(null, d.bus ? { bus: d.bus } : {});
  // What lives only while the dialog is open: the Escape key.
  let shown = null;
  let w = null;
  let trap = null;
  let timer = null;
  const map = { heat: null, overlay: null, last: null };

  async function ensure() {
    if (w) return w.root;
    const root = await d.mount();
    if (!root) return null;
    w = dialogWriter(root, d);
    scope.listen(w.$('obstruction-modal-backdrop'), 'click', close);
    scope.listen(w.$('obstruction-modal-close'), 'click', close);
    wireTips(w);
    return root;
  }

  function refreshMap(o) {
    if (Array.isArray(o.snrData) && o.snrData !== map.last) {
      if (renderSnrHeatmap(map.heat, kMapWidth, o.snrData, o.numRows, o.numCols)) map.last = o.snrData;
    }
    drawOverlay(map.overlay, kMapWidth, { minElevationDeg: o.minElevationDeg, light: d.isLight(), accent: d.accent() });
  }

  function refresh() {
    if (!w) return;
    const s = d.state();
    if (!s) return;
    const o = s.obstruction ?? {};
    refreshMap(o);
    refreshFigures(w, s, o, d.position());
  }

  async function open() {
    if (!(await ensure())) return false;
    if (timer !== null) return true;
    w.root.hidden = false;
    d.countUsage('obstruction_modal_opened');
    trap = createFocusTrap(w.root.querySelector('.obs-modal-panel') ?? w.root);
    trap.activate();
    map.heat ??= w.$('obs-modal-heatmap')?.getContext('2d') ?? null;
    map.overlay ??= w.$('obs-modal-overlay')?.getContext('2d') ?? null;
    drawLegend(w.$('obs-modal-legend'));
    // A map drawn before the dialog was last closed may be stale by now.
    map.last = null;
    refresh();
    timer = d.setInterval(refresh, kRefreshMs);
    shown = scope.child();
    shown.listen(document, 'keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
      }
    });
    return true;
  }

  function close() {
    if (timer === null) return;
    d.clearInterval(timer);
    timer = null;
    shown?.dispose();
    shown = null;
    hideTip(w);
    trap?.deactivate();
    trap = null;
    if (w) w.root.hidden = true;
  }

  if (d.bus)
    scope.on(EVENTS.OBSTRUCTION_CARD_DETAIL_CLICK, () => {
      open().catch((err) => console.error('[Obstruction] Could not open the dialog:', err));
    });

  return { open, close, refresh, isOpen: () => timer !== null };
}
