// Search end to end in Chromium against the JMAP test service: the filter a query sends, chips and
// their removal, checks on this device, account:all over two hosted accounts and one account of
// another provider (served by a stand-in for the engine's commands), opening another account's
// result, the Filters panel, recent searches and smart folders seen from a second device.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { LIMIT_MS } from '../support/browser.mjs';
import { basic, rowSubjects, savedAccounts, startWebmail } from '../support/webmail.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';
import { parseQuery } from '../../webmail/search-query.js';

let app;
let ann;
let bob;
const NOW = Date.now();
const ago = (minutes) => NOW - minutes * 60000;
const person = (name, email) => ({ name, email });
const ANN = person('Ann Search', 'ann@example.com');
const BOB = person('Bob Other', 'bob@example.com');
const EXT_USER = 'eve@elsewhere.example';

// The other provider's account: 30 folders (the Inbox holds 1,000 messages, the others three each),
// answered by a stand-in for the engine's folder and list commands that logs what it was asked.
const EXT_CONFIG = { id: 'ext-1', email: EXT_USER, name: 'Eve', username: EXT_USER, providerName: 'Elsewhere' };
const EXT_INIT = `(() => {
  const base = window.__SHELL__;
  const folders = [
    { path: 'INBOX', name: 'INBOX', role: 'inbox', total: 1000, unread: 0, selectable: true },
    { path: 'Sent', name: 'Sent', role: 'sent', total: 3, unread: 0, selectable: true },
    { path: 'Junk', name: 'Junk', role: 'junk', total: 3, unread: 0, selectable: true },
    { path: 'Trash', name: 'Trash', role: 'trash', total: 3, unread: 0, selectable: true },
  ];
  for (let i = 1; i <= 26; i += 1) folders.push({ path: 'F' + String(i).padStart(2, '0'), name: 'Folder ' + i, role: null, total: 3, unread: 0, selectable: true });
  const now = ${NOW};
  const item = (folder, uid) => ({
    uid, subject: folder.path === 'INBOX' && uid === 1 ? 'Quarterly numbers from Eve' : 'Ext ' + folder.path + ' ' + uid,
    from: [{ name: 'Eve', email: '${EXT_USER}' }], to: [{ name: '', email: 'x@example.org' }],
    date: new Date(now - (folder.path === 'INBOX' && uid === 1 ? 90 : 200 + uid) * 60000).toISOString().replace(/\\.\\d{3}Z$/, 'Z'),
    seen: true, flagged: false, answered: false, draft: false, hasAttachment: false, size: 1000, preview: 'ext',
  });
  window.__extLog = [];
  window.__SHELL__ = Object.freeze({ ...base, invokeCommand: (name, args) => {
    if (name === 'ext_folders') return Promise.resolve(folders);
    if (name === 'ext_list') {
      window.__extLog.push({ folder: args.folder, position: args.position, limit: args.limit, search: args.search });
      const folder = folders.find((f) => f.path === args.folder);
      let items = Array.from({ length: folder.total }, (_, i) => item(folder, i + 1));
      if (args.search) items = items.filter((it) => it.subject.toLowerCase().includes(args.search.toLowerCase()));
      return Promise.resolve({ total: items.length, items: items.slice(args.position, args.position + args.limit) });
    }
    if (name === 'ext_unseen') return Promise.resolve({ uids: [] });
    return base.invokeCommand(name, args);
  } });
})();`;

