// The popover's sparklines as plain data: scale, guides, line and area
// pieces, the end dot and the peak label. No DOM here, so the rules can be
// checked without a page.
import { fixedIn, percentIn } from '../core/locale-format.js';
import { kDefaultLocale } from './view.js';

export const kWindowMs = 300_000;
// The rows the peak label takes at the top of a sparkline (its baseline at
// 9 px, a 9 px text).
export const kLabelBandPx = 11;

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const r1 = (v) => (Math.round(v * 10) / 10).toFixed(1);

// points: GlanceSample list, oldest first. opts: {key, width, height, now,
// online, ceiling?, marks?: [{value, tone}], peakLabel?: (peak) => text}.
export function chartModel(points, opts) {
  const W = opts.width;
  const H = opts.height;
  const start = opts.now - kWindowMs;
  const inWindow = (points || []).filter((p) => p && typeof p.t === 'number' && p.t >= start);

  let peak = 0;
  for (const p of inWindow) if (p.online && finite(p[opts.key]) && p[opts.key] > peak) peak = p[opts.key];

  let top;
  if (finite(opts.ceiling)) top = Math.max(opts.ceiling, peak * 1.05);
  else top = peak > 0 ? peak * 1.1 : 1;
  // The peak label sits in a band of its own at the top: the curve is drawn
  // below it, never through it.
  const labelled = Boolean(opts.peakLabel) && peak > 0;
  const above = labelled ? kLabelBandPx : 2;
  const y = (v) => H - (v / top) * (H - 2 - above) - 2;

  const guides = [];
  const grid = [];
  if (opts.marks && opts.marks.length) {
    for (const m of opts.marks) if (m.value < top) guides.push({ y: r1(y(m.value)), tone: m.tone, value: m.value });
  } else {
    grid.push(r1(H / 3), r1((2 * H) / 3));
  }

  const pieces = [];
  let current = null;
  for (const p of inWindow) {
    const v = p[opts.key];
    if (!p.online || !finite(v)) {
      current = null;
      continue;
    }
    const pt = { x: ((p.t - start) / kWindowMs) * W, y: y(v) };
    if (!current) {
      current = [];
      pieces.push(current);
    }
    current.push(pt);
  }
  const paths = pieces.map((piece) => {
    const line = piece.map((pt, i) => `${i ? 'L' : 'M'}${r1(pt.x)} ${r1(pt.y)}`).join(' ');
    const first = piece[0];
    const last = piece[piece.length - 1];
    const area =
      `M${r1(first.x)} ${r1(H)} ` +
      piece.map((pt) => `L${r1(pt.x)} ${r1(pt.y)}`).join(' ') +
      ` L${r1(last.x)} ${r1(H)} Z`;
    return { line, area };
  });

  let dot = null;
  const lastPoint = inWindow[inWindow.length - 1];
  if (opts.online && lastPoint && lastPoint.online && finite(lastPoint[opts.key])) {
    const lp = pieces[pieces.length - 1];
    const end = lp[lp.length - 1];
    dot = { x: r1(end.x), y: r1(end.y) };
  }

  const label = labelled ? { x: W - 1, y: 9, text: opts.peakLabel(peak) } : null;
  return { top, peak, guides, grid, paths, dot, label };
}

// `locale`: the main window's formatting locale, sent with the texts.
export const peakMbps = (p, locale = kDefaultLocale) => `${fixedIn(locale, p, p >= 10 ? 0 : 1)} Mbps`;
export const peakMs = (p, locale = kDefaultLocale) => `${fixedIn(locale, p, 0)} ms`;
export const peakPercent = (p, locale = kDefaultLocale) => percentIn(locale, p, 2);
