// The Weather section's decisions without the page: which units a saved
// record stands for, what a save's outcome says and the location's badge.
export const kTempUnits = Object.freeze(['C', 'F']);
export const kWindUnits = Object.freeze(['ms', 'mph', 'kmh', 'knots']);

// The radio buttons a saved record checks; anything unknown is the default.
export function unitChoice(w = {}) {
  return {
    temp: w.tempUnit === 'F' ? 'F' : 'C',
    wind: kWindUnits.includes(w.windUnit) ? w.windUnit : 'ms',
  };
}

// Weather is on only with a key kept; a key the store refused says so
// before anything else. { status: [key, type], log: [level, key] }.
export function saveOutcome({ keyKept, enabled }) {
  if (!keyKept)
    return { status: ['settings.weather.keyNotKept', 'error'], log: ['warn', 'settings.weather.keyNotKept'] };
  return {
    status: enabled ? ['settings.weather.settingsSaved', 'success'] : ['settings.weather.disabledNoKey', 'error'],
    log: ['success', 'settings.weather.settingsSaved'],
  };
}

// The badge beside the location line: a GPS or a hand-set place; none for
// any other source.
export function locationBadgeKey(pos) {
  if (pos?.source === 'gps' || pos?.source === 'dish') return 'location.savedBadge';
  if (pos?.source === 'manual') return 'location.manualBadge';
  return null;
}
