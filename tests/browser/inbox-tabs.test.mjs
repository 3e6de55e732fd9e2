// The Inbox tabs and "All mailboxes" in Chromium against the JMAP test service: the tab bar with its
// counts, the sidebar entries, the keys of the bar; a sender rule from the reader moving the sender's
// existing mail and mail that arrives later; the sidebar section with two hosted accounts and one of
// another provider, its counts and switching. The service's state and request log are the evidence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rowSubjects, savedAccounts, startWebmail } from '../support/webmail.mjs';
import { remembered, rememberedEntry, until } from '../support/signed-in.mjs';

let app;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

const MINUTE = 60000;

// An account whose Inbox holds people's mail, newsletters and notices, newest first in that order.
function seededUser(email) {
  const account = app.service.addUser({ email, password: 'pw', name: email.split('@')[0] });
  const now = Date.now();
  const mail = [
    ['Sara Lind', 'sara@friends.example', 'Dinner on Friday?', [], false],
    ['Weekly Letters', 'news@letters.example', 'Issue 41: slow mornings', [{ name: 'List-Id', value: '<weekly.letters.example>' }], false],
    ['Bank', 'alerts@bank.example', 'Card payment of EUR 12.00', [], false],
    ['Shop', 'deals@shop.example', 'Spring sale', [{ name: 'List-Unsubscribe', value: '<https://shop.example/u>' }], true],
    ['Maya', 'maya@work.example', 'Roadmap draft', [], true],
    ['Weekly Letters', 'news@letters.example', 'Issue 40: long walks', [{ name: 'List-Id', value: '<weekly.letters.example>' }], true],
    ['CodeHub', 'noreply@codehub.example', 'Your sign-in code is 482913', [], false],
  ];
  mail.forEach(([name, address, subject, headers, seen], i) => account.addMessage({
    role: 'inbox', from: [{ name, email: address }], to: [{ email }], subject, text: `${subject}.`, headers,
    receivedAt: now - (i + 1) * MINUTE, keywords: seen ? ['$seen'] : [],
  }));
  return account;
}

const tabTexts = (page) => page.$$eval('#inbox-tabs .itab', (tabs) => tabs.map((t) => [t.id, t.textContent.trim(), t.getAttribute('aria-selected'), t.title]));

test('the tabs: counts, sidebar entries, keys, and a sender rule that moves existing and new mail', async (t) => {
  const email = 'tabs@example.com';
  const account = seededUser(email);
  const { page } = await app.open(t, { local: remembered(account) });
  await page.waitForSelector('#inbox-tabs .itab-count');
  await until(async () => (await rowSubjects(page)).length === 2);
  assert.deepEqual(await rowSubjects(page), ['Dinner on Friday?', 'Roadmap draft']);
  assert.deepEqual(await tabTexts(page), [
    ['tab-primary', 'Primary1 new', 'true', '1 unread'],
    ['tab-newsletter', 'Newsletters1', 'false', '1 unread of 3'],
    ['tab-notification', 'Notifications2', 'false', '2 unread of 2'],
  ]);
  const sidebar = await page.$$eval('#folder-list > li', (rows) => rows.map((li) => [
    li.getAttribute('data-role') || li.getAttribute('data-view') || li.getAttribute('data-tab'),
    li.querySelector('.count')?.textContent ?? null,
  ]));
  const kinds = sidebar.map(([kind]) => kind);
  assert.deepEqual(sidebar[0], ['inbox', '1']);
  assert.deepEqual(sidebar[kinds.indexOf('newsletter')], ['newsletter', '1']);
  assert.deepEqual(sidebar[kinds.indexOf('notification')], ['notification', '2']);
  assert.deepEqual(kinds.slice(kinds.indexOf('newsletter'), kinds.indexOf('newsletter') + 3), ['newsletter', 'notification', 'all'],
    'the entries sit before All mail');
  assert.equal(await page.getAttribute('#folder-list li[data-role="inbox"] .count', 'title'), '1 unread in Primary');
  assert.equal(await page.$eval('#tabs-settings-btn', (b) => b.hidden), false);
  await app.screenshots(page, 'inbox-tabs');

  // Keys move along the bar and the list follows.
  await page.focus('#tab-primary');
  await page.keyboard.press('ArrowRight');
  await until(async () => (await rowSubjects(page)).join() === 'Issue 41: slow mornings,Spring sale,Issue 40: long walks');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-newsletter');
  await page.keyboard.press('End');
  await until(async () => (await rowSubjects(page)).join() === 'Card payment of EUR 12.00,Your sign-in code is 482913');
  await page.keyboard.press('ArrowRight');
  await until(async () => (await page.getAttribute('#tab-primary', 'aria-selected')) === 'true');
  assert.equal(await page.$eval('#folder-list li[data-role="inbox"] button', (b) => b.classList.contains('active')), true);
  await page.click('#folder-list li[data-tab="newsletter"] button');
  await until(async () => (await page.getAttribute('#tab-newsletter', 'aria-selected')) === 'true');
  assert.equal(await page.$eval('#folder-list li[data-role="inbox"] button', (b) => b.classList.contains('active')), false);
  assert.equal(await page.$eval('#folder-list li[data-tab="newsletter"] button', (b) => b.classList.contains('active')), true);

  // A rule from the reader: the letters' sender to Primary.
  await page.click('#messages li[data-id] .subject');
  await page.waitForSelector('#tab-move:not([hidden])');
  assert.equal(await page.textContent('#tab-move .tab-move-text'), 'Show mail from this sender in');
  await app.screenshots(page, 'inbox-tabs-reader');
  await page.click('#tab-move .tab-move-btn[title="Always show in Primary"]');
  await page.waitForSelector('#toast:not([hidden])');
  assert.equal(await page.textContent('#toast'), 'Mail from news@letters.example now shows in Primary.');
  assert.equal(await page.getAttribute('#tab-move .tab-move-btn[title="Always show in Primary"]', 'aria-pressed'), 'true');
  const letters = [...account.objects('Email').values()].filter((e) => e.from[0].email === 'news@letters.example');
  assert.deepEqual(letters.map((e) => Boolean(e.keywords.$pm_newsletter)), [false, false], 'both letters were sorted again');
  await until(async () => (await rowSubjects(page)).join() === 'Spring sale');

  // Mail from the sender that arrives later lands in Primary too.
  account.deliver({ from: [{ name: 'Weekly Letters', email: 'news@letters.example' }], to: [{ email }], subject: 'Issue 42: rain', text: 'x', headers: [{ name: 'List-Id', value: '<weekly.letters.example>' }] });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#tab-primary', { state: 'visible' });
  await page.click('#tab-primary');
  await page.click('#refresh-btn');
  await until(async () => (await rowSubjects(page)).includes('Issue 42: rain'));
  await until(() => [...account.objects('Email').values()].find((e) => e.subject === 'Issue 42: rain').keywords.$pm_tabbed === true);
  const latest = [...account.objects('Email').values()].find((e) => e.subject === 'Issue 42: rain');
  assert.equal(latest.keywords.$pm_newsletter, undefined);

  // The settings dialog: the rule, then the switch off.
  await page.click('#tabs-settings-btn');
  await page.waitForSelector('#tabs-dialog[open]');
  assert.deepEqual(await page.$$eval('#tabs-rules li', (rows) => rows.map((r) => r.textContent)), ['news@letters.examplePrimaryRemove']);
  await app.screenshots(page, 'inbox-tabs-settings');
  await page.click('#tabs-on');
  await page.click('#tabs-dialog-close');
  await until(async () => page.$eval('#inbox-tabs', (b) => b.hidden));
  assert.equal(await page.$$eval('#folder-list li[data-tab]', (rows) => rows.length), 0);
  assert.equal(await page.$eval('#tabs-settings-btn', (b) => b.hidden), false);
  await until(async () => (await rowSubjects(page)).length === 8);
  assert.equal(await page.evaluate(() => localStorage.getItem('pelora.tabs')), 'off');
});

