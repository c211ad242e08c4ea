// The strip's notice while the collector cannot write what it records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { t } from '../../../ui/js/i18n/i18n.js';
import { recordingNotice, createRecordingNotice } from '../../../ui/js/shell/recording-notice.js';

const full = {
  failing: true,
  reason: 'full',
  folder: '/home/u/.local/share/com.talvoapp.pro',
  error: 'Transaction commit failed: database or disk is full',
  held: 40,
  dropped: 0,
  since: 1,
};

test('the notice says why recording fails, what waits in memory and what was given up', () => {
  const cases = [
    [
      'a full disk',
      full,
      {
        reason: 'full',
        text: 'Recording is failing: the disk holding /home/u/.local/share/com.talvoapp.pro is full.',
        detail: ['Samples kept in memory until they can be written: 40'],
      },
    ],
    [
      'as the text the event may carry, past the bound',
      JSON.stringify({ ...full, reason: 'read-only', held: 7200, dropped: 30 }),
      {
        reason: 'read-only',
        text: 'Recording is failing: the disk holding /home/u/.local/share/com.talvoapp.pro is read-only.',
        detail: [
          'Samples kept in memory until they can be written: 7200',
          'Oldest samples given up beyond an hour: 30',
        ],
      },
    ],
    [
      'another failure names its error',
      { failing: true, reason: 'failed', folder: '', error: 'disk I/O error', held: 3 },
      {
        reason: 'failed',
        text: 'Recording is failing: the data in — cannot be written (disk I/O error).',
        detail: ['Samples kept in memory until they can be written: 3'],
      },
    ],
    ['writes succeed again', { failing: false }, null],
    ['nothing', null, null],
    ['a text that is not JSON', '{', null],
  ];
  for (const [name, payload, expected] of cases) assert.deepEqual(recordingNotice(payload, t), expected, name);
});

// Just what the notice touches of a node.
function fakeNode(className = '') {
  const classes = new Set(className.split(' ').filter(Boolean));
  return {
    className,
    textContent: '',
    children: [],
    dataset: {},
    classList: {
      toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)),
      contains: (c) => classes.has(c),
    },
    replaceChildren(...nodes) {
      this.children = nodes;
    },
  };
}

test('the notice appears, follows the counts and clears by itself, with one log line each way', async () => {
  globalThis.document = { createElement: () => fakeNode() };
  const box = fakeNode('hidden');
  const lines = () => box.children.map((c) => [c.className, c.textContent]);
  let handler;
  const logs = [];
  createRecordingNotice(box, {
    listen: (name, fn) => {
      assert.equal(name, 'collector:recording');
      handler = fn;
    },
    t,
    addLog: (level, text) => logs.push([level, text]),
  });
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(box.classList.contains('hidden'), true);
  handler({ payload: full });
  handler({ payload: { ...full, held: 50 } });
  assert.equal(box.classList.contains('hidden'), false);
  assert.equal(box.dataset.reason, 'full');
  assert.deepEqual(lines(), [
    ['recording-notice-text', 'Recording is failing: the disk holding /home/u/.local/share/com.talvoapp.pro is full.'],
    ['recording-notice-detail', 'Samples kept in memory until they can be written: 50'],
  ]);
  handler({ payload: { failing: false } });
  assert.equal(box.classList.contains('hidden'), true);
  assert.deepEqual(lines(), []);
  assert.deepEqual(logs, [
    ['error', 'Recording is failing: the disk holding /home/u/.local/share/com.talvoapp.pro is full.'],
    ['success', 'Recording resumed: the samples kept in memory were written.'],
  ]);
  delete globalThis.document;
});

test('a page loaded while writes fail shows the notice from the collector status, unless an event came first', async () => {
  globalThis.document = { createElement: () => fakeNode() };
  const cases = [
    ['failing', () => JSON.stringify({ running: true, writeFailure: full }), null, false],
    ['fine', () => JSON.stringify({ running: true, writeFailure: null }), null, true],
    ['an event already cleared it', () => JSON.stringify({ writeFailure: full }), { failing: false }, true],
    [
      'no status',
      () => {
        throw new Error('no collector');
      },
      null,
      true,
    ],
  ];
  for (const [name, status, event, hidden] of cases) {
    const box = fakeNode('hidden');
    createRecordingNotice(box, {
      listen: (_, fn) => event && fn({ payload: event }),
      invoke: async (cmd) => {
        assert.equal(cmd, 'get_collector_status');
        return status();
      },
      t,
      addLog: () => {},
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.equal(box.classList.contains('hidden'), hidden, name);
  }
  delete globalThis.document;
});
