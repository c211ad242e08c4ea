// The session and route charts, exposed to their browser tests.
import { createSessionCharts, markerAnnotations } from '../../../../ui/js/charts/session-charts.js';
import { createMiniCharts } from '../../../../ui/js/charts/mini-charts.js';
import { EventBus } from '../../../../ui/js/events/bus.js';

window.__charts = { createSessionCharts, markerAnnotations, createMiniCharts, bus: new EventBus() };
