// The router's answers beyond its status that the Router view shows while
// it is on screen: its interfaces, its full device info and its Wi-Fi
// config, each asked for again once its period has passed. No DOM here.
import { field, isObject } from './fields.js';

export const kExtras = Object.freeze({
  interfaces: { request: 'get_network_interfaces', periodMs: 15_000, clock: 'interfaces' },
  selfTest: { request: 'wifi_self_test', periodMs: 60_000, clock: 'selfTest' },
  deviceInfo: { request: 'get_device_info', periodMs: 300_000, clock: 'deviceInfo' },
});

const parseJson = (v) => (typeof v === 'string' ? JSON.parse(v) : v);

// The answer's member of the real wire name, else the other names it has
// been called, else the answer itself.
function answerMember(answer, names) {
  if (!isObject(answer)) return answer;
  for (const n of names) if (answer[n] !== undefined) return answer[n];
  return answer;
}

export const readInterfaces = (answer) => {
  const body = answerMember(answer, ['getNetworkInterfaces', 'get_network_interfaces', 'wifiGetNetworkInterfaces']);
  const list = field(body, 'network_interfaces');
  return Array.isArray(list) ? list : [];
};
export const readDeviceInfo = (answer) => {
  const body = answerMember(answer, ['getDeviceInfo', 'get_device_info', 'getDeviceInfoResponse']);
  return isObject(body) ? (field(body, 'device_info') ?? body) : null;
};
export const readWifiConfig = (answer) => {
  const body = answerMember(answer, ['wifiGetConfig', 'wifi_get_config', 'wifiGetConfigResponse']);
  return isObject(body) ? (field(body, 'wifi_config') ?? body) : null;
};

// deps: routerRequest(name), history (its requestedAt clocks, shared so that
//       a new router is asked again at once, and its requestSelfTest), now
export function createRouterExtras({ routerRequest, history, now = () => Date.now() }) {
  const values = { interfaces: null, deviceInfo: null, wifiConfig: null };
  const ask = async (name, apply) => {
    try {
      apply(parseJson(await routerRequest(name)));
    } catch (err) {
      console.error(`[Router] ${name} failed:`, err);
    }
  };
  // Asks for every extra whose period has passed; each failure keeps the
  // value held before.
  async function fetchDue() {
    const at = now();
    const clocks = history.requestedAt;
    const due = (x) => at - clocks[x.clock] >= x.periodMs;
    const jobs = [];
    if (due(kExtras.interfaces)) {
      clocks.interfaces = at;
      jobs.push(ask('get_network_interfaces', (a) => (values.interfaces = readInterfaces(a))));
    }
    if (due(kExtras.selfTest)) jobs.push(history.requestSelfTest());
    if (due(kExtras.deviceInfo)) {
      clocks.deviceInfo = at;
      jobs.push(ask('get_device_info', (a) => (values.deviceInfo = readDeviceInfo(a))));
      jobs.push(ask('wifi_get_config', (a) => (values.wifiConfig = readWifiConfig(a))));
    }
    await Promise.all(jobs);
  }
  return {
    values,
    fetchDue,
    clear() {
      values.interfaces = values.deviceInfo = values.wifiConfig = null;
    },
  };
}
