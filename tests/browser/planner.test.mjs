// Calendar, contacts and notes end to end in Chromium against the JMAP test service: an event made on
// one device shows on another, a task ticked off, a weekly series edited and deleted through one of
// its occurrences; 1,200 contacts listed, selected, exported and deleted in batches; a note written
// offline saved once the device is back online, and one written while the page is hidden.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWebmail } from '../support/webmail.mjs';
import { remembered, until } from '../support/signed-in.mjs';
import { DEMO_ADDRESS, seedDemo } from '../../tools/jmap-server/demo.mjs';

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(async () => {
  await app?.close();
});

function newUser(name, extra = {}) {
  users += 1;
  const email = `${name}${users}@example.com`;
  const account = app.addUser({ email, password: `pw ${users}`, name, count: 1, ...extra });
  return { email, account };
}

async function openSection(t, user, view, options = {}) {
  const opened = await app.open(t, { local: remembered(user.account), ...options });
  await opened.page.waitForSelector('#messages li[data-id]');
  await opened.page.click(`#tabs button[data-view="${view}"]`);
  return opened;
}

const closed = (page, id) => page.waitForFunction((d) => !document.getElementById(d).open, id);
const pad = (n) => String(n).padStart(2, '0');
const dateText = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const events = (user) => [...user.account.objects('CalendarEvent').values()];

test('an event made on one device shows on the other; tasks tick off; a series is edited and deleted whole', async (t) => {
  const user = newUser('cal');
  const day = new Date();
  day.setDate(15);
  const date = dateText(day);
  user.account.addEvent({ title: 'Weekly sync', start: `${dateText(new Date(day.getFullYear(), day.getMonth(), 2))}T09:00:00`, duration: 'PT30M', timeZone: 'Europe/London', recurrenceRule: { frequency: 'weekly' } });
  user.account.addEvent({ title: 'File the report', start: `${date}T00:00:00`, duration: 'P1D', showWithoutTime: true, keywords: { task: true } });
  const one = await openSection(t, user, 'calendar');
  const two = await openSection(t, user, 'calendar');
  const { page } = one;
  await page.waitForSelector('#cal-grid .cal-cell');
  assert.equal(await page.locator('#cal-grid .cal-cell').count(), 42);
  assert.equal(await page.locator('#cal-grid .cal-dow').count(), 7);

  // A new event on the 15th.
  await page.click(`#cal-grid .cal-cell[data-date="${date}"]`);
  await page.click('#cal-new-event');
  assert.equal(await page.inputValue('#ev-date'), date, 'a new event falls on the chosen day');
  await page.fill('#ev-title', 'Dinner with Ann');
  await page.fill('#ev-start', '19:00');
  await page.fill('#ev-end', '21:30');
  await page.fill('#ev-location', 'Harbour café');
  await page.click('#ev-save');
  await closed(page, 'event-dialog');
  const made = events(user).find((e) => e.title === 'Dinner with Ann');
  assert.equal(made.start, `${date}T19:00:00`);
  assert.equal(made.duration, 'PT2H30M');
  assert.equal(made.timeZone, 'Europe/London');
  assert.deepEqual(made.locations, { l1: { '@type': 'Location', name: 'Harbour café' } });
  assert.equal(made.recurrenceRule, null);
  const created = app.service.calls('CalendarEvent/set').map((c) => c.args.create).filter(Boolean).at(-1);
  assert.equal(Object.values(created)[0].description, undefined, 'a new event leaves out what is empty');

  // The second device sees it after its next load.
  await two.page.click('#cal-next');
  await two.page.click('#cal-prev');
  await two.page.waitForSelector(`#cal-grid .cal-cell[data-date="${date}"] .cal-chip:text("Dinner with Ann")`);
  await two.page.click(`#cal-grid .cal-cell[data-date="${date}"]`);
  assert.match(await two.page.textContent('#cal-day-list'), /Dinner with Ann.*19:00 – 21:30.*Harbour café/s);

  // Ticking the task.
  await page.check('#cal-task-list input.cal-check');
  await until(() => events(user).find((e) => e.title === 'File the report').keywords.done === true);
  await page.waitForSelector('#cal-task-list .cal-item.done');

  // Editing an occurrence edits the series; deleting asks about every occurrence.
  await page.click(`#cal-grid .cal-cell[data-date="${dateText(new Date(day.getFullYear(), day.getMonth(), 9))}"]`);
  await page.click('#cal-day-list .cal-item-body:has-text("Weekly sync")');
  await page.waitForSelector('#event-dialog[open]');
  assert.equal(await page.textContent('#ev-title-head'), 'Edit event');
  assert.equal(await page.inputValue('#ev-date'), dateText(new Date(day.getFullYear(), day.getMonth(), 2)), 'the series, not the occurrence');
  await page.fill('#ev-title', 'Weekly sync (moved)');
  await page.click('#ev-save');
  await closed(page, 'event-dialog');
  const series = events(user).filter((e) => e.recurrenceRule);
  assert.deepEqual(series.map((e) => e.title), ['Weekly sync (moved)']);
  assert.equal(series[0].locations, null, 'an update clears what the form left empty');
  await page.click('#cal-day-list .cal-item-body:has-text("Weekly sync (moved)")');
  const asked = [];
  page.once('dialog', (d) => {
    asked.push(d.message());
    d.accept();
  });
  await page.click('#ev-delete');
  await until(() => !events(user).some((e) => e.recurrenceRule));
  assert.deepEqual(asked, ['Delete every occurrence of this event?']);

  // A form left without a title says so in the dialog.
  await page.click('#cal-new-task');
  assert.equal(await page.getAttribute('#event-dialog', 'data-kind'), 'task');
  assert.equal(await page.isVisible('#ev-location'), false);
  await page.fill('#ev-title', '   ');
  await page.click('#ev-save');
  assert.equal(await page.textContent('#ev-error'), 'Give the task a name.');
  await page.click('#ev-cancel');
});

