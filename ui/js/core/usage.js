// Feature-usage counters: the usage-analytics payload's counts of notable
// actions. Nothing is counted until collection is switched on.

export const kUsageCounters = Object.freeze([
  'speed_test_run',
  'session_started',
  'session_exported_json',
  'session_exported_csv',
  'session_exported_xlsx',
  'session_exported_pdf',
  'ping_custom_added',
  'traceroute_run',
  'iperf_run',
  'dns_run',
  'port_check_run',
  'reboot_triggered',
  'diagnostics_submitted',
  'chart_expanded',
  'weather_modal_opened',
  'obstruction_modal_opened',
  'location_modal_opened',
  'session_markers_added',
  'session_route_toggled',
  'sessions_viewed',
  'theme_changed',
  'language_changed',
  'scale_changed',
  'device_names_set',
  'client_device_names_set',
]);

const counts = new Map(kUsageCounters.map((name) => [name, 0]));
let collecting = false;

export function countUsage(name) {
  if (!collecting || !counts.has(name)) return;
  counts.set(name, counts.get(name) + 1);
}

export function setUsageCollecting(on) {
  collecting = Boolean(on);
}

export function isUsageCollecting() {
  return collecting;
}

// All counters in payload order.
export function readUsageCounters() {
  return kUsageCounters.map((name) => [name, counts.get(name)]);
}

export function resetUsageCounters() {
  for (const name of kUsageCounters) counts.set(name, 0);
}
