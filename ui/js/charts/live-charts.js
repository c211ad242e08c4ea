// The five streaming charts of the live view (Chart.js with the streaming
// plug-in's realtime scale). Each keeps at most 900 points.
import { bus } from '../core/event-bus.js';

export const kMaxPoints = 900;

export const kChartDefs = Object.freeze([
  { id: 'chart-download', key: 'download', colourVar: '--color-chart-download', max: 300, unit: 'Mbps', decimals: 1, field: 'download', suffix: ' Mbps' },
  { id: 'chart-upload', key: 'upload', colourVar: '--color-chart-upload', max: 40, unit: 'Mbps', decimals: 1, field: 'upload', suffix: ' Mbps' },
  { id: 'chart-latency', key: 'latency', colourVar: '--color-chart-latency', max: 100, unit: 'ms', decimals: 0, field: 'latency', suffix: ' ms' },
  { id: 'chart-droprate', key: 'droprate', colourVar: '--color-chart-droprate', max: 2, unit: '%', decimals: 2, field: 'dropRate', suffix: '%' },
  { id: 'chart-power', key: 'power', colourVar: '--color-chart-power', max: 150, unit: 'W', decimals: 0, field: 'power', suffix: ' W' },
]);

export function cssColour(name, fallback, el = document.documentElement) {
  const v = getComputedStyle(el).getPropertyValue(name).trim();
  return v || fallback;
}

function alpha(colour, a) {
  const m = /^#([0-9a-f]{6})$/i.exec(colour);
  if (!m) return colour;
  const n = parseInt(m[1], 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${a})`;
}

// Streaming timing from the poll interval.
export function streamingTiming(pollMs = 1000, windowMinutes = 15) {
  return { frameRate: 10, refresh: pollMs, delay: pollMs + 500, duration: windowMinutes * 60000 };
}

export function pushPoint(data, point) {
  data.push(point);
  if (data.length > kMaxPoints) data.splice(0, data.length - kMaxPoints);
}

export function createLiveCharts({ Chart = globalThis.Chart, pollMs = 1000, root = document } = {}) {
  const charts = new Map();
  if (!Chart) return null;
  const timing = streamingTiming(pollMs);

  for (const def of kChartDefs) {
    const canvas = root.getElementById ? root.getElementById(def.id) : root.querySelector(`#${def.id}`);
    if (!canvas) continue;
    const colour = cssColour(def.colourVar, '#22d3ee');
    const chart = new Chart(canvas.getContext('2d'), {
      type: 'line',
      data: { datasets: [{ data: [], borderColor: colour, backgroundColor: alpha(colour, 0.25), fill: true, borderWidth: 1.5, pointRadius: 0, tension: 0.2, spanGaps: false }] },
      options: {
        animation: false,
        maintainAspectRatio: false,
        parsing: false,
        plugins: { legend: { display: false }, tooltip: { enabled: false }, streaming: { frameRate: timing.frameRate } },
        scales: {
          x: { type: 'realtime', realtime: { duration: timing.duration, refresh: timing.refresh, delay: timing.delay, frameRate: timing.frameRate }, ticks: { color: cssColour('--color-chart-axis', '#9ca3af') }, grid: { color: cssColour('--color-chart-grid', '#374151') } },
          y: { suggestedMin: 0, suggestedMax: def.max, ticks: { color: cssColour('--color-chart-axis', '#9ca3af') }, grid: { color: cssColour('--color-chart-grid', '#374151') } },
        },
      },
    });
    charts.set(def.key, { def, chart });
  }

  function applyTheme() {
    for (const { def, chart } of charts.values()) {
      const colour = cssColour(def.colourVar, '#22d3ee');
      const ds = chart.data.datasets[0];
      ds.borderColor = colour;
      ds.backgroundColor = alpha(colour, 0.25);
      for (const axis of ['x', 'y']) {
        chart.options.scales[axis].ticks.color = cssColour('--color-chart-axis', '#9ca3af');
        chart.options.scales[axis].grid.color = cssColour('--color-chart-grid', '#374151');
      }
      chart.update('none');
    }
  }
  const offTheme = bus.on('theme:change', applyTheme);

  function feed(state, at = Date.now()) {
    for (const { def, chart } of charts.values()) {
      const raw = state ? state[def.field] : null;
      const y = typeof raw === 'number' && Number.isFinite(raw) ? raw : def.field === 'power' ? 0 : null;
      pushPoint(chart.data.datasets[0].data, { x: at, y });
      const label = root.querySelector?.(`[data-chart-value="${def.key}"]`);
      if (label) label.textContent = y === null ? '—' : `${y.toFixed(def.decimals)}${def.suffix}`;
    }
  }

  function setPaused(paused) {
    for (const { chart } of charts.values()) {
      if (chart.options.scales.x.realtime) chart.options.scales.x.realtime.pause = paused;
      chart.update('none');
    }
  }

  return {
    charts,
    feed,
    setPaused,
    applyTheme,
    destroy() {
      offTheme();
      for (const { chart } of charts.values()) chart.destroy();
      charts.clear();
    },
  };
}
