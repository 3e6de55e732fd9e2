// The live-update stream coming back after the service was unreachable, in Chromium against the
// JMAP test service with the page's clock held: the return alone brings the page up to date (new
// mail shows, the "Having trouble connecting" banner goes), without waiting for a poll.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rowSubjects, startWebmail } from '../support/webmail.mjs';
import { remembered, until } from '../support/signed-in.mjs';

let app;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

const banner = (page) => page.$eval('#net', (b) => (b.hidden ? '' : b.className));

test('the stream back after an outage refreshes at once and clears the connection banner', async (t) => {
  const account = app.addUser({ email: 'back@example.com', password: 'back pw', name: 'Back Again', count: 2 });
  const opened = await app.open(t, { local: { ...remembered(account), 'pelora.tabs': 'off' }, goto: false });
  const { page } = opened;
  await page.clock.install();
  await page.goto(`${app.pages.origin}/`);
  await page.waitForSelector('#messages li[data-id]');
  const stream = () => app.service.streams.find((s) => s.open && s.account === account.id);
  await until(stream);
  // From here the page's time moves only when the test moves it, never as far as a poll.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));

  await app.service.goDown();
  t.after(() => app.service.comeBack());
  // The stream ends and is asked again after 2 s, in vain; a refresh meanwhile fails.
  await page.clock.runFor(3000);
  await page.click('#refresh-btn');
  await page.waitForFunction(() => document.getElementById('net').classList.contains('trouble'));
  await app.screenshots(page, 'connection-trouble');
  account.deliver({ from: [{ name: 'Ann Lee', email: 'ann@example.org' }], subject: 'While you were away', text: 'Hello.' });

  await app.service.comeBack();
  // The next attempt, 4 s later, finds the service again.
  await page.clock.runFor(5000);
  await page.waitForFunction(() => document.querySelector('#messages li[data-id] .subject')?.textContent === 'While you were away');
  await page.waitForFunction(() => document.getElementById('net').hidden);
  assert.equal(await banner(page), '');
  assert.equal((await rowSubjects(page))[0], 'While you were away');
  assert.ok(stream(), 'the stream is open again');
});
