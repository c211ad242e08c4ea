// The settings view: a section list on the left, one section at a time on
// the right. Handlers are attached once when the template first loads, all
// on the view's one scope (its refs are the template's data-ref nodes), and
// each section is given that scope; the view is filled again from the settings file and the back end every time
// it is shown, so it always reflects the current state.
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { t, translatePage } from '../i18n/i18n.js';
import { createViewScope } from '../core/view.js';
import { createGeneralSection } from './general.js';
import { createDataSharingSection } from './data-sharing.js';
import { createStorageSection } from './storage.js';
import { createDisplaySection } from './display.js';
import { createNetworkSection } from './network.js';
import { createAboutSection } from './about.js';
import { createWeatherSection } from './weather.js';
import { createGeolocationSection } from './geolocation.js';
import { createPingTargetsSection } from './ping-targets.js';
import { createNotificationsSection } from './notifications.js';

export const kSettingsSections = [
  'settings-general',
  'settings-data',
  'settings-display',
  'settings-notifications',
  'settings-weather',
  'settings-geolocation',
  'settings-ping',
  'settings-network',
  'settings-about',
];
export const kMapRemeasureMs = 50;

// deps: controller (UI scale, update flow), telemetryState() (the live
// record), restartPolling(), retimeCharts(ms), translationMode (start,
// stop; optional), pushNotifyConfig() (the collector's alert
// settings after a change of the Notifications section).
export function setupSettingsView(panel, deps = {}) {
  if (!panel) return null;
  const root = panel;
  const scope = createViewScope(root, { bus });
  const content = root.querySelector('.settings-content');
  const general = createGeneralSection(scope, { translationMode: deps.translationMode });
  const dataSharing = createDataSharingSection(scope, {
    analytics: deps.analytics,
    hardwareInsights: deps.hardwareInsights,
  });
  const storage = createStorageSection(scope);
  const display = createDisplaySection(root, scope, { setUiScale: (v) => deps.controller?.setUiScale(v) });
  const network = createNetworkSection(scope, { t });
  const notifications = createNotificationsSection(scope, { pushConfig: () => deps.pushNotifyConfig?.() });
  const about = createAboutSection(root, scope, { controller: deps.controller, telemetryState: deps.telemetryState });
  const weather = deps.weather ? createWeatherSection(root, scope, { t, ...deps.weather }) : null;
  const geolocation = deps.location ? createGeolocationSection(root, { t, bus, ...deps.location }) : null;
  const pingTargets = createPingTargetsSection(root, scope, { t });

  function showSection(id) {
    if (!kSettingsSections.includes(id)) return;
    for (const s of kSettingsSections) scope.refs[s]?.classList.toggle('hidden', s !== id);
    for (const b of root.querySelectorAll('.settings-nav-item')) {
      const on = b.dataset.section === id;
      b.classList.toggle('is-active', on);
      b.setAttribute('aria-current', on ? 'page' : 'false');
    }
    if (content) content.scrollTop = 0;
    if (id === 'settings-geolocation') setTimeout(() => bus.emit(EVENTS.SETTINGS_GEOLOCATION_SHOWN), kMapRemeasureMs);
  }

  let shown = 0;

  // Each step is awaited in turn except the storage overview, which may
  // take a while on a large database.
  async function fill() {
    showSection('settings-general');
    general.fillLanguage();
    dataSharing.fill();
    await general.fillTray();
    await general.fillLogin();
    general.fillPolling();
    await storage.fillRetention();
    storage.refreshOverview();
    display.fillTheme();
    display.fillScale();
    pingTargets.fill();
    await notifications.fill();
    await network.fill();
    await about.fill();
    await weather?.fill();
    geolocation?.fill();
  }

  for (const b of root.querySelectorAll('.settings-nav-item'))
    scope.listen(b, 'click', () => showSection(b.dataset.section));
  general.wire();
  dataSharing.wire();
  general.wirePolling({ restartPolling: deps.restartPolling, retimeCharts: deps.retimeCharts });
  storage.wire();
  display.wire();
  notifications.wire();
  network.wire();
  pingTargets.wire();
  about.wire();
  weather?.wire();
  geolocation?.wire();

  // Each step logs its own failure; this only keeps an unexpected one off
  // the page, so that the view still opens on the section asked for.
  const safeFill = () =>
    fill().catch((err) => {
      console.error('[Index] Failed to fill the settings view:', err);
    });
  scope.on(EVENTS.SETTINGS_OPEN_GEOLOCATION, () => showSection('settings-geolocation'));
  let filling = safeFill();
  scope.on(EVENTS.SETTINGS_SHOWN, async ({ section, update } = {}) => {
    await filling;
    filling = safeFill();
    await filling;
    general.updateTranslationBlock();
    translatePage(root);
    if (section) showSection(section);
    if (update) about.showAvailable(update);
    root.dataset.settingsShown = String(++shown);
  });

  return { showSection, fill: () => (filling = safeFill()), about, display, weather, geolocation };
}
