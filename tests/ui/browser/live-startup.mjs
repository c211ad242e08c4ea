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
