// The CSV field writer of the page's exports. A spreadsheet reads a cell
// after its leading blanks, and one whose list separator is ";" (or a tab)
// splits an unquoted field there: a text is a formula when what follows
// such a start opens with one of "=", "+", "-" or "@", and it is then given
// a leading apostrophe. A field holding a quote, a separator of any locale
// or a line break is quoted, its quotes doubled, so every locale reads it
// as the one cell it is.
const kLeadingBlanksAndSeparators = /^[\s,;]+/u;
const kFormulaLead = /^[=+\-@]/;
const kControlLead = /^[\t\r]/;
const kNeedsQuotes = /[",;\t\r\n]/;

// `text`: guard the value as a text (the default for strings); numbers we
// formatted ourselves pass as they are, so a negative longitude stays a
// number. `quote`: quote the field even when it does not need it.
export function csvField(value, { text = typeof value === 'string', quote = false } = {}) {
  let s = value === null || value === undefined ? '' : String(value);
  if (text && (kControlLead.test(s) || kFormulaLead.test(s.replace(kLeadingBlanksAndSeparators, '')))) s = `'${s}`;
  if (quote || kNeedsQuotes.test(s)) s = `"${s.replace(/"/g, '""')}"`;
  return s;
}
