// The throughput gauge of the network tools view: an SVG dial with a
// three-colour arc, a needle and the highest value so far.
import { el, svg } from '../core/dom.js';
import { formatFixed } from '../core/format.js';
import { cssToken } from '../core/theme.js';

export const kGauge = Object.freeze({
  size: 260,
  stroke: 12,
  startDeg: 225,
  endDeg: 495,
  needle: 70,
  radius: (260 - 12) / 2 - 20,
  centre: 130,
});

// The dial's own three-colour scale (and its needle's white tip), the same
// in both themes: it reads as the gauge's brand, not as page chrome.
const kStops = [
  [0, '#00d4ff'],
  [0.4, '#7b2cbf'],
  [0.8, '#ff006e'],
];

// Each part's token, and the dark theme's value where the page's style
// sheet is not loaded.
const kThemeVars = {
  track: ['--color-gauge-track', 'rgba(255, 255, 255, 0.1)'],
  tick: ['--color-gauge-tick', 'rgba(255, 255, 255, 0.4)'],
  label: ['--color-gauge-label', 'rgba(255, 255, 255, 0.6)'],
  value: ['--color-gauge-value', '#ffffff'],
  valueShadow: ['--color-gauge-value-shadow', 'rgba(255, 255, 255, 0.3)'],
  unit: ['--color-gauge-unit', 'rgba(255, 255, 255, 0.5)'],
  max: ['--color-gauge-max', '#ff4444'],
  centre: ['--color-gauge-centre', '#1a1a2e'],
};

const kSweep = kGauge.endDeg - kGauge.startDeg;

// 0° points up, angles grow clockwise.
export function gaugePoint(deg, rho) {
  const a = ((deg - 90) * Math.PI) / 180;
  return { x: kGauge.centre + rho * Math.cos(a), y: kGauge.centre + rho * Math.sin(a) };
}

export function arcPath(startDeg, endDeg, rho = kGauge.radius) {
  if (!(endDeg > startDeg)) return '';
  const from = gaugePoint(endDeg, rho);
  const to = gaugePoint(startDeg, rho);
  const large = endDeg - startDeg > 180 ? 1 : 0;
  return `M ${from.x.toFixed(3)} ${from.y.toFixed(3)} A ${rho} ${rho} 0 ${large} 0 ${to.x.toFixed(3)} ${to.y.toFixed(3)}`;
}

export function valueAngle(value, maxValue) {
  const v = Number(value);
  const m = Number(maxValue);
  const f = m > 0 && Number.isFinite(v) ? Math.min(Math.max(v / m, 0), 1) : 0;
  return kGauge.startDeg + f * kSweep;
}

// Whole numbers from 100 up; below that the integer part and a small
// one-decimal fraction (taken from the rounded value so 99.96 reads 100.0).
export function gaugeValueParts(value) {
  const v = Number.isFinite(Number(value)) ? Number(value) : 0;
  if (v >= 100) return { whole: String(Math.round(v)), fraction: '' };
  // The last two characters are the separator and the tenths, whatever the
  // language's separator is.
  const fixed = formatFixed(v, 1);
  return { whole: fixed.slice(0, -2), fraction: fixed.slice(-2) };
}

export const easeOutCubic = (p) => 1 - Math.pow(1 - p, 3);

let gaugeSeq = 0;

// A soft glow and the dial's gradients, named after the gauge's id.
function gaugeDefs(id) {
  const defs = svg('defs');
  const glow = (name, blur) => {
    const f = svg('filter', { id: `${id}-${name}`, x: '-50%', y: '-50%', width: '200%', height: '200%' });
    f.append(svg('feGaussianBlur', { stdDeviation: blur, result: 'blur' }));
    const merge = svg('feMerge');
    merge.append(svg('feMergeNode', { in: 'blur' }), svg('feMergeNode', { in: 'SourceGraphic' }));
    f.append(merge);
    defs.append(f);
  };
  glow('glow', 4);
  glow('needle-glow', 6);
  const gradient = (name, a, b, vertical = false) => {
    const g = svg(
      'linearGradient',
      vertical ? { id: `${id}-${name}`, x1: 0, y1: 1, x2: 0, y2: 0 } : { id: `${id}-${name}` },
    );
    g.append(svg('stop', { offset: '0%', 'stop-color': a }), svg('stop', { offset: '100%', 'stop-color': b }));
    defs.append(g);
  };
  gradient('seg0', kStops[0][1], kStops[1][1]);
  gradient('seg1', kStops[1][1], kStops[2][1]);
  gradient('seg2', kStops[2][1], kStops[2][1]);
  gradient('needle', kStops[0][1], '#ffffff', true);
  return defs;
}

