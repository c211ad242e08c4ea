// The throughput gauge of the network tools view: an SVG dial with a
// three-colour arc, a needle and the highest value so far.
import { el, svg } from '../core/dom.js';
import { formatFixed } from '../core/format.js';
export const kGauge = Object.freeze({
  size: 260,
  stroke: 12,
  startDeg: 225,
  endDeg: 495,
  needle: 70,
  radius: (260 - 12) / 2 - 20,
  centre: 130,
});

const kStops = [
  [0, '#00d4ff'],
  [0.4, '#7b2cbf'],
  [0.8, '#ff006e'],
];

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

export function createSpeedGauge(
  container,
  { metric = 'download', maxValue = 100, unit = 'Mbps', showTicks = true } = {},
) {
  const id = `gauge-${++gaugeSeq}`;
  const wrap = el('div', 'speed-gauge');
  wrap.setAttribute('role', 'meter');
  wrap.setAttribute('aria-valuemin', '0');
  wrap.setAttribute('aria-valuemax', String(maxValue));

  const root = svg('svg', {
    width: kGauge.size,
    height: kGauge.size,
    viewBox: `0 0 ${kGauge.size} ${kGauge.size}`,
    'aria-hidden': 'true',
  });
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
  root.append(defs);

  const track = svg('path', {
    d: arcPath(kGauge.startDeg, kGauge.endDeg),
    fill: 'none',
    'stroke-width': kGauge.stroke,
    'stroke-linecap': 'butt',
  });
  root.append(track);
  const bounds = [kGauge.startDeg, kGauge.startDeg + kSweep * 0.4, kGauge.startDeg + kSweep * 0.8, kGauge.endDeg];
  const segments = [0, 1, 2].map((i) => {
    const p = svg('path', {
      fill: 'none',
      stroke: `url(#${id}-seg${i})`,
      'stroke-width': kGauge.stroke,
      'stroke-linecap': 'butt',
      filter: `url(#${id}-glow)`,
    });
    root.append(p);
    return p;
  });
  const marker = svg('line', { 'stroke-width': 3, 'stroke-linecap': 'round', visibility: 'hidden' });
  root.append(marker);
  const ticks = [];
  const labels = [];
  if (showTicks) {
    for (let i = 0; i <= 10; i++) {
      const deg = kGauge.startDeg + i * 27;
      const major = i % 2 === 0;
      const a = gaugePoint(deg, major ? 92 : 96);
      const b = gaugePoint(deg, 108);
      const tick = svg('line', { x1: a.x, y1: a.y, x2: b.x, y2: b.y, 'stroke-width': major ? 2 : 1 });
      ticks.push(tick);
      root.append(tick);
      if (major) {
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
    }
  }
  const needle = svg('polygon', { fill: `url(#${id}-needle)`, filter: `url(#${id}-needle-glow)` });
  const hub = svg('circle', { cx: kGauge.centre, cy: kGauge.centre, r: 12, 'stroke-width': 2, stroke: kStops[0][1] });
  const pin = svg('circle', { cx: kGauge.centre, cy: kGauge.centre, r: 6, fill: kStops[0][1] });
  root.append(needle, hub, pin);

  const readout = el('div', 'speed-gauge-readout');
  const valueEl = el('span', 'speed-gauge-value');
  valueEl.style.cssText = 'font: 300 36px ui-monospace, monospace; font-variant-numeric: tabular-nums;';
  const wholeEl = el('span');
  const fracEl = el('span');
  fracEl.style.cssText = 'font-size: 20px; opacity: 0.5;';
  valueEl.append(wholeEl, fracEl);
  const unitEl = el('span', 'speed-gauge-unit', unit);
  unitEl.style.cssText = 'font-size: 14px; margin-left: 4px;';
  readout.append(valueEl, unitEl);
  const maxLine = el('div', 'speed-gauge-max');
  maxLine.style.fontSize = '11px';
  const maxWord = el('span', null, 'MAX');
  maxWord.style.opacity = '0.6';
  const maxValueEl = el('span');
  maxValueEl.style.marginLeft = '4px';
  maxLine.append(maxWord, maxValueEl);
  wrap.append(root, readout, maxLine);
  container.append(wrap);

  let shown = 0;
  let highest = 0;
  let frame = null;
  let maxShown = true;

  function draw(v) {
    const theta = valueAngle(v, maxValue);
    segments.forEach((p, i) => p.setAttribute('d', arcPath(bounds[i], Math.min(bounds[i + 1], theta))));
    const tip = gaugePoint(theta, kGauge.needle);
    const l = gaugePoint(theta - 90, 7);
    const r = gaugePoint(theta + 90, 7);
    needle.setAttribute('points', `${tip.x},${tip.y} ${l.x},${l.y} ${r.x},${r.y}`);
    const parts = gaugeValueParts(v);
    wholeEl.textContent = parts.whole;
    fracEl.textContent = parts.fraction;
    const rounded = Math.round(Number(v) * 10) / 10;
    wrap.setAttribute('aria-valuenow', String(rounded));
    wrap.setAttribute('aria-label', `${metric} speed: ${formatFixed(v, 1)} ${unit}`);
  }

  function drawMax() {
    maxValueEl.textContent = highest > 0 ? formatFixed(highest, 1) : '—';
    maxLine.style.visibility = maxShown ? 'visible' : 'hidden';
    const on = maxShown && highest > 0;
    marker.setAttribute('visibility', on ? 'visible' : 'hidden');
    if (on) {
      const deg = valueAngle(highest, maxValue);
      const a = gaugePoint(deg, 98);
      const b = gaugePoint(deg, 110);
      for (const [k, v] of Object.entries({ x1: a.x, y1: a.y, x2: b.x, y2: b.y })) marker.setAttribute(k, String(v));
    }
  }

  function cancel() {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  }

  function animateTo(target, duration) {
    cancel();
    const from = shown;
    const started = performance.now();
    const step = (ts) => {
      const p = duration > 0 ? Math.min(1, (ts - started) / duration) : 1;
      shown = from + (target - from) * easeOutCubic(p);
      draw(shown);
      frame = p < 1 ? requestAnimationFrame(step) : null;
    };
    frame = requestAnimationFrame(step);
  }

  function noteHighest(v) {
    if (v > highest) {
      highest = v;
      drawMax();
    }
  }

  function applyTheme() {
    const css = getComputedStyle(document.documentElement);
    const c = Object.fromEntries(
      Object.entries(kThemeVars).map(([k, [name, fb]]) => [k, css.getPropertyValue(name).trim() || fb]),
    );
    track.setAttribute('stroke', c.track);
    for (const tk of ticks) tk.setAttribute('stroke', c.tick);
    for (const lb of labels) lb.setAttribute('fill', c.label);
    valueEl.style.color = c.value;
    valueEl.style.textShadow = `0 0 15px ${c.valueShadow}`;
    unitEl.style.color = c.unit;
    maxValueEl.style.color = c.max;
    marker.setAttribute('stroke', c.max);
    hub.setAttribute('fill', c.centre);
  }

  for (const lb of labels) lb.textContent = String(Math.round((maxValue / 10) * Number(lb.dataset.step)));
  applyTheme();
  draw(0);
  drawMax();

  return {
    update(value, duration = 400) {
      const v = Number(value) || 0;
      cancel();
      noteHighest(v);
      animateTo(v, duration);
    },
    setValue(value) {
      const v = Number(value) || 0;
      cancel();
      noteHighest(v);
      shown = v;
      draw(v);
    },
    reset() {
      highest = 0;
      drawMax();
      animateTo(0, 200);
    },
    hideMax() {
      maxShown = false;
      drawMax();
    },
    showMax() {
      maxShown = true;
      drawMax();
    },
    getValue: () => shown,
    getMaxValue: () => highest,
    getElement: () => wrap,
    applyTheme,
  };
}
