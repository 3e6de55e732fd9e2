// The test JMAP service's sending, new messages, files, calendars, identities and event source:
// the rules of RFC 8620/8621 and of the calendar and file drafts that the client relies on the
// service to keep (so that a client fault shows as a refusal, as it would on the hosted service).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';

const USING = ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail', 'urn:ietf:params:jmap:submission'];
const FILES = 'urn:ietf:params:jmap:filenode';
const CALENDARS = 'urn:ietf:params:jmap:calendars';

let service;
let alice;
let own;
const auth = `Basic ${Buffer.from('alice@example.com:pw').toString('base64')}`;

before(async () => {
  service = await startJmapServer();
  service.clock.set(Date.UTC(2026, 2, 1, 12));
  alice = service.addUser({ email: 'alice@example.com', password: 'pw', name: 'Alice' });
  own = [...alice.objects('Identity').values()].find((i) => i.email === 'alice@example.com');
});

afterEach(() => {
  service.clearFaults();
  service.assertClean();
});

after(() => service.close());

async function call(name, args, extra = []) {
  const response = await fetch(`${service.origin}/jmap/`, {
    method: 'POST',
    headers: { Authorization: auth, 'Content-Type': 'application/json' },
    body: JSON.stringify({ using: [...USING, ...extra], methodCalls: [[name, { accountId: alice.id, ...args }, 'c']] }),
  });
  const body = await response.json();
  return body.methodResponses;
}

const one = async (name, args, extra) => (await call(name, args, extra))[0][1];

function draft(extra = {}) {
  return {
    mailboxIds: { [alice.role('drafts').id]: true },
    from: [{ email: 'alice@example.com' }],
    to: [{ email: 'bob@example.org' }],
    subject: 'Hello',
    bodyValues: { t: { value: 'Hi' } },
    bodyStructure: { partId: 't', type: 'text/plain' },
    ...extra,
  };
}

async function newDraft(extra) {
  const result = await one('Email/set', { create: { d: draft(extra) } });
  assert.ok(result.created?.d, JSON.stringify(result.notCreated));
  return result.created.d.id;
}

test('new messages: what is refused', async (t) => {
  const cases = [
    { name: 'no folder', email: draft({ mailboxIds: {} }), type: 'invalidProperties', properties: ['mailboxIds'] },
    { name: 'a server-set property', email: draft({ size: 10 }), type: 'invalidProperties', properties: ['size'] },
    { name: 'a part without its value', email: draft({ bodyValues: {} }), type: 'invalidProperties', properties: ['bodyValues'] },
    { name: 'a blob that was never uploaded', email: draft({ bodyStructure: { type: 'multipart/mixed', subParts: [{ partId: 't', type: 'text/plain' }, { blobId: 'B-none', type: 'image/png' }] } }), type: 'blobNotFound' },
    { name: 'both bodyStructure and textBody', email: draft({ textBody: [{ partId: 't', type: 'text/plain' }] }), type: 'invalidProperties' },
    { name: 'a header field with a property of its own', email: draft({ 'header:Subject:asText': 'x' }), type: 'invalidProperties' },
    { name: 'a bad address', email: draft({ cc: [{ email: 'not an address' }] }), type: 'invalidProperties', properties: ['cc'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const result = await one('Email/set', { create: { d: c.email } });
      assert.equal(result.notCreated?.d?.type, c.type, JSON.stringify(result));
      if (c.properties) assert.deepEqual(result.notCreated.d.properties, c.properties);
    });
  }

  await t.test('textBody and htmlBody make an alternative; header fields are written in their form', async () => {
    const id = (await one('Email/set', { create: { d: {
      ...draft({ bodyStructure: undefined }),
      bodyValues: { t: { value: 'Hi' }, h: { value: '<p>Hi</p>' } },
      textBody: [{ partId: 't', type: 'text/plain' }], htmlBody: [{ partId: 'h', type: 'text/html' }],
      'header:X-Note:asText': 'Grüße', 'header:List-Id:asRaw': ' <list.example.org>',
    } } })).created.d.id;
    const email = alice.get('Email', id);
    assert.deepEqual([email.bodyStructure.type, ...email.bodyStructure.subParts.map((p) => p.type)], ['multipart/alternative', 'text/plain', 'text/html']);
    const raw = service.blobs.get(alice.id, email.blobId).content.toString('latin1');
    assert.match(raw, /^X-Note: =\?UTF-8\?B\?R3LDvMOfZQ==\?=$/m);
    assert.match(raw, /^List-Id: <list\.example\.org>$/m);
    const [got] = (await one('Email/get', { ids: [id], properties: ['header:X-Note:asText', 'keywords'] })).list;
    assert.deepEqual([got['header:X-Note:asText'], got.keywords], ['Grüße', {}]);
  });
});

