// The live charts' configuration with the page's shared plug-ins and a
// stream driver of the test's own, with Chart.js and its plug-ins from the page.
import { liveChartConfig, kChartDefs, streamingTiming } from '../../../../ui/js/charts/live-charts.js';
import { createChartPlugins } from '../../../../ui/js/charts/chart-plugins.js';
import { createStreamDriver } from '../../../../ui/js/charts/stream-driver.js';

window.__liveCharts = { liveChartConfig, kChartDefs, streamingTiming, createChartPlugins, createStreamDriver };
