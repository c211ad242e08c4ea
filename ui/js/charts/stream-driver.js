// Scrolling for every realtime chart of the page from one timer.
//
// Left to itself the streaming plug-in runs a requestAnimationFrame loop per
// realtime axis: it wakes the page at every vsync, and at each of its frames
// (ten a second here) shifts every point of the chart and paints it again.
// Over a long window a frame moves the lines by a fraction of a pixel (15
// minutes over 1,000 px: an eighth of a pixel a frame), so almost all of that
// work changes nothing on screen. The driver takes the axes over: one interval
// at the charts' frame rate looks at each axis, and only when its lines have
// moved two whole device pixels since the last frame (one, when the chart
// paints for its data refresh in that frame anyway) does it shift them (by
// the whole time passed, since positions follow the clock) and paint it.
// The plug-in keeps everything else: its scale, ticks, data refresh, clean-up
// and pause. Its data refresh (a quiet update of each chart once a poll
// interval, every chart on a timer of its own) would paint the chart at once;
// that paint waits for the driver's next frame instead, so that everything
// that changed is painted in one go and the web view draws the page once a
// frame rather than once per chart and refresh.
// A chart whose data arrives with the rest of the page's once-a-second
// update (the live view's charts, with the strip and the cards) can hold its
// refresh paint further, until that update: its owner calls `flush()` when
// the data is in, and the charts paint in the same task as the page's text,
// so the web view draws one frame a second for all of it instead of one for
// the charts and another for the text a fraction of a second later. Such a
// chart sets `refreshPaint: 'flush'` in its options for this plug-in; when
// no update comes (an outage) its refresh paints in a frame after half a
// refresh interval more, as any other chart's would.

// What the plug-in reads as "a frame loop is running" for an axis; a value no
// animation frame request ever has, so cancelling it is harmless.
export const kDriven = -1;
const kDefaultFrameRate = 30;
// How long past its refresh interval a held refresh paint waits for a flush.
const kFlushGrace = 1.5;

function realtimeOption(scale, key) {
  const own = scale.options?.realtime?.[key];
  return own !== undefined ? own : scale.chart?.options?.plugins?.streaming?.[key];
}

function realtimeScales(chart) {
  return Object.values(chart.scales ?? {}).filter((s) => s?.type === 'realtime' && s.$realtime);
}

function shift(element, axisId, delta) {
  const map = element?.$streaming;
  if (!map) return;
  const animations = element.$animations;
  for (const key in map) {
    const item = map[key];
    if (item.axisId !== axisId) continue;
    const d = item.reverse ? -delta : delta;
    if (Number.isFinite(element[key])) element[key] -= d;
    const animation = animations?.[key];
    if (animation) {
      animation._from -= d;
      animation._to -= d;
    }
  }
}

function annotationElements(chart) {
  const plugin = chart.$streaming?.annotationPlugin;
  return plugin?._getState?.(chart)?.elements ?? [];
}

// Moves everything drawn against the axis to where the clock puts it now.
function scrollScale(scale, now) {
  const { chart, id } = scale;
  const realtime = scale.$realtime;
  const duration = realtimeOption(scale, 'duration');
  const delay = realtimeOption(scale, 'delay');
  const horizontal = scale.isHorizontal();
  const length = horizontal ? scale.width : scale.height;
  let offset = (length * (now - realtime.head)) / duration;
  if (horizontal === !!scale.options.reverse) offset = -offset;
  chart.data.datasets.forEach((_dataset, index) => {
    const meta = chart.getDatasetMeta(index);
    for (const el of meta.data ?? []) shift(el, id, offset);
    if (meta.dataset) {
      shift(meta.dataset, id, offset);
      delete meta.dataset._path;
    }
  });
  for (const el of annotationElements(chart)) shift(el, id, offset);
  if (chart.tooltip) shift(chart.tooltip, id, offset);
  scale.max = now - delay;
  scale.min = scale.max - duration;
  realtime.head = now;
}

// Device pixels the axis's lines have moved since they were last placed.
function pixelsMoved(scale, now) {
  const duration = realtimeOption(scale, 'duration');
  const length = scale.isHorizontal() ? scale.width : scale.height;
  if (!(duration > 0) || !(length > 0)) return 0;
  return (Math.abs(now - scale.$realtime.head) * length * (scale.chart.currentDevicePixelRatio || 1)) / duration;
}

// The plug-in's paint after a frame, with the pointer's last position played
// again so that a tooltip or crosshair follows the lines under it.
function paint(chart) {
  chart.render();
  const streaming = chart.$streaming;
  if (streaming?.lastMouseEvent) {
    setTimeout(() => {
      const event = streaming.lastMouseEvent;
      if (event && chart.canvas) chart._eventHandler(event);
    }, 0);
  }
}

function refreshMs(chart) {
  let longest = 0;
  for (const s of realtimeScales(chart)) longest = Math.max(longest, Number(realtimeOption(s, 'refresh')) || 0);
  return longest || 1000;
}

