// The Inbox tabs: the rule document read as foreign input, rule keys and the senders they cover,
// the count queries, the known people; then the sorting against the test JMAP service (the backfill
// and its rounds, a refresh with nothing to sort, the server's label, contacts and rules, a rule set
// from the reader and one removed in the settings dialog re-sorting existing mail), with the page's
// markup in jsdom.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { loadClient, PATIENT, loadModules, setOnline } from '../support/jmap-client.mjs';
import { installXhr } from '../support/xhr.mjs';
import { installPageDom } from '../support/page-dom.mjs';
import {
  BACKFILL, COUNT_TAGS, MAX_KEY, SORT_BATCH, countCalls, entryAnchor, knownPeople, readCounts, ruleKey, rulesDocument,
  rulesFromDocument, rulesName, senderFilter, senderMatches,
} from '../../webmail/tabs.js';

test('a rule document is read as foreign input', () => {
  const table = [
    [null, []],
    ['text', []],
    [[{ 'a@b.example': 'primary' }], []],
    [{ version: 1, rules: ['a@b.example'] }, []],
    [{ version: 1, rules: 'a@b.example' }, []],
    [{ version: 1, rules: { ' Ann@Shop.Example ': 'newsletter', '@Shop.example': 'notification' } },
      [['ann@shop.example', 'newsletter'], ['@shop.example', 'notification']]],
    [{ rules: { 'a@b.example': 'promotions', 'c@d.example': 1, 'e@f.example': null, '': 'primary', 'g h@x.example': 'primary' } }, []],
    [JSON.parse('{"rules": {"__proto__": "primary", "constructor": "newsletter", "toString": "x"}}'),
      [['__proto__', 'primary'], ['constructor', 'newsletter']]],
    [{ rules: { [`${'a'.repeat(MAX_KEY)}@x.example`]: 'primary', 'ok@x.example': 'primary' } }, [['ok@x.example', 'primary']]],
  ];
  for (const [document, expected] of table) {
    const rules = rulesFromDocument(document);
    assert.ok(rules instanceof Map);
    assert.deepEqual([...rules], expected, JSON.stringify(document)?.slice(0, 80));
  }
  const many = Object.fromEntries(Array.from({ length: 6000 }, (_, i) => [`p${i}@x.example`, 'primary']));
  assert.equal(rulesFromDocument({ rules: many }).size, 5000);
  const back = rulesFromDocument(JSON.parse(JSON.stringify(rulesDocument(new Map([['z@x.example', 'primary'], ['__proto__', 'notification']])))));
  assert.deepEqual([...back], [['__proto__', 'notification'], ['z@x.example', 'primary']]);
  assert.equal(rulesName(1700000000123), 'pelora-tabs-001700000000123.json');
  assert.ok(rulesName(999) < rulesName(1000));
});

test('rule keys and the senders they cover', () => {
  for (const [text, key] of [[' Ann@Shop.Example ', 'ann@shop.example'], ['@Shop.Example', '@shop.example'], ['', null],
    ['a b@x.example', null], ['"x"@y.example', null], [42, null]]) assert.equal(ruleKey(text), key, String(text));
  const table = [
    ['ann@shop.example', 'Ann@Shop.example', true],
    ['ann@shop.example', 'bob@shop.example', false],
    ['@shop.example', 'Bob@SHOP.example', true],
    ['@shop.example', 'bob@mail.shop.example', false],
    ['@shop.example', 'bob@shop.example.evil', false],
    ['@shop.example', '', false],
  ];
  for (const [key, address, expected] of table) assert.equal(senderMatches(key, address), expected, `${key} ${address}`);
  assert.deepEqual(senderFilter('I', '@shop.example'), { operator: 'AND', conditions: [{ inMailbox: 'I' }, { from: '@shop.example' }] });
});

