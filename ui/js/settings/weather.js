// The settings view's Weather section: the switch, the key (kept only in
// the secret store: never in config.json), the units, the location line
// and the last fetch.
import * as cfg from '../config/config.js';
import { kSecretKey } from '../weather/weather.js';

const fmt = (n) => Number(n).toFixed(4);

// deps: invoke, t, addLog, weather (the module), render() (the card),
// hideCard(), currentPosition(), openGeolocation(), locale().
export function createWeatherSection(root, deps) {
  const $ = (id) => root.querySelector(`#${id}`);
  const { t } = deps;

  function status(id, key, params, type = 'success') {
    const el = $(id);
    if (!el) return;
    el.textContent = key ? t(key, params) : '';
    el.dataset.statusType = type;
    el.classList.toggle('is-error', type === 'error');
    el.classList.toggle('hidden', !key);
  }

  async function readKey() {
    try {
      const k = await deps.invoke('read_app_secret', { key: kSecretKey });
      return typeof k === 'string' ? k : '';
    } catch {
      return '';
    }
  }

  async function showDetails(on) {
    $('weather-settings')?.classList.toggle('hidden', !on);
    if (on) $('weather-api-key').value = await readKey();
  }

  async function onEnabled(on) {
    if (on) {
      await showDetails(true);
      return;
    }
    await showDetails(false);
    cfg.setWeather({ enabled: false });
    await cfg.saveConfig().catch((err) => console.error('[Weather] Failed to save weather settings:', err));
    await deps.weather.stop();
    deps.hideCard();
    deps.addLog?.('info', t('settings.weather.disabled'));
  }

  async function test() {
    const key = $('weather-api-key').value.trim();
    if (!key) {
      status('weather-key-status', 'settings.weather.apiKey.enterKey', null, 'error');
      return;
    }
    const btn = $('btn-test-weather-key');
    btn.disabled = true;
    btn.textContent = t('settings.weather.apiKey.testing');
    try {
      const ok = await deps.invoke('validate_weather_key', { apiKey: key });
      if (ok === true) status('weather-key-status', 'settings.weather.apiKey.valid');
      else status('weather-key-status', 'settings.weather.apiKey.invalid', null, 'error');
    } catch (err) {
      status(
        'weather-key-status',
        'settings.weather.apiKey.testFailed',
        { error: String(err?.message ?? err) },
        'error',
      );
    } finally {
      btn.disabled = false;
      btn.textContent = t('settings.weather.apiKey.test');
    }
  }

  async function save() {
    const btn = $('btn-save-weather');
    btn.disabled = true;
    btn.textContent = t('common.saving');
    try {
      const typed = $('weather-api-key').value.trim();
      // Without a keyring the key cannot be kept (it never goes into
      // config.json); everything else is saved all the same.
      let keyKept = true;
      if (typed) {
        try {
          await deps.invoke('store_app_secret', { key: kSecretKey, value: typed });
        } catch (err) {
          console.error('[Weather] Failed to save API key:', err);
          keyKept = false;
        }
      }
      const stored = keyKept ? typed || (await readKey()).trim() : (await readKey()).trim();
      const enabled = Boolean(stored);
      const tempUnit = root.querySelector('input[name="weather-temp-unit"]:checked')?.value || 'C';
      const windUnit = root.querySelector('input[name="weather-wind-unit"]:checked')?.value || 'ms';
      cfg.setWeather({ enabled, tempUnit, windUnit });
      await cfg.saveConfig();
      if (!keyKept) status('weather-save-status', 'settings.weather.keyNotKept', null, 'error');
      else
        status(
          'weather-save-status',
          enabled ? 'settings.weather.settingsSaved' : 'settings.weather.disabledNoKey',
          null,
          enabled ? 'success' : 'error',
        );
      await deps.weather.stop();
      if (enabled) await deps.weather.start();
      else deps.hideCard();
      deps.addLog?.(
        keyKept ? 'success' : 'warn',
        t(keyKept ? 'settings.weather.settingsSaved' : 'settings.weather.keyNotKept'),
      );
      $('weather-enabled').checked = enabled;
      fillLastFetched();
    } catch (err) {
      console.error('[Weather] Failed to save weather settings:', err);
      status('weather-save-status', 'settings.weather.failedToSave', { error: String(err?.message ?? err) }, 'error');
    } finally {
      btn.disabled = false;
      btn.textContent = t('common.save');
    }
  }

  // An explicit removal: the key leaves the secret store, the collector
  // forgets it and weather goes off.
  async function removeKey() {
    try {
      await deps.invoke('delete_app_secret', { key: kSecretKey });
      $('weather-api-key').value = '';
      deps.weather.forgetReply();
      cfg.setWeather({ enabled: false });
      await cfg.saveConfig();
      await deps.weather.stop();
      deps.hideCard();
      $('weather-enabled').checked = false;
      status('weather-key-status', 'settings.weather.disabledNoKey', null, 'error');
    } catch (err) {
      console.error('[Weather] Failed to remove API key:', err);
      status('weather-save-status', 'settings.weather.failedToSave', { error: String(err?.message ?? err) }, 'error');
    }
  }

  async function onUnit(kind, value) {
    cfg.setWeather(kind === 'temp' ? { tempUnit: value } : { windUnit: value });
    await cfg.saveConfig().catch((err) => console.error('[Weather] Failed to save weather settings:', err));
    deps.render?.();
  }

  function fillLocation() {
    const pos = deps.currentPosition?.();
    const text = $('weather-location-text');
    const badge = $('weather-location-badge');
    if (!text || !badge) return;
    if (pos) {
      text.textContent = `${fmt(pos.lat)}, ${fmt(pos.lon)}`;
      const key =
        pos.source === 'gps' ? 'location.savedBadge' : pos.source === 'manual' ? 'location.manualBadge' : null;
      badge.textContent = key ? t(key) : '';
      badge.classList.toggle('hidden', !key);
    } else {
      text.textContent = t('location.promptMessage');
      badge.classList.add('hidden');
    }
  }

  function fillLastFetched() {
    const at = deps.weather.fetchedAt() ?? cfg.getWeather().lastFetchedAt;
    const date = at ? new Date(at).toLocaleString(deps.locale?.(), { dateStyle: 'short', timeStyle: 'short' }) : '—';
    const el = $('weather-last-fetched');
    if (el) el.textContent = t('settings.weather.lastFetched', { date });
  }

  async function fill() {
    const w = cfg.getWeather();
    const on = w.enabled === true;
    $('weather-enabled').checked = on;
    await showDetails(on);
    const temp = root.querySelector(`input[name="weather-temp-unit"][value="${w.tempUnit === 'F' ? 'F' : 'C'}"]`);
    if (temp) temp.checked = true;
    const wind = root.querySelector(
      `input[name="weather-wind-unit"][value="${['ms', 'mph', 'kmh', 'knots'].includes(w.windUnit) ? w.windUnit : 'ms'}"]`,
    );
    if (wind) wind.checked = true;
    fillLocation();
    fillLastFetched();
  }

  function wire() {
    $('weather-enabled')?.addEventListener('change', (e) => onEnabled(e.target.checked));
    $('btn-toggle-weather-key')?.addEventListener('click', () => {
      const input = $('weather-api-key');
      const show = input.type === 'password';
      input.type = show ? 'text' : 'password';
      $('btn-toggle-weather-key').textContent = t(show ? 'common.hide' : 'settings.weather.apiKey.show');
    });
    $('btn-test-weather-key')?.addEventListener('click', test);
    $('btn-save-weather')?.addEventListener('click', save);
    $('btn-remove-weather-key')?.addEventListener('click', removeKey);
    for (const r of root.querySelectorAll('input[name="weather-temp-unit"]'))
      r.addEventListener('change', () => onUnit('temp', r.value));
    for (const r of root.querySelectorAll('input[name="weather-wind-unit"]'))
      r.addEventListener('change', () => onUnit('wind', r.value));
    $('btn-weather-edit-location')?.addEventListener('click', () => deps.openGeolocation?.());
  }

  return { wire, fill, fillLocation, save, test, removeKey };
}
