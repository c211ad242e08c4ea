// The saved-report rows and the session list's row seam, for their browser
// tests (a fixture row stands in for the session list's own).
import * as rows from '../../../../ui/js/reports/saved-rows.js';
import { applySavedRowExtensions } from '../../../../ui/js/session/extensions.js';
import { getLogs } from '../../../../ui/js/core/activity-log.js';
import { bus } from '../../../../ui/js/events/bus.js';

window.__rows = { ...rows, applySavedRowExtensions, getLogs, bus };
