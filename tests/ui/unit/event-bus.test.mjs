import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EventBus } from '../../../ui/js/events/bus.js';

test('handlers run in registration order; a failing one is logged and isolated', () => {
  const bus = new EventBus();
  const order = [];
  const errors = [];
  const original = console.error;
  console.error = (...a) => errors.push(a);
  try {
    bus.on('view:change', (p) => order.push(['a', p]));
    bus.on('view:change', () => {
      throw new Error('bad');
    });
    bus.on('view:change', (p) => order.push(['c', p]));
    bus.emit('view:change', { view: 'live' });
  } finally {
    console.error = original;
  }
  assert.deepEqual(order, [
    ['a', { view: 'live' }],
    ['c', { view: 'live' }],
  ]);
  assert.equal(errors[0][0], '[EventBus] Error in handler for "view:change":');
  bus.emit('nobody:listens', 1);
});

test('once runs exactly once, even when the event is emitted from inside a handler', () => {
  const bus = new EventBus();
  let onceRuns = 0;
  let nested = false;
  bus.on('x:y', () => {
    if (!nested) {
      nested = true;
      bus.emit('x:y');
    }
  });
  bus.once('x:y', () => onceRuns++);
  bus.emit('x:y');
  bus.emit('x:y');
  assert.equal(onceRuns, 1);
  assert.equal(bus.listenerCount('x:y'), 1);
});

test('off, the returned unsubscriber and clear drop handlers and empty names', () => {
  const bus = new EventBus();
  const h = () => {};
  const off = bus.on('a:b', h);
  bus.on('c:d', h);
  bus.on('e:f', h);
  off();
  assert.equal(bus.listenerCount('a:b'), 0);
  assert.equal(bus._handlers.has('a:b'), false);
  bus.off('c:d', h);
  assert.equal(bus._handlers.has('c:d'), false);
  bus.on('g:h', h);
  bus.clear('g:h');
  assert.equal(bus.listenerCount('g:h'), 0);
  assert.equal(bus.listenerCount('e:f'), 1);
  bus.clear();
  assert.equal(bus.listenerCount('e:f'), 0);
});
