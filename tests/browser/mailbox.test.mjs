// The mailbox screens end to end in Chromium against the JMAP test service: the folder sidebar with
// its counts, title and badge; the message list with paging, refreshes that keep the rows, and the
// race of two folders; selection, bulk actions, moves with Undo and archiving; labels; live changes,
// polling and new-mail notifications. The service's request log and state are the evidence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { rowSubjects, startWebmail } from '../support/webmail.mjs';
import { shellCalls } from '../support/shell-stand-in.mjs';
import { LIMIT_MS } from '../support/browser.mjs';
import { remembered, until } from '../support/signed-in.mjs';

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

const MINUTE = 60000;

// A user whose Inbox holds `count` messages ("Message 1" newest); every even one is read.
function newUser(name, count = 3, extra = {}) {
  users += 1;
  const email = `${name}${users}@example.com`;
  const password = `${name} pw ${users}`;
  const account = app.addUser({ email, password, name, count, ...extra });
  return { email, password, account };
}

function signedIn(user) {
  // The plain Inbox: the tabs have tests of their own (inbox-tabs.test.mjs).
  return { ...remembered(user.account), 'pelora.tabs': 'off' };
}

// The page of a signed-in user with its Inbox shown. `init` adds scripts run before the page's own.
// With `clock` the page's timers are Playwright's (running in real time until the test moves them).
async function openInbox(t, user, { clock = false, ...options } = {}) {
  const opened = await app.open(t, { local: signedIn(user), goto: false, ...options });
  if (clock) await opened.page.clock.install();
  await opened.page.goto(`${app.pages.origin}/`);
  await opened.page.waitForSelector('#messages li[data-id]');
  return opened;
}

// Waits until the service has had no request for a second.
async function settled(ms = LIMIT_MS) {
  const end = Date.now() + ms;
  let seen = -1;
  while (seen !== app.service.log.length) {
    if (Date.now() > end) throw new Error('timed out waiting for quiet');
    seen = app.service.log.length;
    await sleep(1000);
  }
}

const apiCalls = (since = 0) => app.service.log.slice(since).filter((e) => e.route === 'api' && e.account);
const methodsOf = (entries) => entries.map((e) => (e.body?.methodCalls ?? []).map((c) => c[0]).join('+'));
const mailboxOf = (user, id) => Object.keys(user.account.get('Email', id).mailboxIds);
const byRole = (user, role) => user.account.role(role).id;
const emailBySubject = (user, subject) => [...user.account.objects('Email').values()].find((e) => e.subject === subject);

// Rows of the folder sidebar: [kind of row, name, count text].
function sidebar(page) {
  return page.$$eval('#folder-list li', (rows) => rows.map((row) => [
    row.getAttribute('data-role') ?? `view:${row.getAttribute('data-view')}`,
    row.querySelector('button > span:not(.fi, .count)')?.textContent,
    row.querySelector('.count')?.textContent ?? '',
  ]));
}

