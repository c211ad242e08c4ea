// Numbers, dates and times in a given formatting locale. The main window
// reaches these through core/format.js with the current language's locale;
// the popover, a page without the translation engine, passes the locale the
// main window sends it.
//
// Building an Intl formatter is costly and the pages format many values a
// second, so one formatter is kept per locale and options; a language change
// simply asks for another locale's entries.
const kFormatters = new Map();
const kFallbackLocale = 'en-GB';

function cachedFormatter(Kind, locale, options) {
  const key = `${Kind.name}|${locale}|${JSON.stringify(options)}`;
  let formatter = kFormatters.get(key);
  if (!formatter) {
    try {
      formatter = new Kind(locale, options);
    } catch {
      // A locale text from outside that Intl does not take.
      formatter = new Kind(kFallbackLocale, options);
    }
    kFormatters.set(key, formatter);
  }
  return formatter;
}

function finiteOf(value) {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return null;
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n)) return null;
  // toFixed never writes "-0"; neither do we.
  return Object.is(n, -0) ? 0 : n;
}

// Fixed decimals, no digit grouping unless asked: what toFixed wrote, with
// the locale's decimal separator. null for a value that is not a number.
export function fixedIn(locale, value, decimals = 0, group = false) {
  const n = finiteOf(value);
  if (n === null) return null;
  // Intl rounds the shortest text of a double (1.005 to "1.01") where toFixed
  // rounds its exact value ("1.00"); rounding with toFixed first keeps the
  // digits the pages always showed.
  const rounded = Number(n.toFixed(decimals));
  return cachedFormatter(Intl.NumberFormat, locale, {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
    useGrouping: group,
  }).format(rounded);
}

export function integerIn(locale, value) {
  const n = finiteOf(value);
  if (n === null) return null;
  return cachedFormatter(Intl.NumberFormat, locale, { maximumFractionDigits: 0, useGrouping: true }).format(
    Math.round(n) || 0,
  );
}

// `percent` is already in per cent (12.5 for 12.5 %). The digits are rounded
// as toFixed rounds the per-cent value itself (not its hundredth, which
// binary fractions would round otherwise); only the sign, its spacing and
// the separators come from the locale's pattern ("12.5%", "12,5 %", "%12,5").
export function percentIn(locale, percent, decimals = 0) {
  const n = finiteOf(percent);
  if (n === null) return null;
  const digits = fixedIn(locale, Math.abs(n), decimals, true);
  let out = '';
  let placed = false;
  for (const part of cachedFormatter(Intl.NumberFormat, locale, { style: 'percent' }).formatToParts(n < 0 ? -1 : 1)) {
    if (part.type === 'integer' || part.type === 'group' || part.type === 'decimal' || part.type === 'fraction') {
      if (!placed) out += digits;
      placed = true;
    } else {
      out += part.value;
    }
  }
  return out;
}

function dateOf(value) {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return null;
  const d = value instanceof Date ? value : new Date(value);
  return Number.isFinite(d.getTime()) ? d : null;
}

// `options` are Intl.DateTimeFormat's. null for a value that is no date.
export function dateTimeIn(locale, value, options) {
  const d = dateOf(value);
  return d ? cachedFormatter(Intl.DateTimeFormat, locale, options).format(d) : null;
}
