// Every event of the page bus, each declared once with the shape of its
// payload ("none": emitted without one). Code names an event only through
// EVENTS; the lint (ui/lint/event-names.mjs) refuses a literal name and a name
// not listed here, so a misspelled event fails before it can go unheard.
export const EVENTS = Object.freeze({
  // { message: string, priority?: 'polite' | 'assertive' }: read out by the screen reader.
  A11Y_ANNOUNCE: 'a11y:announce',
  // { text: string, type: 'success' | 'error' | 'info', duration?: ms (0 keeps it) }
  ACTION_BANNER: 'action:banner',
  // { id: string }: an app-modal opened / closed.
  APP_MODAL_OPEN: 'app-modal:open',
  APP_MODAL_CLOSE: 'app-modal:close',
  // none: run the debug view's network diagnosis.
  DEBUG_DIAGNOSE: 'debug:diagnose',
  // none: the Devices view's list was asked to refresh.
  DEVICES_REFRESH: 'devices:refresh',
  // { lat, lon, alt, satellites, source, ... }: a position fix.
  GPS_UPDATE: 'gps:update',
  // { message, weatherMessage, starlinkViewerMessage, sessionMessage, linkText, url?, isLocationPrompt? }
  GPS_HINT_SHOW: 'gps:hint-show',
  // none
  GPS_HINT_HIDE: 'gps:hint-hide',
  // { sourceType: string }
  GPS_SOURCE_STARTED: 'gps:source-started',
  GPS_SOURCE_STOPPED: 'gps:source-stopped',
  GPS_SOURCE_DISCONNECTED: 'gps:source-disconnected',
  // { sourceType: string, elapsed: ms }
  GPS_STALE: 'gps:stale',
  // { sourceType: string }: the source says its receiver has no fix (the
  // last position is not where the dish is any more), and the first fix
  // after that, a stale spell or a loss the watch declared.
  GPS_FIX_LOST: 'gps:fix-lost',
  GPS_FIX_REGAINED: 'gps:fix-regained',
  // { language: string }
  LANGUAGE_CHANGED: 'i18n:languageChanged',
  // { range }: the live charts' time range.
  LIVE_RANGE_CHANGE: 'live:range-change',
  // The hint (as GPS_HINT_SHOW) whose link was followed on the location card.
  LOCATION_CARD_HINT_LINK: 'location-card:hint-link',
  // { lat: number | null, lon: number | null, alt: null }
  LOCATION_CARD_MAP_CLICK: 'location-card:map-click',
  // { lat, lon, alt: null, source: 'manual' }
  LOCATION_MANUAL_SET: 'location:manual-set',
  // An activity-log entry { time, level, message, ... }.
  LOG_ADDED: 'log:added',
  // none: the strip's obstruction card was opened.
  OBSTRUCTION_CARD_DETAIL_CLICK: 'obstruction-card:detail-click',
  // none
  PING_TARGETS_CHANGED: 'ping:targets-changed',
  // { enabled: boolean }
  PRIVACY_TOGGLE: 'privacy:toggle',
  // { view: string }: the user picked a view.
  RAIL_NAV_CHANGE: 'rail-nav:change',
  // { online: boolean }
  ROUTER_AVAILABILITY: 'router:availability',
  // none
  SCREENSHOT_CAPTURE: 'screenshot:capture',
  // { edge, state }: the dish's self-test passed or failed.
  SELF_TEST_TRANSITION: 'self-test:transition',
  // none: the session view's route map became active.
  SESSION_VIEW_ROUTE_ACTIVE: 'session-view:route-active',
  // The finished session's summary.
  SESSION_FINISHED: 'session:finished',
  // none
  SESSION_MARKERS_CHANGED: 'session:markers-changed',
  SESSION_OPEN_MARKERS_SETTINGS: 'session:open-markers-settings',
  SESSION_OPEN_SAVED: 'session:open-saved',
  // { recording: boolean }
  SESSION_RECORDING: 'session:recording',
  // none
  SESSION_RETURN_TO_EMPTY: 'session:return-to-empty',
  SESSION_ROUTE_CLEAR: 'session:route-clear',
  // { metric: string }
  SESSION_ROUTE_METRIC: 'session:route-metric',
  // A recorded route point { lat, lon, ... }.
  SESSION_ROUTE_POINT: 'session:route-point',
  // none
  SETTINGS_GEOLOCATION_SHOWN: 'settings:geolocation-shown',
  SETTINGS_OPEN_GEOLOCATION: 'settings:open-geolocation',
  // { absent: boolean }
  SETTINGS_ROUTER_ABSENT: 'settings:router-absent',
  // { section: string | null, update: object | null }
  SETTINGS_SHOWN: 'settings:shown',
  // { running: boolean }
  SPEED_TEST_STATE: 'speed-test:state',
  // { connection }: the splash screen finished.
  SPLASH_COMPLETE: 'splash:complete',
  // { connection, hidden: boolean }
  STARTUP_COMPLETE: 'startup:complete',
  // { gapMs: number }: telemetry resumed after a gap.
  TELEMETRY_CATCHUP: 'telemetry:catchup',
  // The dish's telemetry state.
  TELEMETRY_DISH: 'telemetry:dish',
  // { now: ms }
  TELEMETRY_FRESHNESS: 'telemetry:freshness',
  // { routerOnline: boolean, silent?: boolean }
  TELEMETRY_UPDATE: 'telemetry:update',
  // { preference: string, resolved: 'light' | 'dark' }
  THEME_CHANGE: 'theme:change',
  // { on: boolean }
  TRANSLATION_MODE_CHANGED: 'translation-mode:changed',
  // { scale: number }
  UI_SCALE_CHANGE: 'ui-scale:change',
  // { viewId: string }
  VIEW_PANEL_READY: 'view-panel:ready',
  VIEW_PANEL_SHOW: 'view-panel:show',
  VIEW_PANEL_HIDE: 'view-panel:hide',
  // { view: string }
  VIEW_CHANGE: 'view:change',
  // none
  WEATHER_CARD_DETAIL_CLICK: 'weather-card:detail-click',
  WEATHER_CARD_REFRESH: 'weather-card:refresh',
  // { level, risks, description }
  WEATHER_RISK: 'weather:risk',
  // none: the window was shown, hidden, or shown after a long absence.
  WINDOW_SHOWN: 'window:shown',
  WINDOW_HIDDEN: 'window:hidden',
  WINDOW_CATCH_UP: 'window:catch-up',
});