test('the folder sidebar', async (t) => {
  await t.test('role order, counts, views, title and badge; the first listing twice, later ones once', async (t) => {
    const user = newUser('folders', 6);
    const { account } = user;
    const receipts = account.addMailbox({ name: 'Receipts', sortOrder: 1 });
    account.addMailbox({ name: 'Send Later', sortOrder: 2 });
    account.addMailbox({ name: 'Lost child', parentId: 'M-none', sortOrder: 3 });
    account.addMailbox({ name: 'Paid', parentId: receipts.id, sortOrder: 1 });
    account.addMessage({ role: 'trash', subject: 'Old', keywords: { $seen: true } });
    account.addMessage({ role: 'junk', subject: 'Spam', keywords: { $flagged: true } });
    account.addMessage({ role: 'sent', subject: 'Mine' });
    account.addMessage({ mailbox: receipts, subject: 'Receipt', keywords: { $flagged: true } });
    const start = app.service.log.length;
    const { page } = await openInbox(t, user);
    assert.deepEqual(await sidebar(page), [
      ['inbox', 'Inbox', '3'],
      ['view:starred', 'Starred', '1'],
      ['drafts', 'Drafts', ''],
      ['sent', 'Sent Items', ''],
      ['view:all', 'All mail', '5'],
      ['junk', 'Junk Mail', '1'],
      ['trash', 'Deleted Items', '1'],
      ['', 'Receipts', '1'],
      ['', 'Paid', ''],
      ['', 'Send Later', ''],
    ]);
    assert.equal(await page.title(), '(3) Pelora Mail');
    assert.deepEqual((await shellCalls(page, 'setLauncherBadge')).at(-1), [3]);
    assert.deepEqual(await page.$$eval('#folder-list .fi', (b) => b.map((x) => x.className)), [
      'fi fi-inbox', 'fi fi-starred', 'fi fi-drafts', 'fi fi-sent', 'fi fi-all', 'fi fi-junk', 'fi fi-trash',
      'fi fi-folder', 'fi fi-folder', 'fi fi-scheduled',
    ]);
    assert.equal(await page.getAttribute('#folder-list li[data-role="trash"] .count', 'class'), 'count total');
    const listings = methodsOf(apiCalls(start)).filter((m) => m.startsWith('Mailbox/get+Email/query+Email/query'));
    assert.equal(listings.length, 2, 'the first listing asks again with Junk and Trash left out');
    const before = app.service.log.length;
    await page.click('#refresh-btn');
    await page.waitForSelector('#toast:has-text("Up to date")');
    assert.equal(methodsOf(apiCalls(before)).filter((m) => m.startsWith('Mailbox/get')).length, 1);
    await app.screenshots(page, 'mailbox-inbox');
  });

  await t.test('Starred and All mail leave Junk and Trash out; a Sent row names its recipient', async (t) => {
    const user = newUser('views', 2);
    user.account.addMessage({ role: 'junk', subject: 'Junk star', keywords: { $flagged: true } });
    user.account.addMessage({ role: 'trash', subject: 'Trash star', keywords: { $flagged: true } });
    user.account.addMessage({ role: 'inbox', subject: 'Inbox star', keywords: { $flagged: true, $seen: true } });
    user.account.addMessage({ role: 'sent', subject: 'To Bob', to: [{ name: 'Bob', email: 'bob@example.org' }] });
    const { page } = await openInbox(t, user);
    await page.click('#folder-list li[data-view="starred"] button');
    await page.waitForFunction(() => document.querySelector('#list-title').textContent === 'Starred'
      && document.querySelectorAll('#messages li[data-id]').length === 1);
    assert.deepEqual(await rowSubjects(page), ['Inbox star']);
    await page.click('#folder-list li[data-view="all"] button');
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 4);
    assert.ok(!(await rowSubjects(page)).some((s) => s.includes('Junk') || s.includes('Trash')));
    await page.click('#folder-list li[data-role="sent"] button');
    await page.waitForFunction(() => document.querySelector('#messages li[data-id] .from')?.textContent === 'To: Bob');
  });

  await t.test('in a narrow window a click on the list only closes the folder panel', async (t) => {
    const user = newUser('narrow', 2);
    const { page } = await openInbox(t, user, { viewport: { width: 390, height: 844 } });
    await page.click('#menu-btn');
    await page.waitForFunction(() => document.getElementById('app').classList.contains('show-folders'));
    await app.screenshots(page, 'mailbox-folder-panel');
    await page.mouse.click(380, 500);
    assert.equal(await page.evaluate(() => document.getElementById('app').classList.contains('show-folders')), false);
    assert.equal(await page.evaluate(() => document.getElementById('app').classList.contains('show-reader')), false);
  });
});

