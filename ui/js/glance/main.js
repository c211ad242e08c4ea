// The popover page: paints once from the back end's snapshot, then follows
// the popover's events. Texts arrive translated; markup carries English.
import { invoke, listen } from '../core/bridge.js';
import { svg } from '../core/dom.js';
import { chartModel, peakMbps, peakMs, peakPercent } from './chart.js';
import { kMaxPoints, text, pillState, values, ageText, localeOf, recordingText } from './view.js';

const kChartWidth = 292;
const kDropRateCeiling = 2;
const kCopiedMs = 1200;

const page = {
  points: [],
  online: false,
  collecting: false,
  dishState: null,
  strings: {},
  latencyGood: 60,
  latencyPoor: 150,
  terminalName: null,
  sessionName: null,
  publicIp: null,
  recording: null,
  ageTimer: null,
  copyTimer: null,
};

const $ = (id) => document.getElementById(id);
const payloadOf = (e) => (e && typeof e === 'object' && 'payload' in e ? e.payload : e);
const t = (key) => text(page.strings, key);
const locale = () => localeOf(page.strings);

// ---- Painting ------------------------------------------------------------

function paintPill() {
  const state = pillState(page);
  const pill = $('state-pill');
  pill.className = `pill pill-${state}`;
  pill.textContent = t(state);
  $('glance').classList.toggle('offline', state === 'offline' || state === 'waiting');
}

function paintValues() {
  const v = values({
    points: page.points,
    online: page.online,
    latencyGood: page.latencyGood,
    latencyPoor: page.latencyPoor,
    locale: locale(),
  });
  $('dl').textContent = v.download;
  $('ul').textContent = v.upload;
  $('lat').textContent = v.latency;
  $('lat-dot').className = `lat-dot tone-${v.latencyTone}`;
  $('drop').textContent = v.dropRate;
  $('v-obstruction').textContent = v.obstruction;
  $('v-power').textContent = v.power;
}

function paintAge() {
  $('age').textContent = ageText(page.points, Date.now(), page.strings);
}

function paintName() {
  const name = page.terminalName;
  $('terminal-name').textContent = typeof name === 'string' && name !== '' ? name : t('terminal');
}

function paintSession() {
  const row = $('row-session');
  const show = typeof page.sessionName === 'string' && page.sessionName !== '';
  $('v-session').textContent = show ? page.sessionName : '';
  if (row.hidden === show) {
    row.hidden = !show;
    scheduleFit();
  }
}

function paintRecording() {
  const box = $('recording-notice');
  const notice = recordingText(page.recording, page.strings);
  box.textContent = notice ?? '';
  if (box.hidden === !notice) return;
  box.hidden = !notice;
  scheduleFit();
}

function paintIp() {
  const button = $('v-ip');
  if (page.copyTimer) return; // the copied note restores the address itself
  const ip = page.publicIp;
  const has = typeof ip === 'string' && ip !== '';
  button.textContent = has ? ip : '--';
  button.disabled = !has;
}

function paintChart(id, series, key, height, options) {
  const el = $(id);
  const model = chartModel(page.points, {
    key,
    width: kChartWidth,
    height,
    now: Date.now(),
    online: page.online,
    ...options,
  });
  const nodes = [];
  for (const y of model.grid) nodes.push(svg('line', { class: 'grid', x1: 0, x2: kChartWidth, y1: y, y2: y }));
  for (const g of model.guides)
    nodes.push(svg('line', { class: `guide guide-${g.tone}`, x1: 0, x2: kChartWidth, y1: g.y, y2: g.y }));
  for (const p of model.paths) {
    if (!options.lineOnly) nodes.push(svg('path', { class: 'area', d: p.area }));
    nodes.push(svg('path', { class: 'line', d: p.line }));
  }
  if (model.dot) nodes.push(svg('circle', { class: 'end', cx: model.dot.x, cy: model.dot.y, r: 2.2 }));
  if (model.label) {
    const label = svg('text', { class: 'peak', x: model.label.x, y: model.label.y, 'text-anchor': 'end' });
    label.textContent = model.label.text;
    nodes.push(label);
  }
  el.setAttribute('class', `chart${height < 50 ? ' chart-small' : ''} series-${series}`);
  el.replaceChildren(...nodes);
}

function paintCharts() {
  paintChart('chart-download', 'download', 'download', 54, { peakLabel: (p) => peakMbps(p, locale()) });
  paintChart('chart-upload', 'upload', 'upload', 34, { peakLabel: (p) => peakMbps(p, locale()) });
  paintChart('chart-latency', 'latency', 'latency', 34, {
    ceiling: page.latencyPoor,
    lineOnly: true,
    marks: [
      { value: page.latencyGood, tone: 'warning' },
      { value: page.latencyPoor, tone: 'error' },
    ],
    peakLabel: (p) => peakMs(p, locale()),
  });
  paintChart('chart-droprate', 'droprate', 'dropRate', 34, {
    ceiling: kDropRateCeiling,
    peakLabel: (p) => peakPercent(p, locale()),
  });
}

function paintLabels() {
  $('range-label').textContent = t('fiveMinutes');
  $('latency-label').textContent = t('latency');
  $('obstruction-label').textContent = t('obstruction');
  $('power-label').textContent = t('power');
  $('droprate-label').textContent = t('dropRate');
  $('publicip-label').textContent = t('publicIp');
  $('session-label').textContent = t('session');
  $('v-ip').title = t('clickToCopy');
  $('open').textContent = t('open');
  $('quit').textContent = t('quit');
}

