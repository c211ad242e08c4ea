// In-page bridge for tests: scripted answers, events on demand, an
// in-memory application-data folder behind the file-system plugin, and a
// log of every call. Answers go through JSON like the real carriers, so a
// page can never share an object with the script.
//
//   answers: { cmd: value | (args, fake) => value | Promise | {error: "message", code?: "stable.code"} }
//   fs:      { "config.json": "text", ... }   (paths relative to the folder)

import { failureOf } from '../failure.js';

const roundTrip = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

function normalise(path) {
  const parts = [];
  for (const p of String(path ?? '').split('/')) {
    if (!p || p === '.') continue;
    if (p === '..') throw new Error(`Path is outside the application-data folder: ${path}`);
    parts.push(p);
  }
  return parts.join('/');
}

// The file-system plugin's calls over the in-memory folder.
function fakeFileSystem(files, dirs) {
  return {
    exists: ({ path }) => {
      const p = normalise(path);
      return p === '' || files.has(p) || dirs.has(p);
    },
    mkdir: ({ path }) => {
      const p = normalise(path);
      if (p) dirs.add(p);
      return null;
    },
    read_text_file: ({ path }) => {
      const p = normalise(path);
      if (!files.has(p)) throw new Error(`No such file: ${p}`);
      return files.get(p);
    },
    write_text_file: ({ path, data, append }) => {
      const p = normalise(path);
      files.set(p, (append ? (files.get(p) ?? '') : '') + String(data));
      return null;
    },
    remove: ({ path }) => {
      const p = normalise(path);
      if (!files.delete(p) && !dirs.delete(p)) throw new Error(`No such file: ${p}`);
      return null;
    },
    read_dir: ({ path }) => {
      const p = normalise(path);
      const prefix = p ? `${p}/` : '';
      const names = new Map();
      for (const f of files.keys()) {
        if (!f.startsWith(prefix)) continue;
        const [name, ...rest] = f.slice(prefix.length).split('/');
        names.set(name, rest.length > 0);
      }
      return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory }));
    },
  };
}

// { error, code? } and nothing else: a scripted failure.
const isErrorAnswer = (answer) =>
  Boolean(answer) &&
  typeof answer === 'object' &&
  !Array.isArray(answer) &&
  typeof answer.error === 'string' &&
  Object.keys(answer).every((k) => k === 'error' || k === 'code');

export function createFakeCarrier(options = {}) {
  const answers = { ...(options.answers || {}) };
  const files = new Map(Object.entries(options.fs || {}).map(([k, v]) => [normalise(k), String(v)]));
  const dirs = new Set(options.dirs || []);
  const calls = [];
  const listeners = new Map();
  let clock = 0;

  const fsOps = fakeFileSystem(files, dirs);

  async function invoke(cmd, args) {
    calls.push({ cmd, args: args === undefined ? undefined : roundTrip(args), seq: ++clock });
    const a = args === undefined ? {} : roundTrip(args);
    if (cmd.startsWith('plugin:fs|') && !(cmd in answers)) {
      const op = fsOps[cmd.slice('plugin:fs|'.length)];
      if (!op) throw `Command ${cmd} not found`;
      try {
        return roundTrip(op(a));
      } catch (err) {
        throw err.message;
      }
    }
    if (!(cmd in answers)) throw `Command ${cmd} not found`;
    let answer = answers[cmd];
    try {
      if (typeof answer === 'function') answer = await answer(a, fake);
    } catch (err) {
      throw typeof err === 'string' ? err : String(err?.message ?? err);
    }
    if (isErrorAnswer(answer)) throw failureOf(answer.error, answer.code);
    return roundTrip(answer);
  }

  async function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const set = listeners.get(event);
    const entry = (e) => handler(e);
    set.add(entry);
    return () => set.delete(entry);
  }

  const fake = {
    kind: 'fake',
    invoke,
    listen,
    calls,
    files,
    answers,
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) || [])]) handler({ event, payload: roundTrip(payload) });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    setAnswer(cmd, value) {
      answers[cmd] = value;
    },
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    clearCalls() {
      calls.length = 0;
    },
  };
  return fake;
}