test('the message list', async (t) => {
  await t.test('fifty to a page, "Load more" asks for the next fifty and goes once all are shown', async (t) => {
    const user = newUser('paging', 51);
    const { page } = await openInbox(t, user);
    assert.equal(await page.locator('#messages li[data-id]').count(), 50);
    const start = app.service.log.length;
    await page.click('#more-btn');
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 51);
    const query = apiCalls(start).map((e) => e.body.methodCalls[0]).find((c) => c[0] === 'Email/query');
    assert.deepEqual([query[1].position, query[1].limit], [50, 50]);
    assert.equal(await page.isVisible('#more-btn'), false);
  });

  await t.test('a refresh while "Load more" loads waits for it; the drawn rows stay', async (t) => {
    const user = newUser('busy', 60);
    const { page } = await openInbox(t, user);
    await page.evaluate(() => {
      for (const li of document.querySelectorAll('#messages li[data-id]')) li.__first = true;
    });
    const slow = app.service.inject({
      route: 'api',
      stall: true,
      when: (body) => body?.methodCalls?.some((c) => c[0] === 'Email/query' && c[1].position === 50),
    });
    await page.click('#more-btn');
    await slow.arrived;
    const start = app.service.log.length;
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await until(() => methodsOf(apiCalls(start)).some((m) => m.startsWith('Mailbox/get')));
    slow.release();
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 60);
    await settled();
    const rows = await page.$$eval('#messages li[data-id]', (items) => items.map((li) => Boolean(li.__first)));
    assert.deepEqual(rows, [...Array(50).fill(true), ...Array(10).fill(false)], 'the first page\'s rows stay, ten are added');
  });

  await t.test('rows: day headings, toggles, the code chip, and an unchanged poll leaves every element alone', async (t) => {
    const user = newUser('poll', 45);
    const today = new Date();
    today.setHours(0, 0, 0, 0);
    user.account.addMessage({ role: 'inbox', subject: 'Your login code: 482913', text: 'Use it now.', receivedAt: today.getTime() + 1000 });
    user.account.addMessage({ role: 'inbox', subject: 'Late last night', receivedAt: today.getTime() - 60000 });
    user.account.addMessage({ role: 'inbox', subject: 'Long ago', receivedAt: today.getTime() - 5 * 86400000 });
    const { page } = await openInbox(t, user, { clock: true });
    assert.deepEqual(await page.$$eval('#messages li.day-head', (h) => h.map((x) => x.textContent)), ['Today', 'Yesterday', 'Earlier']);
    const chip = page.locator('#messages li[data-id]:has-text("Your login code") .otp-chip');
    assert.equal(await chip.textContent(), 'Copy 482913');
    await page.locator('#messages li[data-id]').nth(10).focus();
    await page.evaluate(() => {
      const list = document.getElementById('messages');
      list.scrollTop = 300;
      window.__mutations = [];
      const name = (n) => `${n.nodeName}${n.className ? `.${String(n.className).replace(/ /g, '.')}` : ''}`;
      new MutationObserver((records) => {
        window.__mutations.push(...records.map((r) => `${r.type} ${r.attributeName ?? ''} on ${name(r.target)}`));
      })
        .observe(list, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const scroll = await page.evaluate(() => document.getElementById('messages').scrollTop);
    const start = app.service.log.length;
    await page.clock.runFor(30500);
    await until(() => apiCalls(start).length >= 2);
    await sleep(1000);
    const polls = apiCalls(start);
    assert.ok(polls.length >= 2, 'the poll asked for the folders and the list');
    const query = polls.map((e) => e.body.methodCalls[0]).find((c) => c[0] === 'Email/query');
    assert.deepEqual([query[1].position, query[1].limit], [0, 50]);
    assert.deepEqual(await page.evaluate(() => window.__mutations), []);
    assert.equal(await page.evaluate(() => document.getElementById('messages').scrollTop), scroll);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-id') !== null
      && [...document.querySelectorAll('#messages li[data-id]')].indexOf(document.activeElement)), 10);
  });

  await t.test('folder A answering after folder B was opened leaves B on show', async (t) => {
    const user = newUser('race', 2);
    const folderA = user.account.addMailbox({ name: 'Folder A', sortOrder: 1 });
    const folderB = user.account.addMailbox({ name: 'Folder B', sortOrder: 2 });
    user.account.addMessage({ mailbox: folderA, subject: 'In A' });
    user.account.addMessage({ mailbox: folderB, subject: 'In B' });
    const { page } = await openInbox(t, user);
    const slow = app.service.inject({
      route: 'api',
      stall: true,
      when: (body) => body?.methodCalls?.some((c) => c[0] === 'Email/query' && c[1].filter?.inMailbox === folderA.id),
    });
    await page.click('#folder-list button:has-text("Folder A")');
    await slow.arrived;
    await page.click('#folder-list button:has-text("Folder B")');
    await page.waitForFunction(() => document.querySelector('#messages li[data-id] .subject')?.textContent === 'In B');
    slow.release();
    await sleep(300);
    assert.deepEqual(await rowSubjects(page), ['In B']);
    assert.equal(await page.textContent('#list-title'), 'Folder B');
  });
});