test('1,200 contacts: listed, searched, exported and deleted in batches of 500', async (t) => {
  const user = newUser('ppl');
  for (let i = 0; i < 1200; i += 1) {
    user.account.addContact({ name: { full: `Person ${String(i).padStart(4, '0')}` }, emails: { e1: { address: `p${i}@example.org` } }, phones: i === 7 ? { p1: { number: '+44 555 0107' } } : undefined });
  }
  const { page } = await openSection(t, user, 'people', { shell: {} });
  await page.waitForSelector('#people-list .person');
  // The sign-in import has saved the one correspondent of the Inbox.
  await until(async () => (await page.textContent('#people-count')) === '1201 contacts');
  assert.ok([...user.account.objects('ContactCard').values()].some((c) => c.emails?.e1?.address === 'sender1@example.org'));
  await page.fill('#people-search', '555 01');
  assert.deepEqual(await page.$$eval('#people-list .person strong', (s) => s.map((x) => x.textContent)), ['Person 0007']);
  await page.fill('#people-search', 'nobody here');
  assert.equal(await page.textContent('#people-empty'), 'No contacts match "nobody here".');
  await page.fill('#people-search', '');

  // A new contact through the editor, refused first for a taken address.
  await page.click('#people-new');
  await page.fill('#pc-name', 'Ann Example');
  await page.fill('#pc-email', 'P7@example.org');
  await page.click('#pc-save');
  assert.equal(await page.textContent('#pc-error'), 'P7@example.org is already saved as Person 0007.');
  await page.fill('#pc-email', 'ann@example.org');
  await page.fill('#pc-phone', '+1 555 0100');
  await page.click('#pc-save');
  await closed(page, 'person-dialog');
  await until(async () => (await page.textContent('#people-count')) === '1202 contacts');
  const ann = [...user.account.objects('ContactCard').values()].find((c) => c.name?.full === 'Ann Example');
  assert.deepEqual(ann.phones, { p1: { number: '+1 555 0100' } });
  assert.equal(ann.notes, undefined);

  // Select by right-click, then all; export; delete.
  await page.click('#people-list .person >> nth=0', { button: 'right' });
  assert.equal(await page.isVisible('#people-select-bar'), true);
  assert.equal(await page.getAttribute('#people', 'class'), 'section people selecting');
  await page.click('#ps-all');
  assert.equal(await page.textContent('#ps-count'), '1202 selected');
  assert.equal(await page.textContent('#ps-all'), 'Select none');
  await page.evaluate(() => { window.__savePath = '/tmp/contacts.vcf'; });
  await page.click('#ps-export');
  await until(() => page.evaluate(() => window.__shellCalls.some((c) => c[0] === 'writeChosenFile')));
  const written = await page.evaluate(() => window.__shellCalls.find((c) => c[0] === 'writeChosenFile'));
  const text = Buffer.from(written.find((a) => a?.bytes)?.bytes ?? []).toString('utf8') || JSON.stringify(written);
  assert.equal((text.match(/BEGIN:VCARD/g) ?? []).length, 1202);
  const start = app.service.calls('ContactCard/set').length;
  page.once('dialog', (d) => d.accept());
  await page.click('#ps-delete');
  await page.waitForSelector('#people-empty:not([hidden])');
  assert.equal(await page.textContent('#people-empty'), 'No contacts yet. People you email are saved here automatically.');
  const destroys = app.service.calls('ContactCard/set').slice(start).map((c) => c.args.destroy?.length);
  assert.deepEqual(destroys, [500, 500, 202]);
  assert.equal(user.account.objects('ContactCard').size, 0);
  assert.equal(await page.isVisible('#people-select-bar'), false);
});

