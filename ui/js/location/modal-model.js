// What the location dialog shows, worked out without the page: the values,
// the GPS badge of a live fix (no word from the dish counts as valid), the
// satellites with their lit bars, or the badge of a saved or typed position.

// A coordinate in degrees with the digits asked.
export const formatCoord = (v, digits) => `${Number(v).toFixed(digits)}°`;

export const kSatBars = 6;
export const litSatBars = (sats) => Math.min(kSatBars, Math.max(0, Math.round(((Number(sats) || 0) / 14) * kSatBars)));

const finite = Number.isFinite;

// pos: the page's position; live: the live fix, or null; dish: {gpsValid,
// satellites} or null.
export function locationFigures({ pos, live, dish }) {
  const figures = {
    lat: pos ? formatCoord(pos.lat, 6) : '—',
    lon: pos ? formatCoord(pos.lon, 6) : '—',
    alt: pos && finite(pos.alt) ? `${Math.round(pos.alt)} m` : '—',
    accuracy: live && finite(live.accuracy) ? `±${Math.round(live.accuracy)} m` : '—',
    gps: null,
    sats: null,
    source: null,
  };
  if (live) {
    const valid = dish ? dish.gpsValid !== false : true;
    figures.gps = { label: valid ? 'location.gpsValid' : 'location.noFix', state: valid ? 'valid' : 'nofix' };
    const sats = finite(live.satellites) ? live.satellites : dish?.satellites;
    if (finite(sats)) figures.sats = { count: String(sats), lit: litSatBars(sats) };
  } else if (pos) {
    figures.source = pos.source === 'manual' ? 'location.manualBadge' : 'location.savedBadge';
  }
  return figures;
}
