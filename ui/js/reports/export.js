// The PDF report, loaded the first time a report is generated: the builder
// with the real pictures (charts, route map, sky map) and the place search.
import { exportPDFReport as build } from './pdf-report.js';
import { reverseGeocode, kDefaultGeocodeBase } from './report-utils.js';
import { renderSessionCharts, captureRouteMap, renderObstructionFov } from './pdf-images.js';

export { renderSessionCharts, captureRouteMap, renderObstructionFov };

// A place-search service of one's own (a loopback fake in the tests), read
// like the tile endpoint's override; else the public one.
export const kGeocodeEndpointKey = 'talvo.geocodeEndpoint';

export function geocodeBase(storage = globalThis.localStorage) {
  try {
    const v = storage?.getItem(kGeocodeEndpointKey);
    if (v && /^https?:\/\//.test(v)) return v;
  } catch {
    // No storage: the public service.
  }
  return kDefaultGeocodeBase;
}

export function exportPDFReport(request, deps = {}) {
  return build(request, {
    images: { renderSessionCharts, captureRouteMap, renderObstructionFov },
    geocode: (lat, lon) => reverseGeocode(lat, lon, { base: geocodeBase() }),
    ...deps,
  });
}