test('All mailboxes: two hosted accounts and one of another provider, their counts, switching', async (t) => {
  const first = seededUser('first@example.com');
  const second = seededUser('second@example.com');
  const entries = [rememberedEntry(first), rememberedEntry(second)];
  const ext = {
    id: 'id-ext', kind: 'imap', user: 'bob@other.example', remember: true,
    config: { id: 'id-ext', email: 'bob@other.example', name: 'Bob', username: 'bob@other.example', imap: { host: 'imap.other.example', port: 993, security: 'tls' }, smtp: { host: 'smtp.other.example', port: 465, security: 'tls' }, auth: 'password', providerName: '' },
  };
  const shell = { ext_folders: [{ path: 'INBOX', name: 'INBOX', role: 'inbox', total: 9, unread: 7 }, { path: 'Sent', name: 'Sent', role: 'sent', total: 1, unread: 0 }] };
  const { page } = await app.open(t, { shell, local: { 'pelora.accounts': { active: entries[0].id, list: [...entries, ext] } } });
  await page.waitForSelector('#allboxes:not([hidden]) .ab-row');
  assert.equal(await page.textContent('#acct-head'), 'first@example.com');
  const before = app.service.log.filter((e) => e.route === 'api' && e.account === second.id).length;
  await page.waitForSelector('#allboxes .ab-row:nth-child(1)');
  await until(async () => (await page.$$eval('#allboxes .ab-row .ab-count', (c) => c.length)) === 3);
  const rows = await page.$$eval('#allboxes .ab-row', (list) => list.map((b) => [b.querySelector('.ab-name').textContent, b.querySelector('.ab-count')?.textContent ?? null, b.classList.contains('current'), b.getAttribute('aria-label')]));
  assert.deepEqual(rows, [
    ['first@example.com', '4', true, 'first@example.com (open): 4 unread in Inbox · 1 newsletters · 2 notifications'],
    ['second@example.com', '4', false, 'second@example.com: 4 unread in Inbox'],
    ['bob@other.example', '7', false, 'bob@other.example: 7 unread in Inbox'],
  ]);
  assert.equal(await page.textContent('#allboxes .ab-total'), 'All inboxes (3)15 new');
  assert.equal(await page.getAttribute('#allboxes .ab-total .ab-count', 'title'), '15 unread across 3 accounts');
  const checks = app.service.log.filter((e) => e.route === 'api' && e.account === second.id).length - before;
  assert.equal(checks, 1, 'one request per check of a hosted account');
  await app.screenshots(page, 'all-mailboxes');

  await Promise.all([page.waitForNavigation(), page.click('#allboxes .ab-row:not(.current) >> text=second@example.com')]);
  await page.waitForFunction(() => document.getElementById('account-name').textContent === 'second@example.com');
  assert.equal((await savedAccounts(page)).active, 'id-second@example.com');
  await page.waitForSelector('#allboxes .ab-row.current');
  assert.equal(await page.textContent('#allboxes .ab-row.current .ab-name'), 'second@example.com');
});
