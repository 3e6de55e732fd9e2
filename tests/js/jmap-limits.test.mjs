// The JMAP client within the limits a server's session names: objects in one get or set, calls in
// one request and requests at once (the service records a violation of each); answers that cannot
// be read; and the request-level problem details a server answers with, as sentences.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { loadClient, PATIENT, setOnline } from '../support/jmap-client.mjs';

const UNREADABLE = 'The mail server sent an answer that could not be read.';
const day = (n) => Date.UTC(2025, 2, 1, 9, 30) + n * 60000;

let service;
let client;
let user;
let jmap;
let ids;

before(async () => {
  setOnline(true);
  service = await startJmapServer({ maxObjectsInGet: 200, maxObjectsInSet: 200, maxConcurrentRequests: 2 });
  client = await loadClient({ server: service.origin, requestLimit: PATIENT });
  user = service.addUser({ email: 'many@example.com', password: 'pw' });
  ids = [];
  for (let i = 0; i < 620; i++) {
    ids.push(user.addMessage({ role: 'inbox', from: [{ email: 'a@example.org' }], subject: `Note ${i}`, text: 'x', receivedAt: day(i) }).id);
  }
  jmap = new client.Jmap(client.Jmap.basic('many@example.com', 'pw'));
  await jmap.connect();
});

afterEach(() => {
  service.clearFaults();
  service.assertClean();
});

after(() => service.close());

const sizes = (requests, pick) => requests.flatMap((r) => r.body.methodCalls.map(pick)).filter((n) => n !== null);

test('the limits come from the session, never above 16 calls and 500 objects', async () => {
  assert.deepEqual(jmap.limits, { maxCallsInRequest: 16, maxObjectsInGet: 200, maxObjectsInSet: 200, maxConcurrentRequests: 2 });
  const core = (values) => ({ session: { capabilities: { 'urn:ietf:params:jmap:core': values } } });
  const cases = [
    [{ maxCallsInRequest: 64, maxObjectsInGet: 5000, maxObjectsInSet: 1000, maxConcurrentRequests: 32 }, [16, 500, 500, 32]],
    [{}, [16, 500, 500, 4]],
    [{ maxCallsInRequest: 0, maxObjectsInGet: -1, maxObjectsInSet: 'many', maxConcurrentRequests: 1.5 }, [16, 500, 500, 4]],
    [{ maxCallsInRequest: 4, maxObjectsInGet: 50, maxObjectsInSet: 20, maxConcurrentRequests: 1 }, [4, 50, 20, 1]],
  ];
  for (const [values, expected] of cases) {
    const limits = Object.assign(new client.Jmap('Basic x'), core(values)).limits;
    assert.deepEqual([limits.maxCallsInRequest, limits.maxObjectsInGet, limits.maxObjectsInSet, limits.maxConcurrentRequests],
      expected, JSON.stringify(values));
  }
});

test('620 messages under limits of 200: every operation stays within them and finishes', async (t) => {
  const inbox = user.role('inbox').id;

  await t.test('summaries', async () => {
    service.clearLog();
    const rows = await jmap.summaries(ids);
    assert.deepEqual(rows.map((r) => r.id), ids);
    assert.deepEqual(sizes(service.apiRequests(), (c) => c[1].ids.length), [200, 200, 200, 20]);
  });

  await t.test('the whole folder', async () => {
    service.clearLog();
    const rows = await jmap.listAll({ mailboxId: inbox });
    assert.equal(rows.length, 620);
    assert.deepEqual(new Set(rows.map((r) => r.id)), new Set(ids));
    assert.ok(sizes(service.apiRequests(), (c) => (c[0] === 'Email/query' ? c[1].limit : null)).every((n) => n <= 200));
  });

  await t.test('a list page larger than one get', async () => {
    service.clearLog();
    const page = await jmap.listEmails({ mailboxId: inbox, limit: 500 });
    assert.equal(page.emails.length, 500);
    assert.equal(page.total, 620);
    assert.deepEqual(sizes(service.apiRequests(), (c) => (c[0] === 'Email/get' ? c[1].ids.length : null)), [200, 200, 100]);
  });

  await t.test('keyword changes, then the keyword cleared everywhere', async () => {
    service.clearLog();
    await jmap.setKeyword(ids, '$pm_x', true);
    assert.deepEqual(sizes(service.apiRequests(), (c) => Object.keys(c[1].update).length), [200, 200, 200, 20]);
    assert.ok([...user.objects('Email').values()].every((e) => e.keywords.$pm_x));
    await jmap.clearKeyword('$pm_x');
    assert.ok([...user.objects('Email').values()].every((e) => !e.keywords.$pm_x));
  });

  await t.test('recent addresses ask no more than one get holds', async () => {
    service.clearLog();
    assert.equal((await jmap.recentAddresses()).length, 200);
  });
});

