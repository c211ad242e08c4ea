// Brings a page served by `talvo --headless --serve` (against a reachable
// fake dish) through the splash and the start-up questions to the live view.
// Every consent question is declined.
export async function enterLiveView(page, { timeoutMs = 40000 } = {}) {
  await page.waitForSelector('app-splash [data-ref="enter"]:visible', { timeout: timeoutMs });
  await page.click('app-splash [data-ref="enter"]');
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (await page.evaluate(() => document.documentElement.dataset.startup === 'done')) break;
    await declineConsents(page);
    await page.waitForTimeout(200);
  }
  if (!(await page.evaluate(() => document.documentElement.dataset.startup === 'done')))
    throw new Error('start-up did not finish');
  await page.waitForFunction(() => document.getElementById('strip-download')?.getAttribute('value') !== null, null, {
    timeout: 20000,
  });
}

// Questions asked late (a few seconds after start-up) are declined too.
export async function declineConsents(page) {
  for (const b of await page.locator('[data-choice="decline"]:visible').all()) await b.click().catch(() => {});
}

// From the live view, a recording named `name` started in the session view;
// its id once it records.
export async function startRecording(page, name) {
  await page.evaluate(() => window.talvo.controller().switchView('session'));
  await page.waitForFunction(() => window.talvo.session().view());
  await page.fill('#session-name-input', name);
  await page.click('#btn-session-record');
  await page.waitForFunction(() => window.talvo.session().isRecording(), null, { timeout: 10000 });
  return page.evaluate(() => window.talvo.session().state.recordingId);
}

// The recording stopped (any late question declined first) and confirmed,
// once the session view shows its summary; `timeout` in ms.
export async function stopRecording(page, timeout) {
  await declineConsents(page);
  await page.click('#btn-session-record');
  await page.waitForSelector('#session-stop-confirm.visible [data-ref="confirm"]');
  await page.click('#session-stop-confirm [data-ref="confirm"]');
  await page.waitForFunction(() => !window.talvo.session().isRecording() && window.talvo.session().summary(), null, {
    timeout,
  });
}

// The shown session's CSV, exported with the side panel closed: the download.
export async function exportCsv(page) {
  await page.evaluate(() => window.talvo.session().view().setPanel(false));
  await page.waitForTimeout(400);
  await page.click('#btn-session-export');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('#session-export-menu [data-export="csv"]'),
  ]);
  return download;
}

// The saved session `id` opened from the Saved list, once its charts are loaded.
export async function openSavedSession(page, id) {
  await page.click('#btn-sessions-panel');
  const row = `#panel-sessions-list [data-session-id="${id}"]`;
  await page.waitForSelector(row, { timeout: 10000 });
  await page.hover(row);
  await page.click(`${row} [data-action="view"]`);
  await page.waitForFunction(
    (x) => window.talvo.session().state.viewedId === x && window.talvo.session().charts().isLoaded(),
    id,
    { timeout: 15000 },
  );
}