// Eleven ticks over the sweep, every other one major with a label (its
// step kept for the text the maximum gives it).
function gaugeTicks(root) {
  const ticks = [];
  const labels = [];
  for (let i = 0; i <= 10; i++) {
    const deg = kGauge.startDeg + i * 27;
    const major = i % 2 === 0;
    const a = gaugePoint(deg, major ? 92 : 96);
    const b = gaugePoint(deg, 108);
    const tick = svg('line', { x1: a.x, y1: a.y, x2: b.x, y2: b.y, 'stroke-width': major ? 2 : 1 });
    ticks.push(tick);
    root.append(tick);
    if (!major) continue;
    const p = gaugePoint(deg, 76);
    const text = svg('text', {
      x: p.x,
      y: p.y,
      'text-anchor': 'middle',
      'dominant-baseline': 'middle',
      'font-size': 12,
      'font-family': 'system-ui, -apple-system, sans-serif',
    });
    text.dataset.step = String(i);
    labels.push(text);
    root.append(text);
  }
  return { ticks, labels };
}

// The SVG dial: track, three arc segments, the highest-value marker, the
// ticks, the needle and its hub.
function gaugeDial(id, showTicks) {
  const { size, centre, stroke } = kGauge;
  const root = svg('svg', { width: size, height: size, viewBox: `0 0 ${size} ${size}`, 'aria-hidden': 'true' });
  root.append(gaugeDefs(id));
  const arc = { fill: 'none', 'stroke-width': stroke, 'stroke-linecap': 'butt' };
  const track = svg('path', { d: arcPath(kGauge.startDeg, kGauge.endDeg), ...arc });
  root.append(track);
  const segments = [0, 1, 2].map((i) =>
    svg('path', { ...arc, stroke: `url(#${id}-seg${i})`, filter: `url(#${id}-glow)` }),
  );
  root.append(...segments);
  const marker = svg('line', { 'stroke-width': 3, 'stroke-linecap': 'round', visibility: 'hidden' });
  root.append(marker);
  const { ticks, labels } = showTicks ? gaugeTicks(root) : { ticks: [], labels: [] };
  const needle = svg('polygon', { fill: `url(#${id}-needle)`, filter: `url(#${id}-needle-glow)` });
  const hub = svg('circle', { cx: centre, cy: centre, r: 12, 'stroke-width': 2, stroke: kStops[0][1] });
  root.append(needle, hub, svg('circle', { cx: centre, cy: centre, r: 6, fill: kStops[0][1] }));
  return { root, track, segments, marker, ticks, labels, needle, hub };
}

// The value and its unit under the dial, and the line of the highest.
function gaugeReadout(unit) {
  const readout = el('div', 'speed-gauge-readout');
  const value = el('span', 'speed-gauge-value');
  value.style.cssText = 'font: 300 36px ui-monospace, monospace; font-variant-numeric: tabular-nums;';
  const whole = el('span');
  const fraction = el('span');
  fraction.style.cssText = 'font-size: 20px; opacity: 0.5;';
  value.append(whole, fraction);
  const unitEl = el('span', 'speed-gauge-unit', unit);
  unitEl.style.cssText = 'font-size: 14px; margin-left: 4px;';
  readout.append(value, unitEl);
  const maxLine = el('div', 'speed-gauge-max');
  maxLine.style.fontSize = '11px';
  const maxWord = el('span', null, 'MAX');
  maxWord.style.opacity = '0.6';
  const maxValue = el('span');
  maxValue.style.marginLeft = '4px';
  maxLine.append(maxWord, maxValue);
  return { readout, value, whole, fraction, unit: unitEl, maxLine, maxValue };
}

function drawValue(g, v) {
  const theta = valueAngle(v, g.maxValue);
  g.dial.segments.forEach((p, i) => p.setAttribute('d', arcPath(g.bounds[i], Math.min(g.bounds[i + 1], theta))));
  const tip = gaugePoint(theta, kGauge.needle);
  const l = gaugePoint(theta - 90, 7);
  const r = gaugePoint(theta + 90, 7);
  g.dial.needle.setAttribute('points', `${tip.x},${tip.y} ${l.x},${l.y} ${r.x},${r.y}`);
  const parts = gaugeValueParts(v);
  g.out.whole.textContent = parts.whole;
  g.out.fraction.textContent = parts.fraction;
  g.wrap.setAttribute('aria-valuenow', String(Math.round(Number(v) * 10) / 10));
  g.wrap.setAttribute('aria-label', `${g.metric} speed: ${formatFixed(v, 1)} ${g.unit}`);
}

