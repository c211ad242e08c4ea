// The outages-and-alerts view: one table of the dish's event log, its
// outages and the page's own events, newest first, with a status line, a
// count and the type filter. Its data is kept from the first back-fill on,
// whether or not the view's template has loaded yet. Device texts are set
// as text, never as markup.
import {
  dishEventEntries,
  outageEntries,
  pageEventEntry,
  mergeEntries,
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
  kMaxPageEvents,
} from './entries.js';
import { el } from '../core/dom.js';

export const kFilters = ['all', 'events', 'outages'];

// deps: t, announce(text, priority), now().
export function createAlertsView(deps = {}) {
  // onDishRows(): the dish's events and outages were placed anew.
  const d = { t: (k) => k, announce: () => {}, now: () => Date.now(), onDishRows: () => {}, ...deps };
  let root = null;
  let eventLog = null;
  let outages = [];
  let dishRows = [];
  let outageRows = [];
  const pageRows = [];
  let filter = 'all';
  let merged = [];
  let outagesSeen = 0;
  let dishOffline = false;

  const $ = (id) => root?.querySelector(`#${id}`) ?? null;

  function emptyRow() {
    const tr = el('tr', 'alerts-empty-row');
    const td = el('td');
    td.colSpan = 4;
    td.append(el('span', 'alerts-empty-icon', '✓'), el('span', '', d.t('alerts.noEventsRecorded')));
    tr.append(td);
    return tr;
  }

  function row(entry) {
    const tr = el('tr');
    tr.dataset.type = entry.type;
    const type = el('td');
    const text = el('td', 'alerts-text');
    let duration;
    if (entry.type === 'outage') {
      type.append(el('span', 'alerts-badge alerts-badge-outage', d.t('alerts.badges.outage')));
      text.append(el('span', '', entryText(entry, d.t)));
      if (entry.didSwitch) text.append(el('span', 'alerts-switched', d.t('alerts.switched')));
      duration = durationLabel(durationSeconds(entry));
    } else {
      type.append(
        el('span', `alerts-badge alerts-badge-${severityTone(entry.severity)}`, severityLabel(entry.severity, d.t)),
      );
      text.textContent = entryText(entry, d.t);
      duration = entry.source === 'app' ? '—' : durationLabel(durationSeconds(entry));
    }
    tr.append(type, text, el('td', 'alerts-duration', duration), el('td', 'alerts-date', dateTimeLabel(entry.wallMs)));
    return tr;
  }

  function renderTable() {
    const body = $('alerts-table-body');
    if (!body) return;
    const shown = filterEntries(merged, filter);
    body.replaceChildren(...(shown.length ? shown.map(row) : [emptyRow()]));
  }

  function renderCount() {
    const node = $('alerts-count');
    if (node) node.textContent = countLabel(merged, d.t);
  }

  function renderStatus() {
    const s = statusLine(merged, d.now(), d.t, { dishOffline });
    for (const node of [$('alerts-status-indicator'), $('alerts-status-text')]) {
      if (!node) continue;
      node.classList.toggle('warning', s.tone === 'warning');
      node.classList.toggle('error', s.tone === 'error');
    }
    const text = $('alerts-status-text');
    if (text) text.textContent = s.text;
  }

  function render() {
    renderTable();
    renderStatus();
    renderCount();
  }

  function rebuild() {
    merged = mergeEntries(dishRows, outageRows, pageRows);
    render();
  }

  function updateAlerts(log, list) {
    eventLog = log && typeof log === 'object' ? log : null;
    outages = Array.isArray(list) ? list : [];
    if (outages.length > outagesSeen && outagesSeen > 0) {
      d.announce(d.t('a11y.outageDetected', { cause: newestOutageCause(outages, d.t) }), 'assertive');
    }
    outagesSeen = outages.length;
    // Placed on the wall clock once, as received: later rebuilds keep them.
    dishRows = dishEventEntries(eventLog, d.now());
    outageRows = outageEntries(outages);
    rebuild();
    d.onDishRows();
  }

  // Whether the dish stopped answering: the status line says so until it
  // answers again.
  function setDishOffline(offline) {
    if (offline === dishOffline) return;
    dishOffline = offline;
    renderStatus();
  }

  function addPageEvent(event) {
    pageRows.push(pageEventEntry(event, d.now()));
    if (pageRows.length > kMaxPageEvents) pageRows.splice(0, pageRows.length - kMaxPageEvents);
    rebuild();
  }

  function setFilter(next) {
    if (!kFilters.includes(next)) return;
    filter = next;
    for (const b of root?.querySelectorAll('[data-filter]') ?? []) {
      const on = b.dataset.filter === filter;
      b.classList.toggle('active', on);
      b.setAttribute('aria-pressed', String(on));
    }
    renderTable();
    renderCount();
  }

  function attach(panel) {
    root = panel ?? null;
    if (!root) return;
    for (const b of root.querySelectorAll('[data-filter]')) {
      if (b.dataset.wired) continue;
      b.dataset.wired = '1';
      b.addEventListener('click', () => setFilter(b.dataset.filter));
    }
    setFilter(filter);
    render();
  }

  return {
    attach,
    updateAlerts,
    setDishOffline,
    addPageEvent,
    render,
    setFilter,
    // The raw dish events and outages together.
    rawEvents: () => [...(Array.isArray(eventLog?.events) ? eventLog.events : []), ...outages],
    // The same placed on the wall clock as this view shows them (events
    // against the log's own "now", outages on GPS time): the live view's
    // banner counts these, so the two never disagree.
    dishEntries: () => [...dishRows, ...outageRows],
    currentTimestampNs: () => eventLog?.currentTimestampNs ?? eventLog?.current_timestamp_ns ?? null,
    entries: () => merged,
  };
}
