// Puts the weather pieces together for the main window: the module, the
// card and its risk event, the dialog on demand.
import { createWeather, assessRisk, formatTemp, formatWind, iconFor, conditionText } from './weather.js';
import { formatFixed } from '../core/format.js';
import { EVENTS } from '../events/names.js';

export const kRiskText = {
  normal: 'weather.risk.none',
  warning: 'weather.risk.moderate',
  danger: 'weather.risk.severe',
};

const hhmm = (ms, locale) => new Date(ms).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });

// The card's view of a reply.
export function cardView(reply, fetchedAt, { t, tempUnit, windUnit, locale }) {
  const risk = assessRisk(reply, windUnit);
  const cond = conditionText(reply, t, (k) => t(k) !== k);
  const rain = Number(reply?.rain?.['1h'] ?? reply?.rain?.['3h'] ?? 0) || 0;
  const humidity = Number(reply?.main?.humidity);
  return {
    temp: formatTemp(reply?.main?.temp, tempUnit),
    desc: cond.text,
    descKey: cond.key,
    wind: formatWind(reply?.wind?.speed, windUnit),
    humidity: Number.isFinite(humidity) ? `${Math.round(humidity)}%` : '—',
    rain: rain > 0 ? t('weather.rain', { amount: formatFixed(rain, 1) }) : '',
    icon: iconFor(reply?.weather?.[0]?.icon),
    updated: fetchedAt ? hhmm(fetchedAt, locale) : '',
    risk: risk.level,
    riskText: t(kRiskText[risk.level]),
    riskAssessment: risk,
  };
}

// deps: invoke, bus, config, t, locale(), currentPosition(), storage,
// openModal(weather).
export function setupWeather(deps) {
  const { bus, config: cfg, t } = deps;
  const card = () => document.getElementById('weather-widget');
  const show = (on) => card()?.classList.toggle('hidden', !on);

  function render() {
    const reply = weather.reply();
    const c = card();
    if (!reply || !c?.render) return;
    const w = cfg.getWeather();
    const view = cardView(reply, weather.fetchedAt(), {
      t,
      tempUnit: w.tempUnit || 'C',
      windUnit: w.windUnit || 'ms',
      locale: deps.locale?.(),
    });
    c.render(view);
    bus.emit(EVENTS.WEATHER_RISK, {
      level: view.riskAssessment.level,
      risks: view.riskAssessment.risks,
      description: view.desc,
      updatedAt: weather.fetchedAt(),
    });
  }

  const weather = createWeather({
    invoke: deps.invoke,
    bus,
    config: cfg,
    storage: deps.storage ?? globalThis.localStorage,
    currentPosition: deps.currentPosition,
    onReply: () => render(),
    onInvalidKey: () => {
      card()?.render?.({
        temp: t('common.error'),
        desc: t('settings.weather.apiKey.invalid'),
        descKey: 'settings.weather.apiKey.invalid',
        wind: '—',
        humidity: '—',
        icon: '⚠️',
        risk: 'danger',
        error: true,
        riskText: '',
      });
    },
    onOff: () => show(false),
    onOn: () => show(true),
  });

  bus.on(EVENTS.WEATHER_CARD_REFRESH, () => weather.fetch(true));
  bus.on(EVENTS.LOCATION_MANUAL_SET, () => weather.fetch(true));
  bus.on(EVENTS.WEATHER_CARD_DETAIL_CLICK, () => {
    if (weather.reply()) deps.openModal?.(weather);
  });
  bus.on(EVENTS.GPS_HINT_SHOW, (hint) => card()?.setHint?.(hint?.weatherMessage));
  bus.on(EVENTS.GPS_HINT_HIDE, () => card()?.setHint?.(null));
  bus.on(EVENTS.LANGUAGE_CHANGED, () => render());

  return { weather, render };
}
