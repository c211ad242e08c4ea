// Settings handlers run against a fresh config.json and a fake bridge;
// console output is kept out of the test log and errors handed to the body.
import { createFakeCarrier } from '../../../ui/js/core/carriers/fake.js';
import * as bridge from '../../../ui/js/core/bridge.js';
import * as cfg from '../../../ui/js/config/config.js';

export const kWrite = 'plugin:fs|write_text_file';

export async function withConfig(answers, body, fs = {}) {
  const fake = createFakeCarrier({ answers, fs });
  bridge.setCarrier(fake);
  cfg._reset();
  const quiet = [console.log, console.error];
  const errors = [];
  console.log = () => {};
  console.error = (...a) => errors.push(a.map(String).join(' '));
  try {
    await cfg.loadConfig();
    fake.clearCalls();
    await body(fake, errors);
  } finally {
    [console.log, console.error] = quiet;
    bridge.setCarrier(null);
  }
}
