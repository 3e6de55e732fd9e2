// The JMAP client's other services: quota, identity changes, calendars and events, address books
// and contact cards, against the test JMAP service.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { loadClient, PATIENT, setOnline } from '../support/jmap-client.mjs';

const CALENDARS = 'urn:ietf:params:jmap:calendars';
const CONTACTS = 'urn:ietf:params:jmap:contacts';

let service;
let client;
let alice;
let jmap;

before(async () => {
  setOnline(true);
  service = await startJmapServer();
  client = await loadClient({ server: service.origin, requestLimit: PATIENT });
  alice = service.addUser({ email: 'alice@example.com', password: 'secret', name: 'Alice' });
  jmap = new client.Jmap(client.Jmap.basic('alice@example.com', 'secret'));
  await jmap.connect();
});

afterEach(() => {
  service.clearFaults();
  service.assertClean();
});

after(() => service.close());

// The method calls of every request an operation made.
async function requestsOf(operation) {
  service.clearLog();
  const result = await operation();
  return { result, requests: service.apiRequests().map((r) => r.body) };
}

// Lets a test change what the service answers to the client's JMAP requests.
function rewriteAnswers(t, rewrite) {
  const original = globalThis.fetch;
  globalThis.fetch = async (url, options) => {
    const response = await original(url, options);
    if (String(url) !== jmap.apiUrl) return response;
    const body = rewrite(await response.json(), JSON.parse(options.body));
    return new Response(JSON.stringify(body), { status: response.status, headers: { 'Content-Type': 'application/json' } });
  };
  t.after(() => { globalThis.fetch = original; });
}

test('quota: the storage quota chosen by case', async (t) => {
  const cases = [
    { name: 'an octets quota after a count quota', quotas: [{ resourceType: 'count', used: 12, hardLimit: 100 }, { resourceType: 'octets', used: 2048, hardLimit: 1000000 }], result: { used: 2048, limit: 1000000 } },
    { name: 'only a count quota', quotas: [{ resourceType: 'count', used: 12, hardLimit: 100 }], result: { used: 12, limit: 100 } },
    { name: 'no quota', quotas: [], result: null },
    { name: 'a hard limit of 0 is no limit', quotas: [{ resourceType: 'octets', used: 5, hardLimit: 0 }], result: { used: 5, limit: null } },
  ];
  t.after(() => { delete alice.quotas; });
  for (const c of cases) {
    await t.test(c.name, async () => {
      alice.quotas = c.quotas;
      const { result, requests } = await requestsOf(() => jmap.quota());
      assert.deepEqual(result, c.result);
      assert.deepEqual(requests[0].methodCalls, [['Quota/get', { ids: null, accountId: jmap.accountId }, '0']]);
      assert.ok(requests[0].using.includes('urn:ietf:params:jmap:quota'));
    });
  }

  await t.test('a quota without a used count reads 0', async (t2) => {
    rewriteAnswers(t2, (body) => {
      body.methodResponses[0][1].list = [{ id: 'q', resourceType: 'octets', hardLimit: 10 }];
      return body;
    });
    assert.deepEqual(await jmap.quota(), { used: 0, limit: 10 });
  });

  await t.test('by default the service counts what the account stores', async () => {
    delete alice.quotas;
    alice.addMessage({ role: 'inbox', subject: 'Size', text: 'x'.repeat(1000) });
    const quota = await jmap.quota();
    assert.ok(quota.used > 1000 && quota.limit > quota.used, JSON.stringify(quota));
  });
});

test('updateIdentity', async (t) => {
  const own = () => [...alice.objects('Identity').values()].find((i) => i.email === 'alice@example.com');

  await t.test('the name and the signature', async () => {
    const { requests } = await requestsOf(() => jmap.updateIdentity(own().id, { name: 'Alice E.' }));
    assert.deepEqual(requests[0].methodCalls[0], ['Identity/set', { update: { [own().id]: { name: 'Alice E.' } }, accountId: jmap.accountId }, '0']);
    await jmap.updateIdentity(own().id, { htmlSignature: '<p>A</p>', textSignature: 'A' });
    assert.deepEqual([own().name, own().htmlSignature, own().textSignature], ['Alice E.', '<p>A</p>', 'A']);
  });

  await t.test('refusals', async () => {
    await assert.rejects(jmap.updateIdentity(own().id, { email: 'eve@example.com' }), { message: 'Cannot change email.' });
    await assert.rejects(jmap.updateIdentity('I-none', { name: 'X' }), { message: 'The server did not save the change.' });
    assert.equal(own().email, 'alice@example.com');
  });
});

