// The report charts' axes: a value axis that always ends above the largest
// value on a round step, and time ticks on whole UTC steps with words that
// tell each tick from the next.
export const kAxisIntervals = 5;
export const kTimeIntervals = 6;
export const kTimeSteps = Object.freeze([
  15_000, 30_000, 60_000, 120_000, 300_000, 600_000, 900_000, 1_800_000, 3_600_000, 7_200_000, 10_800_000, 21_600_000,
  43_200_000, 86_400_000,
]);

// Rounds away the binary noise of step multiples (0.2 × 3 is 0.6000000000000001).
const tidy = (v) => Number(v.toPrecision(12));

export function niceAxis(maximum, intervals = kAxisIntervals) {
  if (!(maximum > 0)) return { max: 1, step: 0.2 };
  const raw = maximum / intervals;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const f = raw / magnitude;
  const multiplier = f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10;
  const step = tidy(multiplier * magnitude);
  let max = tidy(Math.ceil(tidy(maximum / step)) * step);
  if (max <= maximum) max = tidy(max + step);
  return { max, step };
}

export function timeTicks(start, end, intervals = kTimeIntervals) {
  if (!(end - start > 0)) return [start];
  const target = (end - start) / intervals;
  const step = kTimeSteps.find((s) => s >= target) ?? kTimeSteps[kTimeSteps.length - 1];
  const ticks = [];
  for (let at = Math.ceil(start / step) * step; at <= end; at += step) ticks.push(at);
  return ticks.length < 2 ? [start, end] : ticks;
}

// The words of the time ticks in the report's locale, on a 24-hour clock:
// hours and minutes, with seconds when two ticks are under a minute apart
// (a short session would print "10:44 10:44 10:45" otherwise), and the day
// and month before them when the clock alone repeats (ticks a day apart).
export function timeTickLabels(ticks, locale, timeZone = undefined) {
  let gap = Infinity;
  for (let i = 1; i < ticks.length; i++) gap = Math.min(gap, ticks[i] - ticks[i - 1]);
  const options = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23', ...(timeZone ? { timeZone } : {}) };
  if (gap < 60_000) options.second = '2-digit';
  const words = (o) => {
    const format = new Intl.DateTimeFormat(locale, o);
    return ticks.map((at) => format.format(at));
  };
  const clock = words(options);
  if (new Set(clock).size === clock.length) return clock;
  return words({ ...options, day: 'numeric', month: 'short' });
}