test('the count queries and their answers', () => {
  const calls = countCalls('A', 'I');
  assert.deepEqual(calls.map((c) => c[2]), ['c-pu', 'c-nu', 'c-nt', 'c-ou', 'c-ot']);
  assert.deepEqual(calls[0][1], { accountId: 'A', limit: 1, calculateTotal: true, filter: { operator: 'AND', conditions: [
    { inMailbox: 'I' }, { notKeyword: '$pm_newsletter' }, { notKeyword: '$pm_notification' }, { notKeyword: '$seen' }] } });
  assert.deepEqual(calls[4][1].filter, { operator: 'AND', conditions: [{ inMailbox: 'I' }, { hasKeyword: '$pm_notification' }] });
  const answers = COUNT_TAGS.map(([tag], i) => ['Email/query', { total: i + 1 }, tag]);
  assert.deepEqual(readCounts(answers), { primary: { unread: 1 }, newsletter: { unread: 2, total: 3 }, notification: { unread: 4, total: 5 } });
  assert.deepEqual(readCounts([['error', { type: 'x' }, 'c-pu']]), { primary: { unread: 0 }, newsletter: { unread: 0, total: 0 }, notification: { unread: 0, total: 0 } });
});

test('known people and where the sidebar entries go', () => {
  const people = knownPeople(
    [{ emails: { e1: { address: ' Sara@Friends.example ' }, e2: { address: 'nope' } } }, { emails: null }, null],
    [{ to: [{ email: 'Boss@Company.example' }], cc: null, bcc: [{ email: 'x@y.example' }] }, {}],
  );
  assert.deepEqual([...people].sort(), ['boss@company.example', 'sara@friends.example', 'x@y.example']);
  const row = (attrs) => ({ getAttribute: (name) => attrs[name] ?? null, attrs });
  const inbox = row({ 'data-role': 'inbox' });
  const all = row({ 'data-view': 'all' });
  const archive = row({ 'data-role': 'archive' });
  const trash = row({ 'data-role': 'trash' });
  assert.equal(entryAnchor([inbox, archive, all, trash]), all);
  assert.equal(entryAnchor([inbox, trash, archive]), trash);
  assert.equal(entryAnchor([inbox]), null);
});

// --- against the test service ---

let service;
let alice;
let jmap;
let modules;
const FILES = 'urn:ietf:params:jmap:filenode';

before(async () => {
  setOnline(true);
  installXhr();
  installPageDom();
  service = await startJmapServer();
  const client = await loadClient({ server: service.origin, requestLimit: PATIENT });
  modules = await loadModules(['tabs.js', 'tabclass.js'], { server: service.origin });
  alice = service.addUser({ email: 'alice@example.com', password: 'secret', name: 'Alice' });
  jmap = new client.Jmap(client.Jmap.basic('alice@example.com', 'secret'));
  await jmap.connect();
});

after(() => service.close());

// Messages of four kinds in turn, newest first by index: a newsletter, a notice, one the server
// labelled Notifications, a person.
function seed(account, count, start = Date.now()) {
  const inbox = account.role('inbox');
  for (let i = 0; i < count; i += 1) {
    const kind = i % 4;
    account.addMessage({
      mailbox: inbox,
      from: [{ email: ['news@shop.example', 'alerts@bank.example', 'desk@helpdesk.example', `friend${i}@friends.example`][kind] }],
      to: [{ email: 'alice@example.com' }],
      subject: `Message ${i}`,
      text: 'Hello.',
      headers: kind === 0 ? [{ name: 'List-Id', value: '<news.shop.example>' }] : kind === 2 ? [{ name: 'X-Pelora-Tab', value: 'notification' }] : [],
      receivedAt: start - i * 1000,
      keywords: i % 3 === 0 ? ['$seen'] : [],
    });
  }
}

const emails = (account) => [...account.objects('Email').values()];
const tabbed = (account) => emails(account).filter((e) => e.keywords.$pm_tabbed).length;
const sets = () => service.calls('Email/set');