test('selection and bulk actions', async (t) => {
  await t.test('deleting three from All mail moves them to Trash; Undo returns each to its own folder', async (t) => {
    const user = newUser('undo', 2);
    const receipts = user.account.addMailbox({ name: 'Receipts', sortOrder: 1 });
    const paid = user.account.addMessage({ mailbox: receipts, subject: 'Paid', receivedAt: Date.now() - 30000 });
    const { page } = await openInbox(t, user);
    await page.click('#folder-list li[data-view="all"] button');
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 3);
    const ids = await page.$$eval('#messages li[data-id]', (rows) => rows.map((r) => r.getAttribute('data-id')));
    const homes = ids.map((id) => mailboxOf(user, id));
    await page.locator('#messages li[data-id] .row-check').first().click();
    await page.locator('#messages li[data-id]').nth(2).click({ modifiers: ['Shift'] });
    assert.equal(await page.textContent('#bulk-count'), '3 selected');
    await app.screenshots(page, 'mailbox-bulk-bar');
    await page.click('#bulk-bar [data-bulk="delete"]');
    await page.waitForSelector('#toast:has-text("3 messages deleted")');
    assert.ok(ids.every((id) => mailboxOf(user, id)[0] === byRole(user, 'trash')));
    assert.equal(await page.isVisible('#bulk-bar'), false);
    await page.click('#toast .toast-action');
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 3);
    assert.deepEqual(ids.map((id) => mailboxOf(user, id)), homes);
    assert.deepEqual(mailboxOf(user, paid.id), [receipts.id]);
  });

  await t.test('archiving creates the Archive folder once; Undo brings the message back', async (t) => {
    const user = newUser('archive', 3);
    const { page } = await openInbox(t, user);
    const start = app.service.log.length;
    await page.locator('#messages li[data-id]').first().click({ button: 'right' });
    await page.click('#bulk-bar [data-bulk="archive"]');
    await page.waitForSelector('#toast:has-text("Archived")');
    await page.locator('#messages li[data-id] .row-check').first().click();
    await page.click('#bulk-bar [data-bulk="archive"]');
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 1);
    const creates = apiCalls(start).flatMap((e) => e.body.methodCalls).filter((c) => c[0] === 'Mailbox/set');
    assert.equal(creates.length, 1);
    assert.deepEqual(Object.values(creates[0][1].create).map((m) => [m.name, m.role]), [['Archive', 'archive']]);
    await page.click('#toast .toast-action');
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 2);
  });

  await t.test('Ctrl+A selects the rows but not while typing in the search field; Escape clears', async (t) => {
    const user = newUser('keys', 4);
    const { page } = await openInbox(t, user);
    await page.focus('#search');
    await page.keyboard.press('Control+A');
    assert.equal(await page.isVisible('#bulk-bar'), false);
    await page.locator('#messages li[data-id]').first().focus();
    await page.keyboard.press('Control+A');
    assert.equal(await page.textContent('#bulk-count'), '4 selected');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#bulk-bar'), false);
  });

  await t.test('the move menu leaves out Drafts and the folder holding them; a new folder is made once', async (t) => {
    const user = newUser('move', 2);
    user.account.addMailbox({ name: 'Projects', sortOrder: 1 });
    const { page } = await openInbox(t, user);
    await page.locator('#messages li[data-id] .row-check').first().click();
    await page.click('#bulk-bar [data-bulk="move"]');
    const options = await page.$$eval('#move-list .move-opt', (o) => o.map((x) => x.textContent));
    assert.deepEqual(options, ['Sent Items', 'Junk Mail', 'Deleted Items', 'Projects']);
    await app.screenshots(page, 'mailbox-move-menu');
    await page.fill('#move-new', 'Later');
    await page.press('#move-new', 'Enter');
    await page.waitForSelector('#toast:has-text("Moved to Later")');
    const later = [...user.account.objects('Mailbox').values()].find((m) => m.name === 'Later');
    assert.ok(later);
    assert.equal([...user.account.objects('Email').values()].filter((e) => e.mailboxIds[later.id]).length, 1);
  });
});

