// The test JMAP service itself: it answers as RFC 8620/8621 say, allows exactly the configured
// origins, and records every rule a client broke (the client tests rely on that record).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer, SHELL_ORIGIN } from '../../tools/jmap-server/server.mjs';

const CORE = 'urn:ietf:params:jmap:core';
const MAIL = 'urn:ietf:params:jmap:mail';
const SUBMISSION = 'urn:ietf:params:jmap:submission';

let service;
let alice;
const auth = `Basic ${Buffer.from('alice@example.com:pw').toString('base64')}`;

before(async () => {
  service = await startJmapServer({ allowedOrigins: [SHELL_ORIGIN, 'http://127.0.0.1:1'] });
  alice = service.addUser({ email: 'alice@example.com', password: 'pw', name: 'Alice' });
  for (let i = 0; i < 3; i++) {
    alice.addMessage({ role: 'inbox', from: [{ name: 'Bob', email: 'bob@example.org' }], subject: `Note ${i}`, text: `note ${i}`, receivedAt: Date.UTC(2025, 0, 1 + i) });
  }
});

afterEach(() => {
  service.clearFaults();
  service.assertClean();
});

after(() => service.close());

async function post(body, headers = {}) {
  const response = await fetch(`${service.origin}/jmap/`, {
    method: 'POST',
    headers: { Authorization: auth, 'Content-Type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json(), headers: response.headers };
}

const call = (name, args = {}, id = 'c') => [name, { accountId: alice.id, ...args }, id];

test('violations of the client\'s rules are recorded', async (t) => {
  const ids = (n) => Array.from({ length: n }, (_, i) => `E${i}`);
  const cases = [
    { name: '17 calls in one request', using: [CORE, MAIL], calls: Array.from({ length: 17 }, (_, i) => call('Mailbox/get', { ids: [] }, `m${i}`)), status: 400, problem: 'urn:ietf:params:jmap:error:limit', violation: /17 method calls/ },
    { name: 'a get of 501 ids', using: [CORE, MAIL], calls: [call('Email/get', { ids: ids(501) })], error: 'requestTooLarge', violation: /Email\/get asked for 501 objects/ },
    { name: 'a set of 501 objects', using: [CORE, MAIL], calls: [call('Email/set', { update: Object.fromEntries(ids(300).map((id) => [id, {}])), destroy: ids(201) })], error: 'requestTooLarge', violation: /Email\/set changed 501 objects/ },
    { name: 'a capability used but not declared', using: [CORE], calls: [call('Mailbox/get')], error: 'unknownMethod', violation: /Mailbox\/get called without declaring urn:ietf:params:jmap:mail/ },
    { name: 'limit 0 answers every id', using: [CORE, MAIL], calls: [call('Email/query', { limit: 0 })], ids: 3, violation: /limit 0/ },
    { name: 'a sort other than newest first', using: [CORE, MAIL], calls: [call('Email/query', { sort: [{ property: 'subject' }] })], ids: 3, violation: /sorted by/ },
    { name: 'a cookie', using: [CORE, MAIL], calls: [call('Mailbox/get')], headers: { Cookie: 'sid=1' }, violation: /a cookie was sent with POST \/jmap\// },
    { name: 'no violation: the base capabilities sent without use', using: [CORE, MAIL, SUBMISSION], calls: [call('Core/echo', {})], violation: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { status, body } = await post({ using: c.using, methodCalls: c.calls }, c.headers);
      assert.equal(status, c.status ?? 200);
      if (c.problem) assert.equal(body.type, c.problem);
      if (c.error) assert.equal(body.methodResponses[0][1].type, c.error);
      if (c.ids) assert.equal(body.methodResponses[0][1].ids.length, c.ids);
      const seen = service.takeViolations();
      if (c.violation) assert.ok(seen.some((v) => c.violation.test(v)), seen.join('\n'));
      else assert.deepEqual(seen, []);
    });
  }
});

test('a capability declared without a call that needs it is recorded', async () => {
  // The service knows no read receipts capability: such a request is refused whole.
  const refused = await post({ using: [CORE, MAIL, 'urn:ietf:params:jmap:mdn'], methodCalls: [call('Mailbox/get')] });
  assert.equal(refused.status, 400);
  assert.equal(refused.body.type, 'urn:ietf:params:jmap:error:unknownCapability');
  service.core.register({ capability: 'urn:example:extra', methods: {} });
  await post({ using: [CORE, MAIL, 'urn:example:extra'], methodCalls: [call('Mailbox/get')] });
  assert.deepEqual(service.takeViolations(), ['the capability urn:example:extra was declared but no call of the request needs it']);
});

test('request-level errors', async (t) => {
  const cases = [
    { name: 'not JSON', body: '{"using":', type: 'urn:ietf:params:jmap:error:notJSON' },
    { name: 'not a request', body: { using: [CORE], methodCalls: [['Core/echo', {}]] }, type: 'urn:ietf:params:jmap:error:notRequest' },
    { name: 'an unknown capability', body: { using: [CORE, 'urn:example:nothing'], methodCalls: [] }, type: 'urn:ietf:params:jmap:error:unknownCapability' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { status, body } = await post(c.body);
      assert.equal(status, 400);
      assert.equal(body.type, c.type);
    });
  }
});

test('result references, also with "*" over a list', async () => {
  const { body } = await post({
    using: [CORE, MAIL],
    methodCalls: [
      call('Email/query', { sort: [{ property: 'receivedAt', isAscending: false }], limit: 2 }, 'q'),
      call('Email/get', { '#ids': { resultOf: 'q', name: 'Email/query', path: '/ids' }, properties: ['threadId'] }, 'g'),
      call('Thread/get', { '#ids': { resultOf: 'g', name: 'Email/get', path: '/list/*/threadId' } }, 't'),
      call('Email/get', { '#ids': { resultOf: 'q', name: 'Mailbox/get', path: '/ids' } }, 'bad-name'),
      call('Email/get', { '#ids': { resultOf: 'q', name: 'Email/query', path: '/nothing' } }, 'bad-path'),
    ],
  });
  const [query, get, threads, badName, badPath] = body.methodResponses;
  assert.equal(query[1].ids.length, 2);
  assert.deepEqual(get[1].list.map((e) => Object.keys(e).sort()), [['id', 'threadId'], ['id', 'threadId']]);
  assert.equal(threads[1].list.length, 2);
  assert.deepEqual([badName[0], badName[1].type], ['error', 'invalidResultReference']);
  assert.deepEqual([badPath[0], badPath[1].type], ['error', 'invalidResultReference']);
});

test('CORS: exactly the allowed origins, Authorization named', async (t) => {
  const preflight = (origin) => fetch(`${service.origin}/jmap/session`, {
    method: 'OPTIONS',
    headers: { Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' },
  });
  await t.test('the shell origin', async () => {
    const response = await preflight(SHELL_ORIGIN);
    assert.equal(response.status, 204);
    assert.equal(response.headers.get('access-control-allow-origin'), SHELL_ORIGIN);
    assert.match(response.headers.get('access-control-allow-headers'), /\bAuthorization\b/);
    assert.equal(response.headers.get('access-control-allow-credentials'), null);
    const answer = await fetch(`${service.origin}/jmap/session`, { headers: { Origin: SHELL_ORIGIN, Authorization: auth } });
    assert.equal(answer.headers.get('access-control-allow-origin'), SHELL_ORIGIN);
    assert.equal(answer.headers.get('vary'), 'Origin');
  });
  await t.test('any other origin', async () => {
    for (const origin of ['https://evil.example', 'null', 'pelora://localhost.evil.example']) {
      const response = await preflight(origin);
      assert.equal(response.status, 403);
      assert.equal(response.headers.get('access-control-allow-origin'), null);
      const answer = await fetch(`${service.origin}/jmap/session`, { headers: { Origin: origin, Authorization: auth } });
      assert.equal(answer.headers.get('access-control-allow-origin'), null);
    }
  });
});

test('authentication: Basic as UTF-8, 401 with a challenge', async () => {
  const user = service.addUser({ email: 'zoë@example.com', password: 'pä ss:wörd' });
  const ok = await fetch(`${service.origin}/jmap/session`, {
    headers: { Authorization: `Basic ${Buffer.from('zoë@example.com:pä ss:wörd').toString('base64')}` },
  });
  assert.equal(ok.status, 200);
  assert.equal((await ok.json()).primaryAccounts[MAIL], user.id);
  const latin1 = await fetch(`${service.origin}/jmap/session`, {
    headers: { Authorization: `Basic ${Buffer.from('zoë@example.com:pä ss:wörd', 'latin1').toString('base64')}` },
  });
  assert.equal(latin1.status, 401);
  assert.match(latin1.headers.get('www-authenticate'), /^Basic /);
  const none = await fetch(`${service.origin}/jmap/session`);
  assert.equal(none.status, 401);
  assert.deepEqual(service.takeViolations(), ['GET /jmap/session without Authorization']);
});

test('upload and download of a blob, and a message\'s own text', async () => {
  const upload = await fetch(`${service.origin}/jmap/upload/${alice.id}/`, {
    method: 'POST', headers: { Authorization: auth, 'Content-Type': 'image/png' }, body: Buffer.from([1, 2, 3]),
  });
  assert.equal(upload.status, 201);
  const blob = await upload.json();
  assert.deepEqual({ ...blob, blobId: undefined }, { accountId: alice.id, blobId: undefined, type: 'image/png', size: 3 });
  const download = await fetch(`${service.origin}/jmap/download/${alice.id}/${blob.blobId}/a%20b.png?accept=image/png`, { headers: { Authorization: auth } });
  assert.equal(download.headers.get('content-type'), 'image/png');
  assert.deepEqual([...new Uint8Array(await download.arrayBuffer())], [1, 2, 3]);
  const message = [...alice.objects('Email').values()][0];
  const raw = await fetch(`${service.origin}/jmap/download/${alice.id}/${message.blobId}/m.eml?accept=message/rfc822`, { headers: { Authorization: auth } });
  const text = await raw.text();
  assert.match(text, /^From: Bob <bob@example.org>\r\n/);
  assert.match(text, /\r\nSubject: Note 0\r\n/);
  assert.equal(Buffer.byteLength(text), message.size);
  const missing = await fetch(`${service.origin}/jmap/download/${alice.id}/B-none/x?accept=text/plain`, { headers: { Authorization: auth } });
  assert.equal(missing.status, 404);
});

test('body parts as a client sees them', async () => {
  const picture = { name: 'logo.png', type: 'image/png', content: Buffer.from([137, 80, 78, 71]), cid: 'logo@x' };
  const pdf = { name: 'Report Q1.pdf', type: 'application/pdf', content: Buffer.from('%PDF-1.4') };
  const email = alice.addMessage({
    role: 'inbox', from: [{ name: 'Ünïcode, Person', email: 'u@example.org' }], subject: 'Grüße', text: 'Hallo', html: '<p>Hallo <img src="cid:logo@x"></p>',
    attachments: [picture, pdf], receivedAt: Date.UTC(2025, 1, 1),
  });
  const { body } = await post({ using: [CORE, MAIL], methodCalls: [call('Email/get', {
    ids: [email.id], properties: ['from', 'subject', 'textBody', 'htmlBody', 'attachments', 'hasAttachment', 'bodyValues', 'header:Subject', 'header:From:asAddresses'],
    fetchAllBodyValues: true, maxBodyValueBytes: 4,
  })] });
  const got = body.methodResponses[0][1].list[0];
  assert.deepEqual(got.from, [{ name: 'Ünïcode, Person', email: 'u@example.org' }]);
  assert.deepEqual(got['header:From:asAddresses'], got.from);
  assert.equal(got.subject, 'Grüße');
  assert.match(got['header:Subject'], /^ =\?UTF-8\?B\?/);
  assert.deepEqual(got.textBody.map((p) => p.type), ['text/plain']);
  assert.deepEqual(got.htmlBody.map((p) => p.type), ['text/html']);
  assert.deepEqual(got.attachments.map((p) => p.name), ['logo.png', 'Report Q1.pdf']);
  assert.equal(got.hasAttachment, true);
  const values = Object.values(got.bodyValues);
  assert.ok(values.every((v) => v.isTruncated && Buffer.byteLength(v.value) <= 4));
});
