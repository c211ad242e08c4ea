// The session view's decisions: the command bar's mode, the side panel's
// tabs and the texts of its figures and of a saved session's summary.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { barMode, openingPanelTab, panelTabs, panelStats, summaryTexts } from '../../../ui/js/session/view-model.js';

test('a recording outranks a saved session on screen, for the bar and for the panel it opens', () => {
  for (const [recording, viewingSaved, state, mode, label, tab] of [
    [true, true, 'recording', 'recording', 'session.stop', 'current'],
    [true, false, 'recording', 'recording', 'session.stop', 'current'],
    [false, true, 'saved', 'saved', 'session.newSession', 'summary'],
    [false, false, 'idle', 'ready', 'session.record', 'saved'],
  ]) {
    const bar = barMode({ recording, viewingSaved });
    assert.deepEqual([bar.state, bar.mode, bar.label], [state, mode, label], `${recording}/${viewingSaved}`);
    assert.equal(openingPanelTab({ recording, viewingSaved }), tab);
  }
});

test('a panel tab that closed falls back to the saved list', () => {
  for (const [recording, viewingSaved, panelTab, want] of [
    [true, false, 'current', 'current'],
    [false, false, 'current', 'saved'],
    [false, true, 'summary', 'summary'],
    [false, false, 'summary', 'saved'],
    [false, false, 'saved', 'saved'],
    [true, true, 'nonsense', 'saved'],
  ]) {
    const { allowed, tab } = panelTabs({ recording, viewingSaved, panelTab });
    assert.equal(tab, want, `${panelTab} rec=${recording} saved=${viewingSaved}`);
    assert.deepEqual(allowed, { current: recording, summary: viewingSaved, saved: true });
  }
});

test('the panel figures come from the progress while recording, else from the summary, with dashes for gaps', () => {
  const summary = { duration: 3_723_000, avgDownload: 101.26, avgLatency: 40.6 };
  assert.deepEqual(
    panelStats({
      recording: true,
      elapsedMs: 61_000,
      points: 7,
      progress: { avgDown: 88.04, avgLatency: 29.4 },
      summary,
    }),
    { duration: '00:01:01', points: '7', download: '88.0 Mbps', latency: '29 ms' },
  );
  assert.deepEqual(panelStats({ recording: false, elapsedMs: 99, points: 0, progress: null, summary }), {
    duration: '01:02:03',
    points: '0',
    download: '101.3 Mbps',
    latency: '41 ms',
  });
  assert.deepEqual(
    panelStats({ recording: true, elapsedMs: 0, points: 0, progress: { avgDown: NaN, avgLatency: null }, summary }),
    { duration: '00:00:00', points: '0', download: '— Mbps', latency: '— ms' },
    'a progress without figures shows dashes, not the old summary',
  );
  assert.deepEqual(panelStats({ recording: false, elapsedMs: 0, points: 0, progress: null, summary: null }), {
    duration: '00:00:00',
    points: '0',
    download: '— Mbps',
    latency: '— ms',
  });
});

test('a saved summary reads every figure, a missing one as a dash', () => {
  assert.deepEqual(
    summaryTexts({
      duration: 90_000,
      dataPoints: 42,
      avgDownload: 120.44,
      peakDownload: 250,
      avgUpload: 12.05,
      avgLatency: 33.5,
      avgDropRate: 0.125,
    }),
    {
      duration: '00:01:30',
      points: '42',
      download: '120.4 / 250.0 Mbps',
      upload: '12.1 Mbps',
      latency: '34 ms',
      dropRate: '0.13 %',
    },
  );
  assert.deepEqual(summaryTexts({ peakDownload: Infinity }), {
    duration: '00:00:00',
    points: '0',
    download: '— / — Mbps',
    upload: '— Mbps',
    latency: '— ms',
    dropRate: '— %',
  });
});