function setup(account, client, over = {}) {
  const pending = [];
  const toasts = [];
  const opened = [];
  const listeners = {};
  const tabs = modules['tabs.js'].setupTabs({
    jmap: () => client,
    guarded: (fn) => {
      const run = Promise.resolve().then(fn);
      pending.push(run);
      return run;
    },
    inboxId: () => account.role('inbox').id,
    sentId: () => account.role('sent').id,
    inboxOpen: () => true,
    openInbox: async (options) => { opened.push(options ?? {}); },
    onCounts: () => {},
    store: () => globalThis.localStorage,
    toast: (message) => toasts.push(message),
    hub: { on: (name, fn) => { listeners[name] = fn; } },
    ...over,
  });
  const settle = async () => {
    while (pending.length > 0) await pending.shift();
  };
  return { tabs, toasts, opened, settle, listeners };
}

test('sorting a large Inbox: the backfill, then 200 a refresh', async () => {
  const bulk = service.addUser({ email: 'bulk@example.com', password: 'secret', name: 'Bulk' });
  seed(bulk, 5000);
  const client = await loadClient({ server: service.origin, requestLimit: PATIENT });
  const own = new client.Jmap(client.Jmap.basic('bulk@example.com', 'secret'));
  await own.connect();
  const { tabs, opened } = setup(bulk, own);
  tabs.reset();
  service.clearLog();
  await tabs.start();
  const rounds = sets();
  assert.equal(rounds.length, BACKFILL / SORT_BATCH);
  assert.ok(rounds.every((c) => Object.keys(c.args.update).length === SORT_BATCH));
  assert.equal(tabbed(bulk), BACKFILL);
  assert.deepEqual(opened, [{ keepReader: true }], 'the list reloads in place once something was sorted');
  const sorted = emails(bulk).sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : -1)).slice(0, 8);
  assert.deepEqual(sorted.map((e) => modules['tabclass.js'].tabOf(e.keywords)),
    ['newsletter', 'notification', 'notification', 'primary', 'newsletter', 'notification', 'notification', 'primary']);
  const counts = tabs.counts();
  assert.equal(counts.newsletter.total, 500);
  assert.equal(counts.notification.total, 1000);

  service.clearLog();
  assert.equal(await tabs.refresh(), true);
  assert.equal(sets().length, 1);
  assert.equal(tabbed(bulk), BACKFILL + SORT_BATCH);
  service.assertClean();
});

test('a refresh with nothing to sort costs no request of its own; new mail sorts on the next one', async () => {
  const small = service.addUser({ email: 'small@example.com', password: 'secret', name: 'Small' });
  seed(small, 12);
  const client = await loadClient({ server: service.origin, requestLimit: PATIENT });
  const own = new client.Jmap(client.Jmap.basic('small@example.com', 'secret'));
  await own.connect();
  const { tabs } = setup(small, own);
  tabs.reset();
  assert.deepEqual(tabs.batchCalls(), [], 'nothing rides along before the first run');
  await tabs.start();
  assert.equal(tabbed(small), 12);

  const answer = await own.mailboxesWithCounts([], tabs.batchCalls());
  assert.deepEqual(answer.extra.map((r) => r[2]), ['tq', 'c-pu', 'c-nu', 'c-nt', 'c-ou', 'c-ot']);
  tabs.takeBatch(answer.extra);
  service.clearLog();
  assert.equal(await tabs.refresh(), false);
  assert.equal(service.apiRequests().length, 0);

  small.deliver({ from: [{ email: 'news@letters.example' }], to: [{ email: 'small@example.com' }], subject: 'Issue 9', text: 'x', headers: [{ name: 'List-Unsubscribe', value: '<https://letters.example/u>' }] });
  const fresh = await own.mailboxesWithCounts([], tabs.batchCalls());
  tabs.takeBatch(fresh.extra);
  assert.equal(tabs.counts().newsletter.total, 3, 'unsorted mail is counted in Primary until it is sorted');
  assert.equal(await tabs.refresh(), true);
  assert.equal(tabs.counts().newsletter.total, 4);
  service.assertClean();
});

