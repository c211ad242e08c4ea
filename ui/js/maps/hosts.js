// The outside hosts the maps and the place search use: build settings, in
// this one place. Every map works without them (an empty map with its
// attribution), since many users run offline behind the dish.
export const kBuiltInTileEndpoint = Object.freeze({
  url: 'https://tiles.talvo.app',
  token: '7a31c0e95b2f48d6a0c3e1f97b54d28e',
});
export const kRasterTileUrl = 'https://{s}.basemaps.cartocdn.com/{style}/{z}/{x}/{y}{r}.png';
export const kRasterAttribution = '&copy; OpenStreetMap contributors &copy; CARTO';
export const kPlaceSearchUrl = 'https://nominatim.openstreetmap.org/search';
export const kPlaceSearchUserAgent = 'talvo-telemetry/1.0';
export const kDocsBaseUrl = 'https://docs.talvo.app';
export const kTileAttribution = '&copy; OpenStreetMap contributors';