// The timer's period: a frame of the fastest axis among the charts.
function frameMs(charts) {
  let fastest = 0;
  for (const chart of charts)
    for (const s of realtimeScales(chart))
      fastest = Math.max(fastest, Number(realtimeOption(s, 'frameRate')) || kDefaultFrameRate);
  return fastest > 0 ? 1000 / fastest : 0;
}

// The chart plug-in through which the driver takes the realtime axes over
// from the streaming plug-in's own frame loops and holds their refresh paints.
function drivingPlugin({ charts, refreshed, now, timers, schedule }) {
  return {
    id: 'talvoStreamDriver',
    // Before the axis updates: an axis that is not paused is marked as
    // running, so the plug-in starts no frame loop of its own. Where it has
    // none yet (first update, or back from a pause) the lines start from now,
    // as the plug-in would start them.
    beforeUpdate(chart, args) {
      let driven = false;
      for (const scale of realtimeScales(chart)) {
        const realtime = scale.$realtime;
        if (realtimeOption(scale, 'pause')) continue;
        driven = true;
        if (realtime.frameRequestID === kDriven) continue;
        if (realtime.frameRequestID) timers.cancelAnimationFrame?.(realtime.frameRequestID);
        else realtime.head = now();
        realtime.frameRequestID = kDriven;
      }
      if (driven) charts.add(chart);
      else charts.delete(chart);
      // Only the plug-in's refresh updates quietly.
      chart.$refreshing = driven && args?.mode === 'quiet';
      schedule();
    },
    beforeRender(chart, _args, options) {
      if (!chart.$refreshing) return true;
      chart.$refreshing = false;
      chart.$flushed = options?.refreshPaint === 'flush';
      if (!refreshed.has(chart)) refreshed.set(chart, now());
      return false;
    },
    afterDestroy(chart) {
      charts.delete(chart);
      refreshed.delete(chart);
      schedule();
    },
  };
}

export function createStreamDriver({ now = () => Date.now(), timers = globalThis } = {}) {
  const charts = new Set();
  // Charts whose refresh paint waits for the next frame (or flush), with the
  // time it started waiting.
  const refreshed = new Map();
  let timer = null;
  let periodMs = 0;

  function schedule() {
    const want = charts.size ? frameMs(charts) : 0;
    if (want === periodMs && (timer !== null) === want > 0) return;
    if (timer !== null) timers.clearInterval(timer);
    timer = want > 0 ? timers.setInterval(frame, want) : null;
    periodMs = timer !== null ? want : 0;
  }

  // Scrolls the chart's axes that moved `step` device pixels; whether any did.
  // In a frame an axis with a slower frame rate than the timer waits its turn.
  function scroll(chart, t, step, inFrame) {
    let moved = false;
    for (const scale of realtimeScales(chart)) {
      const realtime = scale.$realtime;
      if (realtime.frameRequestID !== kDriven) continue;
      if (inFrame) {
        const rate = Number(realtimeOption(scale, 'frameRate')) || kDefaultFrameRate;
        if (realtime.$nextFrame !== undefined && t < realtime.$nextFrame - periodMs / 2) continue;
        realtime.$nextFrame = t + 1000 / rate;
      }
      if (pixelsMoved(scale, t) < step) continue;
      scrollScale(scale, t);
      moved = true;
    }
    return moved;
  }

  // Whether the chart's refresh paint is to be painted in this frame.
  function refreshDue(chart, t) {
    const since = refreshed.get(chart);
    if (since === undefined) return false;
    return !chart.$flushed || t - since >= kFlushGrace * refreshMs(chart);
  }

  function frame() {
    const t = now();
    for (const chart of charts) {
      if (!chart.canvas) {
        charts.delete(chart);
        refreshed.delete(chart);
        continue;
      }
      // A chart that paints for its refresh anyway scrolls along from a
      // pixel; otherwise it waits for two, so that a slow axis (15 minutes:
      // a pixel and a half a second) moves with its refresh, once a second,
      // and is not painted twice for it.
      const refreshing = refreshDue(chart, t);
      const moved = scroll(chart, t, refreshing ? 1 : 2, true);
      if (moved || refreshing) {
        paint(chart);
        refreshed.delete(chart);
      }
    }
    if (!charts.size) schedule();
  }

  // The page's update is in: every held refresh paints now, its lines
  // scrolled along from a pixel.
  function flush() {
    const t = now();
    for (const chart of refreshed.keys()) {
      if (chart.canvas && charts.has(chart)) {
        scroll(chart, t, 1, false);
        paint(chart);
      }
    }
    refreshed.clear();
  }

  const plugin = drivingPlugin({ charts, refreshed, now, timers, schedule });

  return { plugin, charts, frame, flush, periodMs: () => periodMs };
}

const pageDriver = createStreamDriver();
export const streamDriver = pageDriver.plugin;
export const flushStreams = pageDriver.flush;
