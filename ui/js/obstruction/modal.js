// The obstruction dialog: the live record's map, score, coverage, signal,
// alignment, GPS, observation, hardware and boot figures, redrawn every two
// seconds while open. It only reads what the telemetry service fetched.
// Every device text is set as text.
import { renderSnrHeatmap, snrColour } from '../telemetry/heatmap.js';
import { createFocusTrap } from '../core/a11y.js';
import {
  obstructionRating,
  mobilityLabel,
  enumToWords,
  numberOr,
  kDash,
  formatFixed,
  formatPercent,
} from '../core/format.js';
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
} from './analysis.js';
import { EVENTS } from '../events/names.js';
import { placeTip, el } from '../core/dom.js';
import { cssToken } from '../core/theme.js';

// The dish's attitude filter state in the page's language; a state this
// page does not know yet as the dish's words.
const kAttitudeStates = {
  FILTER_RESET: 'reset',
  FILTER_UNCONVERGED: 'unconverged',
  FILTER_CONVERGED: 'converged',
  FILTER_FAULTED: 'faulted',
  FILTER_INVALID: 'invalid',
};
export function attitudeStateLabel(state, t) {
  const key = kAttitudeStates[String(state).replace(/^ATTITUDE_ESTIMATION_STATE_/, '')];
  return key ? t(`obstruction.attitudeStates.${key}`) : enumToWords(state);
}

export const kRefreshMs = 2000;
export const kMapWidth = 280;
const kTones = ['tone-success', 'tone-accent', 'tone-warning', 'tone-error'];

