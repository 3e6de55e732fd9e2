// Message recall: the rules as tables (the window, pills, corrections and who gets which message,
// labels, texts) and the test service's recall routes against its clock (colleague copies removed
// within the window only, other companies and outside addresses told apart, the company switch).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  actionLabel, canRecall, correctionHtml, correctionMessages, correctionSubject, escapeText, localPreview, sentLine,
  statusPill, summary, whereText, windowText,
} from '../../webmail/recall-core.js';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';

const MIN = 60000;
const T0 = Date.UTC(2026, 5, 10, 9, 0, 0);

test('the recall window: exactly 60 minutes still counts', () => {
  const cases = [
    [T0, T0, true],
    [T0, T0 + 60 * MIN, true],
    [T0, T0 + 60 * MIN + 1000, false],
    [T0, T0 + 61 * MIN, false],
    [new Date(T0).toISOString(), T0 + 30 * MIN, true],
    ['not a date', T0, false],
    [undefined, T0, false],
    [null, T0, false],
  ];
  for (const [sent, now, want] of cases) assert.equal(canRecall(sent, now), want, `${sent} at ${now}`);
  assert.equal(canRecall(T0, T0 + 90 * MIN, 120), true);
  const texts = [[60, '1 hour'], [120, '2 hours'], [90, '90 minutes'], [30, '30 minutes']];
  for (const [m, span] of texts) assert.equal(windowText(m), `You can recall for ${span} after sending.`);
  assert.equal(windowText(), 'You can recall for 1 hour after sending.');
});

test('status pills: read and unread look the same; the reason for the rest', () => {
  const cases = [
    ['unread', {}, 'Will be removed', 'ok'],
    ['read', {}, 'Will be removed', 'ok'],
    ['removable', {}, 'Will be removed', 'ok'],
    ['removed-read', {}, 'Removed', 'ok'],
    ['removed-unread', {}, 'Removed', 'ok'],
    ['outside', {}, 'Can’t recall (outside your company)', 'bad'],
    ['outside', { correctionSent: true }, 'Can’t recall — correction sent', 'bad'],
    ['not-found', {}, 'Not in their mailbox any more', 'info'],
    ['self', {}, 'You', 'info'],
    ['failed', {}, 'Couldn’t remove — try again', 'bad'],
    ['not-possible', { tooOld: true, enabled: false }, 'Too old to recall', 'bad'],
    ['not-possible', { enabled: false }, 'Recall is off for your company', 'bad'],
    ['not-possible', {}, 'Can’t recall (group list or unknown address)', 'bad'],
    ['something-new', {}, 'Can’t recall (group list or unknown address)', 'bad'],
  ];
  for (const [status, flags, text, kind] of cases) assert.deepEqual(statusPill(status, flags), { text, kind }, status);
  assert.equal(whereText({ status: 'removed' }), 'Pelora colleague');
  assert.equal(whereText({ status: 'outside', pelora: true }), 'Pelora, another company');
  assert.equal(whereText({ status: 'outside' }), 'outside');
});

const person = (email, name = '') => ({ email, name });

test('corrections: one shared message for To and Cc, every Bcc recipient alone', () => {
  const email = {
    subject: 'Totals', from: [person('me@acme.example')], messageId: ['m1@acme.example'], references: ['r0@x.example'],
    to: [person('a@out.example', 'A'), person('B@Out.example')], cc: [person('c@out.example')], bcc: [person('d@out.example'), person('e@out.example')],
  };
  const rows = ['a@out.example', 'b@out.example', 'c@out.example', 'd@out.example', 'e@out.example']
    .map((address) => ({ email: address, name: '', status: 'outside' }))
    .concat([{ email: 'col@acme.example', status: 'removable' }, { email: 'me@acme.example', status: 'self' }]);
  const messages = correctionMessages(rows, email, 'Fix');
  assert.deepEqual(messages.map((m) => [m.to.map((p) => p.email), m.cc.map((p) => p.email)]), [
    [['a@out.example', 'b@out.example'], ['c@out.example']],
    [['d@out.example'], []],
    [['e@out.example'], []],
  ]);
  for (const m of messages) {
    assert.equal(m.from, 'me@acme.example');
    assert.equal(m.subject, 'Correction: Totals');
    assert.deepEqual(m.inReplyTo, ['m1@acme.example']);
    assert.deepEqual(m.references, ['r0@x.example', 'm1@acme.example']);
  }
  // Only Cc and Bcc outside: the Cc people become the To of the shared message.
  const ccOnly = correctionMessages([{ email: 'c@out.example', status: 'outside' }, { email: 'd@out.example', status: 'not-possible' }], email, 'x');
  assert.deepEqual(ccOnly.map((m) => [m.to.map((p) => p.email), m.cc.length]), [[['c@out.example'], 0], [['d@out.example'], 0]]);
  assert.deepEqual(correctionMessages([{ email: 'col@acme.example', status: 'removed' }], email, 'x'), []);
});

