// The session view: the command bar, the Charts and Route tabs, the marker
// palette, the side panel with its Current and Saved tabs, and the
// stop-confirm dialog. It drives the Session module and re-renders from its
// state; every user text is set as text.
import { renderPalette, renderTimeline, kPaletteLockMs } from './markers.js';
import { clockHms, timerText } from './summary.js';
import { createFocusTrap } from '../core/a11y.js';
import { countUsage } from '../core/usage.js';
import { pdfReportOpenerOf } from './extensions.js';
import { EVENTS } from '../events/names.js';
import { elIn } from '../core/dom.js';
import { createViewScope } from '../core/view.js';
import { barMode, openingPanelTab, panelTabs, panelStats, summaryTexts } from './view-model.js';

export const kPanelToggleMs = 300;
export const kRouteActiveMs = 100;
export const kDialogFadeMs = 300;

const kElementIds = {
  record: 'btn-session-record',
  recordText: 'btn-session-record-text',
  timer: 'session-timer',
  timerText: 'session-timer-text',
  duration: 'session-duration-select',
  name: 'session-name-input',
  speedToggle: 'session-speedtest-toggle',
  speedInterval: 'session-speedtest-interval',
  gpsInterval: 'session-gps-interval',
  exportButton: 'btn-session-export',
  exportMenu: 'session-export-menu',
  tabs: 'session-view-tabs',
  palette: 'markers-palette-list',
  markersSettings: 'btn-markers-settings',
  panelButton: 'btn-sessions-panel',
  panelDot: 'sessions-panel-dot',
  sidePanel: 'sessions-panel',
  startFromPanel: 'btn-panel-start-recording',
  timeline: 'panel-markers-timeline',
  markersCount: 'panel-markers-count',
  statDuration: 'panel-stat-duration',
  statPoints: 'panel-stat-points',
  statDownload: 'panel-stat-download',
  statLatency: 'panel-stat-latency',
  miniMode: 'mini-charts-mode',
  summary: 'session-summary',
};

// The command bar shows what is saved: a saved "on" runs tests at the next
// start. A quit right after a change must not lose it, so each one is saved
// at once.
function wireSettings({ el, d, scope }) {
  const settings = d.config.getSessionSettings();
  el.speedToggle.checked = settings.scheduledSpeedTests?.enabled === true;
  el.speedInterval.classList.toggle('hidden', !el.speedToggle.checked);
  el.speedInterval.value = String(settings.scheduledSpeedTests?.intervalMinutes ?? 30);
  if (!el.speedInterval.value) el.speedInterval.value = '30';
  el.gpsInterval.value = String(settings.gpsPollingMs ?? 1000);
  if (!el.gpsInterval.value) el.gpsInterval.value = '1000';
  el.duration.selectedIndex = 0;
  const saveSpeedTests = (enabled) => {
    d.config.setSessionSettings({
      scheduledSpeedTests: { enabled, intervalMinutes: Number(el.speedInterval.value) || 30 },
    });
    d.config.saveConfig();
  };
  scope.listen(el.speedToggle, 'change', () => {
    el.speedInterval.classList.toggle('hidden', !el.speedToggle.checked);
    saveSpeedTests(el.speedToggle.checked);
  });
  scope.listen(el.speedInterval, 'change', () => {
    if (el.speedToggle.checked) saveSpeedTests(true);
  });
  scope.listen(el.gpsInterval, 'change', () => {
    d.config.setSessionSettings({ gpsPollingMs: Number(el.gpsInterval.value) || 1000 });
    d.config.saveConfig();
  });
}

