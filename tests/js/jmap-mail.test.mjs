// The mail operations of the JMAP client, checked by what the test JMAP service received and what it
// did: request shapes, defaults, counts, batching within the server's limits, and the results.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { loadClient, PATIENT, setOnline } from '../support/jmap-client.mjs';

const NEWEST_FIRST = [{ property: 'receivedAt', isAscending: false }];
const ROW_PROPERTIES = ['id', 'threadId', 'mailboxIds', 'keywords', 'from', 'to', 'subject', 'receivedAt', 'preview', 'hasAttachment'];

let service;
let client;
let alice;
let jmap;
const m = {};

const person = (name, email) => ({ name, email });
const ALICE = person('Alice Example', 'alice@example.com');
const BOB = person('Bob Builder', 'bob@example.org');
const CAROL = person('Carol', 'carol@example.net');
const day = (n) => Date.UTC(2025, 2, 1 + n, 9, 30);

before(async () => {
  setOnline(true);
  service = await startJmapServer();
  client = await loadClient({ server: service.origin, requestLimit: PATIENT });
  alice = service.addUser({ email: ALICE.email, password: 'secret', name: ALICE.name });
  const inbox = alice.role('inbox');
  const work = alice.addMailbox({ name: 'Work' });
  m.first = alice.addMessage({ mailbox: inbox, from: [BOB], to: [ALICE], subject: 'Budget for March', text: 'The numbers.', receivedAt: day(1), keywords: ['$seen'] });
  m.reply = alice.addMessage({ mailbox: alice.role('sent'), from: [ALICE], to: [BOB], subject: 'Re: Budget for March', text: 'Thanks.', receivedAt: day(2), inReplyTo: m.first.messageId, keywords: ['$seen'] });
  m.second = alice.addMessage({ mailbox: inbox, from: [BOB], to: [ALICE], cc: [CAROL], subject: 'Re: Budget for March', html: '<p>Updated <b>numbers</b></p>', text: 'Updated numbers', receivedAt: day(3), inReplyTo: m.reply.messageId, attachments: [{ name: 'budget.csv', type: 'text/csv', content: 'a,b\n1,2\n' }] });
  m.flagged = alice.addMessage({ mailbox: work, from: [CAROL], to: [ALICE], subject: 'Design review', text: 'Slides attached.', receivedAt: day(4), keywords: ['$flagged'] });
  m.junk = alice.addMessage({ mailbox: alice.role('junk'), from: [person('Prize', 'win@spam.example')], to: [ALICE], subject: 'You won', text: 'Click', receivedAt: day(5), keywords: ['$flagged'] });
  Object.assign(m, { inbox, work });
  jmap = new client.Jmap(client.Jmap.basic(ALICE.email, 'secret'));
  await jmap.connect();
});

afterEach(() => {
  service.clearFaults();
  service.assertClean();
});

after(() => service.close());

// The method calls of the requests an operation made.
async function requestsOf(operation) {
  service.clearLog();
  const result = await operation();
  return { result, requests: service.apiRequests().map((r) => r.body.methodCalls) };
}

// A call's arguments without its account id, which must be that of the client that sent it.
const argsOf = (call, from = jmap) => {
  const { accountId, ...rest } = call[1];
  assert.equal(accountId, from.accountId);
  return rest;
};

test('listEmails: request shapes by case', async (t) => {
  const cases = [
    { name: 'no arguments: the whole account, 50 from 0', options: undefined, filter: {}, position: 0, limit: 50 },
    { name: 'folder, keyword and text', options: { mailboxId: 'M1', keyword: '$flagged', text: 'budget' }, filter: { inMailbox: 'M1', hasKeyword: '$flagged', text: 'budget' }, position: 0, limit: 50 },
    { name: 'an empty notIn adds no condition', options: { notIn: [], position: 50, limit: 100 }, filter: {}, position: 50, limit: 100 },
    { name: 'notIn leaves folders out', options: { notIn: ['M4', 'M5'] }, filter: { inMailboxOtherThan: ['M4', 'M5'] }, position: 0, limit: 50 },
    { name: 'also makes an AND', options: { mailboxId: 'M1', also: { notKeyword: '$pm_tabbed' } }, filter: { operator: 'AND', conditions: [{ inMailbox: 'M1' }, { notKeyword: '$pm_tabbed' }] }, position: 0, limit: 50 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { requests } = await requestsOf(() => jmap.listEmails(c.options));
      assert.equal(requests.length, 1);
      const [query, get] = requests[0];
      assert.deepEqual([query[0], query[2], get[0], get[2]], ['Email/query', 'q', 'Email/get', 'g']);
      assert.deepEqual(argsOf(query), { filter: c.filter, sort: NEWEST_FIRST, position: c.position, limit: c.limit, calculateTotal: true });
      assert.deepEqual(argsOf(get), { '#ids': { resultOf: 'q', name: 'Email/query', path: '/ids' }, properties: ROW_PROPERTIES });
    });
  }
});