test('a burst of parallel loads keeps to the server\'s number of requests at once', async () => {
  // Every answer comes late, so requests sent together are seen in flight together.
  service.inject({ route: 'api', delayMs: 30, times: Infinity });
  service.clearLog();
  const inbox = user.role('inbox').id;
  const pages = await Promise.all(Array.from({ length: 9 }, (_, i) => jmap.listEmails({ mailboxId: inbox, position: i * 10, limit: 10 })));
  assert.deepEqual(pages.map((p) => p.emails.length), Array(9).fill(10));
  const requests = service.apiRequests();
  assert.equal(requests.length, 9);
  assert.equal(Math.max(...requests.map((r) => r.concurrentOfUser)), 2);
});

test('answers that are not a JMAP response to the calls sent could not be read', async () => {
  const json = 'application/json';
  const cases = [
    ['not JSON', 'Internal error'],
    ['an empty object', '{}'],
    ['responses that are not a list', '{"methodResponses": {}}'],
    ['a response of a call never sent', '{"methodResponses": [["Mailbox/get", {"list": []}, "zz"]]}'],
    ['no response for the call', '{"methodResponses": []}'],
    ['a response without arguments', '{"methodResponses": [["Mailbox/get", null, "0"]]}'],
  ];
  for (const [name, body] of cases) {
    service.inject({ route: 'api', status: 200, body, contentType: json });
    await assert.rejects(jmap.mailboxes(), (e) => e.constructor === Error && e.message === UNREADABLE, name);
  }
  // A call may add responses of its own under its id (a submission's implicit Email/set).
  service.inject({
    route: 'api', status: 200, contentType: json,
    body: '{"methodResponses": [["Mailbox/get", {"list": [{"id": "m"}]}, "0"], ["Email/set", {}, "0"]]}',
  });
  assert.deepEqual(await jmap.mailboxes(), [{ id: 'm' }]);
});

test('request-level problems read as sentences that name the limit', async () => {
  const problem = (fields) => JSON.stringify({ status: 400, detail: 'Refused.', ...fields });
  const cases = [
    [{ type: 'urn:ietf:params:jmap:error:limit', limit: 'maxCallsInRequest' },
      "The mail server refused the request: it goes over the server's limit on the number of actions in one request."],
    [{ type: 'urn:ietf:params:jmap:error:limit', limit: 'maxSizeRequest' },
      "The mail server refused the request: it goes over the server's limit on the size of one request."],
    [{ type: 'urn:ietf:params:jmap:error:limit', limit: 'maxFancyThings' },
      'The mail server refused the request: it goes over the server\'s limit on "maxFancyThings".'],
    [{ type: 'urn:ietf:params:jmap:error:unknownCapability' }, 'The mail server does not offer a service this needs.'],
    [{ type: 'urn:ietf:params:jmap:error:notRequest' }, 'The mail server could not read the request.'],
    [{ type: 'about:blank' }, 'The mail server answered 400.'],
  ];
  for (const [fields, message] of cases) {
    service.inject({ route: 'api', status: 400, body: problem(fields), contentType: 'application/problem+json' });
    await assert.rejects(jmap.mailboxes(), { message });
  }
  service.inject({ route: 'api', status: 400, html: true });
  await assert.rejects(jmap.mailboxes(), { message: 'The mail server answered 400.' });
});