// Record, stop (after the confirm dialog) and start from the panel; while a
// saved session is on screen, both buttons lead back to the empty view.
function wireRecording(ctx, stopDialog) {
  const { el, d, scope, session, s } = ctx;
  const start = (limitMs) => {
    if (s.viewingSaved) {
      d.bus?.emit(EVENTS.SESSION_RETURN_TO_EMPTY);
      return;
    }
    const typed = el.name.value.trim();
    if (typed) session.setName(typed);
    Promise.resolve(session.startRecording(limitMs)).then((started) => started && countUsage('session_started'));
  };
  scope.listen(el.record, 'click', () => {
    if (session.isRecording()) stopDialog.open({ duration: clockHms(d.now() - s.startedAt), points: s.data.length });
    else start(Number(el.duration.value) * 60_000);
  });
  scope.listen(el.startFromPanel, 'click', () => {
    ctx.setPanel(false);
    start(0);
  });
}

// The export menu: its entries wait for the exporter of the saved sessions.
function wireExportMenu(ctx) {
  const { el, scope, doc, panel } = ctx;
  const close = () => {
    el.exportMenu.classList.add('hidden');
    el.exportButton.setAttribute('aria-expanded', 'false');
  };
  // The menu hangs from the button's right edge unless that would carry it
  // past the view's left edge (under the side strip): then from its left edge.
  const place = () => {
    el.exportMenu.classList.remove('opens-right');
    const area = (panel?.getBoundingClientRect ? panel : doc.body).getBoundingClientRect();
    if (el.exportMenu.getBoundingClientRect().left < area.left) el.exportMenu.classList.add('opens-right');
  };
  scope.listen(el.exportButton, 'click', () => {
    const open = el.exportMenu.classList.contains('hidden');
    // The report builder may have registered since the last render.
    if (open) ctx.renderButtons();
    el.exportMenu.classList.toggle('hidden', !open);
    el.exportButton.setAttribute('aria-expanded', String(open));
    if (open) place();
  });
  scope.listen(el.exportMenu, 'click', (e) => {
    const b = e.target.closest('button[data-export]');
    if (!b || b.disabled) return;
    close();
    ctx.exporter?.(b.dataset.export);
  });
  scope.listen(doc, 'click', (e) => {
    if (!el.exportMenu.classList.contains('hidden') && !e.target.closest?.('.session-export')) close();
  });
}

// The Charts and Route tabs; the route map is told once its pane shows.
function viewTabs({ el, d, scope, s, root }) {
  function setViewTab(tab) {
    s.viewTab = tab === 'route' ? 'route' : 'charts';
    for (const b of el.tabs.querySelectorAll('[data-view-tab]')) {
      const on = b.dataset.viewTab === s.viewTab;
      b.classList.toggle('active', on);
      b.setAttribute('aria-selected', String(on));
    }
    for (const pane of root.querySelectorAll('[data-pane]'))
      pane.classList.toggle('hidden', pane.dataset.pane !== s.viewTab);
    if (s.viewTab === 'route') setTimeout(() => d.bus?.emit(EVENTS.SESSION_VIEW_ROUTE_ACTIVE), kRouteActiveMs);
    else d.charts?.resize?.();
  }
  scope.listen(el.tabs, 'click', (e) => {
    const b = e.target.closest('[data-view-tab]');
    if (!b) return;
    const was = s.viewTab;
    setViewTab(b.dataset.viewTab);
    if (s.viewTab !== was) countUsage('session_route_toggled');
  });
  return setViewTab;
}

// The marker palette: one delegated listener; each button locks for a while
// so that a double press makes one marker.
function wirePalette({ el, d, scope, session }) {
  const locked = new Set();
  scope.listen(el.palette, 'click', (e) => {
    const b = e.target.closest('button[data-kind]');
    if (!b || !session.isRecording() || locked.has(b.dataset.kind)) return;
    const kind = b.dataset.kind;
    locked.add(kind);
    b.classList.add('busy');
    b.setAttribute('aria-busy', 'true');
    setTimeout(() => {
      locked.delete(kind);
      b.classList.remove('busy');
      b.removeAttribute('aria-busy');
    }, kPaletteLockMs);
    if (session.addSessionMarker(kind)) countUsage('session_markers_added');
  });
  scope.listen(el.markersSettings, 'click', () => d.bus?.emit(EVENTS.SESSION_OPEN_MARKERS_SETTINGS));
}

