// The Devices view, fetched the first time it is shown: the router's
// clients with the user's own names for them, the dish card, and the
// client list as a CSV download. The view lives on its panel's one scope;
// the panel holds its view, so the chunk keeps nothing of its own.
import * as cfg from '../config/config.js';
import { commands } from '../core/bridge.js';
import { countUsage } from '../core/usage.js';
import { addLog } from '../core/activity-log.js';
import { showAlert } from '../core/dialogs.js';
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { terminalModel, hardwareParts, mobilityLabel, kDash, formatFixed, timeAgo } from '../core/format.js';
import { t } from '../i18n/i18n.js';
import { el } from '../core/dom.js';
import { createViewScope } from '../core/view.js';
import * as model from './model.js';

export { devicesCsv } from './model.js';

const kIdChars = 20;
const kView = Symbol('devicesView');

// `clients`: the router's client list; `nameOf(mac)`: the user's name.
export const getConnectedDevices = (clients, nameOf = cfg.getClientDeviceName) =>
  model.getConnectedDevices(clients, nameOf);

const setText = (node, text) => node && (node.textContent = text);

function staleNote(note, card, text) {
  if (note) {
    note.hidden = !text;
    note.textContent = text || '';
  }
  card?.classList.toggle('is-stale', Boolean(text));
}

function deviceRow(device) {
  const tr = el('tr');
  tr.dataset.mac = device.mac;
  const name = el('td', 'devices-name sensitive');
  const label = el('button', 'devices-name-button', device.name || t('devices.unknownDevice'));
  label.type = 'button';
  if (!device.name) label.classList.add('text-muted');
  name.append(label);
  const ip = el('td', 'mono sensitive', device.ip);
  const mac = el('td', 'mono sensitive', device.mac || kDash);
  const band = el('td');
  band.append(el('span', `devices-band ${model.bandClass(device.band)}`, device.band));
  const cell = model.signalCell(device.signalStrength);
  const signal = el('td', 'num', cell.text);
  signal.classList.add(cell.className);
  const uptime = el('td', 'num', device.uptime);
  tr.append(name, ip, mac, band, signal, uptime);
  return tr;
}

// The dish card; returns the dish it shows, whose name the card's field saves.
function renderTerminal(refs, terminalId, hardwareVersion, live) {
  const id = terminalId ? String(terminalId) : null;
  const hardware = hardwareVersion && hardwareVersion !== kDash ? String(hardwareVersion) : kDash;
  if (id) cfg.noteDeviceSeen(id, hardware === kDash ? undefined : hardware).catch(() => {});
  setText(refs.terminalType, terminalModel(hardware));
  setText(refs.terminalHardware, hardware);
  if (refs.terminalId) {
    refs.terminalId.textContent = id ? (id.length > kIdChars ? `${id.slice(0, kIdChars)}...` : id) : kDash;
    refs.terminalId.title = id ?? '';
  }
  const name = refs.terminalName;
  if (name && document.activeElement !== name) name.value = (id && cfg.getDeviceName(id)) || '';
  if (live) {
    const parts = hardwareParts(hardware);
    setText(refs.terminalCpu, parts.processor);
    setText(refs.terminalFem, parts.module);
    setText(refs.terminalCountry, live.countryCode && live.countryCode !== '' ? live.countryCode : kDash);
    setText(refs.terminalMobility, mobilityLabel(live.mobilityClass));
    setText(refs.terminalEthernet, Number(live.ethSpeedMbps) > 0 ? `${live.ethSpeedMbps} Mbps` : kDash);
    const tilt = Number(live.alignment?.tiltAngleDeg);
    setText(refs.terminalTilt, Number.isFinite(tilt) ? `${formatFixed(tilt, 1)}°` : kDash);
    setText(refs.terminalBoots, Number(live.bootcount) > 0 ? String(live.bootcount) : kDash);
  }
  return { id, hardware };
}

// A device that stopped answering keeps its last figures on screen, marked
// with their age instead of passing for live ones. `router` and `dish`:
// {online, ageS} (ageS null when it never answered).
function renderAges(refs, { router, dish } = {}) {
  const routerSilent = router && !router.online && router.ageS !== null;
  staleNote(
    refs.clientsStale,
    refs.clientsCard,
    routerSilent ? t('devices.routerNotAnswering', { ago: timeAgo(router.ageS) }) : '',
  );
  if (refs.deviceCount) refs.deviceCount.hidden = Boolean(routerSilent);
  const dishSilent = dish && !dish.online && dish.ageS !== null;
  staleNote(
    refs.terminalStale,
    refs.terminalCard,
    dishSilent ? t('devices.dishOffline', { ago: timeAgo(dish.ageS) }) : '',
  );
}

