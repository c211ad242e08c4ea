// Session markers: the kinds a user can pin, the two colour tables, the
// marker record, the palette and the Current tab's timeline. Labels are
// user texts and are only ever set as text.
import { kMarkerColours, kSessionStartMarker } from '../config/defaults.js';
import { el as makeEl } from '../core/dom.js';

export const kPaletteLockMs = 700;

// The dialog offers the full table in its own order.
export const kMarkerColourNames = Object.freeze(Object.keys(kMarkerColours));

// The session view's own dots use a shorter, lighter table; names outside
// it draw gray. Like the full table, they are the user's chosen colours.
export const kDotColours = Object.freeze({
  cyan: '#22d3ee',
  blue: '#60a5fa',
  green: '#10b981',
  yellow: '#fbbf24',
  amber: '#f59e0b',
  orange: '#f97316',
  red: '#ef4444',
  pink: '#ec4899',
  purple: '#a855f7',
  gray: '#9ca3af',
});

export const dotColour = (name) => kDotColours[name] ?? kDotColours.gray;
export const colourClass = (name) => `bg-${kMarkerColours[name] ? name : 'gray'}-500`;
export const colourHex = (name) => kMarkerColours[name] ?? kMarkerColours.gray;

export const kSystemStartKind = Object.freeze({ ...kSessionStartMarker, system: true });

export const shownLabel = (kind, t) => (kind?.labelKey ? t(kind.labelKey) : String(kind?.label ?? ''));

// A kind's icon as typed: its first two characters (an emoji of two UTF-16
// units counts as one), none when blank.
export const markerIcon = (text) => [...String(text ?? '').trim()].slice(0, 2).join('') || undefined;

// Labels in scripts without a-z or 0-9 (most non-Latin languages) would all
// reduce to ""; those kinds get an id of their own so that each can be kept.
export function markerKindId(label, existing = [], { now = Date.now, random = Math.random } = {}) {
  const base = String(label ?? '')
    .toLowerCase()
    .replace(/\s+/g, '-')
    .replace(/[^a-z0-9-]/g, '');
  if (base.replace(/-/g, '') !== '') return base;
  const taken = new Set(existing.map((k) => k.id));
  let id;
  do id = `marker-${now().toString(36)}-${random().toString(36).substring(2, 6)}`;
  while (taken.has(id));
  return id;
}

export function findKind(kinds, id) {
  if (id === kSystemStartKind.id) return kSystemStartKind;
  return (kinds ?? []).find((k) => k.id === id) ?? null;
}

// The marker record; `time` is the local clock text of its instant.
export function buildMarker(kind, { label, timestamp, position, t, clock }) {
  const name = kind.color ?? 'gray';
  return {
    time: clock(timestamp),
    label: label ?? shownLabel(kind, t),
    type: kind.id,
    color: colourClass(name),
    colorName: name,
    icon: kind.icon || undefined,
    timestamp,
    gps: position ? { lat: position.lat ?? null, lon: position.lon ?? null, alt: position.alt ?? null } : null,
  };
}

export function storedMarker(sessionId, marker) {
  return {
    sessionId,
    timestamp: marker.timestamp,
    markerType: marker.type,
    label: marker.label,
    colorName: marker.colorName,
    icon: marker.icon ?? null,
    gpsLat: marker.gps?.lat ?? null,
    gpsLon: marker.gps?.lon ?? null,
  };
}

const el = (doc, tag, cls, text) => makeEl(tag, cls, text, doc);

function dot(doc, name) {
  const d = el(doc, 'span', 'marker-dot');
  d.style.backgroundColor = dotColour(name);
  d.setAttribute('aria-hidden', 'true');
  return d;
}

// One button per configured kind; a click is handled by the palette's
// single delegated listener through the button's data-kind.
export function renderPalette(list, kinds, { recording, t, doc = document }) {
  if (!list) return;
  list.replaceChildren(
    ...(kinds ?? []).map((kind) => {
      const b = el(doc, 'button', 'marker-button');
      b.type = 'button';
      b.dataset.kind = kind.id;
      b.disabled = !recording;
      b.title = t(recording ? 'session.clickToAddMarker' : 'session.startRecordingToAddMarkers');
      b.append(dot(doc, kind.color));
      if (kind.icon) b.append(el(doc, 'span', 'marker-icon', kind.icon));
      b.append(el(doc, 'span', 'marker-label', shownLabel(kind, t)));
      return b;
    }),
  );
}

export function renderTimeline(list, count, markers, { recording, t, doc = document }) {
  if (count) count.textContent = String(recording ? markers.length : 0);
  if (!list) return;
  if (!recording || markers.length === 0) {
    list.replaceChildren(el(doc, 'div', 'marker-timeline-empty', t('session.noMarkersYet')));
    return;
  }
  list.replaceChildren(
    ...markers.map((m) => {
      const row = el(doc, 'div', 'marker-timeline-row');
      row.append(
        el(doc, 'span', 'marker-timeline-time', m.time ?? ''),
        dot(doc, m.colorName),
        el(doc, 'span', 'marker-timeline-label', m.label ?? ''),
      );
      return row;
    }),
  );
}
