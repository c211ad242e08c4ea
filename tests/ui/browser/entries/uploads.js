// The upload modules (redaction, support bundle, firmware snapshots,
// analytics errors), exposed to the uploads browser tests.
import * as redaction from '../../../../ui/js/core/redaction.js';
import * as diagnostics from '../../../../ui/js/debug/diagnostics.js';
import * as insights from '../../../../ui/js/shell/hardware-insights.js';
import { createAnalytics } from '../../../../ui/js/shell/analytics.js';

window.__uploads = { redaction, diagnostics, insights, createAnalytics };
