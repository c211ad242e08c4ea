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
// The satellite viewer's day and night imagery (its "local" layer ships
// with the page).
export const kGlobeImageryUrl = 'https://imagery.talvo.app';

// What the page's content policy admits for the maps: the built-in hosts,
// and loopback for a tile service of one's own ("talvo.tileEndpoint").
export function contentPolicyHosts() {
  const origin = (u) => new URL(u.replace(/\{s\}\./, '*.').replace(/\{[^}]+\}/g, 'x')).origin.replace('x', '*');
  return {
    connect: [
      origin(kBuiltInTileEndpoint.url),
      origin(kPlaceSearchUrl),
      origin(kGlobeImageryUrl),
      'http://127.0.0.1:*',
      'http://localhost:*',
    ],
    image: [origin(kRasterTileUrl).replace('https://%2A.', 'https://*.'), origin(kGlobeImageryUrl)],
  };
}