// The side panel with its Current, Summary and Saved tabs.
function sidePanel(ctx) {
  const { el, d, scope, session, s, root, t, doc } = ctx;
  function renderStats() {
    const recording = session.isRecording();
    const stats = panelStats({
      recording,
      elapsedMs: d.now() - s.startedAt,
      points: s.data.length,
      progress: recording ? session.progress() : null,
      summary: s.summary,
    });
    el.statDuration.textContent = stats.duration;
    el.statPoints.textContent = stats.points;
    el.statDownload.textContent = stats.download;
    el.statLatency.textContent = stats.latency;
  }
  function renderPanel() {
    const recording = session.isRecording();
    const { allowed, tab } = panelTabs({ recording, viewingSaved: s.viewingSaved, panelTab: s.panelTab });
    s.panelTab = tab;
    for (const b of el.sidePanel.querySelectorAll('[data-panel-tab]')) {
      b.classList.toggle('hidden', !allowed[b.dataset.panelTab]);
      b.classList.toggle('active', b.dataset.panelTab === tab);
      b.setAttribute('aria-selected', String(b.dataset.panelTab === tab));
    }
    for (const pane of el.sidePanel.querySelectorAll('[data-panel-pane]'))
      pane.classList.toggle('hidden', pane.dataset.panelPane !== tab);
    if (tab === 'current') renderStats();
    renderTimeline(el.timeline, el.markersCount, s.markers, { recording, t, doc });
  }
  function setPanel(open) {
    s.panelOpen = open;
    if (open) {
      s.panelTab = openingPanelTab({ recording: session.isRecording(), viewingSaved: s.viewingSaved });
      if (!session.isRecording()) d.reloadSaved?.();
    }
    el.sidePanel.classList.toggle('hidden', !open);
    root.classList.toggle('panel-open', open);
    el.panelButton.setAttribute('aria-expanded', String(open));
    renderPanel();
    setTimeout(() => d.charts?.resize?.(), kPanelToggleMs);
  }
  scope.listen(el.panelButton, 'click', () => setPanel(!s.panelOpen));
  scope.listen(el.sidePanel, 'click', (e) => {
    const b = e.target.closest('[data-panel-tab]');
    if (!b || b.classList.contains('hidden')) return;
    s.panelTab = b.dataset.panelTab;
    renderPanel();
  });
  return { setPanel, renderPanel, renderStats };
}

function renderSummary({ el, session, s }) {
  const sum = s.summary;
  el.summary.classList.toggle('hidden', !sum || session.isRecording());
  if (!sum) return;
  for (const [k, text] of Object.entries(summaryTexts(sum))) {
    const n = el.summary.querySelector(`[data-summary="${k}"]`);
    if (n) n.textContent = text;
  }
}

function renderButtons(ctx) {
  const { el, d, session, s, t } = ctx;
  const recording = session.isRecording();
  const saved = s.viewingSaved;
  const bar = barMode({ recording, viewingSaved: saved });
  el.record.dataset.state = bar.state;
  el.record.classList.toggle('btn-danger', recording);
  el.record.classList.toggle('btn-accent', !recording);
  el.recordText.textContent = t(bar.label);
  el.timer.classList.toggle('hidden', !recording);
  el.panelDot.classList.toggle('hidden', !recording);
  el.name.disabled = recording || saved;
  for (const input of [el.duration, el.speedToggle, el.speedInterval, el.gpsInterval]) input.disabled = saved;
  el.miniMode.dataset.mode = bar.mode;
  const text = el.miniMode.querySelector('[data-ref="mode-text"]');
  if (text) text.textContent = t(bar.modeLabel);
  const canExport = !recording && s.exportReady && Boolean(ctx.exporter);
  // The PDF entry exists only once the report builder has registered.
  const reports = Boolean(pdfReportOpenerOf());
  for (const b of el.exportMenu.querySelectorAll('button[data-export]')) {
    b.disabled = !canExport;
    if (b.dataset.export === 'pdf') b.classList.toggle('hidden', !reports);
  }
  if (recording) el.timerText.textContent = timerText(d.now() - s.startedAt, s.limitMs);
}