test('submissions: refusals and holds', async (t) => {
  const submit = async (emailId, extra = {}) => {
    const result = await one('EmailSubmission/set', { create: { s: { identityId: own.id, emailId, ...extra } } });
    return result.created?.s ?? result.notCreated.s;
  };
  const envelope = (hold, rcptTo = [{ email: 'bob@example.org' }]) => ({
    mailFrom: { email: 'alice@example.com', parameters: hold === null ? null : hold }, rcptTo,
  });

  await t.test('refused by case', async (t2) => {
    const cases = [
      { name: 'no recipients', email: { to: [] }, type: 'noRecipients' },
      { name: 'a recipient that is no address', extra: { envelope: envelope(null, [{ email: 'bob' }]) }, type: 'invalidRecipients' },
      { name: 'another sender in the message', email: { from: [{ email: 'eve@example.com' }] }, type: 'forbiddenFrom' },
      { name: 'another sender in the envelope', extra: { envelope: { mailFrom: { email: 'eve@example.com' }, rcptTo: [{ email: 'bob@example.org' }] } }, type: 'forbiddenMailFrom' },
      { name: 'a hold beyond the account\'s limit', extra: { envelope: envelope({ HOLDFOR: '2592001' }) }, type: 'invalidProperties' },
      { name: 'a hold that is not a number', extra: { envelope: envelope({ HOLDFOR: 'soon' }) }, type: 'invalidProperties' },
      { name: 'an unknown identity', extra: { identityId: 'I-none' }, type: 'invalidProperties' },
    ];
    for (const c of cases) {
      await t2.test(c.name, async () => {
        const before = service.outbox.length;
        const result = await submit(await newDraft(c.email), c.extra);
        assert.equal(result.type, c.type, JSON.stringify(result));
        assert.equal(service.outbox.length, before);
      });
    }
  });

  await t.test('HOLDUNTIL, the state of a held submission, and a cancel after it went', async () => {
    const until = new Date(service.clock.now() + 30000).toISOString();
    const made = await submit(await newDraft(), { envelope: envelope({ HOLDUNTIL: until }) });
    assert.deepEqual([made.undoStatus, made.sendAt], ['pending', until.replace(/\.\d{3}Z$/, 'Z')]);
    service.clock.advance(30000);
    const [state] = (await one('EmailSubmission/get', { ids: [made.id] })).list;
    assert.equal(state.undoStatus, 'final');
    assert.equal(state.deliveryStatus['bob@example.org'].delivered, 'yes');
    const late = await one('EmailSubmission/set', { update: { [made.id]: { undoStatus: 'canceled' } } });
    assert.equal(late.notUpdated[made.id].type, 'cannotUnsend');
  });

  await t.test('follow-up changes only for submissions that were made', async () => {
    const emailId = await newDraft({ to: [] });
    const responses = await call('EmailSubmission/set', {
      create: { s: { identityId: own.id, emailId } },
      onSuccessUpdateEmail: { '#s': { 'keywords/$draft': null } },
    });
    assert.deepEqual(responses.map((r) => r[0]), ['EmailSubmission/set']);
    const ok = await call('EmailSubmission/set', {
      create: { s: { identityId: own.id, emailId: await newDraft() } },
      onSuccessDestroyEmail: ['#s'],
    });
    assert.deepEqual(ok.map((r) => r[0]), ['EmailSubmission/set', 'Email/set']);
    assert.equal(ok[1][1].destroyed.length, 1);
  });
});

test('submissions are found by message and undo status', async () => {
  const held = await newDraft();
  const sent = await newDraft();
  const envelope = { mailFrom: { email: 'alice@example.com', parameters: { HOLDFOR: '60' } }, rcptTo: [{ email: 'bob@example.org' }] };
  const made = await one('EmailSubmission/set', { create: { h: { identityId: own.id, emailId: held, envelope }, s: { identityId: own.id, emailId: sent } } });
  const find = async (filter) => (await one('EmailSubmission/query', { filter })).ids;
  assert.deepEqual(await find({ emailIds: [held] }), [made.created.h.id]);
  assert.deepEqual(await find({ emailIds: [held, sent], undoStatus: 'final' }), [made.created.s.id]);
  assert.deepEqual(await find({ emailIds: ['E-none'] }), []);
  service.clock.advance(60000);
  assert.deepEqual(await find({ emailIds: [held], undoStatus: 'pending' }), []);
  assert.equal((await one('EmailSubmission/query', { filter: { text: 'x' } })).type, 'unsupportedFilter');
});