test('correction subject and body', () => {
  const subjects = [['correction: totals', 'correction: totals'], ['  CORRECTION: x ', 'CORRECTION: x'], ['', 'Correction: (no subject)'], [undefined, 'Correction: (no subject)'], ['Hi', 'Correction: Hi']];
  for (const [given, want] of subjects) assert.equal(correctionSubject(given), want);
  assert.equal(correctionHtml('  one\n\ntwo <script>x</script>  '), '<div>one</div><div><br></div><div>two &lt;script&gt;x&lt;/script&gt;</div>');
  assert.equal(escapeText(`&<>"'`), '&amp;&lt;&gt;&quot;&#39;');
});

test('the main button, the sub-line and the summary', () => {
  const removableRow = { status: 'unread' };
  const outsideRow = { status: 'outside' };
  const labels = [
    [[removableRow, outsideRow], 'please ignore', 'Recall and send correction'],
    [[removableRow, outsideRow], '   ', 'Recall'],
    [[removableRow], 'text but nobody to tell', 'Recall'],
    [[outsideRow], 'please ignore', 'Send correction'],
    [[outsideRow], '', 'Done'],
    [[{ status: 'not-possible' }], '', 'Done'],
  ];
  for (const [rows, text, want] of labels) assert.equal(actionLabel(rows, text), want);
  const now = new Date(2026, 5, 10, 16, 30);
  assert.equal(sentLine(new Date(2026, 5, 10, 9, 5), 1, now), 'Sent today 09:05 to 1 person');
  assert.equal(sentLine(new Date(2026, 5, 9, 23, 59), 3, now), 'Sent 9 Jun 23:59 to 3 people');
  assert.equal(sentLine(new Date(2026, 5, 10, 9, 5), 0, now), 'Sent today 09:05 only to you: nothing to recall');
  const summaries = [
    [[{ status: 'removed' }], false, 'Removed from 1 mailbox ✓'],
    [[{ status: 'removed' }, { status: 'removed-read' }, { status: 'outside' }], true, 'Removed from 2 mailboxes, correction sent ✓'],
    [[{ status: 'outside' }], true, 'Correction sent ✓'],
    [[{ status: 'outside' }], false, 'Nothing could be recalled.'],
  ];
  for (const [rows, sent, want] of summaries) assert.equal(summary(rows, sent), want);
});

test('the page\'s own preview when the service has none', () => {
  const preview = localPreview({ from: [person('Me@acme.example')], to: [person('ME@acme.example'), person('A@x.example', 'A')], cc: [person('a@x.example')], bcc: [person('b@y.example')] });
  assert.equal(preview.enabled, false);
  assert.deepEqual(preview.recipients.map((r) => [r.email, r.status]), [['me@acme.example', 'self'], ['a@x.example', 'not-possible'], ['b@y.example', 'not-possible']]);
});

// --- the service ---

let service;
let acme;
let sender;
let colleague;
let rival;
const auth = (account) => `Basic ${Buffer.from(`${account.email}:${account.password}`, 'utf8').toString('base64')}`;

async function ask(account, method, path, body) {
  const response = await fetch(`${service.origin}/admin-api${path}`, {
    method, headers: { Authorization: auth(account), 'Content-Type': 'application/json' }, body: body ? JSON.stringify(body) : undefined,
  });
  return { status: response.status, json: await response.json().catch(() => ({})) };
}

// Sends a message from the sender through JMAP at the service's clock; answers the Sent copy's id.
async function send(to, subject) {
  const drafts = sender.role('drafts').id;
  const sent = sender.role('sent').id;
  const identity = [...sender.objects('Identity').values()].find((i) => i.email === sender.email);
  const response = await fetch(`${service.origin}/jmap/`, {
    method: 'POST',
    headers: { Authorization: auth(sender), 'Content-Type': 'application/json' },
    body: JSON.stringify({
      using: ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail', 'urn:ietf:params:jmap:submission'],
      methodCalls: [
        ['Email/set', { accountId: sender.id, create: { d: { mailboxIds: { [drafts]: true }, from: [{ email: sender.email }], to, subject, bodyValues: { t: { value: 'Hello' } }, textBody: [{ partId: 't', type: 'text/plain' }] } } }, 'c'],
        ['EmailSubmission/set', { accountId: sender.id, create: { s: { identityId: identity.id, emailId: '#d' } }, onSuccessUpdateEmail: { '#s': { [`mailboxIds/${drafts}`]: null, [`mailboxIds/${sent}`]: true } } }, 's'],
      ],
    }),
  });
  const answer = await response.json();
  return answer.methodResponses[0][1].created.d.id;
}

