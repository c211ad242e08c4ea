// The start-up splash: probes the dish and the router, then shows the
// connected summary or a failure panel, and reports the result on the bus
// ("splash:complete") when the user leaves it.
import { BaseComponent } from '../core/base-component.js';
import { el } from '../core/dom.js';
import { appVersion, plugins } from '../core/bridge.js';
import { numberOr, formatPercent } from '../core/format.js';
import { EVENTS } from '../events/names.js';

export const kDefaultDishAddress = '192.168.100.1:9200';
export const kDefaultRouterAddress = '192.168.1.1:9000';

// The addresses the back end dials when the settings name none: its built-in
// ones after the environment's override, as the host hands them to the page.
export function builtInAddresses(host = globalThis.__TALVO_HOST__) {
  return { dish: host?.dishAddress || kDefaultDishAddress, router: host?.routerAddress || kDefaultRouterAddress };
}

// Why a probe failed: the back end said no before its time was up (the
// address refused or has no route), or the time ran out.
export function probeFailure(elapsedMs, limitMs) {
  return elapsedMs < limitMs - 500 ? 'unreachable' : 'timedOut';
}
export const kDishProbeTimeoutMs = 5000;
export const kRouterProbeTimeoutMs = 3000;
export const kDocsUrl = 'https://talvo.app/docs';
export const kSupportUrl = 'https://www.starlink.com/support';

const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const timeout = (promise, ms) =>
  Promise.race([Promise.resolve(promise).then(Boolean, () => false), wait(ms).then(() => false)]);

const member = (obj, camel, snake) => (obj && typeof obj === 'object' ? (obj[camel] ?? obj[snake]) : undefined);

// The four figures of the connected card, from the dish's status and history.
export function splashFigures(status, history) {
  const s = member(status, 'dishGetStatus', 'dish_get_status') ?? status;
  const h = member(history, 'dishGetHistory', 'dish_get_history') ?? history;
  const out = { satellites: null, latency: null, obstruction: null, power: null };
  if (s && typeof s === 'object') {
    const gps = member(s, 'gpsStats', 'gps_stats');
    const sats = member(gps, 'gpsSats', 'gps_sats');
    if (sats !== undefined && sats !== null && Number.isFinite(Number(sats)))
      out.satellites = String(Math.round(Number(sats)));
    // A booting dish reports -1 ms and 0 s of observed sky: no figures.
    const latency = numberOr(member(s, 'popPingLatencyMs', 'pop_ping_latency_ms'), NaN);
    if (Number.isFinite(latency) && latency >= 0) out.latency = `${Math.round(latency)}ms`;
    const obs = member(s, 'obstructionStats', 'obstruction_stats');
    const observedS = numberOr(member(obs, 'validS', 'valid_s'), NaN);
    if (obs && typeof obs === 'object' && !(observedS <= 0)) {
      out.obstruction = formatPercent(numberOr(member(obs, 'fractionObstructed', 'fraction_obstructed'), 0) * 100, 1);
    }
  }
  if (h && typeof h === 'object') {
    const power = member(h, 'powerIn', 'power_in');
    const current = numberOr(member(h, 'current', 'current'), NaN);
    if (Array.isArray(power) && power.length > 0 && Number.isFinite(current)) {
      const i = (((Math.floor(current) - 1) % power.length) + power.length) % power.length;
      const w = numberOr(power[i], 0);
      if (w > 0) out.power = `${Math.round(w)}W`;
    }
  }
  return out;
}

// The system's name as people write it, from either spelling a host gives
// ("Linux" or "linux", "Darwin" or "macos", "Windows_NT" or "windows").
export function platformName(osType) {
  const map = { darwin: 'macOS', macos: 'macOS', linux: 'Linux', windows_nt: 'Windows', windows: 'Windows' };
  return map[String(osType ?? '').toLowerCase()] ?? osType;
}

export class AppSplash extends BaseComponent {
  static tagName = 'app-splash';
  static templateName = 'components/splash';

  constructor() {
    super();
    this._deps = null;
    this._started = false;
    this._result = { dish: true, router: true, failedAt: null };
    this._lines = [];
    this._run = 0;
    this._applyingLanguage = false;
  }

  init(deps) {
    this._deps = deps;
    this._maybeStart();
  }

  onMount() {
    this._maybeStart();
  }

  get connection() {
    return { ...this._result };
  }

  _maybeStart() {
    if (this._started || !this._deps || !this.mounted) return;
    this._started = true;
    const { i18n } = this._deps;
    const picker = this.ref('picker');
    picker?.configure?.({ i18n, config: this._deps.config });
    this.listen(picker || this, 'language-picker:change', (e) => this._chooseLanguage(e.detail.code));
    this.ref('docs')?.setAttribute('href', kDocsUrl);
    this.ref('support')?.setAttribute('href', kSupportUrl);
    i18n.translatePage(this);
    this._fillHeader();
    this.check();
  }

