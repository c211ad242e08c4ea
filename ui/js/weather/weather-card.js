// The weather card of the telemetry strip. Its texts are set as text; the
// condition keeps its catalogue key so that a language change re-translates it.
import { BaseComponent } from '../core/base-component.js';
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';

const kDotByLevel = { normal: 'green', warning: 'amber', danger: 'red' };

export class WeatherCard extends BaseComponent {
  static tagName = 'weather-card';
  static templateName = 'components/weather-card';
  static get observedAttributes() {
    return ['label', 'temp', 'desc', 'wind', 'humidity', 'rain', 'icon', 'updated', 'risk'];
  }

  onMount() {
    this.setAttribute('role', 'button');
    if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
    this.listen('click', (ev) => {
      if (ev.target.closest?.('[data-ref="refresh"]')) {
        ev.stopPropagation();
        bus.emit(EVENTS.WEATHER_CARD_REFRESH);
        return;
      }
      bus.emit(EVENTS.WEATHER_CARD_DETAIL_CLICK);
    });
    this.listen('keydown', (e) => {
      if (e.target !== this || (e.key !== 'Enter' && e.key !== ' ')) return;
      e.preventDefault();
      bus.emit(EVENTS.WEATHER_CARD_DETAIL_CLICK);
    });
    for (const n of ['icon', 'rain', 'risk'])
      if (this.hasAttribute(n)) this.onAttributeChanged(n, null, this.getAttribute(n));
  }

  onAttributeChanged(name, _old, value) {
    if (name === 'icon' && this.ref('icon')) this.ref('icon').textContent = value ?? '';
    if (name === 'rain' && this.ref('rain')) {
      this.ref('rain').textContent = value ?? '';
      this.ref('rain').classList.toggle('hidden', !value);
    }
    if (name === 'risk') {
      const level = kDotByLevel[value] ? value : 'normal';
      this.dataset.risk = level;
      if (this.ref('riskDot')) this.ref('riskDot').dataset.state = kDotByLevel[level];
    }
  }

  // view: { temp, desc, descKey, wind, humidity, rain, icon, updated, risk, riskText }
  render(view) {
    this.dataset.state = view.error ? 'error' : 'ok';
    for (const name of ['temp', 'desc', 'wind', 'humidity', 'icon', 'updated', 'risk'])
      this.setAttribute(name, String(view[name] ?? ''));
    this.setAttribute('rain', view.rain ?? '');
    const desc = this.ref('desc');
    if (desc) {
      if (view.descKey) desc.dataset.i18n = view.descKey;
      else delete desc.dataset.i18n;
    }
    if (this.ref('riskText')) this.ref('riskText').textContent = view.riskText ?? '';
  }

  setHint(text) {
    const hint = this.ref('hint');
    if (!hint) return;
    hint.textContent = text ?? '';
    hint.classList.toggle('hidden', !text);
  }
}