test('labels: make, put on, take off, open and delete', async (t) => {
  const user = newUser('labels', 3);
  const { page } = await openInbox(t, user);
  await page.locator('#messages li[data-id] .row-check').first().click();
  await page.click('#bulk-bar [data-bulk="label"]');
  await page.waitForSelector('#label-menu:not([hidden])');
  assert.equal(await page.isVisible('#label-none'), true);
  await page.fill('#label-new', '  Receipts  ');
  await page.press('#label-new', 'Enter');
  await page.waitForSelector('#toast:has-text("Labelled \\"Receipts\\"")');
  const first = emailBySubject(user, 'Message 1');
  const keyword = Object.keys(first.keywords).find((k) => k.startsWith('$pm_'));
  assert.ok(keyword, 'the message carries the label keyword');
  await page.waitForSelector('#messages li[data-id] .label-chip:has-text("Receipts")');
  await app.screenshots(page, 'mailbox-label-picker');
  await page.keyboard.press('Escape');
  await page.click('#label-list button:has-text("Receipts")');
  await page.waitForFunction(() => document.querySelector('#list-title').textContent === 'Receipts'
    && document.querySelectorAll('#messages li[data-id]').length === 1);
  // Off again from the picker.
  await page.locator('#messages li[data-id] .row-check').first().click();
  await page.click('#bulk-bar [data-bulk="label"]');
  await page.locator('#label-options input[type="checkbox"]').uncheck();
  await page.waitForFunction(() => !document.querySelector('#messages .label-chip'));
  assert.equal(Object.keys(emailBySubject(user, 'Message 1').keywords).some((k) => k.startsWith('$pm_')), false);
  await page.locator('#label-options input[type="checkbox"]').check();
  await page.keyboard.press('Escape');
  // Deleting it takes the keyword off every message, rewrites the document and opens the Inbox.
  page.once('dialog', (dialog) => dialog.accept());
  await page.click('#labels-manage');
  await app.screenshots(page, 'mailbox-labels-dialog');
  await page.click('#labels-manage-list button:has-text("Delete")');
  await page.waitForSelector('#toast:has-text("Label deleted")');
  await page.click('#labels-dialog-close');
  await page.waitForFunction(() => document.querySelector('#list-title').textContent === 'Inbox');
  assert.equal([...user.account.objects('Email').values()].some((e) => Object.keys(e.keywords).some((k) => k.startsWith('$pm_'))), false);
  const files = [...user.account.objects('FileNode').values()].filter((f) => f.name.startsWith('pelora-labels-'));
  assert.equal(files.length, 1, 'older documents are removed');
  assert.equal(await page.locator('#label-list li').count(), 0);
});

test('live changes, polling and new mail', async (t) => {
  const hiddenSwitch = `(() => {
    let hidden = false;
    let focus = true;
    Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    Document.prototype.hasFocus = () => focus;
    window.__setHidden = (value) => { hidden = value; document.dispatchEvent(new Event('visibilitychange')); };
    window.__setFocus = (value) => { focus = value; };
  })();`;

  await t.test('three changes within half a second make one refresh; new unread mail while unfocused is announced', async (t) => {
    const user = newUser('live', 2);
    const { page } = await openInbox(t, user, { init: [hiddenSwitch] });
    await app.service.streams.find((s) => s.open && s.account === user.account.id) ?? app.service.nextStream();
    // The one-off work after sign-in ends first.
    await settled();
    await page.evaluate(() => window.__setFocus(false));
    const start = app.service.log.length;
    // Five changes at once: their events come together, whatever the machine's speed.
    for (let i = 1; i <= 5; i += 1) {
      user.account.addMessage({ role: 'inbox', subject: `New ${i}`, from: [{ name: `Friend ${i}`, email: `f${i}@example.org` }] });
    }
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 7);
    await sleep(900);
    const listings = methodsOf(apiCalls(start)).filter((m) => m.startsWith('Mailbox/get'));
    assert.equal(listings.length, 1, 'one refresh for the burst');
    const notices = await shellCalls(page, 'showNotification');
    assert.equal(notices.length, 3);
    assert.ok(notices.every(([n]) => n.group === 'new-mail' && /^Friend \d$/.test(n.title) && /^New \d$/.test(n.body)));
    // Focused: no notices.
    await page.evaluate(() => window.__setFocus(true));
    user.account.addMessage({ role: 'inbox', subject: 'Seen at once' });
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 8);
    await sleep(300);
    assert.equal((await shellCalls(page, 'showNotification')).length, 3);
  });

  await t.test('no poll while the page is hidden; showing it refreshes at once', async (t) => {
    const user = newUser('hidden', 2);
    const { page } = await openInbox(t, user, { init: [hiddenSwitch], clock: true });
    // The one-off work after sign-in (identities, recent addresses, contacts) ends first.
    await settled();
    await page.evaluate(() => window.__setHidden(true));
    const start = app.service.log.length;
    await page.clock.runFor(95000);
    await sleep(300);
    assert.equal(apiCalls(start).length, 0);
    await page.evaluate(() => window.__setHidden(false));
    await until(() => methodsOf(apiCalls(start)).some((m) => m.startsWith('Mailbox/get')));
  });
});
