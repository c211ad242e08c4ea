// scripts/lint on a copy of the front end with faults planted in it: an
// import cycle, a lower layer importing a feature, bus events named by a
// misspelled literal and a misspelled constant, declared events that
// nothing hears or nothing emits, a file out of format and a view function
// of more than a screen.
// Each must be reported with its file, and the run must fail.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { promises as fs } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
const kCopied = [
  'scripts/lint',
  'eslint.config.mjs',
  '.prettierrc.json',
  '.prettierignore',
  'package.json',
  'ui/js',
  'ui/lint',
];

// Two events declared beside the real ones: one only emitted, one only
// listened to.
const realNames = await fs.readFile(path.join(repoRoot, 'ui/js/events/names.js'), 'utf8');
const plantedNames = realNames.replace(
  'export const EVENTS = Object.freeze({\n',
  "export const EVENTS = Object.freeze({\n  PING_UNHEARD: 'ping:unheard',\n  PING_UNSAID: 'ping:unsaid',\n",
);

const kPlanted = {
  'ui/js/ping/cycle-a.js': "import { kB } from './cycle-b.js';\n\nexport const kA = () => kB;\n",
  'ui/js/ping/cycle-b.js': "import { kA } from './cycle-a.js';\n\nexport const kB = () => kA;\n",
  'ui/js/core/reaches-up.js': "import { kHistoryCap } from '../ping/model.js';\n\nexport const kCap = kHistoryCap;\n",
  'ui/js/ping/misspelt.js': [
    "import { bus } from '../events/bus.js';",
    "import { EVENTS } from '../events/names.js';",
    '',
    "export const announce = () => bus.emit('view:chnage', { view: 'live' });",
    'export const listen = () => bus.on(EVENTS.VIEW_CHANG, () => {});',
    "export const literal = () => bus.emit('view:change', { view: 'live' });",
    '',
  ].join('\n'),
  'ui/js/events/names.js': plantedNames,
  'ui/js/ping/half-used.js': [
    "import { bus } from '../events/bus.js';",
    "import { EVENTS } from '../events/names.js';",
    '',
    'export const say = () => bus.emit(EVENTS.PING_UNHEARD);',
    'export const hear = () => bus.on(EVENTS.PING_UNSAID, () => {});',
    '',
  ].join('\n'),
  'ui/js/core/unformatted.js': 'export const kValue = {a:1, b:"two"}\n',
  'ui/js/ping/long-view.js': `export function createLongView(root) {\n${'  root.append(String(root.childElementCount));\n'.repeat(81)}}\n`,
};

test('the lint fails on a cycle, a layer crossed, an unknown event, an event without an emitter or a listener, a format fault and an overlong function, naming each', async () => {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'talvo-lint-'));
  try {
    for (const rel of kCopied) await fs.cp(path.join(repoRoot, rel), path.join(dir, rel), { recursive: true });
    await fs.symlink(path.join(repoRoot, 'node_modules'), path.join(dir, 'node_modules'));
    for (const [rel, text] of Object.entries(kPlanted)) await fs.writeFile(path.join(dir, rel), text);
    // The lint lists the tree's files through git.
    const git = (...a) => execFileSync('git', a, { cwd: dir, stdio: 'ignore' });
    git('init', '-q');
    git('add', '-A');

    const run = spawnSync(path.join(dir, 'scripts', 'lint'), [], { cwd: dir, encoding: 'utf8', timeout: 600_000 });
    const out = `${run.stdout}\n${run.stderr}`;
    assert.notEqual(run.status, 0, out);
    const findings = [
      ['ui/js/ping/cycle-a.js', /Dependency cycle/],
      ['ui/js/core/reaches-up.js', /ui\/js\/core\/ builds only on/],
      ['ui/js/ping/misspelt.js', /Event "view:chnage" is not declared/],
      ['ui/js/ping/misspelt.js', /EVENTS\.VIEW_CHANG is not declared/],
      ['ui/js/ping/misspelt.js', /Event "view:change" named by a literal: use EVENTS\.VIEW_CHANGE/],
      ['ui/js/events/names.js', /EVENTS\.PING_UNHEARD \("ping:unheard"\) is listened to nowhere/],
      ['ui/js/events/names.js', /EVENTS\.PING_UNSAID \("ping:unsaid"\) is emitted nowhere/],
      ['ui/js/core/unformatted.js', /not in the project's format/],
      ['ui/js/ping/long-view.js', /Function 'createLongView' has too many lines \(83\)/],
    ];
    for (const [file, finding] of findings) {
      assert.ok(out.includes(file), `${file} is named\n${out}`);
      assert.match(out, finding);
    }
    // Nothing but the planted files is named: the rest of the copy is clean.
    const named = out
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l.startsWith(`${dir}/`) || /^ui\/js\/\S+\.js$/.test(l))
      .map((l) => path.relative(dir, path.resolve(dir, l)));
    const planted = new Set(Object.keys(kPlanted));
    assert.deepEqual(
      named.filter((f) => !planted.has(f)),
      [],
    );
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
});
