// The network tools' rules that need no page: input clean-up, the two
// paths' statistics and their verdict, the friendly error texts, the
// formats, the iperf server choice and its progress.
import { formatFixed } from '../core/format.js';

export const kToolNames = Object.freeze(['ping', 'trace', 'iperf', 'dns', 'port']);
export const kPingCounts = Object.freeze([10, 25, 50, 100]);
export const kIperfDurations = Object.freeze([10, 30, 60, 300, 600]);
export const kPublicDurationLimit = 60;
export const kDnsTypes = Object.freeze(['A', 'AAAA', 'MX', 'TXT', 'CNAME', 'NS']);
// The empty value is the system's own resolver.
export const kDnsServers = Object.freeze([
  { value: '', labelKey: 'tools.dns.systemDefault' },
  { value: '8.8.8.8', label: 'Google' },
  { value: '1.1.1.1', label: 'Cloudflare' },
  { value: '9.9.9.9', label: 'Quad9' },
  { value: '208.67.222.222', label: 'OpenDNS' },
]);
export const kPortPresets = Object.freeze([
  { value: '', labelKey: 'tools.port.custom' },
  { value: '80', label: 'HTTP' },
  { value: '443', label: 'HTTPS' },
  { value: '22', label: 'SSH' },
  { value: '21', label: 'FTP' },
  { value: '25', label: 'SMTP' },
  { value: '53', label: 'DNS' },
  { value: '3306', label: 'MySQL' },
  { value: '5432', label: 'PostgreSQL' },
  { value: '6379', label: 'Redis' },
  { value: '27017', label: 'MongoDB' },
]);
// What the traceroute, DNS and port fields start with: a large public site.
export const kDefaultSite = 'example.com';
export const kDefaultPingTarget = '8.8.8.8';
export const kDefaultIperfPort = 5201;
export const kCheckTimeoutMs = 5000;

export const kVerdicts = Object.freeze({
  healthy: { tone: 'good', icon: '✓', key: 'tools.ping.verdict.healthy' },
  'local-network': { tone: 'warn', icon: '▲', key: 'tools.ping.verdict.localNetwork' },
  upstream: { tone: 'warn', icon: '▲', key: 'tools.ping.verdict.upstream' },
  inconclusive: { tone: 'neutral', icon: '○', key: 'tools.ping.verdict.inconclusive' },
  'router-unavailable': { tone: 'neutral', icon: '○', key: 'tools.ping.verdict.routerUnavailable' },
});

// Trimmed, and one pair of square brackets around an IPv6 literal taken off.
export function cleanTarget(text) {
  const s = String(text ?? '').trim();
  return s.length >= 2 && s.startsWith('[') && s.endsWith(']') ? s.slice(1, -1).trim() : s;
}

// Whole numbers 1..65535 only; anything else is null.
export function parsePort(text) {
  const s = String(text ?? '').trim();
  if (!/^\d+$/.test(s)) return null;
  const n = parseInt(s, 10);
  return n >= 1 && n <= 65535 ? n : null;
}

const num = (v) => {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
};

// This computer's path from the answer of native_ping_multi (null: the call failed).
export function deviceStats(answer, count) {
  if (!answer || typeof answer !== 'object')
    return { minMs: null, avgMs: null, maxMs: null, lossPct: 100, samples: count };
  return {
    minMs: num(answer.min),
    avgMs: num(answer.avg),
    maxMs: num(answer.max),
    lossPct: num(answer.packetLoss) ?? 100,
    samples: num(answer.sent) ?? count,
  };
}

// The router's path, or null when the router could not ping at all.
export function routerStats(answer) {
  if (!answer || answer.reachable !== true || !Array.isArray(answer.samples) || answer.samples.length === 0)
    return null;
  const n = answer.samples.length;
  const valid = answer.samples.map((s) => s?.latencyMs).filter((v) => typeof v === 'number' && Number.isFinite(v));
  const lossPct = ((n - valid.length) / n) * 100;
  if (!valid.length) return { minMs: null, avgMs: null, maxMs: null, lossPct, samples: n };
  return {
    minMs: Math.min(...valid),
    avgMs: valid.reduce((a, b) => a + b, 0) / valid.length,
    maxMs: Math.max(...valid),
    lossPct,
    samples: n,
  };
}

export function verdictOf(device, router) {
  if (!router) return 'router-unavailable';
  const d = (device.avgMs ?? NaN) - (router.avgMs ?? NaN);
  const l = device.lossPct - router.lossPct;
  const deviceOk = device.lossPct <= 1;
  const routerOk = router.lossPct <= 1;
  if (deviceOk && routerOk && d < 40) return 'healthy';
  if (routerOk && (l >= 3 || d >= 60)) return 'local-network';
  if (router.lossPct >= 3) return 'upstream';
  return 'inconclusive';
}

