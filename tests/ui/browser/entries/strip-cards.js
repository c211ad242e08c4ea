// The telemetry strip's cards and the strip renderer, for their browser tests.
import { kStripCards } from '../../../../ui/js/components/strip-cards.js';
import { renderStrip, labelStrip } from '../../../../ui/js/telemetry/strip.js';
import { createTelemetryState } from '../../../../ui/js/telemetry/state.js';
import { renderSnrHeatmap } from '../../../../ui/js/telemetry/heatmap.js';
import { bus } from '../../../../ui/js/events/bus.js';
import * as i18n from '../../../../ui/js/i18n/i18n.js';
import { kCatalogueLoaders } from '../../../../ui/js/i18n/locales/index.js';

i18n.defineCatalogues(kCatalogueLoaders);
for (const card of kStripCards) card.register();
window.__strip = { renderStrip, labelStrip, createTelemetryState, renderSnrHeatmap, bus, i18n };
