// The Tools view's result cards, one drawer per tool: the running entry, the
// finished one and the failed one, each drawn whole from its entry. Targets,
// answers and errors are set as text; only the catalogue's own markup is
// parsed, with its parameters escaped.
import { t, tHtml } from '../i18n/i18n.js';
import { kVerdicts, deltaOf, formatDuration, clockHms } from './logic.js';
import { formatFixed, formatPercent } from '../core/format.js';
import { el } from '../core/dom.js';

// Each tool's glyph; its colour is the tool's own token.
const kGlyphs = { ping: '◎', trace: '⟿', iperf: '⚡', dns: '◈', port: '⬡' };

export const sensitive = (e) => {
  e.dataset.privacy = 'sensitive';
  return e;
};
const ms1 = (v) => (v == null ? '—' : `${formatFixed(v, 1)} ms`);

// The card of `entry` drawn at the top of the tool's list, or in place of
// the entry's earlier card.
export function drawCard(root, tool, entry) {
  const list = root.querySelector(`[data-results="${tool}"]`);
  list.querySelector('.tools-empty')?.remove();
  const card = kCardDrawers[tool](entry);
  card.classList.add('tool-card', `is-${entry.status}`);
  card.dataset.id = entry.id;
  card.dataset.status = entry.status;
  const old = list.querySelector(`[data-id="${CSS.escape(entry.id)}"]`);
  if (old) old.replaceWith(card);
  else list.prepend(card);
}

function cardHead(tool, title, meta, error = false) {
  const head = el('div', 'tool-card-head');
  const [glyph, colour] = error ? ['!', 'var(--color-error)'] : [kGlyphs[tool], `var(--color-tool-${tool})`];
  const icon = el('span', 'tool-card-icon', glyph);
  icon.style.color = colour;
  const titles = el('div', 'tool-card-titles');
  titles.append(sensitive(el('div', 'tool-card-title', title)));
  if (meta) titles.append(el('div', 'tool-card-meta', meta));
  head.append(icon, titles);
  return head;
}

function spinnerLine(key) {
  const line = el('div', 'tool-card-running');
  line.append(el('span', 'tool-spinner'), el('span', null, t(key)));
  return line;
}

function details(summaryKey, body) {
  const d = el('details', 'tool-raw');
  d.append(el('summary', null, t(summaryKey)), body);
  return d;
}

function errorCard(tool, title, headKey, message) {
  const card = el('div');
  card.append(cardHead(tool, title, null, true));
  card.append(el('div', 'tool-card-error-title', t(headKey)));
  card.append(el('div', 'tool-card-error', message));
  return card;
}

function pingMeta(e, router) {
  const complete = e.status === 'complete';
  return [
    t('tools.ping.packetsSent', { count: e.device.samples }),
    complete ? t(router ? 'tools.ping.bothPaths' : 'tools.ping.deviceOnly') : null,
    complete ? formatDuration(e.duration) : null,
  ]
    .filter(Boolean)
    .join(' · ');
}

function verdictBox(verdict) {
  const v = kVerdicts[verdict];
  const box = el('div', `tool-verdict tone-${v.tone}`);
  box.dataset.verdict = verdict;
  const text = el('span', 'tool-verdict-text');
  text.innerHTML = tHtml(v.key);
  box.append(el('span', 'tool-verdict-icon', v.icon), text);
  return box;
}

function compareHead(k, sub) {
  const h = el('div', 'ping-compare-head');
  h.append(el('div', null, t(k)));
  if (sub) h.append(el('div', 'ping-compare-sub', t(sub)));
  return h;
}

const lossPill = (loss) => el('span', `tool-pill ${loss <= 3 ? 'good' : 'bad'}`, formatPercent(loss, 1));
const minMax = (s) =>
  s.minMs == null || s.maxMs == null ? '—' : `${formatFixed(s.minMs, 1)} / ${formatFixed(s.maxMs, 1)} ms`;

// The comparison's rows: label, a path's cell and the two paths' delta.
const kPingRows = [
  ['tools.ping.avg', (s) => ms1(s.avgMs), (d, r) => deltaOf(d.avgMs, r.avgMs, [40, 60], 'ms')],
  ['tools.ping.minMax', minMax, null],
  ['tools.ping.loss', (s) => lossPill(s.lossPct), (d, r) => deltaOf(d.lossPct, r.lossPct, [3, 6], 'pp')],
  ['tools.ping.samples', (s) => String(s.samples), null],
];

function compareCell(v) {
  const c = el('div', 'ping-compare-cell');
  if (typeof v === 'string') c.textContent = v;
  else c.append(v);
  return c;
}

// The device's path beside the router's: still running (partial), done, or
// the device's alone.
function compareGrid(device, router, partial) {
  const showRouter = partial || router;
  const grid = el('div', `ping-compare${showRouter ? ' has-router' : ''}`);
  grid.append(el('div', 'ping-compare-head'), compareHead('tools.ping.pathDevice', 'tools.ping.pathDeviceSub'));
  if (showRouter)
    grid.append(compareHead('tools.ping.pathRouter', 'tools.ping.pathRouterSub'), compareHead('tools.ping.deltaHead'));
  for (const [key, cell, delta] of kPingRows) {
    const row = el('div', 'ping-compare-row');
    row.dataset.row = key.split('.').pop();
    row.append(el('div', 'ping-compare-label', t(key)), compareCell(cell(device)));
    if (partial) {
      const c = el('div', 'ping-compare-cell');
      c.append(el('span', 'tool-spinner'));
      row.append(c, el('div', 'ping-compare-cell'));
    } else if (router) {
      const d = delta ? delta(device, router) : null;
      row.append(
        compareCell(cell(router)),
        el('div', `ping-compare-cell ping-delta${d ? ` ${d.level}` : ''}`, d ? d.text : ''),
      );
    }
    grid.append(row);
  }
  return grid;
}