test('listEmails: the rows of a page, newest first', async () => {
  const page = await jmap.listEmails({ mailboxId: m.inbox.id });
  assert.equal(page.total, 2);
  assert.equal(page.position, 0);
  assert.deepEqual(page.emails.map((e) => e.id), [m.second.id, m.first.id]);
  assert.deepEqual(Object.keys(page.emails[0]).sort(), [...ROW_PROPERTIES].sort());
  assert.equal(page.emails[0].hasAttachment, true);
  assert.deepEqual(page.emails[0].from, [BOB]);
  const all = await jmap.listEmails({ text: 'budget', notIn: [alice.role('sent').id] });
  assert.deepEqual(all.emails.map((e) => e.id), [m.second.id, m.first.id]);
});

test('mailboxesWithCounts: folders and counts in one request', async (t) => {
  await t.test('with Junk and Trash left out and extra calls riding along', async () => {
    const notIn = [alice.role('junk').id, alice.role('trash').id];
    const extra = [['Email/query', { accountId: jmap.accountId, filter: { inMailbox: m.inbox.id }, calculateTotal: true, limit: 1 }, 'x']];
    const { result, requests } = await requestsOf(() => jmap.mailboxesWithCounts(notIn, extra));
    assert.equal(requests.length, 1);
    const [mailboxGet, starred, unread, rider] = requests[0];
    assert.deepEqual([mailboxGet[0], mailboxGet[2]], ['Mailbox/get', 'm']);
    assert.deepEqual(argsOf(mailboxGet), { ids: null, properties: ['id', 'name', 'parentId', 'role', 'sortOrder', 'totalEmails', 'unreadEmails'] });
    assert.deepEqual([starred[2], unread[2]], ['s', 'u']);
    assert.deepEqual(argsOf(starred), { filter: { hasKeyword: '$flagged', inMailboxOtherThan: notIn }, calculateTotal: true, limit: 1 });
    assert.deepEqual(argsOf(unread), { filter: { notKeyword: '$seen', inMailboxOtherThan: notIn }, calculateTotal: true, limit: 1 });
    assert.deepEqual(rider, extra[0]);
    assert.equal(result.starred, 1, 'the flagged message in Junk is left out');
    assert.equal(result.allUnread, 2);
    assert.equal(result.mailboxes.length, 6);
    const inbox = result.mailboxes.find((x) => x.role === 'inbox');
    assert.deepEqual([inbox.totalEmails, inbox.unreadEmails], [2, 1]);
    assert.equal(result.extra.length, 1);
    assert.deepEqual([result.extra[0][0], result.extra[0][1].total, result.extra[0][2]], ['Email/query', 2, 'x']);
  });

  await t.test('without notIn no folder is left out', async () => {
    const { result, requests } = await requestsOf(() => jmap.mailboxesWithCounts());
    assert.deepEqual(argsOf(requests[0][1]).filter, { hasKeyword: '$flagged' });
    assert.equal(result.starred, 2);
    assert.deepEqual(result.extra, []);
  });

  await t.test('a count answered without a total reads 0', async () => {
    const answer = {
      methodResponses: [
        ['Mailbox/get', { accountId: jmap.accountId, state: '1', list: [], notFound: [] }, 'm'],
        ['Email/query', { accountId: jmap.accountId, ids: [], position: 0, queryState: '1', canCalculateChanges: false }, 's'],
        ['Email/query', { accountId: jmap.accountId, ids: [], position: 0, queryState: '1', canCalculateChanges: false }, 'u'],
      ],
      sessionState: 's',
    };
    service.inject({ route: 'api', status: 200, body: JSON.stringify(answer), contentType: 'application/json' });
    const result = await jmap.mailboxesWithCounts();
    assert.deepEqual([result.starred, result.allUnread], [0, 0]);
  });
});

