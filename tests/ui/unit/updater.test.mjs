import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createUpdater, renderReleaseNotes } from '../../../ui/js/shell/updater.js';

// A host updater that offers `update` and replays `events` while installing.
function fakeHost({ update = null, checkError = null, events = [], installError = null } = {}) {
  const installed = [];
  return {
    installed,
    check: async () => {
      if (checkError) throw checkError;
      return update;
    },
    downloadAndInstall: async (raw, onEvent) => {
      installed.push(raw);
      for (const e of events) onEvent(e);
      if (installError) throw installError;
    },
  };
}

function captureConsole(fn) {
  const seen = [];
  const original = console.error;
  console.error = (...args) => seen.push(args.map(String).join(' '));
  return Promise.resolve(fn())
    .finally(() => (console.error = original))
    .then(() => seen);
}

test('check: no update, an update with its notes, and failures logged unless the updater has no endpoint', async () => {
  assert.deepEqual(await createUpdater({ updater: fakeHost() }).check(), { available: false });
  assert.deepEqual(await createUpdater({}).check(), { available: false }, 'no host updater: nothing available');

  const raw = { version: '1.1.0', body: 'notes', date: '2026-12-01', rid: 7 };
  const u = createUpdater({ updater: fakeHost({ update: raw }) });
  assert.deepEqual(await u.check(), { available: true, version: '1.1.0', notes: 'notes', date: '2026-12-01' });
  assert.equal(u.pending().raw, raw);
  const bare = createUpdater({ updater: fakeHost({ update: { version: '2.0.0' } }) });
  assert.deepEqual(await bare.check(), { available: true, version: '2.0.0', notes: '', date: '' });

  for (const [message, logged] of [
    ['network down', true],
    ['The updater does not have any endpoints set.', false],
  ]) {
    const failing = createUpdater({ updater: fakeHost({ checkError: message }) });
    const lines = await captureConsole(() => assert.rejects(failing.check(), (e) => e === message));
    assert.equal(
      lines.some((l) => l.startsWith('[Updater] Check failed:')),
      logged,
      message,
    );
  }
});

test('download and install: per-cent progress from the host events, and the failures', async () => {
  const cases = [
    // A known total: rounded per cent, capped at 100, then 100 at the end.
    [
      [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 254 } },
        { event: 'Progress', data: { chunkLength: 900 } },
        { event: 'Finished' },
      ],
      [0, 25, 100, 100],
    ],
    // An unknown total reads 0 until the end.
    [
      [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 500 } }, { event: 'Finished' }],
      [0, 0, 100],
    ],
  ];
  for (const [events, expected] of cases) {
    const host = fakeHost({ update: { version: '1.1.0', rid: 3 }, events });
    const u = createUpdater({ updater: host });
    await u.check();
    const seen = [];
    await u.downloadAndInstall((p) => seen.push(p));
    assert.deepEqual(seen, expected);
    assert.equal(host.installed[0].rid, 3);
  }

  const none = createUpdater({ updater: fakeHost() });
  await assert.rejects(none.downloadAndInstall(), /No update available\. Call checkForUpdate\(\) first\./);

  const broken = createUpdater({
    updater: fakeHost({ update: { version: '1.1.0' }, installError: 'signature mismatch' }),
  });
  await broken.check();
  const lines = await captureConsole(() =>
    assert.rejects(broken.downloadAndInstall(), (e) => e === 'signature mismatch'),
  );
  assert.ok(lines.some((l) => l.startsWith('[Updater] Download/install failed:')));
});

test('an update that is not installed in place opens its download page and installs nothing', async () => {
  const host = fakeHost({
    update: { version: '1.1.0', installable: false, downloadPage: 'https://example.test/download' },
  });
  const opened = [];
  const u = createUpdater({ updater: host, opener: { openUrl: async (url) => opened.push(url) } });
  await u.check();
  const seen = [];
  assert.deepEqual(await u.downloadAndInstall((p) => seen.push(p)), { openedPage: true });
  assert.deepEqual(opened, ['https://example.test/download']);
  assert.deepEqual(host.installed, []);
  assert.deepEqual(seen, [], 'no progress: nothing is downloaded');

  const blind = createUpdater({
    updater: fakeHost({
      update: { version: '1.1.0', installable: false, downloadPage: 'https://example.test/download' },
    }),
  });
  await blind.check();
  await assert.rejects(blind.downloadAndInstall(), /Cannot open the download page/);
});

test('release notes: markup is shown as text, headings bold, bullets, bold runs, blank lines dropped', () => {
  const notes =
    "### What's <new>\n\n- **Faster** charts & maps\nPlain **bold** line\n   \n<img src=x onerror=alert(1)>";
  assert.equal(
    renderReleaseNotes(notes),
    '<strong>What&#39;s &lt;new&gt;</strong><br>• <strong>Faster</strong> charts &amp; maps<br>Plain <strong>bold</strong> line<br>&lt;img src=x onerror=alert(1)&gt;',
  );
  assert.equal(renderReleaseNotes(null), '');
});
