// The settings view's Weather section: the switch, the key (kept only in
// the secret store: never in config.json), the units, the location line
// and the last fetch. Its decisions live in ./weather-model.js.
import * as cfg from '../config/config.js';
import { kSecretKey } from '../weather/weather.js';
import { unitChoice, saveOutcome, locationBadgeKey } from './weather-model.js';

const fmt = (n) => Number(n).toFixed(4);
// The spot the back end's own key test asks about.
const kKeyTestLat = 51.5074;
const kKeyTestLon = -0.1278;
const errorText = (err) => ({ error: String(err?.message ?? err) });

function status({ refs, t }, id, key, params, type = 'success') {
  const el = refs[id];
  if (!el) return;
  el.textContent = key ? t(key, params) : '';
  el.dataset.statusType = type;
  el.classList.toggle('is-error', type === 'error');
  el.classList.toggle('hidden', !key);
}

async function readKey({ deps }) {
  try {
    const k = await deps.invoke('read_app_secret', { key: kSecretKey });
    return typeof k === 'string' ? k : '';
  } catch {
    return '';
  }
}

// The field shows the stored key; a key typed but not kept (the store
// refused it) stays as typed instead of vanishing. A status about another
// key than the one in the field goes.
async function showDetails(ctx, on) {
  ctx.refs['weather-settings']?.classList.toggle('hidden', !on);
  if (!on) return;
  const input = ctx.refs['weather-api-key'];
  const stored = await readKey(ctx);
  if (!stored && input.value.trim()) return;
  if (input.value !== stored) status(ctx, 'weather-key-status', null);
  input.value = stored;
}

// A busy button's text while it works, its own text after.
async function busy(btn, t, busyKey, idleKey, work) {
  btn.disabled = true;
  btn.textContent = t(busyKey);
  try {
    return await work();
  } finally {
    btn.disabled = false;
    btn.textContent = t(idleKey);
  }
}

const saveWeather = () =>
  cfg.saveConfig().catch((err) => console.error('[Weather] Failed to save weather settings:', err));

async function onEnabled(ctx, on) {
  await showDetails(ctx, on);
  if (on) return;
  cfg.setWeather({ enabled: false });
  await saveWeather();
  await ctx.deps.weather.stop();
  ctx.deps.hideCard();
  ctx.deps.addLog?.('info', ctx.t('settings.weather.disabled'));
}

async function testKey(ctx) {
  const key = ctx.refs['weather-api-key'].value.trim();
  if (!key) {
    status(ctx, 'weather-key-status', 'settings.weather.apiKey.enterKey', null, 'error');
    return;
  }
  const btn = ctx.refs['btn-test-weather-key'];
  await busy(btn, ctx.t, 'settings.weather.apiKey.testing', 'settings.weather.apiKey.test', async () => {
    try {
      const ok = await ctx.deps.invoke('validate_weather_key', { apiKey: key });
      if (ok === true) status(ctx, 'weather-key-status', 'settings.weather.apiKey.valid');
      else await whyRefused(ctx, key);
    } catch (err) {
      status(ctx, 'weather-key-status', 'settings.weather.apiKey.testFailed', errorText(err), 'error');
    }
  });
}

// The key test answers only yes or no, and no is also what a service that
// cannot be reached gives: one weather request says which it was, so that
// a good key is not called invalid.
async function whyRefused(ctx, key) {
  try {
    await ctx.deps.invoke('fetch_weather', { lat: kKeyTestLat, lon: kKeyTestLon, apiKey: key });
    status(ctx, 'weather-key-status', 'settings.weather.apiKey.valid');
  } catch (err) {
    const text = String(err?.message ?? err);
    if (text.includes('Invalid API key'))
      status(ctx, 'weather-key-status', 'settings.weather.apiKey.invalid', null, 'error');
    else if (/^(Request failed|Failed to read response)/.test(text))
      status(ctx, 'weather-key-status', 'settings.weather.apiKey.unreachable', null, 'error');
    else status(ctx, 'weather-key-status', 'settings.weather.apiKey.testFailed', errorText(err), 'error');
  }
}

// Without a keyring the key cannot be kept (it never goes into
// config.json); everything else is saved all the same.
async function storeTypedKey(ctx, typed) {
  if (!typed) return { keyKept: true, stored: (await readKey(ctx)).trim() };
  try {
    await ctx.deps.invoke('store_app_secret', { key: kSecretKey, value: typed });
    return { keyKept: true, stored: typed };
  } catch (err) {
    console.error('[Weather] Failed to save API key:', err);
    return { keyKept: false, stored: (await readKey(ctx)).trim() };
  }
}

async function saveSettings(ctx) {
  const { refs, deps, root, t } = ctx;
  const { keyKept, stored } = await storeTypedKey(ctx, refs['weather-api-key'].value.trim());
  const enabled = Boolean(stored);
  const tempUnit = root.querySelector('input[name="weather-temp-unit"]:checked')?.value || 'C';
  const windUnit = root.querySelector('input[name="weather-wind-unit"]:checked')?.value || 'ms';
  cfg.setWeather({ enabled, tempUnit, windUnit });
  await cfg.saveConfig();
  const outcome = saveOutcome({ keyKept, enabled });
  status(ctx, 'weather-save-status', outcome.status[0], null, outcome.status[1]);
  await deps.weather.stop();
  if (enabled) await deps.weather.start();
  else deps.hideCard();
  deps.addLog?.(outcome.log[0], t(outcome.log[1]));
  refs['weather-enabled'].checked = enabled;
  fillLastFetched(ctx);
}