test('mailboxes(): every folder with the seven properties', async () => {
  const { result, requests } = await requestsOf(() => jmap.mailboxes());
  assert.deepEqual(requests[0][0], ['Mailbox/get', { ids: null, properties: ['id', 'name', 'parentId', 'role', 'sortOrder', 'totalEmails', 'unreadEmails'], accountId: jmap.accountId }, '0']);
  assert.deepEqual(result.map((x) => x.name), ['Inbox', 'Drafts', 'Sent Items', 'Junk Mail', 'Deleted Items', 'Work']);
});

test('getEmail: the full message, or undefined when it is gone', async () => {
  const { result, requests } = await requestsOf(() => jmap.getEmail(m.second.id));
  const args = argsOf(requests[0][0]);
  assert.equal(args.maxBodyValueBytes, 2000000);
  assert.equal(args.fetchHTMLBodyValues, true);
  assert.equal(args.fetchTextBodyValues, true);
  assert.ok(args.properties.includes('bodyValues') && args.properties.includes('references'));
  assert.equal(result.subject, 'Re: Budget for March');
  assert.deepEqual(result.cc, [CAROL]);
  assert.equal(result.bodyValues[result.textBody[0].partId].value, 'Updated numbers');
  assert.equal(result.bodyValues[result.htmlBody[0].partId].value, '<p>Updated <b>numbers</b></p>');
  assert.deepEqual(result.attachments.map((a) => [a.name, a.type, a.size]), [['budget.csv', 'text/csv', 8]]);
  assert.deepEqual(result.inReplyTo, m.reply.messageId);
  assert.equal(await jmap.getEmail('E-gone'), undefined);
});

test('conversations: threadSize and threadEmails', async (t) => {
  await t.test('threadSize without a thread id makes no request', async () => {
    const { result, requests } = await requestsOf(() => jmap.threadSize(''));
    assert.equal(result, 1);
    assert.equal(requests.length, 0);
  });
  await t.test('threadSize counts the messages, 1 for an unknown thread', async () => {
    assert.equal(m.first.threadId, m.second.threadId);
    assert.equal(await jmap.threadSize(m.first.threadId), 3);
    assert.equal(await jmap.threadSize('T-unknown'), 1);
  });
  await t.test('threadEmails: oldest first with bodies', async () => {
    const { result, requests } = await requestsOf(() => jmap.threadEmails(m.first.threadId));
    assert.deepEqual(result.map((e) => e.id), [m.first.id, m.reply.id, m.second.id]);
    assert.equal(requests.length, 2);
    assert.deepEqual(requests[0][0][0], 'Thread/get');
    const get = argsOf(requests[1][0]);
    assert.deepEqual(get.ids.length, 3);
    assert.equal(get.maxBodyValueBytes, 2000000);
    assert.ok(result[2].bodyValues && result[2].htmlBody.length === 1);
  });
});

test('identities: the host twin left out, the own address first', async (t) => {
  await t.test('the service lists the twin first', async () => {
    const list = await jmap.identities();
    assert.deepEqual(list.map((i) => i.email), [ALICE.email]);
  });
  await t.test('the own address third in the list', async () => {
    const dave = service.addUser({ email: 'Dave@Example.com', password: 'pw', identities: false });
    for (const email of ['team@example.com', 'dave@mail.example.com', 'dave@example.com', 'other@mail.example.com', 'DAVE@mail.Example.com']) {
      dave.addIdentity({ email, name: 'Dave' });
    }
    const client2 = new client.Jmap(client.Jmap.basic('Dave@Example.com', 'pw'));
    await client2.connect();
    const list = await client2.identities();
    assert.deepEqual(list.map((i) => i.email), ['dave@example.com', 'team@example.com', 'other@mail.example.com']);
  });
});