function pingRaw(e) {
  const body = el('div', 'tool-raw-body');
  body.append(
    el('div', 'tool-raw-label', t('tools.ping.fromDevice')),
    sensitive(el('pre', 'tool-pre', e.nativeOutput ?? '')),
  );
  if (e.routerSamples?.length) {
    const lines = e.routerSamples.map((s) => {
      const v = s?.latencyMs;
      const text = typeof v === 'number' && Number.isFinite(v) ? `${formatFixed(v, 1)} ms` : t('tools.ping.timeout');
      return `seq ${s?.seq}  ${text}`;
    });
    body.append(
      el('div', 'tool-raw-label', t('tools.ping.viaRouter')),
      sensitive(el('pre', 'tool-pre', lines.join('\n'))),
    );
  }
  return details('tools.ping.rawOutput', body);
}

function pingCard(e) {
  if (e.status === 'error') return errorCard('ping', e.target, 'tools.ping.unableToComplete', e.error);
  const card = el('div');
  if (e.status === 'running') {
    card.append(cardHead('ping', e.target, clockHms(Date.parse(e.timestamp))), spinnerLine('tools.ping.runningTest'));
    return card;
  }
  const router = e.comparison?.router ?? null;
  card.append(cardHead('ping', e.target, pingMeta(e, router)));
  if (e.status === 'complete') card.append(verdictBox(e.comparison.verdict));
  card.append(compareGrid(e.device, router, e.status === 'partial'));
  if (e.status === 'complete') card.append(pingRaw(e));
  return card;
}

function traceCard(e) {
  if (e.status === 'error') {
    const card = errorCard('trace', e.target, 'tools.trace.unableToComplete', e.error);
    card.querySelector('.tool-card-meta')?.remove();
    card.querySelector('.tool-card-titles').append(el('div', 'tool-card-meta', t('tools.trace.failed')));
    return card;
  }
  const card = el('div');
  if (e.status === 'running') {
    card.append(cardHead('trace', e.target, t('tools.trace.inProgress')), spinnerLine('tools.trace.tracingRoute'));
    return card;
  }
  card.append(cardHead('trace', e.target, formatDuration(e.duration)));
  card.append(
    e.rawOutput
      ? sensitive(el('pre', 'tool-pre tool-pre-scroll', e.rawOutput))
      : el('div', 'text-muted', t('tools.trace.noOutput')),
  );
  return card;
}

function dnsCard(e) {
  const meta = t('tools.dns.recordVia', { type: e.recordType, server: e.server });
  if (e.status === 'error') {
    const card = el('div');
    card.append(cardHead('dns', e.hostname, meta, true));
    card.append(
      el('div', 'tool-card-error-title', t('tools.dns.lookupFailed')),
      el('div', 'tool-card-error', e.friendly),
    );
    return card;
  }
  const card = el('div');
  card.append(cardHead('dns', e.hostname, meta));
  if (e.status === 'running') {
    card.append(spinnerLine('tools.dns.queryingRecords'));
    return card;
  }
  const stats = el('div', 'tool-stats');
  const stat = (k, v) => {
    const s = el('div', 'tool-stat');
    s.append(el('div', 'tool-stat-label', t(k)), el('div', 'tool-stat-value', v));
    return s;
  };
  const qt = typeof e.queryTimeMs === 'number' ? `${formatFixed(e.queryTimeMs, 1)} ms` : '-';
  const records = Array.isArray(e.records) ? e.records : [];
  stats.append(stat('tools.dns.queryTime', qt), stat('tools.dns.records', String(records.length)));
  card.append(stats);
  if (records.length) {
    const list = el('div', 'dns-records');
    for (const r of records)
      list.append(sensitive(el('div', 'dns-record', typeof r === 'string' ? r : JSON.stringify(r))));
    card.append(list);
  } else card.append(el('div', 'text-muted', t('tools.dns.noRecords')));
  if (e.rawOutput) card.append(details('tools.dns.rawOutput', sensitive(el('pre', 'tool-pre', e.rawOutput))));
  return card;
}

function portCard(e) {
  const title = `${e.host}:${e.port}`;
  if (e.status === 'error') {
    const card = el('div');
    card.append(cardHead('port', title, t('tools.port.error'), true));
    card.append(
      el('div', 'tool-card-error-title', t('tools.port.portCheckFailed')),
      el('div', 'tool-card-error', e.error),
    );
    return card;
  }
  const card = el('div');
  const head = cardHead('port', title, e.status === 'complete' ? formatDuration(e.duration) : null);
  card.append(head);
  if (e.status === 'running') {
    card.append(spinnerLine('tools.port.checkingPort'));
    return card;
  }
  head.querySelector('.tool-card-icon').style.color = e.open ? 'var(--color-success)' : 'var(--color-error)';
  const line = el('div', `port-state ${e.open ? 'is-open' : 'is-closed'}`);
  line.innerHTML = tHtml(e.open ? 'tools.port.portIsOpen' : 'tools.port.portIsClosed', { port: e.port });
  card.append(line);
  if (!e.open && e.error) card.append(el('div', 'tool-card-error', e.error));
  if (typeof e.connectTimeMs === 'number')
    card.append(
      el('div', 'text-sm text-muted', t('tools.port.connectTime', { time: formatFixed(e.connectTimeMs, 1) })),
    );
  return card;
}

const kCardDrawers = { ping: pingCard, trace: traceCard, dns: dnsCard, port: portCard };
