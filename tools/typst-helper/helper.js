#!/usr/bin/env node
// Talvo's report typesetter: one request on stdin, one PDF on stdout.
//
// Request (one JSON object):
//   {"main":   the template's source text, compiled as "/main.typ",
//    "inputs": {name: string}, visible to the template as sys.inputs,
//    "files":  {virtual path: base64 bytes}, at the root beside main.typ,
//    "fonts":  [paths of font files]: the only fonts the run may use}
//
// Inputs as the back end sends them: one key, "payload", holding the whole
// template-input dictionary as JSON text (snake_case keys, none as null).
// A template reads it with
//   #let d = json(bytes(sys.inputs.payload))
//   #let l = d.labels
// Pictures arrive as files named "chart-latency.png", "chart-drop-rate.png",
// "chart-power.png", "route-map.png", "obstruction-fov.png" (each only when
// its has_* flag is true) and "app-icon.png".
//
// Answer: the PDF bytes on stdout and exit 0; or {"error": [messages],
// "stage": "request" | "compile" | "export"} as the last line of stderr and
// exit 1. Warnings are dropped.
//
// The engine reads the machine's fontconfig and font folders on its own, so
// a face missing from "fonts" would silently come from the machine. The back
// end sets FONTCONFIG_FILE to a config whose only folder is empty; when the
// caller did not (a developer running this by hand), the helper makes such a
// config itself for this run.
'use strict';

const fs = require('fs');
const os = require('os');
const pathLib = require('path');

function isolateFonts() {
  if (process.env.FONTCONFIG_FILE) return () => {};
  const dir = fs.mkdtempSync(pathLib.join(os.tmpdir(), 'talvo-typst-'));
  fs.mkdirSync(pathLib.join(dir, 'fonts'));
  const conf = pathLib.join(dir, 'fonts.conf');
  fs.writeFileSync(
    conf,
    `<?xml version="1.0"?>\n<fontconfig><dir>${dir}/fonts</dir><cachedir>${dir}/cache</cachedir></fontconfig>\n`,
  );
  process.env.FONTCONFIG_FILE = conf;
  return () => fs.rmSync(dir, { recursive: true, force: true });
}

let cleanup = () => {};

// The engine's work runs on this thread and never yields, so the watch runs
// on a thread of its own. It ends this process when the program that started
// it is gone (killed, crashed or quit: nobody would read the PDF, and an
// orphaned engine once held gigabytes for minutes), and when the process
// passes its memory budget, which the engine's own allocations are not held
// to by the heap limit. The failure line is written straight to the
// descriptor: the console of a thread goes through this one, which is busy.
const WATCH = `
const { workerData } = require('worker_threads');
const fs = require('fs');
const { parent, budgetBytes, everyMs } = workerData;
const end = () => process.kill(process.pid, 'SIGKILL');
setInterval(() => {
  if (parent && process.ppid !== parent) end();
  if (budgetBytes && process.memoryUsage.rss() > budgetBytes) {
    const mb = Math.round(budgetBytes / 1048576);
    try {
      fs.writeSync(2, JSON.stringify({ error: ['the report needs more than ' + mb + ' MB to typeset'], stage: 'memory' }) + '\\n');
    } catch (_) {}
    end();
  }
}, everyMs);
`;

function watch() {
  // TALVO_TYPST_PARENT: the pid of the program that started us; a parent
  // already gone by now shows as a different ppid at the first look.
  const parent = Number(process.env.TALVO_TYPST_PARENT) || 0;
  const budgetBytes = (Number(process.env.TALVO_TYPST_MEMORY_MB) || 0) * 1048576;
  if (!parent && !budgetBytes) return;
  const { Worker } = require('worker_threads');
  const worker = new Worker(WATCH, { eval: true, workerData: { parent, budgetBytes, everyMs: 100 } });
  worker.unref();
}

// stage: "request" (the request or the machine), "compile" or "export".
function fail(messages, stage = 'request') {
  cleanup();
  process.stderr.write(JSON.stringify({ error: messages, stage }) + '\n');
  process.exit(1);
}

const ROOT = '/talvo-report';
const WRAPPER = '.talvo-root.typ';

// Lines break between words in every language. The engine breaks Japanese
// and Korean between any two characters and Thai by a word list of its own,
// so in those languages the words are found here (by the language's own
// word rules) and each one is marked; the root document sets every marked
// word as one piece, without the marks, so they never reach the page or its
// text. A piece wider than its column still breaks inside, where the engine
// would. Latin words, digits and signs are left to the engine.
const MARK = '\ufeff';
const baseOf = (language) =>
  String(language || '')
    .toLowerCase()
    .split(/[-_]/)[0];
