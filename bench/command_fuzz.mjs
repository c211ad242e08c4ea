// Bulk command fuzzing through the real back end: `talvo --headless` driven
// with random calls of every command of the table (wrong types, missing keys,
// long strings, deep nesting, huge and negative numbers, option and path
// tricks) while the device channel is reset, re-addressed and asked for its
// status all the time, against the fake dish and router on loopback.
//
//   TALVO_BINARY=build/talvo node bench/command_fuzz.mjs [--minutes 5] [--rate 200] [--calls N]
//
// Printed: the resident memory every 30 s, then calls sent, answers, calls
// left unanswered, the first and the highest resident memory after warm-up,
// and whether the process was still alive and ended with status 0. With
// --calls the run ends after N calls, and the resident memory before the
// first call, its peak (VmHWM) and the resident memory a while after the
// last answer are printed from /proc/<pid>/status.
// Every address a call carries is a loopback one: keys that name a host, an
// address, a target, a server or a URL get 127.0.0.1 values only, and the
// commands that would reach the system's name resolver, open a path given
// to them or end the process are not sent.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startFakeDevice } from '../tests/ui/browser/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const binary = path.resolve(process.env.TALVO_BINARY || path.join(repo, 'build', 'talvo'));
process.env.TALVO_BINARY = binary;
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const kMinutes = arg('--minutes', 5);
const kRate = arg('--rate', 200); // calls per second
const kCalls = arg('--calls', Infinity);
const kMaxInFlight = 400;
// After the last answer: what the process gives back comes within this.
const kSettleMs = 10000;
const kSkipped = new Set(['dns_lookup', 'gps_set_source', 'glance_quit', 'open_report', 'export_report_to_downloads']);

// The command table as the tests declare it: name and argument keys.
async function commandRows() {
  const text = await readFile(path.join(repo, 'tests', 'app', 'command_rows.hpp'), 'utf8');
  const rows = [];
  for (const m of text.matchAll(/\{"([a-z_0-9]+)", (true|false), \{([^}]*)\}\}/g)) {
    const keys = [...m[3].matchAll(/"([^"]+)"/g)].map((k) => k[1]);
    if (!kSkipped.has(m[1])) rows.push({ name: m[1], keys });
  }
  return rows;
}

let seed = 0x5eed1234;
const rnd = () => {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 4294967296;
};
const pick = (xs) => xs[Math.floor(rnd() * xs.length)];
const kLoopback = ['127.0.0.1', 'http://127.0.0.1:9', '127.0.0.1:9', '-127.0.0.1', '127.0.0.1; true', ''];
const kStrings = [
  '',
  'a',
  '-rf',
  '--help',
  '../../etc/passwd',
  '/dev/tty',
  'a\u0000b',
  'é✓🚀',
  ' '.repeat(3),
  '%s%n',
  '{"x":1}',
];

function randomValue(key, depth = 0) {
  if (/addr|host|target|server|url|ip$|interface/i.test(key)) return rnd() < 0.8 ? pick(kLoopback) : rnd() * 1e9;
  switch (Math.floor(rnd() * 12)) {
    case 0:
      return null;
    case 1:
      return rnd() < 0.5;
    case 2:
      return Math.floor(rnd() * 200) - 100;
    case 3:
      return pick([0, -1, 2 ** 31, 2 ** 32, 2 ** 53, -(2 ** 63), 1e308, 5e-324]);
    case 4:
      return rnd() * 1e6;
    case 5:
      return pick(kStrings);
    case 6:
      return 'x'.repeat(rnd() < 0.02 ? 1 << 20 : Math.floor(rnd() * 5000));
    case 7:
      return depth < 3 ? Array.from({ length: Math.floor(rnd() * 5) }, () => randomValue(key, depth + 1)) : [];
    case 8:
      return depth < 3 ? Object.fromEntries(['a', key, 'id', 'ts'].map((k) => [k, randomValue(k, depth + 1)])) : {};
    case 9:
      return Date.now() - Math.floor(rnd() * 86400000);
    case 10:
      return String(Math.floor(rnd() * 1000));
    default:
      return pick(['dish', 'router', 'get_status', 'get_history', 'main', 'glance']);
  }
}

// A few texts a JSON value cannot hold, sent as they are.
function rawLine(id, row) {
  switch (Math.floor(rnd() * 4)) {
    case 0:
      return `{"id":${id},"cmd":"${row.name}","args":{"${row.keys[0] ?? 'x'}":1e400}}`;
    case 1:
      return `{"id":${id},"cmd":"${row.name}","args":${'['.repeat(5000)}${']'.repeat(5000)}}`;
    case 2:
      return `{"id":${id},"cmd":"${row.name}","args":{"n":${'9'.repeat(400)}}}`;
    default:
      return `{"id":${id},"cmd":"${row.name}","window":${Math.floor(rnd() * 9)}}`;
  }
}

function statusKb(pid, field) {
  return readFile(`/proc/${pid}/status`, 'utf8').then(
    (s) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(s)?.[1] ?? 0),
    () => 0,
  );
}
const rssKb = (pid) => statusKb(pid, 'VmRSS');
const mb = (kb) => (kb / 1024).toFixed(1);

