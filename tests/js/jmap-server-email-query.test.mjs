// The test service's Email/query filters (RFC 8621 section 4.4.1) with the hosted server's habits:
// text matches whole words within one field, `before` is exclusive and `after` inclusive, `minSize`
// inclusive and `maxSize` exclusive; operators nest; malformed filters are refused.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { parseQuery } from '../../webmail/search-query.js';

const USING = ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail'];
const auth = `Basic ${Buffer.from('ann@example.com:pw').toString('base64')}`;
const person = (name, email) => ({ name, email });
const BOB = person('Bob Supplier', 'bob@supply.example');
const CY = person('Cy', 'cy@example.net');
const ANN = person('Ann', 'ann@example.com');
const at = (day, hour = 9) => Date.UTC(2026, 2, day, hour);

let service;
let ann;
const m = {};

before(async () => {
  service = await startJmapServer();
  ann = service.addUser({ email: ANN.email, password: 'pw', name: ANN.name });
  const inbox = ann.role('inbox');
  const work = ann.addMailbox({ name: 'Work' });
  m.inbox = inbox;
  m.work = work;
  m.junk = ann.role('junk');
  m.trash = ann.role('trash');
  m.split = ann.addMessage({ mailbox: inbox, from: [BOB], to: [ANN], subject: 'Invoice for March', text: 'Please pay.', receivedAt: at(1), keywords: ['$seen'] });
  m.together = ann.addMessage({ mailbox: inbox, from: [CY], to: [ANN], cc: [BOB], subject: 'Meetings', text: 'The supplier invoice is late.', receivedAt: at(2) });
  m.files = ann.addMessage({
    mailbox: work, from: [CY], to: [ANN], bcc: [person('', 'hidden@example.org')], subject: 'Report', text: 'Attached.',
    receivedAt: at(3), keywords: ['$flagged', '$pm_7'],
    attachments: [{ name: 'q3-report.pdf', type: 'application/pdf', content: 'x'.repeat(4000) }],
  });
  m.both = ann.addMessage({ mailbox: [inbox, work], from: [ANN], to: [CY], subject: 'Filed twice', text: 'copy', receivedAt: at(4), keywords: ['$seen'] });
  m.spam = ann.addMessage({ mailbox: m.junk, from: [person('Prize', 'win@spam.example')], to: [ANN], subject: 'Invoice prize', text: 'Win', receivedAt: at(5) });
  m.binned = ann.addMessage({ mailbox: m.trash, from: [BOB], to: [ANN], subject: 'Old invoice', text: 'gone', receivedAt: at(6) });
});

afterEach(() => service.assertClean());
after(() => service.close());

async function query(filter) {
  const response = await fetch(`${service.origin}/jmap/`, {
    method: 'POST',
    headers: { Authorization: auth, 'Content-Type': 'application/json' },
    body: JSON.stringify({
      using: USING,
      methodCalls: [['Email/query', {
        accountId: ann.id, filter, sort: [{ property: 'receivedAt', isAscending: false }], calculateTotal: true,
      }, 'q']],
    }),
  });
  const [[name, args]] = (await response.json()).methodResponses;
  return name === 'error' ? { error: args.type } : args;
}

const NOT = (...c) => ({ operator: 'NOT', conditions: c });
const AND = (...c) => ({ operator: 'AND', conditions: c });
const OR = (...c) => ({ operator: 'OR', conditions: c });
const stamp = (t) => new Date(t).toISOString().replace(/\.\d{3}Z$/, 'Z');

