// The Devices view, fetched the first time it is shown: the router's
// clients with the user's own names for them, the dish card, and the
// client list as a CSV download.
import * as cfg from '../config/config.js';
import { commands } from '../core/bridge.js';
import { countUsage } from '../core/usage.js';
import { addLog } from '../core/activity-log.js';
import { showAlert } from '../core/dialogs.js';
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { csvField } from '../core/csv.js';
import {
  bandLabel,
  formatUptime,
  terminalModel,
  hardwareParts,
  mobilityLabel,
  kDash,
  formatFixed,
  timeAgo,
} from '../core/format.js';
import { t, getLocale } from '../i18n/i18n.js';
import { el } from '../core/dom.js';

const kIdChars = 20;

const pick = (obj, ...names) => {
  for (const n of names) if (obj?.[n] !== undefined && obj[n] !== null) return obj[n];
  return undefined;
};

function signalOf(client) {
  const raw = pick(client, 'signalStrength', 'signal_strength', 'rssi');
  if (raw === undefined || raw === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

function uptimeOf(client) {
  const raw = pick(client, 'associatedTimeS', 'associated_time_s', 'assocTime', 'assoc_time');
  return raw === undefined ? kDash : formatUptime(typeof raw === 'string' ? Number(raw) : raw);
}

// `clients`: the router's client list; `nameOf(mac)`: the user's name.
export function getConnectedDevices(clients, nameOf = cfg.getClientDeviceName) {
  if (!Array.isArray(clients)) return [];
  const list = clients
    .filter((c) => c && typeof c === 'object' && c.role === 'CLIENT')
    .map((c) => {
      const mac = String(pick(c, 'macAddress', 'mac_address') ?? '');
      const routerName = pick(c, 'name') || pick(c, 'givenName', 'given_name') || null;
      const own = mac ? nameOf(mac) : null;
      return {
        name: own || routerName || null,
        routerName: routerName ? String(routerName) : null,
        ip: String(pick(c, 'ipAddress', 'ip_address') || kDash),
        mac,
        band: bandLabel(pick(c, 'iface')),
        signalStrength: signalOf(c),
        uptime: uptimeOf(c),
        iface: String(pick(c, 'iface') ?? ''),
      };
    });
  const collator = new Intl.Collator(getLocale?.() || undefined);
  return list.sort((a, b) => {
    if (Boolean(a.name) !== Boolean(b.name)) return a.name ? -1 : 1;
    return collator.compare(a.name ?? '', b.name ?? '');
  });
}

let refs = null;
let editing = null;

export function initDevices(panel) {
  if (!panel) return refs;
  if (refs?.panel === panel) return refs;
  const ref = (name) => panel.querySelector(`[data-ref="${name}"]`);
  refs = {
    panel,
    count: ref('deviceCount'),
    rows: ref('deviceRows'),
    table: ref('deviceTable'),
    empty: ref('deviceEmpty'),
    exportButton: ref('exportDevices'),
    name: ref('terminalName'),
    type: ref('terminalType'),
    id: ref('terminalId'),
    hardware: ref('terminalHardware'),
    cpu: ref('terminalCpu'),
    fem: ref('terminalFem'),
    country: ref('terminalCountry'),
    mobility: ref('terminalMobility'),
    ethernet: ref('terminalEthernet'),
    tilt: ref('terminalTilt'),
    boots: ref('terminalBoots'),
    terminalCard: ref('terminalCard'),
    terminalStale: ref('terminalStale'),
    clientsCard: ref('clientsCard'),
    clientsStale: ref('clientsStale'),
    terminal: null,
  };
  wireTerminalName();
  return refs;
}

export function renderDeviceCount(count) {
  if (refs?.count) refs.count.textContent = t('devices.count', { count: Number(count) || 0 });
}

export const isEditingDeviceName = () => editing !== null;

function signalCell(td, dbm) {
  if (dbm === null) {
    td.textContent = kDash;
    td.classList.add('text-muted');
    return;
  }
  td.textContent = `${dbm} dBm`;
  td.classList.add(dbm > -50 ? 'text-success' : dbm > -70 ? 'text-warning' : 'text-error');
}

function bandClass(band) {
  if (band === '5GHz') return 'band-5';
  if (band === '2.4GHz') return 'band-24';
  return 'band-other';
}

function startRename(cell, device) {
  if (editing) return;
  const input = el('input', 'devices-name-input');
  input.type = 'text';
  input.maxLength = 64;
  input.value = cfg.getClientDeviceName(device.mac) ?? '';
  input.placeholder = device.routerName || t('devices.nameTerminal');
  editing = device.mac;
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
    editing = null;
    bus.emit(EVENTS.DEVICES_REFRESH);
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    }
  });
  input.addEventListener('blur', () => finish(true));
  input.focus();
}