async function save(ctx) {
  await busy(ctx.refs['btn-save-weather'], ctx.t, 'common.saving', 'common.save', async () => {
    try {
      await saveSettings(ctx);
    } catch (err) {
      console.error('[Weather] Failed to save weather settings:', err);
      status(ctx, 'weather-save-status', 'settings.weather.failedToSave', errorText(err), 'error');
    }
  });
}

// An explicit removal: the key leaves the secret store, the collector
// forgets it and weather goes off.
async function removeKey(ctx) {
  const { refs, deps } = ctx;
  try {
    await deps.invoke('delete_app_secret', { key: kSecretKey });
    refs['weather-api-key'].value = '';
    deps.weather.forgetReply();
    cfg.setWeather({ enabled: false });
    await cfg.saveConfig();
    await deps.weather.stop();
    deps.hideCard();
    refs['weather-enabled'].checked = false;
    status(ctx, 'weather-key-status', 'settings.weather.disabledNoKey', null, 'error');
  } catch (err) {
    console.error('[Weather] Failed to remove API key:', err);
    status(ctx, 'weather-save-status', 'settings.weather.failedToSave', errorText(err), 'error');
  }
}

async function onUnit(ctx, kind, value) {
  cfg.setWeather(kind === 'temp' ? { tempUnit: value } : { windUnit: value });
  await saveWeather();
  ctx.deps.render?.();
}

function fillLocation({ refs, deps, t }) {
  const pos = deps.currentPosition?.();
  const text = refs['weather-location-text'];
  const badge = refs['weather-location-badge'];
  if (!text || !badge) return;
  if (pos) {
    text.textContent = `${fmt(pos.lat)}, ${fmt(pos.lon)}`;
    const key = locationBadgeKey(pos);
    badge.textContent = key ? t(key) : '';
    badge.classList.toggle('hidden', !key);
  } else {
    text.textContent = t('location.promptMessage');
    badge.classList.add('hidden');
  }
}

function fillLastFetched({ refs, deps, t }) {
  const at = deps.weather.fetchedAt() ?? cfg.getWeather().lastFetchedAt;
  const date = at ? new Date(at).toLocaleString(deps.locale?.(), { dateStyle: 'short', timeStyle: 'short' }) : '—';
  const el = refs['weather-last-fetched'];
  if (el) el.textContent = t('settings.weather.lastFetched', { date });
}

async function fill(ctx) {
  const { refs, root } = ctx;
  const w = cfg.getWeather();
  const on = w.enabled === true;
  refs['weather-enabled'].checked = on;
  await showDetails(ctx, on);
  const units = unitChoice(w);
  const temp = root.querySelector(`input[name="weather-temp-unit"][value="${units.temp}"]`);
  if (temp) temp.checked = true;
  const wind = root.querySelector(`input[name="weather-wind-unit"][value="${units.wind}"]`);
  if (wind) wind.checked = true;
  fillLocation(ctx);
  fillLastFetched(ctx);
}

function wire(ctx) {
  const { refs, root, t, scope } = ctx;
  scope.listen(refs['weather-enabled'], 'change', (e) => onEnabled(ctx, e.target.checked));
  scope.listen(refs['btn-toggle-weather-key'], 'click', () => {
    const input = refs['weather-api-key'];
    const show = input.type === 'password';
    input.type = show ? 'text' : 'password';
    refs['btn-toggle-weather-key'].textContent = t(show ? 'common.hide' : 'settings.weather.apiKey.show');
  });
  // What was said about the key in the field no longer holds once it changes.
  scope.listen(refs['weather-api-key'], 'input', () => status(ctx, 'weather-key-status', null));
  scope.listen(refs['btn-test-weather-key'], 'click', () => testKey(ctx));
  scope.listen(refs['btn-save-weather'], 'click', () => save(ctx));
  scope.listen(refs['btn-remove-weather-key'], 'click', () => removeKey(ctx));
  for (const r of root.querySelectorAll('input[name="weather-temp-unit"]'))
    scope.listen(r, 'change', () => onUnit(ctx, 'temp', r.value));
  for (const r of root.querySelectorAll('input[name="weather-wind-unit"]'))
    scope.listen(r, 'change', () => onUnit(ctx, 'wind', r.value));
  scope.listen(refs['btn-weather-edit-location'], 'click', () => ctx.deps.openGeolocation?.());
}

// deps: invoke, t, addLog, weather (the module), render() (the card),
// hideCard(), currentPosition(), openGeolocation(), locale().
export function createWeatherSection(root, scope, deps) {
  const ctx = { root, scope, refs: scope.refs, deps, t: deps.t };
  return {
    wire: () => wire(ctx),
    fill: () => fill(ctx),
    fillLocation: () => fillLocation(ctx),
    save: () => save(ctx),
    test: () => testKey(ctx),
    removeKey: () => removeKey(ctx),
  };
}
