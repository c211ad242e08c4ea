// The chart dialog on its own, with Chart.js and its plug-ins from the page.
import { createChartModal } from '../../../../ui/js/components/chart-modal.js';
import { mountOnce } from '../../../../ui/js/core/template-loader.js';
import * as i18n from '../../../../ui/js/i18n/i18n.js';

window.__chartModal = {
  create: (options) =>
    createChartModal({
      t: i18n.t,
      mount: async () => {
        const el = await mountOnce('modals/chart-modal');
        if (el) i18n.translatePage(el);
        return el;
      },
      ...options,
    }),
  // A bare chart holding the given points, like the live and session charts.
  chart: (id, points) => {
    const canvas = document.createElement('canvas');
    canvas.id = id;
    document.body.append(canvas);
    return new window.Chart(canvas.getContext('2d'), {
      type: 'line',
      data: { datasets: [{ data: points }] },
      options: { animation: false, parsing: false, scales: { x: { type: 'linear' } } },
    });
  },
};