test('answers lost or late after the work was done, and a service that goes down and comes back', async (t) => {
  const asked = () => fetch(`${service.origin}/jmap/`, {
    method: 'POST',
    headers: { Authorization: auth, 'Content-Type': 'application/json' },
    body: JSON.stringify({ using: USING, methodCalls: [['Email/set', { accountId: alice.id, create: { d: draft({ subject: 'Lost or late' }) } }, 'c']] }),
  });
  const kept = () => [...alice.objects('Email').values()].filter((e) => e.subject === 'Lost or late').length;

  await t.test('lose: the message is made, the connection ends without an answer', async () => {
    const before = kept();
    service.inject({ route: 'api', method: 'Email/set', lose: true });
    await assert.rejects(asked());
    assert.equal(kept(), before + 1);
    assert.equal(service.log.at(-1).status, 'lost');
  });

  await t.test('lateMs: the message is made before the answer leaves', async () => {
    const before = kept();
    const rule = service.inject({ route: 'api', method: 'Email/set', lateMs: 600000 });
    let answered = false;
    const answer = asked().finally(() => { answered = true; });
    while (kept() === before) await new Promise((resolve) => { setTimeout(resolve, 20); });
    assert.equal(answered, false);
    rule.release();
    assert.equal((await answer).status, 200);
  });

  await t.test('down cuts the open event streams and refuses connections; up serves the same data', async () => {
    const stream = await fetch(`${service.origin}/jmap/eventsource/?types=*&closeafter=no&ping=0`, { headers: { Authorization: auth } });
    const reading = stream.body.getReader().read().then(() => 'ended', () => 'cut');
    await service.goDown();
    assert.match(await reading, /ended|cut/);
    await assert.rejects(asked());
    const before = kept();
    await service.comeBack();
    assert.equal((await asked()).status, 200);
    assert.equal(kept(), before + 1);
  });
});

test('files: names, folders and the blobs they keep', async (t) => {
  const upload = async (text) => (await fetch(`${service.origin}/jmap/upload/${alice.id}/`, { method: 'POST', headers: { Authorization: auth, 'Content-Type': 'text/plain' }, body: text })).json();
  const setFiles = (args) => one('FileNode/set', args, [FILES]);

  await t.test('a name is unique among the children of one folder', async () => {
    const blob = await upload('one');
    const first = await setFiles({ create: { a: { name: 'x.txt', blobId: blob.blobId, parentId: null } } });
    const again = await setFiles({ create: { a: { name: 'x.txt', blobId: blob.blobId, parentId: null } } });
    assert.equal(again.notCreated.a.type, 'alreadyExists');
    assert.equal(again.notCreated.a.existingId, first.created.a.id);
    const folder = await setFiles({ create: { f: { name: 'docs', parentId: null } } });
    const inside = await setFiles({ create: { a: { name: 'x.txt', blobId: blob.blobId, parentId: folder.created.f.id } } });
    assert.ok(inside.created.a.id);
    const refused = await setFiles({ destroy: [folder.created.f.id] });
    assert.equal(refused.notDestroyed[folder.created.f.id].type, 'nodeHasChildren');
    const removed = await setFiles({ destroy: [folder.created.f.id], onDestroyRemoveChildren: true });
    assert.deepEqual(removed.destroyed, [folder.created.f.id]);
    assert.equal(alice.get('FileNode', inside.created.a.id), undefined);
  });

  await t.test('a file keeps its blob; an unused upload expires', async () => {
    const kept = await upload('kept');
    const loose = await upload('loose');
    await setFiles({ create: { k: { name: 'kept.txt', blobId: kept.blobId, parentId: null } } });
    const dropped = service.blobs.expireUploads();
    assert.ok(dropped.includes(loose.blobId) && !dropped.includes(kept.blobId));
    const late = await setFiles({ create: { l: { name: 'loose.txt', blobId: loose.blobId, parentId: null } } });
    assert.equal(late.notCreated.l.type, 'blobNotFound');
  });
});

