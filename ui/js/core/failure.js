// A back-end failure as the page receives it. The value of a failed call is
// the back end's message, in English; a failure a user may read also
// carries a stable code, and the page words it in the user's language with
// the message as its detail.
import { t, hasKey } from '../i18n/i18n.js';

// Still the message as a string for every caller that reads one (String(),
// templates, `.includes`, `err?.message ?? err`), with the code beside it.
export class CommandFailure extends String {
  constructor(message, code) {
    super(message);
    this.message = String(message);
    this.code = code;
  }
}

// What a carrier rejects with: the plain message, or a CommandFailure when
// the answer carried a code.
export function failureOf(message, code) {
  const text = typeof message === 'string' ? message : JSON.stringify(message);
  return typeof code === 'string' && code ? new CommandFailure(text, code) : text;
}

export const failureCode = (err) => (err instanceof CommandFailure ? err.code : null);

export const failureMessage = (err) => String(err?.message ?? err ?? '');

// The code's own text when the catalogue has one; otherwise the text of
// what the page was doing (`fallbackKey`), the message as `detailName`.
export function failureText(err, fallbackKey, detailName = 'detail') {
  return codedFailureText(err) ?? t(fallbackKey, { [detailName]: failureMessage(err) });
}

// Only the code's text, or null for a failure without one.
export function codedFailureText(err) {
  const code = failureCode(err);
  return code && hasKey(`errors.${code}`) ? t(`errors.${code}`, { detail: failureMessage(err) }) : null;
}