async function saveTerminalName(input, terminal) {
  if (!terminal?.id) return;
  const name = input.value.trim();
  try {
    await cfg.setDeviceName(terminal.id, name || null);
    if (name) countUsage('device_names_set');
  } catch (err) {
    console.error('[Devices] Failed to save the dish name:', err);
  }
  const display = name || terminalModel(terminal.hardware);
  commands.setGlanceIdentity(display).catch(() => {});
}

// A client's name edited in its cell: Enter or leaving the field saves,
// Escape drops the edit; either way `scope` (the edit's own) is done and
// the table is drawn again.
function renameInCell(scope, cell, device) {
  const input = el('input', 'devices-name-input');
  input.type = 'text';
  input.maxLength = 64;
  input.value = cfg.getClientDeviceName(device.mac) ?? '';
  input.placeholder = device.routerName || t('devices.nameTerminal');
  cell.replaceChildren(input);
  let done = false;
  const finish = async (save) => {
    if (done) return;
    done = true;
    const name = input.value.trim();
    if (save) {
      try {
        await cfg.setClientDeviceName(device.mac, name || null);
        if (name) countUsage('client_device_names_set');
      } catch (err) {
        console.error('[Devices] Failed to save the client name:', err);
      }
    }
    scope.dispose();
    bus.emit(EVENTS.DEVICES_REFRESH);
  };
  scope.listen(input, 'keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    }
  });
  scope.listen(input, 'blur', () => finish(true));
  input.focus();
}

// The view of one Devices panel: its refs and listeners on one scope, the
// rows' renames through one listener on the table, the rename under way
// (a child scope) and the dish last drawn.
export function createDevicesView(panel) {
  const scope = createViewScope(panel, { bus });
  const refs = scope.refs;
  const rows = new Map();
  let editing = null;
  let terminal = null;

  function renderDeviceCount(count) {
    setText(refs.deviceCount, t('devices.count', { count: Number(count) || 0 }));
  }

  function renderDeviceTable(list) {
    if (!refs.deviceRows) return;
    const devices = Array.isArray(list) ? list : [];
    renderDeviceCount(devices.length);
    const empty = devices.length === 0;
    refs.deviceTable?.classList.toggle('hidden', empty);
    refs.deviceEmpty?.classList.toggle('hidden', !empty);
    rows.clear();
    for (const device of devices) rows.set(device.mac, device);
    refs.deviceRows.replaceChildren(...devices.map(deviceRow));
  }

  scope.listen(refs.deviceRows, 'click', (e) => {
    const button = e.target.closest?.('.devices-name-button');
    const device = button && rows.get(button.closest('tr')?.dataset.mac);
    if (!device || editing) return;
    editing = scope.child();
    editing.signal.addEventListener('abort', () => (editing = null), { once: true });
    renameInCell(editing, button.parentElement, device);
  });
  scope.listen(refs.terminalName, 'keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    refs.terminalName.blur();
  });
  scope.listen(refs.terminalName, 'blur', () => saveTerminalName(refs.terminalName, terminal));

  return {
    panel,
    renderDeviceCount,
    renderDeviceTable,
    renderTerminalInfo: (id, hardware, live) => (terminal = renderTerminal(refs, id, hardware, live)),
    renderFreshness: (ages) => renderAges(refs, ages),
    isEditingDeviceName: () => editing !== null,
    dispose: () => scope.dispose(),
  };
}

// The panel's view, made the first time it is asked for.
export function initDevices(panel) {
  if (!panel) return null;
  panel[kView] ??= createDevicesView(panel);
  return panel[kView];
}

// The page's Devices view, for the host's scripts and the tests.
const pageView = () => document.getElementById('panel-devices')?.[kView] ?? null;
export const isEditingDeviceName = () => pageView()?.isEditingDeviceName() ?? false;
export const renderDeviceCount = (count) => pageView()?.renderDeviceCount(count);
export const renderDeviceTable = (list) => pageView()?.renderDeviceTable(list);
export const renderTerminalInfo = (...args) => pageView()?.renderTerminalInfo(...args);
export const renderFreshness = (ages) => pageView()?.renderFreshness(ages);

function download(text, filename) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
  const a = el('a');
  a.href = url;
  a.download = filename;
  a.style.display = 'none';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// deps (tests): save(text, filename), now().
export async function exportDevices(list, { save = download, now = () => Date.now() } = {}) {
  const devices = Array.isArray(list) ? list : [];
  if (!devices.length) {
    await showAlert(t('devices.noDevicesToExport'));
    return null;
  }
  const text = model.devicesCsv(devices);
  const filename = `talvo-devices-${now()}.csv`;
  save(text, filename);
  const message = t('devices.exportedDevices', { count: devices.length });
  addLog('success', message);
  bus.emit(EVENTS.ACTION_BANNER, { text: message, type: 'success' });
  return { filename, text };
}

export function mount(container) {
  return initDevices(container?.closest?.('view-panel') ?? container);
}