test('recentAddresses, unreadIds and summaries', async () => {
  let r = await requestsOf(() => jmap.recentAddresses());
  assert.deepEqual(argsOf(r.requests[0][0]), { sort: NEWEST_FIRST, limit: 500 });
  assert.deepEqual(argsOf(r.requests[0][1]), { '#ids': { resultOf: 'q', name: 'Email/query', path: '/ids' }, properties: ['from', 'to', 'cc', 'bcc', 'mailboxIds', 'receivedAt'] });
  assert.equal(r.result.length, 5);
  assert.deepEqual(r.result[0].cc, null);
  assert.deepEqual(r.result[2].cc, [CAROL]);
  r = await requestsOf(() => jmap.recentAddresses(2));
  assert.equal(argsOf(r.requests[0][0]).limit, 2);

  r = await requestsOf(() => jmap.unreadIds(m.inbox.id));
  assert.deepEqual(argsOf(r.requests[0][0]), { filter: { inMailbox: m.inbox.id, notKeyword: '$seen' }, sort: NEWEST_FIRST, limit: 200 });
  assert.deepEqual(r.result, [m.second.id]);

  r = await requestsOf(() => jmap.summaries([m.second.id, m.first.id]));
  assert.deepEqual(argsOf(r.requests[0][0]), { properties: ['id', 'from', 'subject'], ids: [m.second.id, m.first.id] });
  assert.deepEqual(r.result.map((e) => [e.id, e.subject]), [[m.second.id, 'Re: Budget for March'], [m.first.id, 'Budget for March']]);
});

test('changes: patches of setKeyword, move, reportJunk and destroy', async (t) => {
  const patchOf = (requests) => requests[0][0][1].update[m.flagged.id];
  const cases = [
    { name: 'setKeyword on', run: () => jmap.setKeyword([m.flagged.id], '$seen', true), patch: { 'keywords/$seen': true } },
    { name: 'setKeyword off', run: () => jmap.setKeyword([m.flagged.id], '$seen', false), patch: { 'keywords/$seen': null } },
    { name: 'move', run: () => jmap.move([m.flagged.id], m.work.id, m.inbox.id), patch: { [`mailboxIds/${m.work.id}`]: null, [`mailboxIds/${m.inbox.id}`]: true } },
    { name: 'report as junk', run: () => jmap.reportJunk([m.flagged.id], m.inbox.id, alice.role('junk').id, true), patch: { [`mailboxIds/${m.inbox.id}`]: null, [`mailboxIds/${alice.role('junk').id}`]: true, 'keywords/$junk': true, 'keywords/$notjunk': null } },
    { name: 'not junk', run: () => jmap.reportJunk([m.flagged.id], alice.role('junk').id, m.work.id, false), patch: { [`mailboxIds/${alice.role('junk').id}`]: null, [`mailboxIds/${m.work.id}`]: true, 'keywords/$junk': null, 'keywords/$notjunk': true } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { requests } = await requestsOf(c.run);
      assert.equal(requests.length, 1);
      assert.deepEqual(patchOf(requests), c.patch);
    });
  }
  await t.test('the message ends where the changes put it', () => {
    const stored = alice.get('Email', m.flagged.id);
    assert.deepEqual(stored.mailboxIds, { [m.work.id]: true });
    assert.deepEqual(stored.keywords, { $flagged: true, $notjunk: true });
  });
});

