// A view's scope: what it subscribed and listened to stops on dispose, a
// child scope (the view while shown) can go first, and its parent's dispose
// takes the child with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import v8 from 'node:v8';
import vm from 'node:vm';
import { EventBus } from '../../../ui/js/events/bus.js';
import { createViewScope } from '../../../ui/js/core/view.js';

test('dispose stops a scope and its children; a disposed child leaves its parent running', () => {
  const bus = new EventBus();
  const target = new EventTarget();
  const calls = [];
  const scope = createViewScope(null, { bus });
  scope.on('x:built', () => calls.push('built'));
  scope.listen(target, 'ping', () => calls.push('listened'));
  scope.listen(null, 'ping', () => calls.push('never'));
  const shown = scope.child();
  shown.on('x:shown', () => calls.push('shown'));
  shown.listen(target, 'ping', () => calls.push('shown-listened'));

  const fire = () => {
    bus.emit('x:built');
    bus.emit('x:shown');
    target.dispatchEvent(new Event('ping'));
  };
  fire();
  shown.dispose();
  assert.equal(shown.disposed, true);
  fire();
  const again = scope.child();
  again.on('x:shown', () => calls.push('shown-again'));
  scope.dispose();
  fire();

  assert.deepEqual(calls, ['built', 'shown', 'listened', 'shown-listened', 'built', 'listened']);
  assert.equal(bus.listenerCount('x:built') + bus.listenerCount('x:shown'), 0);
  assert.equal(again.disposed, true);
});

test('a disposed child is let go by its parent', async () => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const scope = createViewScope(null, { bus: new EventBus() });
  const refs = [];
  for (let i = 0; i < 50; i++) {
    const shown = scope.child();
    refs.push(new WeakRef(shown));
    shown.dispose();
  }
  // The collector may still see the last one through the loop's own frame.
  await new Promise((r) => setTimeout(r, 10));
  gc();
  gc();
  await new Promise((r) => setTimeout(r, 10));
  const alive = refs.filter((r) => r.deref()).length;
  assert.ok(alive <= 1, `${alive} of ${refs.length} disposed children still held`);
  scope.dispose();
});
