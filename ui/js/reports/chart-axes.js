// The report charts' axes: a value axis that always ends above the largest
// value on a round step, and time ticks on whole UTC steps.
export const kAxisIntervals = 5;
export const kTimeIntervals = 6;
export const kTimeSteps = Object.freeze([
  15_000, 30_000, 60_000, 120_000, 300_000, 600_000, 900_000, 1_800_000, 3_600_000, 7_200_000, 10_800_000, 21_600_000, 43_200_000, 86_400_000,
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
