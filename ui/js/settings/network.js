// The settings view's Network section: interface binding, the device
// addresses, the router-absent switch and the two time-outs.
//
// A device address is "host:port", or empty for the built-in address. The
// check is deliberately only this shape: a host of 1 to 253 letters,
// digits, ".", "_" or "-", a colon and a decimal port from 1 to 65535.
// Limits of that rule, accepted on purpose (the device client reports an
// address it cannot reach or resolve when it connects):
// - a dotted IPv4 address is not checked as one: "300.1.1.1:9200" or
//   "1.2.3:9200" pass, as host names made of digits would;
// - host names are not checked label by label: a leading or trailing "-",
//   empty labels ("a..b") and labels over 63 characters pass, and "_"
//   (not allowed in DNS names) is let through for local names;
// - IPv6 literals are refused, bracketed or not, because the colon
//   separates the port.
import { invoke, commands } from '../core/bridge.js';
import * as cfg from '../config/config.js';
import { EVENTS } from '../events/names.js';
import { t as translate } from '../i18n/i18n.js';
import { el } from '../core/dom.js';

// The built-in addresses, as the examples a refused address is shown.
const kExamples = { dish: '192.168.100.1:9200', router: '192.168.1.1:9000' };

// A refused address says how to write one, under its label; it goes when
// the field is edited or accepted.
function showAddressError(input, wrong, t = translate) {
  if (!input) return;
  input.classList.toggle('input-error', wrong);
  input.setAttribute?.('aria-invalid', String(wrong));
  const box = input.parentElement?.querySelector('.settings-row-text') ?? input.parentElement;
  let note = box?.querySelector('.settings-input-error');
  if (!wrong) {
    note?.remove();
    return;
  }
  if (!note && box) {
    note = el('div', 'settings-input-error');
    note.setAttribute('role', 'alert');
    box.append(note);
  }
  const example = input.id === 'setting-router-address' ? kExamples.router : kExamples.dish;
  if (note) note.textContent = t('settings.network.deviceAddresses.needsHostPort', { example });
}

const kAddressRe = /^([A-Za-z0-9._-]{1,253}):(\d{1,5})$/;

export function isValidDeviceAddress(text) {
  const v = String(text ?? '').trim();
  if (v === '') return true;
  const m = kAddressRe.exec(v);
  if (!m) return false;
  const port = Number(m[2]);
  return port >= 1 && port <= 65535;
}

// Both fields are checked together: only when both are valid are they
// stored (saved first) and then sent, each null when empty.
export async function commitDeviceAddresses(dishInput, routerInput) {
  const dish = String(dishInput?.value ?? '').trim();
  const router = String(routerInput?.value ?? '').trim();
  const dishOk = isValidDeviceAddress(dish);
  const routerOk = isValidDeviceAddress(router);
  showAddressError(dishInput, !dishOk);
  showAddressError(routerInput, !routerOk);
  if (!dishOk || !routerOk) return false;
  try {
    await cfg.setNetwork({ dishAddress: dish, routerAddress: router });
    await invoke('set_device_addresses', { dishAddress: dish || null, routerAddress: router || null });
    return true;
  } catch (err) {
    console.error('[Index] Failed to save device addresses:', err);
    return false;
  }
}

export function wireDeviceAddresses(scope, dishInput, routerInput) {
  for (const input of [dishInput, routerInput]) {
    scope.listen(input, 'input', () => showAddressError(input, false));
    scope.listen(input, 'change', () => commitDeviceAddresses(dishInput, routerInput));
  }
}

// Sent only when an interface of this machine is picked (the choice shows
// the stored name only when the machine has it, so a name stored elsewhere,
// such as the default "en0", never goes out); switching off always unbinds.
export async function saveBindingEnabled(on, selected) {
  try {
    await cfg.setNetwork({ bindInterfaceEnabled: Boolean(on) });
    if (!on) {
      await commands.setBindInterface(null);
      return;
    }
    if (selected) await commands.setBindInterface(selected);
  } catch (err) {
    console.error('[Index] Failed to save bind-interface settings:', err);
  }
}