test('calendars and events', async (t) => {
  const calendar = alice.addCalendar({ name: 'Work', color: '#ff0000' });
  const weekly = alice.addEvent({
    calendarIds: { [calendar.id]: true }, title: 'Team sync', description: 'Weekly round', start: '2026-03-02T10:00:00',
    timeZone: 'Europe/Berlin', duration: 'PT30M', recurrenceRule: { frequency: 'weekly' }, keywords: { work: true },
    alerts: { a: { trigger: { offset: '-PT10M' } } }, locations: { l: { name: 'Room 4' } },
  });
  const single = alice.addEvent({ title: 'Dentist', start: '2026-03-04T15:00:00', timeZone: 'Europe/Berlin', duration: 'PT1H' });
  const task = alice.addEvent({ title: 'Taxes', start: '2026-03-05T00:00:00', showWithoutTime: true, keywords: { task: true } });
  const from = new Date('2026-03-01T00:00:00.250Z');
  const to = new Date('2026-03-15T00:00:00Z');

  await t.test('the calendars', async () => {
    const { result, requests } = await requestsOf(() => jmap.calendars());
    assert.deepEqual(requests[0].methodCalls[0][1], { ids: null, properties: ['id', 'name', 'color', 'isDefault', 'myRights'], accountId: jmap.accountId });
    assert.ok(requests[0].using.includes(CALENDARS));
    assert.deepEqual(result.map((c) => [c.name, c.isDefault]), [['Calendar', true], ['Work', false]]);
    assert.equal(result[1].myRights.mayWriteAll, true);
  });

  await t.test('expanded: occurrences completed from their series', async () => {
    const { result, requests } = await requestsOf(() => jmap.events(from, to));
    assert.deepEqual(requests.map((r) => r.methodCalls.map((c) => c[0])), [['CalendarEvent/query'], ['CalendarEvent/get'], ['CalendarEvent/get']]);
    const query = requests[0].methodCalls[0][1];
    assert.deepEqual(query, {
      filter: { after: '2026-03-01T00:00:00Z', before: '2026-03-15T00:00:00Z' }, expandRecurrences: true,
      sort: [{ property: 'start', isAscending: true }], limit: 1000, accountId: jmap.accountId,
    });
    assert.deepEqual(requests[2].methodCalls[0][1].ids, [weekly.id]);
    assert.deepEqual(result.map((e) => [e.title, e.start]), [
      ['Team sync', '2026-03-02T10:00:00'], ['Dentist', '2026-03-04T15:00:00'], ['Taxes', '2026-03-05T00:00:00'],
      ['Team sync', '2026-03-09T10:00:00'],
    ]);
    const occurrence = result[0];
    assert.equal(occurrence.baseEventId, weekly.id);
    assert.notEqual(occurrence.id, weekly.id);
    assert.equal(occurrence.utcStart, '2026-03-02T09:00:00Z');
    assert.deepEqual([occurrence.description, occurrence.keywords, occurrence.locations.l.name], ['Weekly round', { work: true }, 'Room 4']);
    assert.deepEqual([occurrence.showWithoutTime, occurrence.repeats], [false, true]);
    assert.equal(result[1].repeats, undefined, 'a single event is left as it is');
    assert.equal(result[2].showWithoutTime, true);
  });

  await t.test('an occurrence without a title keeps its series\' title; an absent showWithoutTime reads false', async (t2) => {
    rewriteAnswers(t2, (body, request) => {
      const [name, args] = request.methodCalls[0];
      if (name === 'CalendarEvent/get' && args.properties.includes('recurrenceId')) {
        for (const e of body.methodResponses[0][1].list) if (e.baseEventId) e.title = null;
      }
      if (name === 'CalendarEvent/get' && !args.properties.includes('recurrenceId')) {
        for (const e of body.methodResponses[0][1].list) delete e.showWithoutTime;
      }
      return body;
    });
    const result = await jmap.events(from, to);
    const occurrence = result.find((e) => e.baseEventId);
    assert.equal(occurrence.title, 'Team sync');
    assert.equal(occurrence.showWithoutTime, false);
  });

  await t.test('not expanded: the series once', async () => {
    const { result, requests } = await requestsOf(() => jmap.events(from, to, { expand: false }));
    assert.equal(requests.length, 2);
    assert.equal(requests[0].methodCalls[0][1].expandRecurrences, false);
    assert.deepEqual(result.map((e) => e.id), [weekly.id, single.id, task.id]);
    assert.deepEqual(result[0].recurrenceRule, { frequency: 'weekly' });
  });

  await t.test('saving, reading and deleting one event', async () => {
    const lunch = { calendarIds: { [calendar.id]: true }, title: 'Lunch', start: '2026-03-06T12:00:00', duration: 'PT1H', timeZone: 'Europe/Berlin', keywords: { task: true } };
    const created = await jmap.saveEvent(null, lunch);
    assert.deepEqual(service.calls('CalendarEvent/set').at(-1).args.create, { e: lunch });
    assert.equal((await jmap.getEvent(created)).title, 'Lunch');
    assert.equal(await jmap.saveEvent(created, { title: 'Long lunch', 'keywords/done': true }), created);
    const changed = await jmap.getEvent(created);
    assert.deepEqual([changed.title, changed.keywords], ['Long lunch', { task: true, done: true }]);
    await jmap.deleteEvent(created);
    assert.equal(await jmap.getEvent(created), undefined);
  });

  await t.test('refusals', async () => {
    await assert.rejects(jmap.saveEvent(null, { calendarIds: { [calendar.id]: true }, title: 'Bad', start: 'tomorrow' }), { message: 'Invalid start.' });
    await assert.rejects(jmap.saveEvent(single.id, { duration: 'an hour' }), { message: 'Invalid duration.' });
    await assert.rejects(jmap.saveEvent('V-none', { title: 'x' }), { message: 'The calendar did not save this.' });
    await assert.rejects(jmap.deleteEvent('V-none'), { message: 'The calendar did not delete this.' });
  });

  await t.test('a thousand events come in two gets of one request', async () => {
    const busy = alice.addCalendar({ name: 'Busy' });
    for (let i = 0; i < 1000; i++) {
      alice.addEvent({ calendarIds: { [busy.id]: true }, title: `Slot ${i}`, start: `2027-01-01T${String(Math.floor(i / 60) % 24).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:00`, duration: 'PT1M' });
    }
    const { result, requests } = await requestsOf(() => jmap.events(new Date('2027-01-01T00:00:00Z'), new Date('2027-01-02T00:00:00Z'), { expand: false }));
    assert.equal(requests.length, 2);
    assert.deepEqual(requests[1].methodCalls.map((c) => [c[0], c[1].ids.length]), [['CalendarEvent/get', 500], ['CalendarEvent/get', 500]]);
    assert.equal(result.length, 1000);
    assert.ok(result.every((e, i) => i === 0 || result[i - 1].utcStart <= e.utcStart), 'in the order of the query');
  });
});