  async _fillHeader() {
    const { t } = this._deps.i18n;
    this.ref('footer').textContent = `Talvo Telemetry Pro © ${new Date().getFullYear()}`;
    let version = null;
    try {
      version = await appVersion();
    } catch {
      version = null;
    }
    if (!version) return;
    let platform = null;
    try {
      platform = platformName(await plugins.os.type());
    } catch {
      platform = typeof navigator !== 'undefined' ? navigator.platform || null : null;
    }
    this.ref('version').textContent = platform ? `v${version} · ${platform}` : `v${version}`;
    void t;
  }

  _addresses() {
    const net = this._deps.config.getNetwork?.() ?? {};
    const builtIn = builtInAddresses();
    return { dish: net.dishAddress || builtIn.dish, router: net.routerAddress || builtIn.router };
  }

  _lineText(line) {
    const { t } = this._deps.i18n;
    const a = this._addresses();
    const keys = {
      dish: ['splash.probeTerminal', { address: a.dish }],
      grpc: ['splash.probeGrpc', {}],
      router: ['splash.probeRouter', { address: a.router }],
      poll: ['splash.probePoll', {}],
    };
    const [key, params] = keys[line.key];
    return t(key, params) + (line.failed ? ` — ${t(`splash.${line.failed}`)}` : '');
  }

  _renderLine(line) {
    line.el.querySelector('.splash-line-text').textContent = this._lineText(line);
    line.el.dataset.state = line.state;
    line.el.classList.toggle('hidden', !line.shown);
  }

  _line(key) {
    return this._lines.find((l) => l.key === key);
  }

  _set(key, changes) {
    const line = this._line(key);
    if (!line) return;
    Object.assign(line, changes);
    this._renderLine(line);
  }

  async check() {
    const run = ++this._run;
    const alive = () => run === this._run && this.isConnected;
    const { config, probe } = this._deps;
    const routerAbsent = Boolean(config.getRouterAbsent());
    const list = this.ref('lines');
    list.replaceChildren();
    this._lines = [];
    for (const key of ['dish', 'grpc', ...(routerAbsent ? [] : ['router']), 'poll']) {
      const item = el('li', 'splash-line');
      item.dataset.probe = key;
      item.append(el('span', 'splash-dot'), el('span', 'splash-line-text'));
      list.appendChild(item);
      const line = { key, el: item, state: 'neutral', shown: false, failed: false };
      this._lines.push(line);
      this._renderLine(line);
    }
    this.ref('summary').classList.add('hidden');
    this.ref('summaryText').textContent = this._deps.i18n.t('splash.connectedSummary');
    for (const r of ['status', 'outcome', 'connected', 'failed']) this.ref(r).classList.add('hidden');
    this.ref('card').dataset.state = 'neutral';

    await wait(400);
    if (!alive()) return;
    this.ref('status').classList.remove('hidden');
    await wait(250);
    if (!alive()) return;

    this._set('dish', { shown: true, state: 'active' });
    // The back end gives up at its own connect time-out when that is shorter.
    const connectMs = (Number(config.getNetwork?.()?.connectTimeoutSecs) || 5) * 1000;
    const dishLimitMs = Math.min(kDishProbeTimeoutMs, connectMs);
    const dishStarted = Date.now();
    const dishOk = await timeout(probe.isDishReachable(), kDishProbeTimeoutMs);
    if (!alive()) return;
    let routerOk = false;
    if (!dishOk) {
      this._set('dish', { state: 'failed', failed: probeFailure(Date.now() - dishStarted, dishLimitMs) });
    } else {
      this._set('dish', { state: 'ok' });
      await wait(300);
      if (!alive()) return;
      this._set('grpc', { shown: true, state: 'active' });
      await wait(400);
      if (!alive()) return;
      this._set('grpc', { state: 'ok' });
      if (!routerAbsent) {
        await wait(300);
        if (!alive()) return;
        this._set('router', { shown: true, state: 'active' });
        const routerStarted = Date.now();
        routerOk = await timeout(probe.isRouterReachable(), kRouterProbeTimeoutMs);
        if (!alive()) return;
        const routerLimitMs = Math.min(kRouterProbeTimeoutMs, connectMs);
        this._set(
          'router',
          routerOk
            ? { state: 'ok' }
            : { state: 'failed', failed: probeFailure(Date.now() - routerStarted, routerLimitMs) },
        );
      }
      if (routerOk || routerAbsent) {
        await wait(200);
        if (!alive()) return;
        this._set('poll', { shown: true, state: 'active' });
        await wait(300);
        if (!alive()) return;
        this._set('poll', { state: 'ok' });
      }
    }
    await wait(400);
    if (!alive()) return;
    if (dishOk && (routerOk || routerAbsent)) {
      this._result = { dish: true, router: routerOk, failedAt: null };
      await this._showConnected(alive);
    } else if (dishOk) {
      this._result = { dish: true, router: false, failedAt: 'router' };
      this._showFailure('router');
    } else {
      this._result = { dish: false, router: false, failedAt: 'dish' };
      this._showFailure('dish');
    }
  }