const copies = (account, subject) => [...account.objects('Email').values()].filter((e) => e.subject === subject).length;

before(async () => {
  service = await startJmapServer();
  const c = service.admin.console;
  acme = c.addCompany({ name: 'Acme', domains: ['acme.example'] });
  c.addCompany({ name: 'Rival', domains: ['rival.example'] });
  sender = service.addUser({ email: 'sam@acme.example', password: 'sam password', name: 'Sam' });
  colleague = service.addUser({ email: 'cole@acme.example', password: 'cole password' });
  rival = service.addUser({ email: 'rita@rival.example', password: 'rita password' });
  Object.assign(service.addUser({ email: 'boss@acme.example', password: 'boss password' }), { companyAdmin: true });
  service.clock.set(T0);
});

after(() => service.close());

test('service: recall within the window removes colleague copies only; after it nothing', async () => {
  const to = [{ email: 'cole@acme.example' }, { email: 'rita@rival.example' }, { email: 'olga@outside.example' }, { email: 'team@acme.example' }];
  const early = await send(to, 'Figures');
  const late = await send(to, 'Old figures');
  const statuses = (json) => Object.fromEntries(json.recipients.map((r) => [r.email, [r.status, r.pelora]]));

  // Recall is off until the company's administrator turns it on.
  let preview = (await ask(sender, 'POST', '/recall/preview', { emailId: early })).json;
  assert.equal(preview.enabled, false);
  assert.deepEqual(statuses(preview)['cole@acme.example'], ['not-possible', true]);
  assert.equal((await ask(sender, 'POST', '/recall', { emailId: early, correctionTo: [] })).status, 403);
  const boss = service.store.userByEmail('boss@acme.example');
  assert.deepEqual((await ask(boss, 'PUT', '/recall/settings', { enabled: true })).json, { enabled: true, company: 'Acme' });
  assert.equal((await ask(sender, 'PUT', '/recall/settings', { enabled: false })).status, 403, 'only administrators switch it');

  service.clock.advance(60 * MIN);
  preview = (await ask(sender, 'POST', '/recall/preview', { emailId: early })).json;
  assert.equal(preview.tooOld, false);
  assert.deepEqual(statuses(preview), {
    'cole@acme.example': ['removable', true],
    'rita@rival.example': ['outside', true],
    'olga@outside.example': ['outside', false],
    'team@acme.example': ['not-possible', false],
  });
  const done = await ask(sender, 'POST', '/recall', { emailId: early, correctionTo: ['olga@outside.example'] });
  assert.equal(done.status, 200);
  assert.equal(statuses(done.json)['cole@acme.example'][0], 'removed');
  assert.equal(copies(colleague, 'Figures'), 0, 'the colleague\'s copy is gone');
  assert.equal(copies(colleague, 'Recalled: Figures'), 1, 'and a notice came instead');
  assert.equal(copies(rival, 'Figures'), 1, 'another company keeps its copy');
  assert.equal(copies(sender, 'Figures'), 1, 'the sender keeps the sent message');
  assert.deepEqual(service.admin.recalls.at(-1).correctionTo, ['olga@outside.example']);
  // Asking again finds nothing left to remove.
  preview = (await ask(sender, 'POST', '/recall/preview', { emailId: early })).json;
  assert.equal(statuses(preview)['cole@acme.example'][0], 'not-found');

  // One minute later the other message is out of the window.
  service.clock.advance(1 * MIN);
  preview = (await ask(sender, 'POST', '/recall/preview', { emailId: late })).json;
  assert.equal(preview.tooOld, true);
  assert.equal(statuses(preview)['cole@acme.example'][0], 'not-possible');
  assert.equal((await ask(sender, 'POST', '/recall', { emailId: late, correctionTo: [] })).status, 400);
  assert.equal(copies(colleague, 'Old figures'), 1);

  // Only the sender's own messages, only existing ones.
  const received = [...colleague.objects('Email').values()].find((e) => e.subject === 'Old figures');
  assert.equal((await ask(colleague, 'POST', '/recall/preview', { emailId: received.id })).status, 403);
  assert.equal((await ask(sender, 'POST', '/recall/preview', { emailId: 'E999' })).status, 404);
  service.assertClean();
});
