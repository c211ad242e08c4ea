// The page's icons, drawn as our own line SVGs: a glyph or emoji may be
// missing from the fonts of a Linux machine and then draws as a box.
import { svg } from './dom.js';

// 24 × 24 stroke paths.
const kPaths = Object.freeze({
  live: ['M3 12h4l3-7 4 14 3-7h4'],
  session: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z'],
  network: ['M4 8h13', 'M14 5l3 3-3 3', 'M20 16H7', 'M10 13l-3 3 3 3'],
  tools: ['M14.5 6.5a4 4 0 0 0-5.3 5.3L4 17l3 3 5.2-5.2a4 4 0 0 0 5.3-5.3l-2.5 2.5-2.5-.5-.5-2.5z'],
  devices: ['M4 5h16v10H4z', 'M9 19h6', 'M12 15v4'],
  router: ['M4 14h16v5H4z', 'M8 14V9', 'M16 14V9', 'M9 5.5a5 5 0 0 1 6 0', 'M7.5 17h.01', 'M11 17h.01'],
  starlink: ['M12 3l2.2 5.8L20 11l-5.8 2.2L12 19l-2.2-5.8L4 11l5.8-2.2z'],
  alerts: ['M12 4l9 16H3z', 'M12 10v4', 'M12 17h.01'],
  debug: ['M8 8l-5 4 5 4', 'M16 8l5 4-5 4', 'M14 5l-4 14'],
  blur: ['M2 12s3.5-6 10-6 10 6 10 6-3.5 6-10 6S2 12 2 12z', 'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z', 'M4 20L20 4'],
  screenshot: ['M4 8h3l2-3h6l2 3h3v11H4z', 'M12 10a3 3 0 1 0 0 6a3 3 0 1 0 0-6z'],
  settings: [
    'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z',
    'M12 2v3',
    'M12 19v3',
    'M2 12h3',
    'M19 12h3',
    'M4.9 4.9l2.1 2.1',
    'M17 17l2.1 2.1',
    'M4.9 19.1L7 17',
    'M17 7l2.1-2.1',
  ],
  globe: [
    'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z',
    'M3 12h18',
    'M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9s1.3-6.4 3.8-9z',
  ],
  chevronDown: ['M6 9l6 6 6-6'],
  expand: ['M14 4h6v6', 'M20 4l-7 7', 'M10 20H4v-6', 'M4 20l7-7'],
  bolt: ['M13 2L4 14h7l-1 8 9-12h-7z'],
  // The saved-report rows: a document, open, download into a tray, delete.
  file: ['M6 3h8l4 4v14H6z', 'M14 3v4h4', 'M9 13h6', 'M9 17h6'],
  eye: ['M2 12s3.5-6 10-6 10 6 10 6-3.5 6-10 6S2 12 2 12z', 'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z'],
  download: ['M12 4v11', 'M8 11l4 4 4-4', 'M4 17v3h16v-3'],
  // Translation mode: a letter beside a written sign.
  translate: [
    'M3 5h9',
    'M7.5 3v2',
    'M5 5c.8 3.5 3.2 6.3 6.5 7.5',
    'M10 5c-.8 3.5-3.2 6.3-6.5 7.5',
    'M13 21l4-9 4 9',
    'M14.3 18h5.4',
  ],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6', 'M14 11v6'],
});

export const iconNames = () => Object.keys(kPaths);

// An inline SVG for `name` (a dot for an unknown name), hidden from
// assistive technology: the control around it carries the accessible name.
export function createIcon(name, { size = 20, doc = globalThis.document } = {}) {
  const icon = svg(
    'svg',
    {
      viewBox: '0 0 24 24',
      width: size,
      height: size,
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '1.8',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
      focusable: 'false',
    },
    doc,
  );
  icon.dataset.icon = name;
  for (const d of kPaths[name] ?? ['M12 11a1 1 0 1 0 0 2a1 1 0 1 0 0-2z']) icon.appendChild(svg('path', { d }, doc));
  return icon;
}
