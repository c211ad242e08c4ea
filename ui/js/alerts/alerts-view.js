// The outages-and-alerts view: one table of the dish's event log, its
// outages and the page's own events, newest first, with a status line, a
// count and the type filter. Its data is kept from the first back-fill on,
// whether or not the view's template has loaded yet. Device texts are set
// as text, never as markup.
import {
  filterEntries,
  severityLabel,
  severityTone,
  entryText,
  durationSeconds,
  durationLabel,
  dateTimeLabel,
  statusLine,
  countLabel,
  newestOutageCause,
} from './entries.js';
import { createAlertsLog } from './log.js';
import { el } from '../core/dom.js';
import { createViewScope } from '../core/view.js';

export const kFilters = ['all', 'events', 'outages'];

function emptyRow(t) {
  const tr = el('tr', 'alerts-empty-row');
  const td = el('td');
  td.colSpan = 4;
  td.append(el('span', 'alerts-empty-icon', '✓'), el('span', '', t('alerts.noEventsRecorded')));
  tr.append(td);
  return tr;
}

function row(entry, t) {
  const tr = el('tr');
  tr.dataset.type = entry.type;
  const type = el('td');
  const text = el('td', 'alerts-text');
  let duration;
  if (entry.type === 'outage') {
    type.append(el('span', 'alerts-badge alerts-badge-outage', t('alerts.badges.outage')));
    text.append(el('span', '', entryText(entry, t)));
    if (entry.didSwitch) text.append(el('span', 'alerts-switched', t('alerts.switched')));
    duration = durationLabel(durationSeconds(entry));
  } else {
    type.append(
      el('span', `alerts-badge alerts-badge-${severityTone(entry.severity)}`, severityLabel(entry.severity, t)),
    );
    text.textContent = entryText(entry, t);
    duration = entry.source === 'app' ? '—' : durationLabel(durationSeconds(entry));
  }
  tr.append(type, text, el('td', 'alerts-duration', duration), el('td', 'alerts-date', dateTimeLabel(entry.wallMs)));
  return tr;
}

function renderTable({ d, log, view }) {
  const body = view.refs.tableBody;
  if (!body) return;
  const shown = filterEntries(log.entries(), view.filter);
  body.replaceChildren(...(shown.length ? shown.map((e) => row(e, d.t)) : [emptyRow(d.t)]));
}

function renderCount({ d, log, view }) {
  const node = view.refs.count;
  if (node) node.textContent = countLabel(log.entries(), d.t);
}

function renderStatus({ d, log, view }) {
  const s = statusLine(log.entries(), d.now(), d.t, { dishOffline: view.dishOffline });
  const { statusIndicator, statusText: text } = view.refs;
  for (const node of [statusIndicator, text]) {
    if (!node) continue;
    node.classList.toggle('warning', s.tone === 'warning');
    node.classList.toggle('error', s.tone === 'error');
  }
  if (text) text.textContent = s.text;
}

function showFilter(root, filter) {
  for (const b of root?.querySelectorAll('[data-filter]') ?? []) {
    const on = b.dataset.filter === filter;
    b.classList.toggle('active', on);
    b.setAttribute('aria-pressed', String(on));
  }
}

// deps: t, announce(text, priority), now().
export function createAlertsView(deps = {}) {
  // onDishRows(): the dish's events and outages were placed anew.
  const d = { t: (k) => k, announce: () => {}, now: () => Date.now(), onDishRows: () => {}, ...deps };
  const log = createAlertsLog({ now: () => d.now() });
  // refs: the panel's data-ref nodes once attached, none before.
  const view = { root: null, scope: null, refs: {}, filter: 'all', dishOffline: false };
  const ctx = { d, log, view };

  function render() {
    renderTable(ctx);
    renderStatus(ctx);
    renderCount(ctx);
  }

  function setFilter(next) {
    if (!kFilters.includes(next)) return;
    view.filter = next;
    showFilter(view.root, next);
    renderTable(ctx);
    renderCount(ctx);
  }

  function attach(panel) {
    view.scope?.dispose();
    view.root = panel ?? null;
    view.scope = view.root ? createViewScope(view.root) : null;
    view.refs = view.scope?.refs ?? {};
    if (!view.root) return;
    for (const b of view.root.querySelectorAll('[data-filter]'))
      view.scope.listen(b, 'click', () => setFilter(b.dataset.filter));
    setFilter(view.filter);
    render();
  }

  return {
    attach,
    updateAlerts(eventLog, outages) {
      if (log.update(eventLog, outages))
        d.announce(d.t('a11y.outageDetected', { cause: newestOutageCause(log.outages(), d.t) }), 'assertive');
      render();
      d.onDishRows();
    },
    // Whether the dish stopped answering: the status line says so until it
    // answers again.
    setDishOffline(offline) {
      if (offline === view.dishOffline) return;
      view.dishOffline = offline;
      renderStatus(ctx);
    },
    addPageEvent(event) {
      log.addPageEvent(event);
      render();
    },
    render,
    setFilter,
    // The raw dish events and outages together.
    rawEvents: log.rawEvents,
    // The same placed on the wall clock as this view shows them (events
    // against the log's own "now", outages on GPS time): the live view's
    // banner counts these, so the two never disagree.
    dishEntries: log.dishEntries,
    currentTimestampNs: log.currentTimestampNs,
    entries: log.entries,
  };
}