before(async () => {
  app = await startWebmail();
  ann = app.service.addUser({ email: ANN.email, password: 'pw-ann', name: ANN.name });
  bob = app.service.addUser({ email: BOB.email, password: 'pw-bob', name: BOB.name });
  const inbox = ann.role('inbox');
  const add = (spec) => ann.addMessage({ mailbox: inbox, to: [ANN], ...spec });
  add({ from: [person('Supplier Co', 'billing@supplier.example')], subject: 'Invoice 42', text: 'Attached.', receivedAt: ago(10) });
  add({ from: [person('Cy', 'cy@example.net')], subject: 'Invoice reminder', text: 'A late   fee applies now.', receivedAt: ago(20) });
  add({ from: [person('Di', 'di@example.net')], subject: 'Fee schedule', text: 'The fee is late this month.', receivedAt: ago(30) });
  add({
    from: [person('Billing', 'billing@example.org')], subject: 'Statement', text: 'See the late fee.', receivedAt: ago(40),
    attachments: [{ name: 'q3-report.pdf', type: 'application/pdf', content: 'pdf' }],
  });
  add({ from: [person('<b>Mallory</b>', 'm@example.net')], subject: '<img src=x> invoice', text: 'markup', receivedAt: ago(50) });
  add({ from: [person('Ann Search', ANN.email)], subject: 'Quarterly numbers from Ann', text: 'numbers', receivedAt: ago(60) });
  ann.addMessage({ mailbox: ann.role('junk'), from: [person('Prize', 'win@spam.example')], to: [ANN], subject: 'Supplier invoice prize', text: 'win', receivedAt: ago(5) });
  for (let i = 0; i < 60; i += 1) {
    add({ from: [person('Archive', 'old@example.org')], subject: `Old report ${i}`, text: 'old', receivedAt: ago(1000 + i),
      attachments: i === 59 ? [{ name: 'report-final.pdf', type: 'application/pdf', content: 'x' }] : [] });
  }
  for (let i = 0; i < 420; i += 1) {
    add({ from: [person('Data', 'data@example.org')], subject: `Data ${i}`, text: 'rows', receivedAt: ago(3000 + i),
      attachments: [{ name: 'data.csv', type: 'text/csv', content: 'a,b' }] });
  }
  bob.addMessage({ role: 'inbox', from: [person('Zed', 'zed@example.org')], to: [BOB], subject: 'Quarterly numbers from Bob', text: 'numbers', receivedAt: ago(120) });
});

after(() => app?.close());

const hostedEntry = (user, email) => {
  const device = addAppPassword(user, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
  return { id: `id-${email}`, kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id };
};
const extEntry = () => ({ id: 'ext-1', kind: 'imap', user: EXT_USER, remember: true, config: EXT_CONFIG });

async function openAs(t, list, options = {}) {
  const { page, context } = await app.open(t, { local: { 'pelora.accounts': { active: list[0].id, list }, 'pelora.tabs': 'off' }, init: [EXT_INIT], ...options });
  await page.waitForSelector('#messages li[data-id]');
  return { page, context };
}

async function search(page, text) {
  await page.fill('#search', text);
  await page.press('#search', 'Enter');
  await page.waitForFunction(() => !document.querySelector('.search-count')?.textContent.includes('Searching'));
}

const chips = (page) => page.$$eval('.search-chip .search-chip-text', (n) => n.map((x) => x.textContent));
const count = (page) => page.textContent('.search-count');
const notes = (page) => page.$$eval('.search-notes p', (n) => n.map((x) => x.textContent));
const queries = () => app.service.apiRequests().flatMap((r) => r.body.methodCalls).filter((c) => c[0] === 'Email/query').map((c) => c[1]);
const mailboxes = (user) => [...user.objects('Mailbox').values()];

// Whether `check` comes to hold within `ms`.
async function within(ms, check) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) return false;
    await new Promise((done) => setTimeout(done, 50));
  }
  return true;
}