test('address books and contact cards', async (t) => {
  await t.test('the address books', async () => {
    const { result, requests } = await requestsOf(() => jmap.addressBooks());
    assert.deepEqual(requests[0].methodCalls[0][1], { ids: null, properties: ['id', 'name', 'isDefault'], accountId: jmap.accountId });
    assert.ok(requests[0].using.includes(CONTACTS));
    assert.deepEqual(result.map((b) => [b.name, b.isDefault]), [['Contacts', true]]);
  });

  await t.test('saving cards, and a refusal among successes', async () => {
    const [book] = await jmap.addressBooks();
    const card = (name, email) => ({ '@type': 'Card', addressBookIds: { [book.id]: true }, name: { full: name }, emails: { e1: { address: email } } });
    const result = await jmap.setContacts({ create: { a: card('Ann Lee', 'ann@example.org') } });
    assert.equal(Object.keys(result.created).length, 1);
    const { requests } = await requestsOf(() => assert.rejects(
      jmap.setContacts({ create: { b: card('Ben Ode', 'ben@example.org') }, destroy: ['P-none'] }),
      { message: 'There is no such contact.' }));
    assert.deepEqual(Object.keys(requests[0].methodCalls[0][1]).sort(), ['accountId', 'create', 'destroy']);
    const names = (await jmap.contacts()).map((c) => c.name.full).sort();
    assert.deepEqual(names, ['Ann Lee', 'Ben Ode'], 'the creates of the refused call stay');
    await assert.rejects(jmap.setContacts({ create: { c: { emails: {} } } }), { message: 'Invalid addressBookIds.' });
    rewriteAnswers(t, (body) => {
      body.methodResponses[0][1].notUpdated = { x: { type: 'notFound' } };
      return body;
    });
    await assert.rejects(jmap.setContacts({ update: {} }), { message: 'The address book did not save this.' });
  });

  await t.test('five thousand cards: the query alone, then ten gets in one request', async () => {
    alice.objects('ContactCard').clear();
    for (let i = 0; i < 5000; i++) alice.addContact({ name: { full: `Person ${i}` }, emails: { e: { address: `p${i}@example.org` } } });
    const { result, requests } = await requestsOf(() => jmap.contacts());
    assert.deepEqual(requests[0].methodCalls, [['ContactCard/query', { limit: 5000, accountId: jmap.accountId }, '0']]);
    assert.equal(requests.length, 2);
    assert.deepEqual(requests[1].methodCalls.map((c) => c[1].ids.length), Array(10).fill(500));
    assert.deepEqual(requests[1].methodCalls[0][1].properties, ['id', 'addressBookIds', 'name', 'emails', 'phones', 'organizations', 'notes', 'updated']);
    assert.equal(result.length, 5000);
    assert.deepEqual(result.slice(0, 2).map((c) => c.name.full), ['Person 0', 'Person 1']);
  });
});