// deps: session, charts, mini, t, bus, config {getSessionSettings,
//       setSessionSettings, saveConfig, getMarkers}, now, doc
export function setupSessionView(panel, deps) {
  const d = { doc: document, now: () => Date.now(), ...deps };
  const { session, t, doc } = d;
  const el = Object.fromEntries(Object.entries(kElementIds).map(([k, id]) => [k, doc.getElementById(id)]));
  const scope = createViewScope(null, d.bus ? { bus: d.bus } : {});
  const ctx = { el, d, scope, session, s: session.state, t, doc, panel, root: panel.querySelector('.session-view') };
  ctx.exporter = null;
  ctx.renderButtons = () => renderButtons(ctx);
  Object.assign(ctx, sidePanel(ctx));
  const stopDialog = createStopDialog({ doc, t, onConfirm: () => session.stopRecording(false) });
  wireSettings(ctx);
  wireRecording(ctx, stopDialog);
  wireExportMenu(ctx);
  const setViewTab = viewTabs(ctx);
  wirePalette(ctx);

  const s = ctx.s;
  const palette = () => renderPalette(el.palette, d.config.getMarkers(), { recording: session.isRecording(), t, doc });
  function render(what) {
    if (what === 'tick') {
      el.timerText.textContent = timerText(d.now() - s.startedAt, s.limitMs);
      if (s.panelOpen && s.panelTab === 'current') ctx.renderStats();
      return;
    }
    if (what === 'markers') {
      renderTimeline(el.timeline, el.markersCount, s.markers, { recording: session.isRecording(), t, doc });
      return;
    }
    ctx.renderButtons();
    palette();
    renderSummary(ctx);
    ctx.renderPanel();
  }

  session.attach({ ui: { render } });
  d.charts?.showEmptyState?.();
  render('all');
  if (d.bus)
    scope.on(EVENTS.LANGUAGE_CHANGED, () => {
      d.charts?.relabel?.();
      render('all');
    });

  return {
    render,
    renderPalette: palette,
    setViewTab,
    setPanel: ctx.setPanel,
    stopDialog,
    // The saved sessions' exports register here; until then the entries stay disabled.
    setExporter(fn) {
      ctx.exporter = typeof fn === 'function' ? fn : null;
      ctx.renderButtons();
    },
    elements: el,
    dispose: () => scope.dispose(),
  };
}

// A modal dialog's frame: the backdrop and a small panel with its title and
// message, not yet in the page.
function dialogFrame(doc, id, extraClass, role) {
  const el = elIn(doc);
  const root = el('div', extraClass ? `talvo-dialog ${extraClass}` : 'talvo-dialog');
  root.id = id;
  root.setAttribute('role', role);
  root.setAttribute('aria-modal', 'true');
  const backdrop = el('div', 'talvo-dialog-backdrop');
  const box = el('div', 'talvo-dialog-panel max-w-sm');
  const title = el('h2', 'talvo-dialog-title');
  const text = el('p', 'talvo-dialog-message text-sm text-muted');
  return { root, backdrop, box, title, text };
}