const kMarkedLanguages = new Set(['ja', 'ko', 'th', 'zh', 'lo', 'km', 'my']);
const kMarkedScript =
  /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}\p{Script=Lao}\p{Script=Khmer}\p{Script=Myanmar}]/u;
// Runs the word list cuts that one word is: katakana (a long loanword comes
// as "レイ", "テン", "シ") and, in Japanese, kanji ("稼働", "率").
const kKatakana = /^[\p{Script=Katakana}ー・]+$/u;
const kKanji = /^\p{Script=Han}+$/u;
// An inline box sits on the line with its bottom on the baseline, so the
// piece is lowered by its face's descender (Noto Sans JP and KR 0.288 em,
// Thai 0.45 em) and keeps that depth below the line, as the text around it.
const kDescenderEm = { th: 0.45, lo: 0.45, km: 0.45, my: 0.45 };
function markRule(language) {
  if (!kMarkedLanguages.has(baseOf(language))) return '';
  const d = kDescenderEm[baseOf(language)] ?? 0.288;
  return (
    `#show regex("\\u{feff}[^\\u{feff}]+\\u{feff}"): it => ` +
    `box(baseline: ${d}em, text(bottom-edge: -${d}em, it.text.replace("\\u{feff}", "")))\n`
  );
}

function markWords(language) {
  const base = baseOf(language);
  if (!kMarkedLanguages.has(base) || typeof Intl.Segmenter !== 'function') return null;
  const words = new Intl.Segmenter(base, { granularity: 'word' });
  const graphemes = new Intl.Segmenter(base, { granularity: 'grapheme' });
  const several = (word) => {
    const it = graphemes.segment(word)[Symbol.iterator]();
    return !it.next().done && !it.next().done;
  };
  const runs = base === 'ja' ? [kKatakana, kKanji] : [kKatakana];
  const oneRun = (a, b) => runs.some((r) => r.test(a) && r.test(b));
  return (text) => {
    if (!kMarkedScript.test(text)) return text;
    const pieces = [];
    for (const { segment, isWordLike } of words.segment(text.replaceAll(MARK, ''))) {
      const last = pieces[pieces.length - 1];
      if (isWordLike && last?.word && oneRun(last.text, segment)) last.text += segment;
      else pieces.push({ text: segment, word: isWordLike });
    }
    return pieces
      .map((p) => (p.word && kMarkedScript.test(p.text) && several(p.text) ? MARK + p.text + MARK : p.text))
      .join('');
  };
}

// The payload with its words marked as above; unchanged when the language
// needs no marks or the payload is not JSON (the template reports that).
function markPayload(inputs) {
  const mark = markWords(inputs.language);
  if (!mark || typeof inputs.payload !== 'string') return inputs;
  let payload;
  try {
    payload = JSON.parse(inputs.payload);
  } catch (_) {
    return inputs;
  }
  const walk = (v) => {
    if (typeof v === 'string') return mark(v);
    if (Array.isArray(v)) return v.map(walk);
    if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x)]));
    return v;
  };
  return { ...inputs, payload: JSON.stringify(walk(payload)) };
}

function where(diag) {
  const path = typeof diag.path === 'string' ? diag.path.replace(ROOT + '/', '') : '';
  const r = diag.range;
  if (!r || !r.start) return path;
  const pos = (p) => `${p.line + 1}:${p.character + 1}`;
  return `${path}:${pos(r.start)}-${pos(r.end)}`;
}

const SEVERITY = { 1: 'error', 2: 'warning', 3: 'info', 4: 'hint' };

function diagnostics(compiler, err) {
  // The engine flattens each error's trace and hints into the entries that
  // follow it (lower severities); fold them back into one line per error,
  // and show the same span and message once.
  let list = [];
  try {
    list = compiler.fetchDiagnostics(err);
  } catch (_) {
    list = err.shortDiagnostics || [];
  }
  const errors = [];
  for (const d of list) {
    const severity = SEVERITY[d.severity] || String(d.severity);
    if (severity === 'error') {
      errors.push({ head: `error: ${where(d)}: ${d.message}`, notes: [] });
    } else if (errors.length && severity !== 'warning' && !String(d.path).endsWith(WRAPPER)) {
      errors[errors.length - 1].notes.push(`${where(d)}: ${d.message}`);
    }
  }
  const seen = new Set();
  const out = [];
  for (const e of errors) {
    const text = e.notes.length ? `${e.head} (${e.notes.join('; ')})` : e.head;
    if (seen.has(e.head)) continue;
    seen.add(e.head);
    out.push(text);
  }
  return out.length ? out : [`error: ${err.kind || 'compilation failed'}`];
}

