// The expand dialog of one Router trend chart: a large copy of the chart
// that follows the live one every two seconds, with the figures of the
// series left visible. Its listeners live in a scope of their own that the
// close releases.
import { t } from '../i18n/i18n.js';
import { createViewScope } from '../core/view.js';
import { kDialogRefreshMs, kTrendMetrics, trendStats } from './trend-model.js';

const copyPoints = (data) => data.map((p) => ({ x: p.x, y: p.y }));

function writeStats(root, big, metric) {
  const s = trendStats(
    big.data.datasets.map((ds, i) => ({ ...ds, hidden: !big.isDatasetVisible(i) })),
    metric,
  );
  for (const k of ['current', 'min', 'max', 'avg']) root.querySelector(`#chart-modal-${k}`).textContent = s[k];
}

// root: the mounted chart-modal element; source: the live chart; hidden: the
// series the legend switched off; makeChart(canvas, datasets) builds the
// large chart; live() is the live chart now (none once the view redrew
// without it); close() asks the owner to close the dialog.
export function openTrendDialog({ root, chart, source, hidden, hours, makeChart, live, close }) {
  const metric = kTrendMetrics[chart];
  const $ = (id) => root.querySelector(`#${id}`);
  const scope = createViewScope();
  const big = makeChart(
    $('chart-modal-canvas'),
    source.data.datasets.map((ds, i) => ({ ...ds, data: copyPoints(ds.data), hidden: hidden.has(i) })),
  );
  for (const c of root.querySelectorAll('[data-close]')) scope.listen(c, 'click', close);
  scope.listen(document, 'keydown', (e) => e.key === 'Escape' && close());
  $('chart-modal-title').textContent = t(metric.labelKey);
  $('chart-modal-duration').textContent = t('router.chartModal.duration', { hours });
  $('chart-modal-unit').textContent = metric.unit;
  root.hidden = false;
  writeStats(root, big, metric);
  const timer = setInterval(() => {
    const now = live();
    if (!now) return;
    big.data.datasets.forEach((ds, i) => (ds.data = copyPoints(now.data.datasets[i].data)));
    Object.assign(big.options.scales.x, { min: now.options.scales.x.min, max: now.options.scales.x.max });
    big.update('none');
    writeStats(root, big, metric);
  }, kDialogRefreshMs);
  root.querySelector('.chart-modal-close')?.focus();
  return {
    chart,
    big,
    close() {
      clearInterval(timer);
      scope.dispose();
      big.destroy();
      root.hidden = true;
    },
  };
}