// This computer minus the router, with its colour band; null when either side is missing.
export function deltaOf(deviceValue, routerValue, [green, amber], unit) {
  if (deviceValue == null || routerValue == null) return null;
  const diff = deviceValue - routerValue;
  const abs = Math.abs(diff);
  const level = abs < green ? 'good' : abs < amber ? 'warn' : 'bad';
  return { text: `${diff >= 0 ? '+' : ''}${formatFixed(diff, 1)} ${unit}`, level };
}

export function friendlyError(t, error) {
  const text = String(error?.message ?? error ?? '');
  if (!text) return t('tools.errors.unknown');
  const lower = text.toLowerCase();
  if (lower.includes('unknown host') || lower.includes('could not find host')) return t('tools.errors.dnsLookupFailed');
  if (text.includes('Network is unreachable')) return t('tools.errors.networkUnreachable');
  if (text.includes('Permission denied')) return t('tools.errors.permissionDenied');
  if (text.includes('Invalid address')) return t('tools.errors.invalidAddress');
  if (text.includes('No route to host')) return t('tools.errors.noRoute');
  return text;
}

export function formatDuration(ms) {
  if (!ms) return '-';
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${formatFixed(ms / 1000, 1)}s`;
}

const kByteUnits = ['B', 'KB', 'MB', 'GB', 'TB'];
export function formatBytes(bytes) {
  const n = num(bytes);
  if (n == null) return '—';
  if (n === 0) return '0 B';
  let v = n;
  let i = 0;
  while (v >= 1024 && i < kByteUnits.length - 1) {
    v /= 1024;
    i += 1;
  }
  return `${formatFixed(v, 2)} ${kByteUnits[i]}`;
}

const pad = (n) => String(n).padStart(2, '0');
export const clockHms = (ms) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
export const clockHm = (ms) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

export function timeAgo(t, timestamp, now) {
  const age = Math.max(0, now - timestamp);
  const minutes = Math.floor(age / 60_000);
  if (minutes < 1) return t('tools.timeAgo.justNow');
  if (minutes < 60) return t('tools.timeAgo.minutesAgo', { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t('tools.timeAgo.hoursAgo', { count: hours });
  if (hours < 48) return t('tools.timeAgo.yesterday');
  return t('tools.timeAgo.daysAgo', { count: Math.floor(hours / 24) });
}

// The value of a server option: "custom:host:port" for an own server,
// "host:port" for a public one.
export const serverOptionValue = (s) => `${s.isDefault ? '' : 'custom:'}${s.server}:${s.port}`;

export function parseServerChoice(value) {
  let v = String(value ?? '');
  if (!v) return null;
  const own = v.startsWith('custom:');
  if (own) v = v.slice('custom:'.length);
  const at = v.lastIndexOf(':');
  const server = at < 0 ? v : v.slice(0, at);
  const port = at < 0 ? null : parsePort(v.slice(at + 1));
  return { own, server, port: port ?? kDefaultIperfPort };
}

// Whether the live dish throughput shows the chosen direction's traffic.
export function isFlowing(direction, download, upload) {
  if (direction === 'download') return download > 1;
  if (direction === 'upload') return upload > 1;
  return download > 1 || upload > 1;
}

// The progress bar while traffic flows: the first two seconds are set-up.
export function progressOf(elapsedMs, durationS, direction) {
  const run = elapsedMs - 2000;
  const pct = Math.min(95, Math.max(0, (run / (durationS * 1000)) * 100));
  const phase =
    direction === 'download'
      ? 'download'
      : direction === 'upload'
        ? 'upload'
        : run < durationS * 500
          ? 'download'
          : 'upload';
  return { pct, phase };
}

// What a finished iPerf run moved, in the run's own direction(s).
export function transferText(direction, answer) {
  if (direction === 'download') return formatBytes(answer.receivedBytes);
  if (direction === 'upload') return formatBytes(answer.sentBytes);
  return `${formatBytes(answer.sentBytes)} / ${formatBytes(answer.receivedBytes)}`;
}

// The history's record of a run: a direction not measured stays empty; a
// failed run keeps its error.
export function iperfRecord({ server, port, duration, direction }, answer) {
  if (answer.success !== true) {
    const error = String(answer.error || '');
    return { server, port, download: null, upload: null, duration, status: 'error', success: false, error };
  }
  return {
    server,
    port,
    download: direction === 'upload' ? null : (answer.receiverMbps ?? null),
    upload: direction === 'download' ? null : (answer.senderMbps ?? null),
    duration,
  };
}

// A failure that means iperf3 itself is missing on this machine.
export const iperfMissing = (error) => error.includes('not installed') || error.includes('not found');