export function renderDeviceTable(list) {
  if (!refs?.rows) return;
  const devices = Array.isArray(list) ? list : [];
  renderDeviceCount(devices.length);
  const empty = devices.length === 0;
  refs.table?.classList.toggle('hidden', empty);
  refs.empty?.classList.toggle('hidden', !empty);
  const rows = devices.map((device) => {
    const tr = el('tr');
    tr.dataset.mac = device.mac;
    const name = el('td', 'devices-name sensitive');
    const label = el('button', 'devices-name-button', device.name || t('devices.unknownDevice'));
    label.type = 'button';
    if (!device.name) label.classList.add('text-muted');
    label.addEventListener('click', () => startRename(name, device));
    name.append(label);
    const ip = el('td', 'mono sensitive', device.ip);
    const mac = el('td', 'mono sensitive', device.mac || kDash);
    const band = el('td');
    const badge = el('span', `devices-band ${bandClass(device.band)}`, device.band);
    band.append(badge);
    const signal = el('td', 'num');
    signalCell(signal, device.signalStrength);
    const uptime = el('td', 'num', device.uptime);
    tr.append(name, ip, mac, band, signal, uptime);
    return tr;
  });
  refs.rows.replaceChildren(...rows);
}

function wireTerminalName() {
  const input = refs?.name;
  if (!input) return;
  const save = async () => {
    const terminal = refs?.terminal;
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
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      input.blur();
    }
  });
  input.addEventListener('blur', save);
}

const setText = (el, text) => el && (el.textContent = text);

export function renderTerminalInfo(terminalId, hardwareVersion, live) {
  if (!refs) return;
  const id = terminalId ? String(terminalId) : null;
  const hardware = hardwareVersion && hardwareVersion !== kDash ? String(hardwareVersion) : kDash;
  if (id) cfg.noteDeviceSeen(id, hardware === kDash ? undefined : hardware).catch(() => {});
  refs.terminal = { id, hardware };
  setText(refs.type, terminalModel(hardware));
  setText(refs.hardware, hardware);
  if (refs.id) {
    refs.id.textContent = id ? (id.length > kIdChars ? `${id.slice(0, kIdChars)}...` : id) : kDash;
    refs.id.title = id ?? '';
  }
  if (refs.name && document.activeElement !== refs.name) refs.name.value = (id && cfg.getDeviceName(id)) || '';
  if (!live) return;
  const parts = hardwareParts(hardware);
  setText(refs.cpu, parts.processor);
  setText(refs.fem, parts.module);
  setText(refs.country, live.countryCode && live.countryCode !== '' ? live.countryCode : kDash);
  setText(refs.mobility, mobilityLabel(live.mobilityClass));
  setText(refs.ethernet, Number(live.ethSpeedMbps) > 0 ? `${live.ethSpeedMbps} Mbps` : kDash);
  const tilt = Number(live.alignment?.tiltAngleDeg);
  setText(refs.tilt, Number.isFinite(tilt) ? `${formatFixed(tilt, 1)}°` : kDash);
  setText(refs.boots, Number(live.bootcount) > 0 ? String(live.bootcount) : kDash);
}

function staleNote(note, card, text) {
  if (note) {
    note.hidden = !text;
    note.textContent = text || '';
  }
  card?.classList.toggle('is-stale', Boolean(text));
}

// A device that stopped answering keeps its last figures on screen, marked
// with their age instead of passing for live ones. `router` and `dish`:
// {online, ageS} (ageS null when it never answered).
export function renderFreshness({ router, dish } = {}) {
  if (!refs) return;
  const routerSilent = router && !router.online && router.ageS !== null;
  staleNote(
    refs.clientsStale,
    refs.clientsCard,
    routerSilent ? t('devices.routerNotAnswering', { ago: timeAgo(router.ageS) }) : '',
  );
  if (refs.count) refs.count.hidden = Boolean(routerSilent);
  const dishSilent = dish && !dish.online && dish.ageS !== null;
  staleNote(
    refs.terminalStale,
    refs.terminalCard,
    dishSilent ? t('devices.dishOffline', { ago: timeAgo(dish.ageS) }) : '',
  );
}

// Every field quoted; the signal's negative numbers are numbers, not texts.
const devicesField = (value) => csvField(value, { quote: true });

export function devicesCsv(list) {
  const header = ['name', 'ipAddress', 'macAddress', 'band', 'signalDbm', 'uptime']
    .map((k) => t(`devices.csvHeaders.${k}`))
    .join(',');
  const lines = list.map((c) =>
    [c.name || t('devices.unknownDevice'), c.ip, c.mac, c.band, c.signalStrength ?? '', c.uptime]
      .map(devicesField)
      .join(','),
  );
  // Each line ends with its break, the last one too.
  return [header, ...lines].map((l) => `${l}\n`).join('');
}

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
  const text = devicesCsv(devices);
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