test('searching the open account', async (t) => {
  const { page } = await openAs(t, [hostedEntry(ann, ANN.email)]);
  const context = { mailboxes: mailboxes(ann), now: new Date() };

  await t.test('each word is a condition of its own: words in different fields are found', async () => {
    app.service.clearLog();
    await search(page, 'supplier invoice');
    assert.deepEqual(queries().map((q) => q.filter), [parseQuery('supplier invoice', context).filter]);
    assert.deepEqual(await rowSubjects(page), ['Invoice 42']);
    assert.equal(await count(page), '1 result');
    assert.deepEqual(await chips(page), ['words: supplier', 'words: invoice', 'not Junk or Deleted']);
    assert.equal(await page.textContent('#list-title'), 'Search: supplier invoice');
    assert.deepEqual(await page.$$eval('#messages li[data-id] mark.search-hit', (n) => n.map((x) => x.textContent)), ['Supplier', 'Invoice']);
    assert.equal(await page.textContent('#messages li[data-id] .search-folder'), 'Inbox · ann@');
    await app.screenshots(page, 'search-results');
  });

  await t.test('removing the scope chip adds in:anywhere; removing a word searches without it', async () => {
    await page.click('.search-chip.scope .search-chip-x');
    await page.waitForFunction(() => document.querySelector('#search').value === 'supplier invoice in:anywhere');
    await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 2);
    assert.deepEqual(await rowSubjects(page), ['Supplier invoice prize', 'Invoice 42']);
    await page.click('.search-chip:first-child .search-chip-x');
    await page.waitForFunction(() => document.querySelector('#search').value === 'invoice in:anywhere');
  });

  await t.test('an exact phrase is checked on this device', async () => {
    await search(page, '"late fee"');
    assert.deepEqual(await rowSubjects(page), ['Invoice reminder', 'Statement']);
    assert.deepEqual(await notes(page), ['Exact phrases are checked on this device.']);
    assert.equal(await count(page), '2 results');
    const [sent] = queries().slice(-1);
    assert.deepEqual(sent.filter.conditions[0], { text: 'late fee' });
  });

  await t.test('markup in subjects and senders stays text', async () => {
    await search(page, 'invoice');
    assert.equal(await page.$$eval('#messages img, #messages b', (n) => n.length), 0);
    assert.ok((await rowSubjects(page)).includes('<img src=x> invoice'));
  });

  await t.test('attachment names: device checks read 50 at a time, at most 8 pages a load', async () => {
    app.service.clearLog();
    await search(page, 'filename:report');
    assert.deepEqual(await rowSubjects(page), ['Statement', 'Old report 59']);
    assert.deepEqual(await notes(page), ['Attachment names and types are checked on this device; “Load more” looks further back.']);
    assert.deepEqual(queries().map((q) => [q.limit, q.position]), [0, 50, 100, 150, 200, 250, 300, 350].map((p) => [50, p]));
    assert.equal(await count(page), '2+ results');
    assert.equal(await page.textContent('#messages li[data-id] .search-file'), 'q3-report.pdf');
    app.service.clearLog();
    await page.click('#more-btn');
    await page.waitForFunction(() => document.querySelector('.search-count').textContent === '2 results');
    assert.deepEqual(queries().map((q) => q.position), [400]);
    assert.equal(await page.isVisible('#more-btn'), false);
  });

  await t.test('an unknown operator value is a red chip with its problem, and the rest runs', async () => {
    await search(page, 'invoice is:new');
    const bad = await page.$eval('.search-chip.bad', (n) => [n.textContent, n.title]);
    assert.deepEqual(bad, ['new×', 'Unknown is:new. Try is:unread, is:read or is:starred.']);
    assert.deepEqual(await notes(page), ['Unknown is:new. Try is:unread, is:read or is:starred.']);
  });

  await t.test('an empty search while results show opens the Inbox', async () => {
    await page.fill('#search', '');
    await page.press('#search', 'Enter');
    // The heading changes at once, the search bar goes with the Inbox's rows.
    await page.waitForFunction(() => document.querySelector('#list-title').textContent === 'Inbox'
      && document.getElementById('search-bar').hidden);
    const recent = await page.$$eval('#search-recent option', (n) => n.map((x) => x.value));
    assert.deepEqual(recent.slice(0, 3), ['invoice is:new', 'filename:report', 'invoice']);
    assert.equal(new Set(recent).size, recent.length);
  });
});

test('account:all over two hosted accounts and another provider\'s', async (t) => {
  const list = [hostedEntry(ann, ANN.email), hostedEntry(bob, BOB.email), extEntry()];
  const { page } = await openAs(t, list);

  await t.test('rows of every account merge newest first, each with its folder and account', async () => {
    await search(page, 'quarterly numbers account:all');
    assert.deepEqual(await rowSubjects(page), ['Quarterly numbers from Ann', 'Quarterly numbers from Eve', 'Quarterly numbers from Bob']);
    const pills = await page.$$eval('#messages li[data-id] .search-folder', (n) => n.map((x) => x.textContent));
    assert.deepEqual(pills, ['Inbox · ann@', 'Inbox · eve@', 'Inbox · bob@']);
    assert.ok((await chips(page)).includes('all 3 accounts'));
    assert.ok((await notes(page)).includes('Other providers: one term is searched on their server, the rest on this device.'));
    const log = await page.evaluate(() => window.__extLog);
    assert.ok(log.length > 0 && log.every((c) => c.search === 'quarterly'), JSON.stringify(log.slice(0, 3)));
    await app.screenshots(page, 'search-all-accounts');
  });

  await t.test('without a server term: at most 25 folders, at most 8 pages of each', async () => {
    await page.evaluate(() => { window.__extLog = []; });
    await search(page, 'account:all is:starred');
    const first = await page.evaluate(() => window.__extLog);
    assert.equal(new Set(first.map((c) => c.folder)).size, 25);
    assert.ok(!first.some((c) => c.folder === 'Junk' || c.folder === 'Trash'));
    assert.ok(first.every((c) => c.search === null && c.limit === 50));
    for (let i = 0; i < 12 && await page.isVisible('#more-btn'); i += 1) {
      await page.click('#more-btn');
      await page.waitForFunction(() => !document.querySelector('.search-count').textContent.includes('Searching'));
    }
    const log = await page.evaluate(() => window.__extLog);
    const inbox = log.filter((c) => c.folder === 'INBOX');
    assert.deepEqual(inbox.map((c) => c.position), [0, 50, 100, 150, 200, 250, 300, 350]);
    assert.equal(await page.isVisible('#more-btn'), false);
  });

  await t.test('another hosted account\'s result opens that account and then the message', async () => {
    await search(page, 'quarterly numbers account:all');
    await Promise.all([
      page.waitForEvent('load'),
      page.click('#messages li[data-id]:has-text("from Bob")'),
    ]);
    await page.waitForFunction(() => document.querySelector('#msg-subject')?.textContent === 'Quarterly numbers from Bob');
    assert.equal((await savedAccounts(page)).active, `id-${BOB.email}`);
    assert.equal(await page.textContent('#account-name'), BOB.email);
  });
});