function drawMax(g) {
  g.out.maxValue.textContent = g.highest > 0 ? formatFixed(g.highest, 1) : '—';
  g.out.maxLine.style.visibility = g.maxShown ? 'visible' : 'hidden';
  const on = g.maxShown && g.highest > 0;
  const marker = g.dial.marker;
  marker.setAttribute('visibility', on ? 'visible' : 'hidden');
  if (!on) return;
  const deg = valueAngle(g.highest, g.maxValue);
  const a = gaugePoint(deg, 98);
  const b = gaugePoint(deg, 110);
  for (const [k, v] of Object.entries({ x1: a.x, y1: a.y, x2: b.x, y2: b.y })) marker.setAttribute(k, String(v));
}

function applyGaugeTheme(g) {
  const c = Object.fromEntries(Object.entries(kThemeVars).map(([k, [name, fb]]) => [k, cssToken(name) || fb]));
  g.dial.track.setAttribute('stroke', c.track);
  for (const tk of g.dial.ticks) tk.setAttribute('stroke', c.tick);
  for (const lb of g.dial.labels) lb.setAttribute('fill', c.label);
  g.out.value.style.color = c.value;
  g.out.value.style.textShadow = `0 0 15px ${c.valueShadow}`;
  g.out.unit.style.color = c.unit;
  g.out.maxValue.style.color = c.max;
  g.dial.marker.setAttribute('stroke', c.max);
  g.dial.hub.setAttribute('fill', c.centre);
}

function cancelFrame(g) {
  if (g.frame !== null) cancelAnimationFrame(g.frame);
  g.frame = null;
}

function animateTo(g, target, duration) {
  cancelFrame(g);
  const from = g.shown;
  const started = performance.now();
  const step = (ts) => {
    const p = duration > 0 ? Math.min(1, (ts - started) / duration) : 1;
    g.shown = from + (target - from) * easeOutCubic(p);
    drawValue(g, g.shown);
    g.frame = p < 1 ? requestAnimationFrame(step) : null;
  };
  g.frame = requestAnimationFrame(step);
}

function noteHighest(g, v) {
  if (v > g.highest) {
    g.highest = v;
    drawMax(g);
  }
}

export function createSpeedGauge(
  container,
  { metric = 'download', maxValue = 100, unit = 'Mbps', showTicks = true } = {},
) {
  const wrap = el('div', 'speed-gauge');
  wrap.setAttribute('role', 'meter');
  wrap.setAttribute('aria-valuemin', '0');
  wrap.setAttribute('aria-valuemax', String(maxValue));
  const g = {
    wrap,
    metric,
    maxValue,
    unit,
    dial: gaugeDial(`gauge-${++gaugeSeq}`, showTicks),
    out: gaugeReadout(unit),
    bounds: [kGauge.startDeg, kGauge.startDeg + kSweep * 0.4, kGauge.startDeg + kSweep * 0.8, kGauge.endDeg],
    shown: 0,
    highest: 0,
    frame: null,
    maxShown: true,
  };
  wrap.append(g.dial.root, g.out.readout, g.out.maxLine);
  container.append(wrap);
  for (const lb of g.dial.labels) lb.textContent = String(Math.round((maxValue / 10) * Number(lb.dataset.step)));
  applyGaugeTheme(g);
  drawValue(g, 0);
  drawMax(g);

  return {
    update(value, duration = 400) {
      const v = Number(value) || 0;
      cancelFrame(g);
      noteHighest(g, v);
      animateTo(g, v, duration);
    },
    setValue(value) {
      const v = Number(value) || 0;
      cancelFrame(g);
      noteHighest(g, v);
      g.shown = v;
      drawValue(g, v);
    },
    reset() {
      g.highest = 0;
      drawMax(g);
      animateTo(g, 0, 200);
    },
    hideMax() {
      g.maxShown = false;
      drawMax(g);
    },
    showMax() {
      g.maxShown = true;
      drawMax(g);
    },
    getValue: () => g.shown,
    getMaxValue: () => g.highest,
    getElement: () => wrap,
    applyTheme: () => applyGaugeTheme(g),
  };
}