async function main() {
  const rows = await commandRows();
  const fake = await startFakeDevice('live');
  if (!fake) throw new Error('tests/fakes/fake_device is not built');
  const home = await mkdtemp(path.join(os.tmpdir(), 'talvo-command-fuzz-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DOWNLOAD_DIR: path.join(home, 'Downloads'),
    TALVO_DISH_ADDRESS: `http://${fake.dish}`,
    TALVO_ROUTER_ADDRESS: `http://${fake.router}`,
  };
  for (const name of [
    'TALVO_ACCOUNT_SERVICE_URL',
    'TALVO_PUBLIC_IP_SERVICE_URL',
    'TALVO_WEATHER_SERVICE_URL',
    'TALVO_GEOCODING_SERVICE_URL',
    'TALVO_TLE_SERVICE_URL',
    'TALVO_UPDATE_SERVICE_URL',
  ])
    env[name] = 'http://127.0.0.1:9';
  const child = spawn(binary, ['--headless'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let exitCode = null;
  child.on('exit', (code, signal) => {
    exitCode = code ?? signal;
  });
  child.stderr.resume();
  child.stdin.on('error', () => {});
  const pending = new Set();
  let answers = 0;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    try {
      const m = JSON.parse(line);
      if (m.id !== undefined && 'ok' in m && pending.delete(m.id)) answers += 1;
    } catch {
      console.log('  invalid JSON out:', line.slice(0, 120));
    }
  });
  const send = (id, text) => {
    pending.add(id);
    child.stdin.write(text + '\n');
  };
  let id = 1;
  let sent = 0;
  const device = [
    () => ({ cmd: 'reset_channels', args: {} }),
    () => ({
      cmd: 'set_device_addresses',
      args: { dishAddress: `http://${fake.dish}`, routerAddress: `http://${fake.router}` },
    }),
    () => ({ cmd: 'dish_request', args: { command: 'get_status' } }),
    () => ({
      cmd: 'set_device_addresses',
      args: {
        dishAddress: rnd() < 0.5 ? `http://${fake.dish}` : 'http://127.0.0.1:9',
        routerAddress: `http://${fake.router}`,
      },
    }),
    () => ({ cmd: 'router_request', args: { command: 'get_status' } }),
  ];
  send(id++, JSON.stringify({ id: id - 1, cmd: 'start_collector', args: {} }));
  // Before the first fuzzed call: the start and the collector's first passes.
  await new Promise((r) => setTimeout(r, 3000));
  const beforeKb = await rssKb(child.pid);

  const t0 = Date.now();
  const end = t0 + kMinutes * 60000;
  const samples = [];
  let nextSample = t0 + 30000;
  while (Date.now() < end && exitCode === null && sent < kCalls) {
    const tick = Date.now();
    for (let i = 0; i < kRate / 10 && pending.size < kMaxInFlight && sent < kCalls; i += 1) {
      const n = id++;
      sent += 1;
      if (i % 4 === 0) {
        send(n, JSON.stringify({ id: n, ...pick(device)() }));
        continue;
      }
      const row = pick(rows);
      if (rnd() < 0.05) {
        send(n, rawLine(n, row));
        continue;
      }
      const args = {};
      for (const k of row.keys) if (rnd() < 0.9) args[k] = randomValue(k);
      if (rnd() < 0.1) args[pick(['extra', 'id', '__proto__'])] = randomValue('x');
      send(n, JSON.stringify({ id: n, cmd: row.name, args: rnd() < 0.05 ? randomValue('args') : args }));
    }
    if (Date.now() >= nextSample) {
      const kb = await rssKb(child.pid);
      samples.push(kb);
      console.log(
        `  ${((Date.now() - t0) / 60000).toFixed(1)} min: RSS ${mb(kb)} MB, ${sent} sent, ${answers} answered, ${pending.size} in flight`,
      );
      nextSample += 30000;
    }
    await new Promise((r) => setTimeout(r, Math.max(0, 100 - (Date.now() - tick))));
  }
  const drainUntil = Date.now() + 60000;
  while (pending.size > 0 && Date.now() < drainUntil && exitCode === null) await new Promise((r) => setTimeout(r, 200));
  if (Number.isFinite(kCalls) && exitCode === null) await new Promise((r) => setTimeout(r, kSettleMs));
  const alive = exitCode === null;
  const finalKb = alive ? await rssKb(child.pid) : 0;
  const peakKb = alive ? await statusKb(child.pid, 'VmHWM') : 0;
  child.stdin.end();
  await new Promise((r) => {
    if (exitCode !== null) return r();
    child.on('exit', r);
    setTimeout(() => {
      child.kill('SIGKILL');
      r();
    }, 30000);
  });
  await fake.close();
  await rm(home, { recursive: true, force: true });
  const warm = samples[0] ?? 0;
  console.log(`calls sent: ${sent}, answered: ${answers}, unanswered: ${pending.size}`);
  console.log(
    `RSS after warm-up: ${mb(warm)} MB, highest: ${mb(Math.max(...samples, finalKb))} MB, at the end: ${mb(finalKb)} MB`,
  );
  if (Number.isFinite(kCalls))
    console.log(
      `VmRSS before the first call: ${mb(beforeKb)} MB, VmHWM: ${mb(peakKb)} MB, VmRSS ${kSettleMs / 1000} s after the last answer: ${mb(finalKb)} MB`,
    );
  console.log(`alive at the end: ${alive ? 'yes' : 'no'}, exit status: ${exitCode}`);
  process.exitCode = alive && exitCode === 0 && pending.size === 0 ? 0 : 1;
}

await main();