test('calendars: recurrence, time zones and occurrences', async (t) => {
  const query = (args) => one('CalendarEvent/query', args, [CALENDARS]);
  const get = async (ids, properties) => (await one('CalendarEvent/get', { ids, properties }, [CALENDARS])).list;

  await t.test('occurrences by rule', async (t2) => {
    const cases = [
      { name: 'daily, three times', rule: { frequency: 'daily', count: 3 }, start: '2030-01-10T08:00:00', starts: ['2030-01-10T08:00:00', '2030-01-11T08:00:00', '2030-01-12T08:00:00'] },
      { name: 'monthly on the 31st skips short months', rule: { frequency: 'monthly', count: 3 }, start: '2030-01-31T08:00:00', starts: ['2030-01-31T08:00:00', '2030-03-31T08:00:00', '2030-05-31T08:00:00'] },
      { name: 'weekly on two days until a date', rule: { frequency: 'weekly', byDay: [{ day: 'mo' }, { day: 'th' }], until: '2030-01-17T23:59:59' }, start: '2030-01-07T08:00:00', starts: ['2030-01-07T08:00:00', '2030-01-10T08:00:00', '2030-01-14T08:00:00', '2030-01-17T08:00:00'] },
    ];
    for (const c of cases) {
      await t2.test(c.name, async () => {
        const calendar = alice.addCalendar({ name: c.name });
        alice.addEvent({ calendarIds: { [calendar.id]: true }, title: c.name, start: c.start, duration: 'PT1H', recurrenceRule: c.rule });
        const found = await query({ filter: { inCalendars: [calendar.id], after: '2030-01-01T00:00:00Z', before: '2030-12-31T00:00:00Z' }, expandRecurrences: true, sort: [{ property: 'start' }] });
        const events = await get(found.ids, ['start', 'baseEventId', 'recurrenceId', 'description']);
        assert.deepEqual(events.map((e) => e.start), c.starts);
        assert.ok(events.every((e) => e.baseEventId && e.recurrenceId === e.start && e.description === null));
      });
    }
  });

  await t.test('times in a zone across a change of summer time', async () => {
    const event = alice.addEvent({ title: 'Weekly call', start: '2030-03-24T10:00:00', timeZone: 'Europe/Berlin', duration: 'PT1H', recurrenceRule: { frequency: 'weekly', count: 2 } });
    const found = await query({ filter: { after: '2030-03-20T00:00:00Z', before: '2030-04-05T00:00:00Z', title: 'Weekly call' }, expandRecurrences: true });
    const events = await get(found.ids, ['utcStart', 'utcEnd']);
    assert.deepEqual(events.map((e) => [e.utcStart, e.utcEnd]), [['2030-03-24T09:00:00Z', '2030-03-24T10:00:00Z'], ['2030-03-31T08:00:00Z', '2030-03-31T09:00:00Z']]);
    const [series] = await get([event.id], ['utcStart', 'baseEventId']);
    assert.deepEqual([series.utcStart, series.baseEventId], ['2030-03-24T09:00:00Z', null]);
  });

  await t.test('expanding needs a window', async () => {
    const responses = await call('CalendarEvent/query', { filter: { after: '2030-01-01T00:00:00Z' }, expandRecurrences: true }, [CALENDARS]);
    assert.deepEqual([responses[0][0], responses[0][1].type], ['error', 'invalidArguments']);
  });
});

test('identities: new ones only for the account\'s own addresses', async () => {
  const made = await one('Identity/set', { create: { i: { email: 'alice@mail.example.com', name: 'Alice (host)' } } });
  assert.equal(made.created.i.mayDelete, true);
  const foreign = await one('Identity/set', { create: { i: { email: 'eve@example.com' } } });
  assert.equal(foreign.notCreated.i.type, 'forbiddenFrom');
  const kept = await one('Identity/set', { destroy: [own.id, made.created.i.id] });
  assert.deepEqual([kept.notDestroyed[own.id].type, kept.destroyed], ['forbidden', [made.created.i.id]]);
});

test('the event source: kinds asked for, closing after a change', async () => {
  const opened = service.nextStream();
  const controller = new AbortController();
  const response = await fetch(`${service.origin}/jmap/eventsource/?types=*&closeafter=state&ping=0`, { headers: { Authorization: auth }, signal: controller.signal });
  assert.equal(response.headers.get('content-type'), 'text/event-stream; charset=utf-8');
  const stream = await opened;
  assert.deepEqual([stream.types, stream.closeAfter, stream.ping], [['*'], 'state', 0]);
  await one('Identity/set', { update: { [own.id]: { name: 'Alice A.' } } });
  const text = await response.text();
  const [, data] = /^event: state\ndata: (.*)\n\n$/.exec(text);
  assert.deepEqual(JSON.parse(data), { '@type': 'StateChange', changed: { [alice.id]: { Identity: alice.state('Identity') } } });
});
