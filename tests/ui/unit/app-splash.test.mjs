import { test } from 'node:test';
import assert from 'node:assert/strict';

// The component module defines an element class; its helpers need no page.
globalThis.HTMLElement ??= class {};
const { platformName, builtInAddresses, probeFailure, splashFigures } =
  await import('../../../ui/js/components/app-splash.js');

test('the splash names the system as people write it, whichever spelling the host gives', () => {
  for (const [given, shown] of [
    ['linux', 'Linux'],
    ['Linux', 'Linux'],
    ['macos', 'macOS'],
    ['Darwin', 'macOS'],
    ['windows', 'Windows'],
    ['Windows_NT', 'Windows'],
    ['freebsd', 'freebsd'], // one it does not know is shown as given
  ])
    assert.equal(platformName(given), shown, given);
});

test('the splash names the address the back end dials and why a probe failed', () => {
  assert.deepEqual(builtInAddresses(undefined), { dish: '192.168.100.1:9200', router: '192.168.1.1:9000' });
  assert.deepEqual(builtInAddresses({ dishAddress: '127.0.0.1:50051', routerAddress: '127.0.0.1:50052' }), {
    dish: '127.0.0.1:50051',
    router: '127.0.0.1:50052',
  });
  for (const [elapsed, limit, why] of [
    [30, 5000, 'unreachable'], // refused or no route: the answer came at once
    [4400, 5000, 'unreachable'],
    [4600, 5000, 'timedOut'], // the back end gave up at its connect time-out
    [5000, 5000, 'timedOut'],
    [2900, 3000, 'timedOut'],
  ])
    assert.equal(probeFailure(elapsed, limit), why, `${elapsed} of ${limit} ms`);
});

test('the splash shows no latency or obstruction a booting dish has not measured', () => {
  const status = (latency, validS) => ({
    dishGetStatus: { popPingLatencyMs: latency, obstructionStats: { fractionObstructed: 0.012, validS } },
  });
  for (const [latency, validS, shown] of [
    [-1, 0, { latency: null, obstruction: null }],
    [27.6, 3600, { latency: '28ms', obstruction: '1.2%' }],
    [27.6, undefined, { latency: '28ms', obstruction: '1.2%' }],
  ]) {
    const f = splashFigures(status(latency, validS), null);
    assert.deepEqual({ latency: f.latency, obstruction: f.obstruction }, shown, `${latency} ms, ${validS} s`);
  }
});
