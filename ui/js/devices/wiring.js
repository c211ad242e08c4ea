// The Devices view's place in the main window: its chunk is fetched when
// the view is first shown, and redrawn on every live update while it is
// the current view.
import { loadChunk } from '../core/chunks.js';
import { deviceFreshness } from '../telemetry/state.js';
import { EVENTS } from '../events/names.js';
import { collectRefs } from '../core/dom.js';
import { createViewScope } from '../core/view.js';

// deps: controller (registerViewSetup, state.currentView), telemetry
// (getTelemetry), bus; load(name) for tests.
export function setupDevicesView({ controller, telemetry, bus, load = loadChunk, now = () => Date.now() }) {
  let chunk = null;
  let view = null;
  let lastList = [];
  // The view's bus subscriptions and its panel's listener, for as long as
  // the window lives.
  const scope = createViewScope(null, { bus });

  function update({ force = false } = {}) {
    if (!chunk || !view) return;
    if (!force && controller.state.currentView !== 'devices') return;
    const state = telemetry.getTelemetry();
    lastList = chunk.getConnectedDevices(state?.router?.clients);
    view.renderDeviceCount(lastList.length);
    if (!view.isEditingDeviceName()) view.renderDeviceTable(lastList);
    view.renderTerminalInfo(
      state?.device?.id ?? null,
      state?.device?.hardwareVersion ?? null,
      // Offline, the last answer's figures stay (marked with their age by
      // renderFreshness), also in a view first opened during the outage.
      state?.dishOnline || state?.dishSeenAt ? state : null,
    );
    view.renderFreshness({
      router: deviceFreshness(state?.routerOnline, state?.routerSeenAt ?? 0, now()),
      dish: deviceFreshness(state?.dishOnline, state?.dishSeenAt ?? 0, now()),
    });
  }

  controller.registerViewSetup('devices', async (p) => {
    chunk = await load('devices');
    view = chunk.initDevices(p);
    scope.listen(collectRefs(p).exportDevices, 'click', () => chunk.exportDevices(lastList));
    update({ force: true });
  });
  scope.on(EVENTS.VIEW_CHANGE, ({ view }) => view === 'devices' && update());
  scope.on(EVENTS.DEVICES_REFRESH, () => update());
  // Router answers and the freshness tick: the client list and the ages
  // follow them even while the dish sends nothing.
  scope.on(EVENTS.TELEMETRY_UPDATE, () => update());
  scope.on(EVENTS.TELEMETRY_FRESHNESS, () => update());

  return {
    update,
    lastList: () => lastList,
    exportDevices: () => (chunk ? chunk.exportDevices(lastList) : Promise.resolve(null)),
  };
}