export async function saveBindInterface(name) {
  try {
    await cfg.setNetwork({ bindInterface: name });
    if (cfg.getNetwork().bindInterfaceEnabled) await commands.setBindInterface(name);
  } catch (err) {
    console.error('[Index] Failed to save bind-interface selection:', err);
  }
}

export async function saveRouterAbsent(absent) {
  try {
    await cfg.setNetwork({ routerAbsent: Boolean(absent) });
    await commands.setCollectorRouterAbsent(Boolean(absent));
  } catch (err) {
    console.error('[Index] Failed to sync router-absent flag to collector:', err);
  }
}

const secondsOr = (value, fallback) => Math.trunc(Number(value)) || fallback;

export async function saveTimeouts(connect, request) {
  try {
    const connectSecs = secondsOr(connect, 5);
    const requestSecs = secondsOr(request, 10);
    await cfg.setNetwork({ connectTimeoutSecs: connectSecs, requestTimeoutSecs: requestSecs });
    await commands.setConnectionTimeouts(connectSecs, requestSecs);
  } catch (err) {
    console.error('[Index] Failed to save connection timeouts:', err);
  }
}

export function createNetworkSection(scope, { t }) {
  const { refs } = scope;
  const binding = refs['setting-bind-interface-enabled'];
  const iface = refs['setting-bind-interface'];
  const ifaceRow = refs['bind-interface-select-row'];
  const dish = refs['setting-dish-address'];
  const router = refs['setting-router-address'];
  const absent = refs['setting-router-absent'];
  const connect = refs['setting-connect-timeout'];
  const request = refs['setting-request-timeout'];

  function wire() {
    scope.listen(binding, 'change', async () => {
      const on = binding.checked;
      ifaceRow?.classList.toggle('hidden', !on);
      // Offer this machine's interfaces as they are now.
      if (on) await fillInterfaces(cfg.getNetwork().bindInterface);
      await saveBindingEnabled(on, on ? iface?.value : '');
    });
    scope.listen(iface, 'change', () => saveBindInterface(iface.value));
    wireDeviceAddresses(scope, dish, router);
    scope.listen(absent, 'change', () => saveRouterAbsent(absent.checked));
    // A router that answers clears the flag (start-up does it): the open
    // view follows the settings file.
    scope.on(EVENTS.SETTINGS_ROUTER_ABSENT, ({ absent: on } = {}) => {
      if (absent) absent.checked = on === true;
    });
    for (const el of [connect, request]) scope.listen(el, 'change', () => saveTimeouts(connect?.value, request?.value));
  }

  async function fillInterfaces(stored) {
    if (!iface) return;
    let list = [];
    try {
      list = await commands.listNetworkInterfaces();
    } catch (err) {
      console.error('[Index] Failed to list network interfaces:', err);
    }
    const options = [];
    for (const entry of Array.isArray(list) ? list : []) {
      const o = el('option');
      o.value = String(entry?.name ?? '');
      o.textContent = `${o.value} — ${entry?.address ?? ''}`;
      options.push(o);
    }
    if (options.length === 0) {
      const o = el('option', null, t('settings.network.interfaceBinding.noInterfaces'));
      o.value = '';
      o.disabled = true;
      options.push(o);
    }
    iface.replaceChildren(...options);
    iface.value = options.some((o) => !o.disabled && o.value === stored) ? stored : '';
    if (iface.value !== stored) iface.selectedIndex = -1;
  }

  async function fill() {
    const n = cfg.getNetwork();
    if (binding) binding.checked = n.bindInterfaceEnabled === true;
    ifaceRow?.classList.toggle('hidden', n.bindInterfaceEnabled !== true);
    await fillInterfaces(n.bindInterface);
    for (const [el, v] of [
      [dish, n.dishAddress],
      [router, n.routerAddress],
    ]) {
      if (!el) continue;
      el.value = v ?? '';
      showAddressError(el, false);
    }
    if (absent) absent.checked = n.routerAbsent === true;
    if (connect) connect.value = String(secondsOr(n.connectTimeoutSecs, 5));
    if (request) request.value = String(secondsOr(n.requestTimeoutSecs, 10));
  }

  return { wire, fill };
}