// deps: mount() → the dialog element, t, state() → TelemetryState,
//       position() → {lat, lon, alt, accuracy} | null, countUsage, locale(),
//       isLight(), accent(), setInterval, clearInterval, bus.
export function createObstructionModal(deps) {
  const d = {
    t: (k) => k,
    position: () => null,
    countUsage: () => {},
    locale: () => undefined,
    isLight: () => document.documentElement.classList.contains('light'),
    accent: () => cssToken('--color-accent'),
    setInterval: (f, ms) => setInterval(f, ms),
    clearInterval: (h) => clearInterval(h),
    ...deps,
  };
  let root = null;
  let trap = null;
  let timer = null;
  let onKey = null;
  let heatCtx = null;
  let overlayCtx = null;
  let lastMap = null;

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
  const count = (n) => Number(n).toLocaleString(d.locale());

  async function ensure() {
    if (root) return root;
    root = await d.mount();
    if (!root) return null;
    $('obstruction-modal-backdrop')?.addEventListener('click', close);
    $('obstruction-modal-close')?.addEventListener('click', close);
    wireTips();
    return root;
  }

  // The shared tooltip box: above the element with a 6 px gap, below it when
  // it would come within 4 px of the window's top, 8 px inside the sides.
  function showTip(node) {
    const box = $('obs-modal-tooltip');
    const text = node.getAttribute('data-tip');
    if (!box || !text) return;
    box.textContent = text;
    box.classList.add('visible');
    placeTip(box, node);
  }
  function hideTip() {
    $('obs-modal-tooltip')?.classList.remove('visible');
  }
  function wireTips() {
    for (const node of root.querySelectorAll('[data-tip]')) {
      if (node.dataset.tipWired) continue;
      node.dataset.tipWired = '1';
      node.addEventListener('pointerenter', () => showTip(node));
      node.addEventListener('pointerleave', hideTip);
    }
  }

  function drawLegend() {
    const canvas = $('obs-modal-legend');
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

  function refreshMap(o) {
    if (Array.isArray(o.snrData) && o.snrData !== lastMap) {
      if (renderSnrHeatmap(heatCtx, kMapWidth, o.snrData, o.numRows, o.numCols)) lastMap = o.snrData;
    }
    drawOverlay(overlayCtx, kMapWidth, { minElevationDeg: o.minElevationDeg, light: d.isLight(), accent: d.accent() });
  }

  function refreshCoverage(o) {
    if (!Array.isArray(o.snrData)) return;
    const c = classifySnr(o.snrData);
    for (const k of ['clear', 'partial', 'obstructed', 'unmapped']) {
      const width = barWidth(c[k], c.total);
      const bar = $(`obs-modal-bar-${k}`);
      if (bar && width !== null) bar.style.width = width;
      setText(`obs-modal-count-${k}`, count(c[k]));
    }
    const snr = (v) => (c.mean < 0 ? kDash : formatFixed(v, 3));
    setText('obs-modal-snr-mean', snr(c.mean));
    setText('obs-modal-snr-min', snr(c.min));
    setText('obs-modal-snr-max', snr(c.max));
  }

  function dot(id, good) {
    const node = $(id);
    if (!node) return;
    node.classList.toggle('obs-dot-good', good);
    node.classList.toggle('obs-dot-bad', !good);
  }

  function refreshAlignment(a = {}) {
    setText('obs-modal-az-actual', degrees(a.boresightAzimuthDeg));
    setText('obs-modal-az-desired', degrees(a.desiredBoresightAzimuthDeg));
    setText('obs-modal-el-actual', degrees(a.boresightElevationDeg));
    setText('obs-modal-el-desired', degrees(a.desiredBoresightElevationDeg));
    for (const [id, actual, desired] of [
      ['obs-modal-az-delta', a.boresightAzimuthDeg, a.desiredBoresightAzimuthDeg],
      ['obs-modal-el-delta', a.boresightElevationDeg, a.desiredBoresightElevationDeg],
    ]) {
      const delta = angleDelta(actual, desired);
      const node = setText(id, delta === null ? '' : `Δ${formatFixed(delta, 1)}°`);
      tone(node, deltaTone(delta));
    }
    setText('obs-modal-tilt', degrees(a.tiltAngleDeg));
    setText('obs-modal-attitude', attitudeStateLabel(a.attitudeEstimationState ?? 'UNKNOWN', d.t));
    setText('obs-modal-uncertainty', degrees(a.attitudeUncertaintyDeg, 2));
  }

  function refreshGps(s) {
    const p = d.position();
    const box = $('obs-modal-gps');
    if (p) {
      setText('obs-modal-gps-lat', `${p.lat.toFixed(6)}°`);
      setText('obs-modal-gps-lon', `${p.lon.toFixed(6)}°`);
      setText(
        'obs-modal-gps-alt',
        typeof p.alt === 'number' && Number.isFinite(p.alt) ? `${Math.round(p.alt)} m` : kDash,
      );
      setText(
        'obs-modal-gps-accuracy',
        typeof p.accuracy === 'number' && Number.isFinite(p.accuracy) ? `±${Math.round(p.accuracy)} m` : kDash,
      );
    }
    if (box) box.classList.toggle('obs-no-position', !p);
    const badge = setText(
      'obs-modal-gps-valid-badge',
      s.gpsValid ? d.t('obstruction.gpsValid') : d.t('obstruction.noFix'),
    );
    tone(badge, s.gpsValid ? 'success' : 'error');
    setText('obs-modal-gps-sats', String(Math.round(numberOr(s.satellites, 0))));
  }

  function refreshObservation(o) {
    setText('obs-modal-valid-s', durationText(o.validS));
    setText('obs-modal-time-obstructed', durationText(o.timeObstructed));
    setText('obs-modal-avg-prolonged', o.avgProlongedValid ? durationText(o.avgProlongedDurationS) : kDash);
    setText('obs-modal-patches', count(numberOr(o.patchesValid, 0)));
    setText('obs-modal-min-elev', degrees(o.minElevationDeg));
    setText('obs-modal-max-theta', degrees(o.maxThetaDeg));
  }

  function refreshHardware(s) {
    const country = String(s.countryCode ?? '');
    setText('obs-modal-country', country || kDash);
    setText('obs-modal-mobility', mobilityLabel(s.mobilityClass));
    const eth = numberOr(s.ethSpeedMbps, 0);
    setText('obs-modal-ethernet', eth > 0 ? `${eth} Mbps` : kDash);
    const badge = selfTestBadge(s.selfTest, d.t);
    const node = $('obs-modal-self-test');
    if (!node) return;
    node.hidden = badge === null;
    if (!badge) return;
    setText('obs-modal-self-test', badge.text);
    tone(node, badge.tone);
    if (badge.tip) node.setAttribute('data-tip', badge.tip);
    else node.removeAttribute('data-tip');
  }

  function refreshBoot(s) {
    const entries = bootEntries(s.initDurations, d.t);
    const box = $('obs-modal-init-container');
    const grid = $('obs-modal-init-grid');
    if (box) box.hidden = entries.length === 0;
    if (!grid || entries.length === 0) return;
    const total = $('obs-modal-boot-total');
    if (total) {
      // The catalogue's text carries the emphasis; the time is our own figure.
      const longest = entries[entries.length - 1].seconds;
      const [before, after = ''] = d.t('obstruction.stableConnectionIn', { time: '\u0000' }).split('\u0000');
      const strong = el('strong', null, durationText(longest));
      total.replaceChildren(document.createTextNode(before), strong, document.createTextNode(after));
    }
    const fill = (tile, e) => {
      const { minutes, seconds } = bootTileTime(e.seconds);
      const time = tile.querySelector('.obs-boot-time');
      const unit = el('small', null, d.t('utils.time.s'));
      time.replaceChildren(document.createTextNode(minutes ? `${minutes} ${seconds}` : seconds), unit);
      tile.querySelector('.obs-boot-label').textContent = e.label;
      if (e.tip) tile.setAttribute('data-tip', e.tip);
      else tile.removeAttribute('data-tip');
    };
    const tiles = [...grid.children];
    if (tiles.length === entries.length) {
      tiles.forEach((tile, i) => fill(tile, entries[i]));
      return;
    }
    grid.replaceChildren(
      ...entries.map((e) => {
        const tile = el('div', 'obs-boot-tile');
        const time = el('div', 'obs-boot-time');
        const label = el('div', 'obs-boot-label');
        tile.append(time, label);
        fill(tile, e);
        return tile;
      }),
    );
  }

  function refresh() {
    if (!root) return;
    const s = d.state();
    if (!s) return;
    const o = s.obstruction ?? {};
    refreshMap(o);
    const obstructed = o.currentlyObstructed === true;
    const statusDot = $('obs-modal-status-dot');
    if (statusDot) {
      statusDot.classList.toggle('obs-dot-pulse', obstructed);
      statusDot.classList.toggle('obs-dot-bad', obstructed);
      statusDot.classList.toggle('obs-dot-good', !obstructed);
    }
    const status = $('obs-modal-status-text');
    status?.removeAttribute('data-i18n');
    setText('obs-modal-status-text', d.t(obstructed ? 'obstruction.obstructed' : 'obstruction.clear'));
    const p = numberOr(o.fractionObstructed, 0);
    const rating = obstructionRating(p);
    tone(setText('obs-modal-percent', formatPercent(p, 1)), scoreTone(p));
    tone(setText('obs-modal-quality', rating.rating), scoreTone(p));
    setText('obs-modal-impact', rating.description);
    refreshCoverage(o);
    dot('obs-modal-snr-floor-dot', s.isSnrAboveNoiseFloor !== false);
    dot('obs-modal-snr-low-dot', s.isSnrPersistentlyLow !== true);
    dot('obs-modal-snr-predicted-dot', s.lowerSignalThanPredicted !== true);
    refreshAlignment(s.alignment);
    refreshGps(s);
    refreshObservation(o);
    refreshHardware(s);
    refreshBoot(s);
    wireTips();
  }

  async function open() {
    if (!(await ensure())) return false;
    if (timer !== null) return true;
    root.hidden = false;
    d.countUsage('obstruction_modal_opened');
    trap = createFocusTrap(root.querySelector('.obs-modal-panel') ?? root);
    trap.activate();
    if (!heatCtx) heatCtx = $('obs-modal-heatmap')?.getContext('2d') ?? null;
    if (!overlayCtx) overlayCtx = $('obs-modal-overlay')?.getContext('2d') ?? null;
    drawLegend();
    // A map drawn before the dialog was last closed may be stale by now.
    lastMap = null;
    refresh();
    timer = d.setInterval(refresh, kRefreshMs);
    onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
      }
    };
    document.addEventListener('keydown', onKey);
    return true;
  }

  function close() {
    if (timer === null) return;
    d.clearInterval(timer);
    timer = null;
    if (onKey) document.removeEventListener('keydown', onKey);
    onKey = null;
    hideTip();
    trap?.deactivate();
    trap = null;
    if (root) root.hidden = true;
  }

  d.bus?.on(EVENTS.OBSTRUCTION_CARD_DETAIL_CLICK, () => {
    open().catch((err) => console.error('[Obstruction] Could not open the dialog:', err));
  });

  return { open, close, refresh, isOpen: () => timer !== null };
}