test('bulk changes go 500 at a time, one request after another', async (t) => {
  const bulk = service.addUser({ email: 'bulk@example.com', password: 'pw' });
  const ids = [];
  for (let i = 0; i < 1234; i++) {
    ids.push(bulk.addMessage({ role: 'inbox', from: [BOB], subject: `Note ${i}`, text: 'x', receivedAt: day(0) + i * 60000 }).id);
  }
  const bulkClient = new client.Jmap(client.Jmap.basic('bulk@example.com', 'pw'));
  await bulkClient.connect();
  // Every answer comes late, so requests sent together would be seen in flight together.
  service.inject({ route: 'api', delayMs: 15, times: Infinity });

  await t.test('setKeyword on 1,234 ids: 500, 500, 234', async () => {
    service.clearLog();
    await bulkClient.setKeyword(ids, '$pm_label1', true);
    const requests = service.apiRequests();
    assert.deepEqual(requests.map((r) => Object.keys(r.body.methodCalls[0][1].update).length), [500, 500, 234]);
    assert.deepEqual(requests.map((r) => r.concurrent), [1, 1, 1]);
    assert.deepEqual(requests.flatMap((r) => Object.keys(r.body.methodCalls[0][1].update)), ids);
    assert.ok([...bulk.objects('Email').values()].every((e) => e.keywords.$pm_label1));
  });

  await t.test('clearKeyword on exactly 500 messages queries a second time', async () => {
    await bulkClient.setKeyword(ids.slice(500), '$pm_label1', false);
    service.clearLog();
    await bulkClient.clearKeyword('$pm_label1');
    const calls = service.apiRequests().map((r) => r.body.methodCalls);
    assert.deepEqual(calls.map((c) => c[0][0]), ['Email/query', 'Email/set', 'Email/query']);
    assert.deepEqual(argsOf(calls[0][0], bulkClient), { filter: { hasKeyword: '$pm_label1' }, limit: 500 });
    assert.equal(Object.keys(calls[1][0][1].update).length, 500);
    assert.ok([...bulk.objects('Email').values()].every((e) => !e.keywords.$pm_label1));
  });

  await t.test('destroy of 1,234 ids: three requests', async () => {
    service.clearLog();
    await bulkClient.destroy(ids);
    const requests = service.apiRequests();
    assert.deepEqual(requests.map((r) => r.body.methodCalls[0][1].destroy.length), [500, 500, 234]);
    assert.deepEqual(requests.map((r) => r.concurrent), [1, 1, 1]);
    assert.equal(bulk.objects('Email').size, 0);
  });
  service.clearFaults();
});

test('listAll stops at 10,000 rows after 20 pages', async () => {
  const big = service.addUser({ email: 'big@example.com', password: 'pw' });
  for (let i = 0; i < 12000; i++) big.addMessage({ role: 'inbox', from: [BOB], subject: 'n', text: '', receivedAt: day(0) + i * 1000 });
  const bigClient = new client.Jmap(client.Jmap.basic('big@example.com', 'pw'));
  await bigClient.connect();
  const { result, requests } = await requestsOf(() => bigClient.listAll({ mailboxId: big.role('inbox').id }));
  assert.equal(requests.length, 20);
  assert.equal(result.length, 10000);
  assert.deepEqual(requests.map((r) => r[0][1].position), Array.from({ length: 20 }, (_, i) => i * 500));
  assert.deepEqual(Object.keys(result[0]).sort(), ['id', 'keywords', 'mailboxIds']);
  assert.equal(requests[0][0][1].limit, 500);
  assert.equal(requests[0][0][1].calculateTotal, true);
  const newest = [...big.objects('Email').values()].at(-1);
  assert.equal(result[0].id, newest.id);

  const few = await requestsOf(() => jmap.listAll({ mailboxId: m.inbox.id }));
  assert.equal(few.requests.length, 1, 'stops when the position reaches the total');
  assert.equal(few.result.length, 2);
});

test('createMailbox: no role key without a role; the server\'s refusal is shown', async () => {
  let r = await requestsOf(() => jmap.createMailbox('Receipts'));
  assert.deepEqual(argsOf(r.requests[0][0]), { create: { n: { name: 'Receipts', parentId: null } } });
  assert.equal(alice.get('Mailbox', r.result).name, 'Receipts');
  r = await requestsOf(() => jmap.createMailbox('Archive', 'archive'));
  assert.deepEqual(argsOf(r.requests[0][0]), { create: { n: { name: 'Archive', parentId: null, role: 'archive' } } });
  assert.equal(alice.get('Mailbox', r.result).role, 'archive');
  await assert.rejects(jmap.createMailbox('receipts'), { message: 'A folder named "receipts" exists already.' });
  const refusal = { methodResponses: [['Mailbox/set', { accountId: jmap.accountId, notCreated: { n: { type: 'forbidden' } } }, '0']] };
  service.inject({ route: 'api', status: 200, body: JSON.stringify(refusal), contentType: 'application/json' });
  await assert.rejects(jmap.createMailbox('Taxes'), { message: 'The folder "Taxes" could not be created.' });
});
