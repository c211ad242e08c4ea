// The settings view's device-address fields: "host:port" or empty for the
// built-in address. A host is 1 to 253 letters, digits, ".", "_" or "-"
// (an IPv4 address or a host name; IPv6 literals are not accepted because
// the colon separates the port); the port is decimal, 1 to 65535.
import { invoke } from '../core/bridge.js';
import * as cfg from '../config/config.js';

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
  dishInput?.classList.toggle('input-error', !dishOk);
  routerInput?.classList.toggle('input-error', !routerOk);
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

export function wireDeviceAddresses(dishInput, routerInput) {
  for (const input of [dishInput, routerInput]) {
    input?.addEventListener('input', () => input.classList.remove('input-error'));
    input?.addEventListener('change', () => commitDeviceAddresses(dishInput, routerInput));
  }
}