test('conditions and operators', async () => {
  const size = m.files.size;
  const cases = [
    ['no filter', null, ['binned', 'spam', 'both', 'files', 'together', 'split']],
    ['text: both words in one field only', { text: 'supplier invoice' }, ['together']],
    ['two text conditions: the words in different fields', AND({ text: 'supplier' }, { text: 'invoice' }), ['binned', 'together', 'split']],
    ['text: whole words with English endings', { text: 'meeting' }, ['together']],
    ['text: part of a word is no word', { text: 'invo' }, []],
    ['text: attachment names and addresses', { text: 'report' }, ['files']],
    ['from: part of the address', { from: 'supply.example' }, ['binned', 'split']],
    ['from: the name', { from: 'bob supplier' }, ['binned', 'split']],
    ['to', { to: 'cy@' }, ['both']],
    ['cc', { cc: 'bob' }, ['together']],
    ['bcc', { bcc: 'hidden' }, ['files']],
    ['subject: words of the subject', { subject: 'invoice' }, ['binned', 'spam', 'split']],
    ['body: words of the text', { body: 'late' }, ['together']],
    ['before is exclusive', { before: stamp(at(3)) }, ['together', 'split']],
    ['after is inclusive', { after: stamp(at(3)) }, ['binned', 'spam', 'both', 'files']],
    ['a negated date is the complement', NOT({ before: stamp(at(3)) }), ['binned', 'spam', 'both', 'files']],
    ['minSize is inclusive', { minSize: size }, ['files']],
    ['maxSize is exclusive', AND({ maxSize: size }, { minSize: size - 1 }), []],
    ['hasKeyword', { hasKeyword: '$flagged' }, ['files']],
    ['a label keyword', { hasKeyword: '$pm_7' }, ['files']],
    ['notKeyword', AND({ notKeyword: '$seen' }, { inMailbox: m.inbox.id }), ['together']],
    ['hasAttachment', { hasAttachment: true }, ['files']],
    ['no attachment', AND({ hasAttachment: false }, { inMailbox: m.work.id }), ['both']],
    ['inMailbox', { inMailbox: m.work.id }, ['both', 'files']],
    ['inMailboxOtherThan: in some folder not listed', { inMailboxOtherThan: [m.junk.id, m.trash.id, m.work.id] }, ['both', 'together', 'split']],
    ['OR of folders', OR({ inMailbox: m.junk.id }, { inMailbox: m.trash.id }), ['binned', 'spam']],
    ['NOT of several: none may match', NOT({ inMailbox: m.inbox.id }, { inMailbox: m.work.id }), ['binned', 'spam']],
    ['nesting', AND(OR({ from: 'cy' }, { from: 'ann' }), NOT(AND({ hasAttachment: true }, { hasKeyword: '$flagged' }))), ['both', 'together']],
    ['an empty condition matches all', AND({}, { inMailbox: m.junk.id }), ['spam']],
  ];
  const names = new Map(Object.entries(m).map(([k, v]) => [v.id, k]));
  for (const [name, filter, expected] of cases) {
    const answer = await query(filter);
    assert.deepEqual(answer.ids.map((id) => names.get(id)), expected, name);
    assert.equal(answer.total, expected.length, name);
  }
});

test('malformed filters are refused', async () => {
  const cases = [
    [{ text: 5 }, 'invalidArguments'],
    [{ before: '2026-03-01' }, 'invalidArguments'],
    [{ after: '2026-03-01T10:00:00+03:00' }, 'invalidArguments'],
    [{ after: '2026-13-01T10:00:00Z' }, 'invalidArguments'],
    [{ minSize: -1 }, 'invalidArguments'],
    [{ maxSize: 1.5 }, 'invalidArguments'],
    [{ hasAttachment: 'yes' }, 'invalidArguments'],
    [{ inMailboxOtherThan: 'm1' }, 'invalidArguments'],
    [{ header: [] }, 'invalidArguments'],
    [{ operator: 'AND' }, 'invalidArguments'],
    [{ operator: 'AND', conditions: [], text: 'x' }, 'invalidArguments'],
    [{ operator: 'XOR', conditions: [] }, 'unsupportedFilter'],
    [AND({ hasAttachment: true }, { attachmentName: 'x' }), 'unsupportedFilter'],
    [{ constructor: 'x' }, 'unsupportedFilter'],
    [[], 'invalidArguments'],
  ];
  for (const [filter, error] of cases) assert.deepEqual(await query(filter), { error }, JSON.stringify(filter));
});

test('filters of the query language find what they say', async () => {
  const mailboxes = [
    { id: m.inbox.id, name: 'Inbox', role: 'inbox' }, { id: m.work.id, name: 'Work', role: null },
    { id: m.junk.id, name: 'Junk', role: 'junk' }, { id: m.trash.id, name: 'Trash', role: 'trash' },
  ];
  const labels = [{ id: '7', name: 'Reports' }];
  const names = new Map(Object.entries(m).map(([k, v]) => [v.id, k]));
  const cases = [
    ['supplier invoice', ['together', 'split']],
    ['supplier invoice in:anywhere', ['binned', 'together', 'split']],
    ['invoice in:junk', ['spam']],
    ['-in:inbox', ['both', 'files']],
    ['label:reports -is:unread', []],
    ['label:reports has:attachment filename:q3 type:pdf', ['files']],
    ['recipient:bob', ['together']],
    ['-from:cy is:read', ['both', 'split']],
    ['after:2026-03-03 before:2026-03-05 larger:1K', ['files']],
    ['in:work in:inbox -has:attachment', ['both', 'together', 'split']],
  ];
  for (const [text, expected] of cases) {
    const { filter } = parseQuery(text, { mailboxes, labels, now: new Date(at(10)) });
    const answer = await query(filter);
    assert.deepEqual(answer.ids.map((id) => names.get(id)), expected, text);
  }
});
