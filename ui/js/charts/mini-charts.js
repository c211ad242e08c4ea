// The five small charts of the session view's route tab: the last two
// minutes of each value on a realtime axis, without axes or tooltips.
import {
  kChartDefs,
  alpha,
  cssColour,
  streamingTiming,
  realtimeAxis,
  pauseRealtime,
  retimeRealtime,
} from './live-charts.js';
import { formatFixed } from '../core/format.js';

export const kMiniDurationMs = 120_000;
export const kMiniFillAlpha = 0.18;

const colourOf = (key) => kChartDefs.find((d) => d.key === key)?.colourVar ?? '--color-chart-download';

export const kMiniChartDefs = Object.freeze(
  [
    { key: 'download', field: 'download', max: 300, unit: 'Mbps', decimals: 1 },
    { key: 'upload', field: 'upload', max: 40, unit: 'Mbps', decimals: 1 },
    { key: 'latency', field: 'latency', max: 100, unit: 'ms', decimals: 0 },
    { key: 'droprate', field: 'dropRate', max: 5, unit: '%', decimals: 2 },
    { key: 'power', field: 'power', max: 150, unit: 'W', decimals: 0 },
  ].map((d) => Object.freeze({ ...d, colourVar: colourOf(d.key) })),
);

export const miniValueText = (def, y) => `${formatFixed(y, def.decimals)} ${def.unit}`;

export function miniChartConfig(def, timing) {
  const colour = cssColour(def.colourVar, '#22d3ee');
  return {
    type: 'line',
    data: {
      datasets: [
        {
          data: [],
          borderColor: colour,
          backgroundColor: alpha(colour, kMiniFillAlpha),
          fill: true,
          borderWidth: 1.5,
          tension: 0.3,
          cubicInterpolationMode: 'monotone',
          pointRadius: 0,
          spanGaps: false,
        },
      ],
    },
    options: {
      animation: false,
      maintainAspectRatio: false,
      responsive: true,
      parsing: false,
      plugins: { legend: { display: false }, tooltip: { enabled: false }, streaming: { frameRate: timing.frameRate } },
      scales: {
        x: { ...realtimeAxis(timing, kMiniDurationMs), display: false },
        y: { display: false, min: 0, suggestedMax: def.max, grace: '10%' },
      },
    },
  };
}

export function createMiniCharts({ Chart = globalThis.Chart, root = globalThis.document, pollMs = () => 1000 } = {}) {
  const charts = new Map();
  let hidden = false;

  // Once: the canvases exist when the route tab's template has loaded.
  function build() {
    if (!Chart || charts.size) return charts.size > 0;
    const timing = streamingTiming(pollMs());
    for (const def of kMiniChartDefs) {
      const canvas = root.getElementById(`mini-chart-${def.key}`);
      if (!canvas) continue;
      charts.set(def.key, { def, chart: new Chart(canvas.getContext('2d'), miniChartConfig(def, timing)) });
    }
    return charts.size > 0;
  }

  function append(state, at = Date.now()) {
    for (const { def, chart } of charts.values()) {
      const raw = state ? state[def.field] : null;
      const y = typeof raw === 'number' && Number.isFinite(raw) ? raw : null;
      chart.data.datasets[0].data.push({ x: at, y });
      chart.update('quiet');
      if (state) {
        const label = root.getElementById(`mini-chart-${def.key}-value`);
        if (label && y !== null) label.textContent = miniValueText(def, y);
      }
    }
  }

  function clearMiniCharts() {
    for (const { chart } of charts.values()) {
      chart.data.datasets[0].data = [];
      chart.update('none');
    }
  }

  function setPaused(paused) {
    if (paused === hidden) return;
    hidden = paused;
    for (const { chart } of charts.values()) {
      pauseRealtime(chart.options.scales.x.realtime, paused);
      chart.update('none');
    }
  }

  function setPollInterval(p) {
    for (const { chart } of charts.values()) {
      retimeRealtime(chart.options.scales.x.realtime, p);
      chart.update('none');
    }
  }

  function applyTheme() {
    for (const { def, chart } of charts.values()) {
      const colour = cssColour(def.colourVar, '#22d3ee');
      chart.data.datasets[0].borderColor = colour;
      chart.data.datasets[0].backgroundColor = alpha(colour, kMiniFillAlpha);
      chart.update('none');
    }
  }

  return { build, append, clearMiniCharts, setPaused, setPollInterval, applyTheme, charts };
}