function paintAll() {
  paintPill();
  paintValues();
  paintAge();
  paintCharts();
  paintName();
  paintSession();
  paintRecording();
  paintIp();
}

// ---- Theme and fit ---------------------------------------------------------

function applyTheme(dark) {
  const root = document.documentElement;
  root.classList.toggle('theme-dark', dark === true);
  root.classList.toggle('theme-light', dark === false);
}

let fitFrame = 0;
function fitNow() {
  const height = $('glance').getBoundingClientRect().height;
  if (height > 0) invoke('glance_fit', { height }).catch(() => {});
}
function scheduleFit() {
  if (fitFrame) return;
  fitFrame = requestAnimationFrame(() => {
    fitFrame = 0;
    fitNow();
  });
}

// ---- State changes ---------------------------------------------------------

function addSample(payload) {
  const p = payloadOf(payload);
  if (!p || typeof p !== 'object' || !p.point) return;
  page.points.push(p.point);
  if (page.points.length > kMaxPoints) page.points.splice(0, page.points.length - kMaxPoints);
  page.online = true;
  page.collecting = true;
  page.dishState = typeof p.state === 'string' ? p.state : null;
  paintPill();
  paintValues();
  paintAge();
  paintCharts();
}

function markOffline() {
  page.points.push({ t: Date.now(), online: false });
  if (page.points.length > kMaxPoints) page.points.splice(0, page.points.length - kMaxPoints);
  page.online = false;
  paintPill();
  paintValues();
  paintCharts();
}

function restartAgeTimer() {
  clearInterval(page.ageTimer);
  page.ageTimer = setInterval(paintAge, 1000);
}

async function loadSnapshot() {
  try {
    const snap = await invoke('get_glance_snapshot');
    const s = snap && typeof snap === 'object' ? snap : {};
    page.points = Array.isArray(s.points) ? s.points.slice(-kMaxPoints) : [];
    page.online = s.online === true;
    page.collecting = s.collecting === true;
    page.dishState = typeof s.state === 'string' ? s.state : null;
    page.strings = s.strings && typeof s.strings === 'object' ? s.strings : {};
    page.terminalName = s.terminalName ?? null;
    page.sessionName = s.sessionName ?? null;
    page.publicIp = s.publicIp ?? null;
    page.recording = s.recording ?? null;
    applyTheme(typeof s.dark === 'boolean' ? s.dark : null);
    if (typeof s.latencyGoodMs === 'number') page.latencyGood = s.latencyGoodMs;
    if (typeof s.latencyPoorMs === 'number') page.latencyPoor = s.latencyPoorMs;
    paintLabels();
    paintAll();
    scheduleFit();
    fitNow();
    await invoke('set_glance_events', { enabled: true });
    restartAgeTimer();
  } catch (err) {
    $('state-pill').textContent = String(err?.message ?? err);
  }
}

async function copyIp() {
  const button = $('v-ip');
  const address = button.textContent;
  if (!address || address === '--' || page.copyTimer) return;
  try {
    await navigator.clipboard.writeText(address);
  } catch {
    return;
  }
  button.textContent = t('copied');
  button.classList.add('copied');
  page.copyTimer = setTimeout(() => {
    page.copyTimer = null;
    button.classList.remove('copied');
    paintIp();
  }, kCopiedMs);
}

function subscribe(event, handler) {
  try {
    Promise.resolve(listen(event, handler)).catch(() => {});
  } catch {
    // A failed subscription leaves that event unheard.
  }
}

// ---- Start -----------------------------------------------------------------

function start() {
  const init = globalThis.__TALVO_GLANCE__ || {};
  document.documentElement.classList.toggle('material', init.material === true);
  $('quit').hidden = init.quit !== true;

  subscribe('glance:theme', (e) => applyTheme(typeof payloadOf(e) === 'boolean' ? payloadOf(e) : null));
  subscribe('glance:sample', addSample);
  subscribe('glance:offline', markOffline);
  subscribe('glance:public-ip', (e) => {
    page.publicIp = payloadOf(e) ?? null;
    paintIp();
  });
  subscribe('glance:identity', (e) => {
    page.terminalName = payloadOf(e) ?? null;
    paintName();
  });
  subscribe('glance:session', (e) => {
    page.sessionName = payloadOf(e) ?? null;
    paintSession();
  });
  subscribe('glance:recording', (e) => {
    page.recording = payloadOf(e) ?? null;
    paintRecording();
  });
  subscribe('glance:shown', loadSnapshot);
  subscribe('glance:refresh', loadSnapshot);

  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') invoke('glance_hide').catch(() => {});
  });
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) return;
    clearInterval(page.ageTimer);
    page.ageTimer = null;
    invoke('set_glance_events', { enabled: false }).catch(() => {});
  });

  if (typeof ResizeObserver === 'function') new ResizeObserver(scheduleFit).observe($('glance'));
  if (document.fonts?.ready) document.fonts.ready.then(scheduleFit).catch(() => {});

  $('v-ip').addEventListener('click', copyIp);
  $('open').addEventListener('click', () => invoke('glance_open_main').catch(() => {}));
  $('quit').addEventListener('click', () => invoke('glance_quit').catch(() => {}));

  loadSnapshot();
}

start();