function readRequest() {
  let text;
  try {
    text = fs.readFileSync(0, 'utf8');
  } catch (e) {
    fail([`cannot read request: ${e.message}`]);
  }
  let req;
  try {
    req = JSON.parse(text);
  } catch (e) {
    fail([`request is not JSON: ${e.message}`]);
  }
  if (typeof req !== 'object' || req === null || Array.isArray(req)) fail(['request is not an object']);
  if (typeof req.main !== 'string') fail(['request.main is not a string']);
  const inputs = req.inputs ?? {};
  if (typeof inputs !== 'object' || Array.isArray(inputs)) fail(['request.inputs is not an object']);
  for (const [k, v] of Object.entries(inputs)) {
    if (typeof v !== 'string') fail([`request.inputs.${k} is not a string`]);
  }
  const files = req.files ?? {};
  if (typeof files !== 'object' || Array.isArray(files)) fail(['request.files is not an object']);
  const fonts = req.fonts ?? [];
  if (!Array.isArray(fonts) || fonts.some((f) => typeof f !== 'string')) fail(['request.fonts is not a list of paths']);
  return { main: req.main, inputs, files, fonts };
}

function main() {
  watch();
  const req = readRequest();
  req.inputs = markPayload(req.inputs);
  cleanup = isolateFonts();
  const started = process.hrtime.bigint();
  const ms = () => Number(process.hrtime.bigint() - started) / 1e6;
  const timings = {};

  let NodeCompiler;
  try {
    ({ NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler'));
  } catch (e) {
    fail([`typesetting engine not installed (run scripts/setup): ${e.message}`]);
  }

  // The engine reads the files itself, and only the faces a document uses
  // are loaded in full; a missing file is named here rather than skipped.
  for (const path of req.fonts) {
    try {
      fs.accessSync(path, fs.constants.R_OK);
    } catch (e) {
      fail([`cannot read font ${path}: ${e.message}`]);
    }
  }

  const root = ROOT;
  let compiler;
  try {
    compiler = NodeCompiler.create({ workspace: root, fontArgs: [{ fontPaths: req.fonts }], inputs: req.inputs });
  } catch (e) {
    fail([`engine start failed: ${e.message}`]);
  }
  timings.start_ms = ms();

  for (const [path, b64] of Object.entries(req.files)) {
    if (typeof b64 !== 'string') fail([`request.files.${path} is not a string`]);
    compiler.mapShadow(`${root}/${path.replace(/^\/+/, '')}`, Buffer.from(b64, 'base64'));
  }
  compiler.addSource(`${root}/main.typ`, req.main);
  // The exporter of this engine always stamps a creation date; a report
  // carries none (the same payload gives the same file), so the template is
  // included from a root that clears the document's date.
  compiler.addSource(
    `${root}/${WRAPPER}`,
    `#set document(date: none)\n${markRule(req.inputs.language)}#include "main.typ"\n`,
  );

  const result = compiler.compile({ mainFilePath: `${root}/${WRAPPER}`, inputs: req.inputs });
  const err = result.takeError();
  if (err) {
    const messages = diagnostics(compiler, err);
    compiler.evictCache(0);
    fail(messages, 'compile');
  }
  const doc = result.result;
  compiler.evictCache(0);
  if (!doc) fail(['compilation gave no document'], 'compile');
  timings.compile_ms = ms() - timings.start_ms;

  let pdf;
  try {
    pdf = compiler.pdf(doc, { pdfStandard: '1.7', pdfTags: true });
  } catch (e) {
    const list =
      e && typeof e === 'object' && 'kind' in e ? diagnostics(compiler, e) : [String(e && e.message ? e.message : e)];
    fail(list, 'export');
  }
  timings.export_ms = ms() - timings.start_ms - timings.compile_ms;

  // Stage times and the peak resident size for the benchmark, on request only.
  timings.peak_rss_mb = process.resourceUsage().maxRSS / 1024;
  if (process.env.TALVO_TYPST_TIMINGS) process.stderr.write(JSON.stringify({ timings }) + '\n');
  cleanup();
  process.stdout.write(pdf, () => process.exit(0));
}

main();
