// A long message list draws only the rows near the view: scrolling reaches every row, and the
// selection, the keys, Escape's focus and the day heading behave as in a short list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWebmail } from '../support/webmail.mjs';
import { remembered } from '../support/signed-in.mjs';

let app;
let users = 0;
const COUNT = 560;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

// A page signed in as a new user whose Inbox holds COUNT messages ("Message 1" newest), all loaded.
async function longInbox(t) {
  users += 1;
  const email = `long${users}@example.com`;
  const account = app.addUser({ email, password: `long pw ${users}`, name: 'Long', count: COUNT });
  const { page } = await app.open(t, { local: { ...remembered(account), 'pelora.tabs': 'off' } });
  await page.waitForSelector('#messages li[data-id]');
  for (let shown = 50; shown < COUNT; shown += 50) {
    await page.click('#more-btn');
    await page.waitForFunction((n) => Number(document.querySelector('#messages li[data-id]')
      ?.getAttribute('aria-setsize') ?? document.querySelectorAll('#messages li[data-id]').length) >= n, Math.min(COUNT, shown + 50));
  }
  return page;
}

const drawn = (page) => page.$$eval('#messages li[data-id]', (rows) => rows.map((li) => li.querySelector('.subject').textContent));
const row = (page, n) => `#messages li[data-id]:has(.subject:text-is("Message ${n}"))`;
// Scrolls the list to a share of its height and waits for the row `n` to be drawn.
async function scrollTo(page, share, n) {
  await page.evaluate((s) => {
    const list = document.getElementById('messages');
    list.scrollTop = s * (list.scrollHeight - list.clientHeight);
  }, share);
  await page.waitForSelector(row(page, n));
}

test('a long list', async (t) => {
  await t.test('draws the rows near the view; scrolling reaches the last row and back, a day heading stuck on top', async (t) => {
    const page = await longInbox(t);
    const first = await drawn(page);
    assert.ok(first.length < 100, `${first.length} rows drawn`);
    assert.equal(first[0], 'Message 1');
    assert.equal(await page.getAttribute('#messages li[data-id]', 'aria-setsize'), String(COUNT));
    assert.equal(await page.isVisible('#more-btn'), false);

    await scrollTo(page, 1, COUNT);
    const last = await drawn(page);
    assert.ok(last.length < 100 && !last.includes('Message 1'), 'the rows at the top are no longer drawn');
    assert.equal(await page.getAttribute(row(page, COUNT), 'aria-posinset'), String(COUNT));

    await scrollTo(page, 0.5, COUNT / 2);
    const head = await page.evaluate(() => {
      const list = document.getElementById('messages').getBoundingClientRect();
      const heads = [...document.querySelectorAll('#messages li.day-head')].map((h) => h.getBoundingClientRect());
      return heads.some((h) => h.top >= list.top - 1 && h.top <= list.top + 20);
    });
    assert.ok(head, 'a day heading sits at the top of the list');

    await scrollTo(page, 0, 1);
    assert.deepEqual((await drawn(page)).slice(0, 3), ['Message 1', 'Message 2', 'Message 3']);
  });

  await t.test('a selected row stays selected when it is drawn again', async (t) => {
    const page = await longInbox(t);
    await page.click(`${row(page, 3)} .row-check`);
    await scrollTo(page, 1, COUNT);
    await page.click(`${row(page, COUNT - 1)}`);
    assert.equal(await page.textContent('#bulk-count'), '2 selected');
    await scrollTo(page, 0, 3);
    assert.equal(await page.getAttribute(row(page, 3), 'aria-selected'), 'true');
    assert.equal(await page.isChecked(`${row(page, 3)} .row-check`), true);
    assert.equal(await page.getAttribute(row(page, 2), 'aria-selected'), 'false');
    await scrollTo(page, 1, COUNT - 1);
    assert.equal(await page.getAttribute(row(page, COUNT - 1), 'aria-selected'), 'true');
  });

  await t.test('the keys step past the rows first drawn; Escape from the reader puts the focus back on the row', async (t) => {
    const page = await longInbox(t);
    await page.focus(row(page, 1));
    for (let i = 0; i < 79; i += 1) await page.keyboard.press('j');
    await page.waitForFunction(() => document.activeElement?.querySelector?.('.subject')?.textContent === 'Message 80');
    assert.ok(!(await drawn(page)).includes('Message 1'), 'the window moved with the keys');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('app').classList.contains('show-reader'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement?.querySelector?.('.subject')?.textContent === 'Message 80');

    // A row far down, opened with the mouse.
    await scrollTo(page, 1, COUNT);
    await page.click(row(page, COUNT - 2));
    await page.waitForFunction(() => document.getElementById('app').classList.contains('show-reader'));
    await page.keyboard.press('Escape');
    await page.waitForFunction((n) => document.activeElement?.querySelector?.('.subject')?.textContent === `Message ${n}`, COUNT - 2);
  });
});