test('the server label, contacts, sender rules from the reader and the dialog', async () => {
  const inbox = alice.role('inbox');
  const stamp = Date.now();
  const labelled = alice.addMessage({ mailbox: inbox, from: [{ email: 'sara@friends.example' }], to: [{ email: 'alice@example.com' }], subject: 'Our trip', text: 'x', headers: [{ name: 'X-Pelora-Tab', value: 'newsletter' }], receivedAt: stamp });
  const shop = [0, 1, 2].map((i) => alice.addMessage({ mailbox: inbox, from: [{ email: `deals${i}@shop.example` }], to: [{ email: 'alice@example.com' }], subject: `Deal ${i}`, text: 'x', headers: [{ name: 'List-Id', value: '<deals.shop.example>' }], receivedAt: stamp - 1000 - i }));
  const other = alice.addMessage({ mailbox: inbox, from: [{ email: 'deals@shop.example.net' }], to: [{ email: 'alice@example.com' }], subject: 'Other', text: 'x', headers: [{ name: 'List-Id', value: '<x.example>' }], receivedAt: stamp - 5000 });
  const boss = alice.addMessage({ mailbox: inbox, from: [{ email: 'boss@company.example' }], to: [{ email: 'alice@example.com' }], subject: 'Numbers', text: 'x', receivedAt: stamp - 6000 });
  alice.addContact({ name: { full: 'Sara' }, emails: { e: { address: 'Sara@Friends.example' } } });
  alice.addFile({ name: 'pelora-tabs-000000000000001.json', type: 'application/json', content: JSON.stringify({ version: 1, rules: { 'x@old.example': 'primary' } }) });
  alice.addFile({ name: 'pelora-tabs-000000000000002.json', type: 'application/json', content: JSON.stringify({ version: 1, rules: { '@shop.example': 'primary' } }) });
  const tabOf = (email) => modules['tabclass.js'].tabOf(alice.objects('Email').get(email.id).keywords);

  const { tabs, toasts, opened, settle, listeners } = setup(alice, jmap);
  tabs.reset();
  await tabs.start();
  assert.equal(tabOf(labelled), 'primary', 'a saved contact stays in Primary whatever the label');
  assert.deepEqual(shop.map(tabOf), ['primary', 'primary', 'primary'], 'the newest rule document holds');
  assert.equal(tabOf(other), 'newsletter');
  assert.equal(tabOf(boss), 'primary');

  // The reader bar of the boss's message: Notifications.
  const shown = (await jmap.call([['Email/get', { accountId: jmap.accountId, ids: [boss.id], properties: ['id', 'from', 'subject', 'keywords', 'mailboxIds'] }, 'g']]))[0][1].list[0];
  listeners['reader-shown'](shown);
  const bar = document.getElementById('tab-move');
  assert.equal(bar.hidden, false);
  assert.equal(bar.querySelector('[role="group"]').getAttribute('aria-label'), 'Tab for mail from boss@company.example');
  assert.deepEqual([...bar.querySelectorAll('.tab-move-btn')].map((b) => [b.title, b.getAttribute('aria-pressed')]),
    [['Always show in Primary', 'true'], ['Always show in Newsletters', 'false'], ['Always show in Notifications', 'false']]);
  assert.equal(bar.querySelector('.link-btn'), null);
  service.clearLog();
  bar.querySelectorAll('.tab-move-btn')[2].click();
  await settle();
  assert.equal(modules['tabclass.js'].tabOf(shown.keywords), 'notification', 'the shown message moves at once');
  assert.equal(tabOf(boss), 'notification', 'and on the server');
  assert.deepEqual(toasts, ['Mail from boss@company.example now shows in Notifications.']);
  assert.deepEqual(opened.at(-1), { keepReader: true });
  assert.equal(bar.querySelector('.link-btn').textContent, 'Undo rule');
  const docs = (await jmap.call([['FileNode/get', { accountId: jmap.accountId, ids: null, properties: ['name', 'blobId'] }, 'f']], [FILES]))[0][1].list;
  const ruleDocs = docs.filter((n) => n.name.startsWith('pelora-tabs-'));
  assert.equal(ruleDocs.length, 1, 'every older rule document is gone');
  const saved = JSON.parse(await (await jmap.getBlob(ruleDocs[0].blobId, ruleDocs[0].name, 'application/json')).text());
  assert.deepEqual(saved, { version: 1, rules: { '@shop.example': 'primary', 'boss@company.example': 'notification' } });

  // The settings dialog: removing the domain rule re-sorts every address of the domain.
  document.getElementById('tabs-dialog').showModal = function showModal() { this.open = true; };
  document.getElementById('tabs-settings-btn').click();
  const rows = [...document.querySelectorAll('#tabs-rules li')];
  assert.deepEqual(rows.map((li) => li.querySelector('.tabs-rule-address').textContent), ['@shop.example', 'boss@company.example']);
  assert.equal(rows[0].querySelector('button').getAttribute('aria-label'), 'Remove the rule for @shop.example');
  rows[0].querySelector('button').click();
  await settle();
  assert.deepEqual(shop.map(tabOf), ['newsletter', 'newsletter', 'newsletter']);
  assert.equal(toasts.at(-1), 'Rule for @shop.example removed.');
  assert.deepEqual([...document.querySelectorAll('#tabs-rules li .tabs-rule-address')].map((s) => s.textContent), ['boss@company.example']);

  // Removing a rule leaves the shown message in its tab until the next sort.
  bar.querySelector('.link-btn').click();
  await settle();
  assert.equal(modules['tabclass.js'].tabOf(shown.keywords), 'notification');
  assert.equal(tabOf(boss), 'primary');
  document.querySelectorAll('#tabs-rules li');
  assert.equal(document.getElementById('tabs-rules-empty').hidden, false);
  service.assertClean();
});

