// The CSV field writer against what a spreadsheet does when it opens the
// file: a cell is read after its leading blanks and may be split at any
// locale's list separator, so a formula hidden behind either must not run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { csvField } from '../../../ui/js/core/csv.js';

test('texts a spreadsheet would run are guarded, wherever their formula starts', () => {
  for (const [value, want] of [
    ['plain', 'plain'],
    ['=1+1', "'=1+1"],
    ['+SUM(A1)', "'+SUM(A1)"],
    ['-2+3', "'-2+3"],
    ['@cmd', "'@cmd"],
    [' =1+1', "' =1+1"],
    ['   @SUM(A1)', "'   @SUM(A1)"],
    ['\u00a0=1+1', "'\u00a0=1+1"],
    ['\u3000+1', "'\u3000+1"],
    [';=1+1', `"';=1+1"`],
    [',=1+1', `"',=1+1"`],
    [' ; , -1', `"' ; , -1"`],
    ['\t=1+1', `"'\t=1+1"`],
    ['\rx', `"'\rx"`],
    ['\n=1+1', `"'\n=1+1"`],
    ['rain; =cmd', '"rain; =cmd"'],
    ['a=b', 'a=b'],
    ['light rain, wind', '"light rain, wind"'],
    ['say "hi"', '"say ""hi"""'],
    ['=HYPERLINK("x","y")', `"'=HYPERLINK(""x"",""y"")"`],
    ['', ''],
  ]) {
    assert.equal(csvField(value), want, JSON.stringify(value));
  }
});

test('numbers pass as numbers, absent values are empty, a field is quoted on request', () => {
  for (const [value, options, want] of [
    [-3.19, {}, '-3.19'],
    ['-3.190000', { text: false }, '-3.190000'],
    ['-75', { text: true }, "'-75"],
    [null, {}, ''],
    [undefined, { quote: true }, '""'],
    [-48, { quote: true }, '"-48"'],
    ['=cmd|" /c calc"', { quote: true }, `"'=cmd|"" /c calc"""`],
    ['tv', { quote: true }, '"tv"'],
  ]) {
    assert.equal(csvField(value, options), want, `${JSON.stringify(value)} ${JSON.stringify(options)}`);
  }
});