test('the Filters panel, recent searches and smart folders', async (t) => {
  const { page } = await openAs(t, [hostedEntry(ann, ANN.email)]);

  await t.test('the panel shows the box\'s query and searches what it holds', async () => {
    await page.fill('#search', 'invoice in:spam from:Cy');
    await page.click('#search-filters');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sp-from');
    assert.equal(await page.inputValue('#sp-from'), 'Cy');
    assert.equal(await page.inputValue('#sp-words'), 'invoice');
    assert.equal(await page.inputValue('#sp-scope'), '');
    assert.equal(await page.isVisible('#sp-all-row'), false, 'one account: no All my accounts');
    assert.equal(await page.isVisible('#sp-after'), false);
    await page.selectOption('#sp-date', 'custom');
    assert.equal(await page.isVisible('#sp-after'), true);
    await page.fill('#sp-after', '2020-01-02');
    await page.selectOption('#sp-attachment', 'pdf');
    await page.check('#sp-unread');
    await app.screenshots(page, 'search-filters');
    await page.click('#sp-search');
    await page.waitForFunction(() => document.querySelector('#search-panel').hidden);
    assert.equal(await page.inputValue('#search'), 'invoice from:Cy type:pdf after:2020-01-02 is:unread');
  });

  await t.test('Escape and a press outside close the panel', async () => {
    await page.click('#search-filters');
    await page.press('#sp-subject', 'Escape');
    assert.equal(await page.isVisible('#search-panel'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-filters');
    await page.click('#search-filters');
    await page.mouse.click(640, 700);
    assert.equal(await page.isVisible('#search-panel'), false);
  });

  await t.test('a smart folder is saved in the account\'s files and listed in the sidebar', async () => {
    await search(page, 'from:billing "late fee"');
    await page.click('.search-save');
    assert.equal(await page.inputValue('#smart-name'), 'billing late fee');
    await page.click('#smart-save');
    await page.waitForSelector('#smart-list .smart-open');
    assert.equal(await page.textContent('#smart-list .smart-name'), 'billing late fee');
    assert.equal(await page.textContent('.search-save'), 'Saved as “billing late fee”');
    assert.equal(await page.isDisabled('.search-save'), true);
    const docs = [...ann.objects('FileNode').values()].filter((n) => n.name.startsWith('pelora-smartfolders-'));
    assert.equal(docs.length, 1);
    assert.match(docs[0].name, /^pelora-smartfolders-\d{15}\.json$/);
    const content = JSON.parse(app.service.blobs.get(ann.id, docs[0].blobId).content.toString());
    assert.equal(content.version, 1);
    assert.deepEqual(content.smartFolders.map((s) => [s.name, s.query]), [['billing late fee', 'from:billing "late fee"']]);
  });

  await t.test('a second device lists it and runs it; removing it leaves one empty document', async (t2) => {
    const second = await openAs(t2, [hostedEntry(ann, ANN.email)]);
    await second.page.waitForSelector('#smart-list .smart-open');
    await second.page.click('#smart-list .smart-open');
    await second.page.waitForFunction(() => document.querySelector('#search').value === 'from:billing "late fee"');
    await second.page.waitForFunction(() => document.querySelector('#smart-list .smart-open.active'));
    await second.page.click('#smart-list .smart-remove');
    await second.page.waitForFunction(() => document.querySelector('#toast')?.textContent === 'Removed “billing late fee”');
    assert.equal(await second.page.isVisible('#smart-head'), false);
    const docs = [...ann.objects('FileNode').values()].filter((n) => n.name.startsWith('pelora-smartfolders-'));
    assert.equal(docs.length, 1);
  });
});

test('"Select all" over search results loads at most 20 further pages, and a poll meanwhile waits for them', async (t) => {
  const email = 'many@example.com';
  const many = app.service.addUser({ email, password: 'many pw', name: 'Many' });
  const inbox = many.role('inbox');
  for (let i = 0; i < 1200; i += 1) {
    many.addMessage({ mailbox: inbox, from: [person('Feed', 'feed@example.org')], to: [{ name: 'Many', email }], subject: `Digest ${i}`, text: 'digest', receivedAt: ago(i) });
  }
  const entry = hostedEntry(many, email);
  const { page } = await app.open(t, { local: { 'pelora.accounts': { active: entry.id, list: [entry] }, 'pelora.tabs': 'off' }, goto: false });
  // The page's timers held: the poll fires only when the test moves the clock.
  await page.clock.install();
  await page.goto(`${app.pages.origin}/`);
  await page.waitForSelector('#messages li[data-id]');
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await search(page, 'digest');
  const shown = () => page.$$eval('#messages li[data-id]', (n) => n.length);
  const first = await shown();
  assert.ok(first > 0 && first < 1200);
  await page.click('#messages li[data-id] .row-check');
  await page.check('#bulk-all');
  await page.waitForSelector('#bulk-all-list:not([hidden])');
  assert.equal(await page.textContent('#bulk-all-list'), 'Select all 1,200');

  // The third further page is held at the door while the 30-second poll fires; the poll's refresh
  // (the folders, then the results from the top) must not cut the run short.
  const calls = () => app.service.apiRequests().flatMap((r) => r.body.methodCalls);
  let held = false;
  let pollFired = false;
  let refreshedMeanwhile = false;
  const api = new URL('/jmap/', app.service.origin).href;
  await page.route((url) => url.href === api, async (route) => {
    let body = null;
    try {
      body = route.request().postDataJSON();
    } catch {
      // not a JMAP call
    }
    const query = body?.methodCalls?.find((c) => c[0] === 'Email/query')?.[1];
    if (held || query?.position !== first * 3) return route.continue();
    held = true;
    const mark = calls().length;
    // Second by second, so that the held request's own time limit (20 s) is never reached.
    const polled = () => calls().slice(mark).some((c) => c[0] === 'Mailbox/get');
    for (let s = 0; s < 18 && !pollFired; s += 1) {
      await page.clock.runFor(1000);
      pollFired = await within(200, polled);
    }
    // The poll's first request may still be on its way.
    pollFired ||= await within(LIMIT_MS, polled);
    // A refresh that did not wait would ask for the results from the top now.
    refreshedMeanwhile = await within(1500, () => calls().slice(mark).some((c) => c[0] === 'Email/query' && c[1].position === 0));
    return route.continue();
  });
  // The first poll is due 30 s after sign-in: twelve of them pass before the click.
  const quiet = calls().length;
  await page.clock.runFor(12000);
  assert.ok(!calls().slice(quiet).some((c) => c[0] === 'Mailbox/get'), 'no poll yet');
  // The results' own pages (the folder counts a refresh asks for are left out).
  const pages = () => queries().filter((q) => q.sort);
  const before = pages().length;
  await page.click('#bulk-all-list');
  const whole = (first * 21).toLocaleString('en-GB');
  await page.waitForFunction((text) => document.getElementById("bulk-count").textContent === `${text} selected`, whole)
    .catch(() => {});
  assert.ok(held && pollFired, 'the poll fired while the pages loaded');
  assert.equal(refreshedMeanwhile, false, 'the refresh waited for the pages');
  assert.equal(await page.textContent('#bulk-count'), `${whole} selected`);
  assert.deepEqual(pages().slice(before, before + 20).map((q) => q.position), Array.from({ length: 20 }, (_, i) => first * (i + 1)),
    'twenty more pages, not the whole result');
  // Then the refresh reloads from the top (at most 500 rows); the whole selection stays.
  await within(LIMIT_MS, () => pages().length > before + 20);
  assert.deepEqual(pages().slice(before + 20).map((q) => [q.position, q.limit]), [[0, 500]]);
  await page.waitForFunction(() => document.querySelectorAll('#messages li[data-id]').length === 500);
  assert.equal(await page.textContent('#bulk-count'), `${whole} selected`);
});