test('tabs off: no bar, no entries, no filter; the settings button stays', async () => {
  const { tabs } = setup(alice, jmap);
  tabs.reset();
  await tabs.start();
  const list = document.getElementById('folder-list');
  const row = (attrs, text) => {
    const li = document.createElement('li');
    for (const [k, v] of Object.entries(attrs)) li.setAttribute(k, v);
    const button = document.createElement('button');
    button.append(text);
    li.append(button);
    return li;
  };
  list.replaceChildren(row({ 'data-role': 'inbox' }, 'Inbox'), row({ 'data-view': 'starred' }, 'Starred'), row({ 'data-role': 'archive' }, 'Archive'));
  tabs.decorateFolders(list);
  assert.deepEqual([...list.children].map((li) => li.getAttribute('data-tab') ?? li.getAttribute('data-role') ?? li.getAttribute('data-view')),
    ['inbox', 'starred', 'newsletter', 'notification', 'archive']);
  assert.equal(document.getElementById('inbox-tabs').hidden, false);
  assert.deepEqual([...document.querySelectorAll('#inbox-tabs .itab')].map((b) => b.id), ['tab-primary', 'tab-newsletter', 'tab-notification']);
  assert.ok(tabs.listFilter());

  document.getElementById('tabs-on').checked = false;
  document.getElementById('tabs-on').dispatchEvent(new window.Event('change'));
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.equal(globalThis.localStorage.getItem('pelora.tabs'), 'off');
  list.replaceChildren(row({ 'data-role': 'inbox' }, 'Inbox'));
  tabs.decorateFolders(list);
  assert.equal(list.querySelectorAll('li[data-tab]').length, 0);
  assert.equal(document.getElementById('inbox-tabs').hidden, true);
  assert.equal(document.getElementById('tabs-settings-btn').hidden, false);
  assert.equal(tabs.listFilter(), null);
  assert.equal(tabs.current(), null);
  globalThis.localStorage.removeItem('pelora.tabs');
});
