import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Store, initialState } from '../../../ui/js/core/store.js';

test('get walks dotted paths and falls back on missing or non-object steps', () => {
  const store = new Store({ a: 5, b: { c: { d: 0 }, u: undefined }, n: null });
  const cases = [
    ['a.b', 'dflt', 'dflt'],
    ['b.c.d', 'dflt', 0],
    ['b.c', 'dflt', { d: 0 }],
    ['b.u', 'dflt', 'dflt'],
    ['b.x.y', 'dflt', 'dflt'],
    ['n.x', 'dflt', 'dflt'],
    ['n', 'dflt', null],
  ];
  for (const [path, fallback, want] of cases) assert.deepEqual(store.get(path, fallback), want, path);
  assert.equal(store.get(''), store.getState());
});

test('set creates missing steps and replaces a non-object value on the way', () => {
  const store = new Store({ a: 5 });
  store.set('a.b', 1);
  assert.deepEqual(store.getState(), { a: { b: 1 } });
  store.set('x.y.z', 'deep');
  assert.equal(store.get('x.y.z'), 'deep');
  store.update('x.y', { w: 2 });
  assert.deepEqual(store.get('x.y'), { z: 'deep', w: 2 });
  store.update('fresh', { k: 1 });
  assert.deepEqual(store.get('fresh'), { k: 1 });
});

test('a change notifies the path, then each enclosing path outwards, then "*"', () => {
  const store = new Store({});
  const seen = [];
  for (const p of ['a.b.c', 'a.b', 'a', '*', 'a.b.other'])
    store.subscribe(p, (value, path) => seen.push([p, path, JSON.stringify(value)]));
  store.set('a.b.c', 7);
  assert.deepEqual(
    seen.map((s) => s[0]),
    ['a.b.c', 'a.b', 'a', '*'],
  );
  assert.equal(seen[0][2], '7');
  assert.equal(seen[1][2], '{"c":7}');
  assert.equal(seen[3][2], '{"a":{"b":{"c":7}}}');
});

test('batches defer notification to the outermost end, once per path with the last value', () => {
  const store = new Store({});
  const calls = [];
  store.subscribe('p', (v) => calls.push(['p', v]));
  store.subscribe('q', (v) => calls.push(['q', v]));
  store.batch(() => {
    store.set('p', 1);
    store.set('q', 'x');
    store.batch(() => {
      store.set('p', 2);
      store.set('p', 3);
    });
    assert.deepEqual(calls, [], 'nested batch end must not notify');
  });
  assert.deepEqual(calls, [
    ['p', 3],
    ['q', 'x'],
  ]);

  calls.length = 0;
  assert.throws(() =>
    store.batch(() => {
      store.set('p', 9);
      throw new Error('work failed');
    }),
  );
  assert.deepEqual(calls, [['p', 9]], 'a failing batch still notifies');
});

test('a failing subscriber is logged and the others still run; unsubscribe drops the path', () => {
  const store = new Store({});
  const errors = [];
  const original = console.error;
  console.error = (...args) => errors.push(args);
  try {
    const ran = [];
    store.subscribe('k', () => {
      throw new Error('boom');
    });
    const off = store.subscribe('k', () => ran.push('second'));
    store.set('k', 1);
    assert.deepEqual(ran, ['second']);
    assert.equal(errors[0][0], '[State] Error in subscriber for "k":');
    off();
    store.set('k', 2);
    assert.deepEqual(ran, ['second']);
  } finally {
    console.error = original;
  }
  const lone = new Store({});
  const off = lone.subscribe('only', () => {});
  off();
  assert.equal(lone._subscribers.has('only'), false);
});

test('reset replaces the state and notifies "*"; the initial state has the page defaults', () => {
  const store = new Store(initialState());
  assert.equal(store.get('ui.currentView'), 'live');
  assert.equal(store.get('ui.privacyMode'), false);
  assert.equal(store.get('telemetry.satellites'), 0);
  assert.equal(store.get('session.recording'), false);
  let got = null;
  store.subscribe('*', (s) => (got = s));
  store.reset();
  assert.deepEqual(got, {});
  assert.deepEqual(store.getState(), {});
});