test('a note written offline is saved once the device is back; one written as the page hides is saved at once', async (t) => {
  const user = newUser('notes');
  const { page } = await openSection(t, user, 'notes');
  await page.waitForSelector('#notes-empty:not([hidden])');
  assert.equal(await page.textContent('#notes-empty'), 'No notes yet. Tap New note to write one. Only you can see your notes.');
  const stored = () => {
    const files = [...user.account.objects('FileNode').values()].filter((f) => /^pelora-notes-/.test(f.name));
    if (!files.length) return null;
    const newest = files.sort((a, b) => (a.name < b.name ? -1 : 1)).at(-1);
    return JSON.parse(app.service.blobs.get(user.account.id, newest.blobId).content.toString('utf8')).notes.map((n) => n.text);
  };

  await page.click('#notes-new');
  await page.waitForSelector('#notes.editing');
  await page.evaluate(() => window.__setOnline(false));
  await page.type('#note-text', 'Train times\nThe 08:12 from the harbour');
  await until(async () => (await page.textContent('#note-status')) === '· Not saved yet');
  assert.equal(stored(), null);
  await page.evaluate(() => window.__setOnline(true));
  await until(async () => (await page.textContent('#note-status')) === '· Saved', 9000);
  assert.deepEqual(stored(), ['Train times\nThe 08:12 from the harbour']);

  // Back to the list; a blank note is dropped, never saved.
  await page.click('#note-back');
  assert.deepEqual(await page.$$eval('#notes-list .note-item strong', (s) => s.map((x) => x.textContent)), ['Train times']);
  await page.click('#notes-new');
  await page.click('#note-back');
  assert.equal(await page.locator('#notes-list .note-item').count(), 1);
  // Escape is the Back action: it closes the open note, even from its text.
  await page.click('#notes-list .note-item');
  await page.waitForSelector('#notes.editing');
  await page.focus('#note-text');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#notes:not(.editing)');

  // Typing, then the page hides before the pause is over: saved at once.
  await page.click('#notes-list .note-item');
  await page.type('#note-text', '\nPlatform 2');
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await until(() => stored()?.[0]?.endsWith('Platform 2'), 3000);
  await page.evaluate(() => {
    delete document.hidden;
  });
});

test('the demo account shows its calendar, contacts and notes', async (t) => {
  const demo = app.service.addUser({ email: DEMO_ADDRESS, password: 'pw', name: 'Alex Morgan' });
  seedDemo(demo, { now: Date.now() });
  const user = { email: DEMO_ADDRESS, account: demo };
  const { page } = await openSection(t, user, 'calendar');
  await page.waitForSelector('#cal-grid .cal-chip');
  assert.ok(await page.locator('#cal-task-list .cal-item').count() >= 3);
  await app.screenshots(page, 'calendar');
  await page.click('#cal-grid .cal-cell.today');
  await page.click('#cal-new-event');
  await page.fill('#ev-title', 'Planning');
  await app.screenshots(page, 'calendar-event-dialog');
  await page.click('#ev-cancel');
  await page.click('#tabs button[data-view="people"]');
  await page.waitForSelector('#people-list .person');
  await app.screenshots(page, 'contacts');
  await page.click('#people-list .person >> nth=1', { button: 'right' });
  await page.click('#people-list .person >> nth=3', { button: 'right' });
  await app.screenshots(page, 'contacts-selecting');
  // Escape clears the selection first.
  await page.keyboard.press('Escape');
  await page.waitForSelector('#people-select-bar', { state: 'hidden' });
  await page.click('#tabs button[data-view="notes"]');
  await page.waitForSelector('#notes-list .note-item');
  assert.equal(await page.locator('#notes-list .note-item').count(), 4);
  await app.screenshots(page, 'notes');
  await page.click('#notes-list .note-item >> nth=0');
  await app.screenshots(page, 'note-editing');
});
