// Report lines break between words in every language: no Japanese, Korean
// or Thai word of the report's texts is cut at a line's end, in the narrow
// columns of the assessment table nor anywhere else. Each language's
// report texts are set as the table's rows of a report in that language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
const buildDir = process.env.TALVO_BINARY ? path.dirname(process.env.TALVO_BINARY) : path.join(repoRoot, 'build');
const renderTool = path.join(buildDir, 'talvo-render-report');
const locales = path.join(repoRoot, 'ui', 'js', 'i18n', 'locales');
const fixtures = path.join(repoRoot, 'tests', 'fixtures', 'report');

// Scripts whose words are not set apart by spaces, or whose letters the
// typesetter would otherwise break between.
const kScript = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}]/u;
const kFixture = { ja: 'golden-japanese.json', ko: 'golden-korean.json', th: 'golden-thai.json' };

function texts(v, out = []) {
  if (typeof v === 'string') out.push(v);
  else if (v && typeof v === 'object') Object.values(v).forEach((x) => texts(x, out));
  return out;
}

// Line ends that cut a word. The text is the PDF's in reading order, one
// line a line; two lines follow each other in one of the report's texts
// when the end of the first and the start of the second meet in it, and the
// line end then falls where that text's own word rules put a word. A word
// alone on its line and still running over is wider than its column, and
// only there may it break. Also gives how many line ends were placed.
function cutWords(pdfText, sources, language) {
  const words = new Intl.Segmenter(language, { granularity: 'word' });
  const graphemes = new Intl.Segmenter(language, { granularity: 'grapheme' });
  const segmented = sources.map((s) => ({ s, segments: [...words.segment(s)] }));
  const lines = pdfText.split('\n').map((l) => l.trim());
  const cut = [];
  let placed = 0;
  for (let i = 0; i + 1 < lines.length; i++) {
    const [a, b] = [lines[i], lines[i + 1]];
    if (!kScript.test(a.slice(-1)) || !kScript.test(b.slice(0, 1))) continue;
    // A line end at a space leaves the space out.
    const meetings = ['', ' '].map((space) => a.slice(-8) + space + b.slice(0, 8));
    const source = segmented.find(({ s }) => meetings.some((m) => s.includes(m)));
    if (!source) continue;
    placed++;
    if (!source.s.includes(meetings[0])) continue;
    const at = source.s.indexOf(meetings[0]) + Math.min(a.length, 8);
    const word = source.segments.find(
      (g) => g.isWordLike && g.index < at && at < g.index + g.segment.length && kScript.test(g.segment),
    );
    if (!word || [...graphemes.segment(word.segment)].length < 2) continue;
    if (a === source.s.slice(word.index, at)) continue;
    cut.push(
      `${source.s.slice(word.index, at)}/${source.s.slice(at, word.index + word.segment.length)} ("${a}" / "${b}")`,
    );
  }
  return { cut, placed };
}

test('no Japanese, Korean or Thai word of the report is cut at a line end, in any of the languages', (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'talvo-breaks-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const images = path.join(fixtures, 'minimal-images.json');
  const languages = readdirSync(locales)
    .filter((f) => f.endsWith('.json'))
    .map((f) => f.replace(/\.json$/, ''));
  assert.equal(languages.length, 37);
  const checked = [];
  for (const language of languages) {
    const report = JSON.parse(readFileSync(path.join(locales, `${language}.json`), 'utf8')).reports ?? {};
    // The report's own texts, without their placeholders.
    const own = texts(report)
      .map((s) => s.replace(/\{\{[^}]*\}\}/g, ''))
      .filter((s) => kScript.test(s));
    if (own.length === 0) continue;
    checked.push(language);
    const payload = JSON.parse(readFileSync(path.join(fixtures, kFixture[language] ?? 'full-payload.json'), 'utf8'));
    const [model] = payload.assessment.rows;
    const rows = [];
    for (let i = 0; i < own.length; i += 4)
      rows.push({
        ...model,
        label: own[i],
        measured: own[i + 1] ?? '',
        range: own[i + 2] ?? '',
        note: own[i + 3] ?? '',
      });
    payload.assessment.rows = rows;
    const payloadFile = path.join(dir, `${language}.json`);
    const pdf = path.join(dir, `${language}.pdf`);
    writeFileSync(payloadFile, JSON.stringify(payload));
    execFileSync(renderTool, [payloadFile, images, pdf, language], { stdio: ['ignore', 'ignore', 'pipe'] });
    const sources = texts(payload).filter((x) => kScript.test(x));
    const { cut, placed } = cutWords(execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' }), sources, language);
    assert.deepEqual(cut, [], `${language}: ${cut.length} words cut, first ${cut.slice(0, 5).join('; ')}`);
    assert.ok(placed >= 20, `${language}: only ${placed} line ends inside a text were found`);
  }
  assert.deepEqual(checked.sort(), ['ja', 'ko', 'th']);
});
