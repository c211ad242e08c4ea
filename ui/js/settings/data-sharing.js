// The General section's Data Sharing group: the usage-analytics and
// hardware-insights switches, each with its "What we collect" summary. A
// switch can only be used once its question was asked at start-up; the
// consent dialogs promise that the answer can be changed here.
import * as cfg from '../config/config.js';
import { startAnalytics, stopAnalytics } from '../shell/analytics.js';
import { startHardwareInsights, stopHardwareInsights } from '../shell/hardware-insights.js';

// Switching off stops the collection before anything else, so that not
// even a failing save lets another payload out; switching on saves first.
export async function saveAnalyticsEnabled(on, { start = startAnalytics, stop = stopAnalytics } = {}) {
  if (!on) stop();
  try {
    cfg.setAnalytics({ enabled: Boolean(on) });
    await cfg.saveConfig();
  } catch (err) {
    console.error('[Index] Failed to save analytics settings:', err);
    return false;
  }
  if (on) start();
  return true;
}

// The same order for hardware insights: off forgets the module before the
// save, so no snapshot leaves after the switch.
export async function saveHardwareInsightsEnabled(
  on,
  { start = startHardwareInsights, stop = stopHardwareInsights } = {},
) {
  if (!on) stop?.();
  try {
    cfg.setHardwareInsights({ enabled: Boolean(on) });
    await cfg.saveConfig();
  } catch (err) {
    console.error('[Index] Failed to save hardware insights settings:', err);
    return false;
  }
  if (on) start?.();
  return true;
}

export function createDataSharingSection(scope, { analytics = {}, hardwareInsights = {} } = {}) {
  const { refs } = scope;
  const rows = [
    {
      input: refs['setting-analytics-enabled'],
      details: refs['setting-analytics-details'],
      toggle: refs['setting-analytics-details-toggle'],
      read: cfg.getAnalytics,
      save: (on) => saveAnalyticsEnabled(on, analytics),
    },
    {
      input: refs['setting-hardware-insights-enabled'],
      details: refs['setting-hardware-insights-details'],
      toggle: refs['setting-hardware-insights-details-toggle'],
      read: cfg.getHardwareInsights,
      save: (on) => saveHardwareInsightsEnabled(on, hardwareInsights),
    },
  ];

  function wire() {
    for (const row of rows) {
      scope.listen(row.input, 'change', () => row.save(row.input.checked));
      scope.listen(row.toggle, 'click', () => {
        const open = row.details?.classList.contains('hidden');
        row.details?.classList.toggle('hidden', !open);
        row.toggle.setAttribute('aria-expanded', String(Boolean(open)));
      });
    }
  }

  function fill() {
    for (const row of rows) {
      if (!row.input) continue;
      const record = row.read();
      row.input.checked = record.enabled === true;
      row.input.disabled = record.consent_asked !== true;
    }
  }

  return { wire, fill };
}