  async _showConnected(alive) {
    const { probe } = this._deps;
    const [status, history] = await Promise.allSettled([probe.getDishStatus(), probe.getDishHistory()]);
    if (!alive()) return;
    // Kept so that a language chosen later writes the figures anew.
    this._replies = { status, history };
    this._renderFigures();
    this.ref('summary').classList.remove('hidden');
    this.ref('card').dataset.state = 'ok';
    await wait(400);
    if (!alive()) return;
    this.ref('connected').classList.remove('hidden');
    this.ref('outcome').classList.remove('hidden');
    this.ref('enter').disabled = false;
  }

  _showFailure(kind) {
    const { t } = this._deps.i18n;
    const dish = kind === 'dish';
    const p = dish ? 'failDish' : 'failRouter';
    const title = this.ref('failTitle');
    title.textContent = t(`splash.${p}Title`);
    title.dataset.kind = kind;
    this.ref('failSub').textContent = t(`splash.${p}Sub`);
    const tips = this.ref('tips');
    tips.replaceChildren();
    const tipKeys = dish
      ? ['failDishTip1', 'failDishTip2', 'failDishTip3', 'failDishVpnHint']
      : ['failRouterTip1', 'failRouterTip2', 'failRouterTip3'];
    // The address the user configured, not the usual one.
    const address = this._addresses().dish;
    tipKeys.forEach((k, i) => {
      const li = el('li', null, t(`splash.${k}`, { address }));
      if (i === 0) li.classList.add('highlight');
      tips.appendChild(li);
    });
    const retry = this.ref('retry');
    const cont = this.ref('continueAnyway');
    cont.textContent = t(`splash.${p}Continue`);
    cont.disabled = false;
    retry.className = dish ? 'btn btn-accent' : 'btn btn-secondary';
    cont.className = dish ? 'btn btn-secondary' : 'btn btn-accent';
    const buttons = this.ref('buttons');
    if (dish) buttons.replaceChildren(retry, cont);
    else buttons.replaceChildren(cont, retry);
    this.ref('rememberRow').classList.toggle('hidden', dish);
    this.ref('remember').checked = true;
    this.ref('card').dataset.state = dish ? 'failed' : 'warning';
    this.ref('failed').classList.remove('hidden');
    this.ref('outcome').classList.remove('hidden');
  }

  _leave() {
    this.emit(EVENTS.SPLASH_COMPLETE, { connection: this.connection });
  }

  handleContinue() {
    this.ref('enter').disabled = true;
    this._leave();
  }

  handleRetry() {
    for (const r of ['outcome', 'connected', 'failed']) this.ref(r).classList.add('hidden');
    this.check();
  }

  async handleContinueAnyway() {
    this.ref('continueAnyway').disabled = true;
    if (this._result.failedAt === 'router' && this.ref('remember').checked) {
      try {
        await this._deps.config.setRouterAbsent(true);
      } catch (err) {
        console.error('[Splash] Failed to persist routerAbsent:', err);
      }
    }
    this._leave();
  }

  _renderFigures() {
    if (!this._replies) return;
    const { status, history } = this._replies;
    const figures = splashFigures(
      status.status === 'fulfilled' ? status.value : null,
      history.status === 'fulfilled' ? history.value : null,
    );
    this.ref('statSatellites').textContent = figures.satellites ?? '—';
    this.ref('statLatency').textContent = status.status === 'fulfilled' ? (figures.latency ?? '—') : '—';
    this.ref('statObstruction').textContent = figures.obstruction ?? '—';
    this.ref('statPower').textContent = figures.power ?? '—';
  }

  async _chooseLanguage(code) {
    if (this._applyingLanguage) return;
    this._applyingLanguage = true;
    try {
      const { config, i18n } = this._deps;
      config.set('language', code);
      await config.save();
      await i18n.changeLanguage(code);
      i18n.translatePage(this);
      for (const line of this._lines) this._renderLine(line);
      this.ref('summaryText').textContent = i18n.t('splash.connectedSummary');
      this._renderFigures();
      if (this._result.failedAt && !this.ref('failed').classList.contains('hidden'))
        this._showFailure(this._result.failedAt);
    } finally {
      this._applyingLanguage = false;
    }
  }
}