// The stop-confirm dialog, built once: Cancel has the focus; Escape, Cancel
// and the backdrop close it; Confirm closes it and stops.
export function createStopDialog({ doc = document, t, onConfirm }) {
  const el = elIn(doc);
  const { root, backdrop, box, title, text } = dialogFrame(
    doc,
    'session-stop-confirm',
    'session-fade hidden',
    'alertdialog',
  );
  title.id = 'session-stop-confirm-title';
  root.setAttribute('aria-labelledby', title.id);
  const buttons = el('div', 'talvo-dialog-buttons');
  const cancel = el('button', 'btn btn-secondary');
  cancel.type = 'button';
  cancel.dataset.ref = 'cancel';
  const confirm = el('button', 'btn btn-danger');
  confirm.type = 'button';
  confirm.dataset.ref = 'confirm';
  buttons.append(cancel, confirm);
  box.append(title, text, buttons);
  root.append(backdrop, box);
  doc.body.appendChild(root);
  let trap = null;
  let openNow = false;

  const onKey = (e) => {
    if (e.key === 'Escape' && openNow) {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  };
  function open({ duration, points }) {
    if (openNow) return;
    openNow = true;
    title.textContent = t('session.stopConfirm.title');
    text.textContent = t('session.stopConfirm.description', { duration, points });
    cancel.textContent = t('session.stopConfirm.cancel');
    confirm.textContent = t('session.stopConfirm.confirm');
    root.classList.remove('hidden');
    requestAnimationFrame(() => root.classList.add('visible'));
    doc.addEventListener('keydown', onKey, true);
    trap = createFocusTrap(box, { initialFocus: cancel });
    trap.activate();
  }
  function close() {
    if (!openNow) return;
    openNow = false;
    doc.removeEventListener('keydown', onKey, true);
    trap?.deactivate();
    trap = null;
    root.classList.remove('visible');
    setTimeout(() => {
      if (!openNow) root.classList.add('hidden');
    }, kDialogFadeMs);
  }
  backdrop.addEventListener('click', close);
  cancel.addEventListener('click', close);
  confirm.addEventListener('click', () => {
    close();
    onConfirm();
  });
  return { open, close, isOpen: () => openNow, element: root };
}

// The crash-recovery question for the newest unfinished recording; resolves
// with "view", "delete" or "ignore".
export function askRecovery(entry, { doc = document, t, locale }) {
  const el = elIn(doc);
  return new Promise((resolve) => {
    const { root, backdrop, box, title, text } = dialogFrame(doc, 'crash-recovery-modal', '', 'dialog');
    title.textContent = t('session.recoverTitle');
    text.textContent = t('session.recoverDescription', { date: recoveryDate(entry?.created, locale, t) });
    const rows = el('dl', 'recovery-rows');
    for (const [label, value] of [
      [t('nav.session'), entry?.name ?? ''],
      [t('session.status'), entry?.status || 'unknown'],
    ]) {
      const row = el('div');
      row.append(el('dt', null, label), el('dd', null, value));
      rows.append(row);
    }
    const buttons = el('div', 'talvo-dialog-buttons');
    const make = (key, cls, choice) => {
      const b = el('button', cls, t(key));
      b.type = 'button';
      b.dataset.choice = choice;
      return b;
    };
    const ignore = make('session.ignore', 'btn btn-secondary', 'ignore');
    const del = make('common.delete', 'btn btn-danger', 'delete');
    const view = make('session.viewSession', 'btn btn-accent', 'view');
    buttons.append(ignore, del, view);
    box.append(title, text, rows, buttons);
    root.append(backdrop, box);
    const trap = createFocusTrap(box, { initialFocus: view });
    const finish = (choice) => {
      doc.removeEventListener('keydown', onKey, true);
      trap.deactivate();
      root.remove();
      resolve(choice);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        finish('ignore');
      }
    };
    buttons.addEventListener('click', (e) => {
      const b = e.target.closest('[data-choice]');
      if (b) finish(b.dataset.choice);
    });
    doc.addEventListener('keydown', onKey, true);
    doc.body.appendChild(root);
    trap.activate();
  });
}

// Day and short month, " at ", 24-hour hours and minutes in the page language.
export function recoveryDate(created, locale, t) {
  const date = created ? new Date(created) : null;
  if (!date || Number.isNaN(date.getTime())) return t('session.unknownDate');
  const day = date.toLocaleDateString(locale, { day: 'numeric', month: 'short' });
  const time = date.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', hour12: false });
  return `${day} at ${time}`;
}
