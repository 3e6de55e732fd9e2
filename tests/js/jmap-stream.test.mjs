// The live-update stream of the JMAP client: how the event stream is read (with exact chunk
// boundaries from a stream the test controls), the reconnect pauses and the watchdog (with mocked
// timers), and the stream of the test JMAP service itself.
import { test, before, after, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { loadClient, setOnline } from '../support/jmap-client.mjs';

let service;
let client;
let alice;
let jmap;

before(async () => {
  setOnline(true);
  service = await startJmapServer();
  client = await loadClient({ server: service.origin });
  alice = service.addUser({ email: 'alice@example.com', password: 'secret', name: 'Alice' });
  service.addUser({ email: 'bob@example.org', password: 'pw' });
  jmap = new client.Jmap(client.Jmap.basic('alice@example.com', 'secret'));
  await jmap.connect();
});

afterEach(() => {
  mock.timers.reset();
  service.clearFaults();
  service.assertClean();
});

after(() => service.close());

// Lets the client's promise chains run (setImmediate is never mocked here).
async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
}

// Answers the client's stream requests in place of the network. `plan` holds what the next
// connections get: 'accept' (the default: a stream the test writes to), 'error' (a network failure)
// or {status} (an answer without a stream).
function fakeStreams(t) {
  const original = globalThis.fetch;
  const connections = [];
  const plan = [];
  globalThis.fetch = (url, options) => {
    if (!String(url).includes('/jmap/eventsource/')) return original(url, options);
    const behaviour = plan.shift() ?? 'accept';
    const connection = { url: String(url), options, closed: false };
    connections.push(connection);
    if (behaviour === 'error') return Promise.reject(new TypeError('fetch failed'));
    // A 204 as Chromium hands it over: an empty body object, not none.
    if (behaviour === 'no content') {
      const empty = new ReadableStream({ start(c) { c.close(); } });
      return Promise.resolve({ ok: true, status: 204, headers: new Headers(), body: empty });
    }
    if (behaviour.status) return Promise.resolve(new Response(null, { status: behaviour.status }));
    let controller;
    const body = new ReadableStream({ start(c) { controller = c; }, cancel() { connection.closed = true; } });
    options.signal?.addEventListener('abort', () => {
      connection.closed = true;
      try {
        controller.error(new DOMException('The operation was aborted.', 'AbortError'));
      } catch {
        // Already closed.
      }
    });
    connection.push = (chunk) => controller.enqueue(typeof chunk === 'string' ? new TextEncoder().encode(chunk) : chunk);
    connection.end = () => {
      connection.closed = true;
      controller.close();
    };
    return Promise.resolve(new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } }));
  };
  t.after(() => { globalThis.fetch = original; });
  return { connections, plan };
}

function watching(t, target = jmap) {
  const changes = [];
  const statuses = [];
  const stop = target.watch({ onChange: (types) => changes.push(types), onStatus: (up) => statuses.push(up) });
  t.after(stop);
  return { changes, statuses, stop };
}

const state = (changed) => `event: state\ndata: ${JSON.stringify({ '@type': 'StateChange', changed })}\n\n`;

test('the stream request', async (t) => {
  const { connections } = fakeStreams(t);
  const { statuses } = watching(t);
  await settle();
  assert.equal(connections.length, 1);
  const [{ url, options }] = connections;
  assert.equal(url, `${service.origin}/jmap/eventsource/?types=Email,Mailbox,CalendarEvent&closeafter=no&ping=60`);
  assert.deepEqual(options.headers, { Authorization: jmap.auth, Accept: 'text/event-stream' });
  assert.deepEqual([options.credentials, options.cache], ['omit', 'no-store']);
  assert.deepEqual(statuses, [true]);
});

test('events read from the stream, by case', async (t) => {
  const A = jmap.accountId;
  const bytes = (text) => new TextEncoder().encode(text);
  const accented = bytes(state({ [A]: { Émail: 's9' } }));
  const at = accented.indexOf(0xc3) + 1;
  const cases = [
    { name: 'a state change of the account', chunks: [state({ [A]: { Email: 's1', Mailbox: 's2' } })], changes: [['Email', 'Mailbox']] },
    { name: 'a change of another account', chunks: [state({ A9: { Email: 's1' } })], changes: [] },
    { name: 'an event split over two chunks is read once, when complete', chunks: ['event: state\ndata: {"changed":{"', `${A}":{"CalendarEvent":"s3"}}}\n`, '\n'], changes: [['CalendarEvent']] },
    { name: 'a character split across chunks', chunks: [accented.subarray(0, at), accented.subarray(at)], changes: [['Émail']] },
    { name: 'data without an event line is a message and ignored', chunks: [`data: {"changed":{"${A}":{"Email":"1"}}}\n\n`], changes: [] },
    { name: 'a ping is ignored', chunks: ['event: ping\ndata: {"interval":60}\n\n'], changes: [] },
    { name: 'bad JSON is skipped and the stream goes on', chunks: [`event: state\ndata: {"changed":\n\n${state({ [A]: { Mailbox: 's4' } })}`], changes: [['Mailbox']] },
    { name: 'data over several lines is joined', chunks: [`event: state\ndata: {"changed":\ndata:   {"${A}":{"Email":"s5"}}}\n\n`], changes: [['Email']] },
    { name: 'lines ending in CRLF, cut between CR and LF', chunks: [`event: state\r\ndata: {"changed":{"${A}":{"Email":"s6"}}}\r\n\r`, '\n'], changes: [['Email']] },
    { name: 'two events in one chunk', chunks: [state({ [A]: { Email: 'a' } }) + state({ [A]: { Mailbox: 'b' } })], changes: [['Email'], ['Mailbox']] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t2) => {
      const { connections } = fakeStreams(t2);
      const { changes, statuses } = watching(t2);
      await settle();
      // Nothing is reported before the last chunk completes the events.
      for (const [i, chunk] of c.chunks.entries()) {
        connections[0].push(chunk);
        await settle();
        assert.deepEqual(changes, i === c.chunks.length - 1 ? c.changes : [], `after chunk ${i + 1}`);
      }
      assert.deepEqual(statuses, [true]);
      assert.equal(connections.length, 1);
    });
  }
});

// Advances the mocked clock and lets the client act on it.
async function tick(ms) {
  mock.timers.tick(ms);
  await settle();
}

test('a refusing server is asked again at 2, 4, 8, 16, 32 and then every 60 seconds', async (t) => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const { connections, plan } = fakeStreams(t);
  plan.push(...Array(8).fill({ status: 401 }));
  const { changes, statuses } = watching(t);
  await settle();
  assert.equal(connections.length, 1);
  for (const pause of [2000, 4000, 8000, 16000, 32000, 60000, 60000]) {
    const before = connections.length;
    await tick(pause - 1);
    assert.equal(connections.length, before, `no reconnect before ${pause} ms`);
    await tick(1);
    assert.equal(connections.length, before + 1, `a reconnect after ${pause} ms`);
  }
  assert.deepEqual(statuses, Array(8).fill(false));
  assert.deepEqual(changes, []);
});

test('network failures and answers without a stream count as failed connections', async (t) => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const { connections, plan } = fakeStreams(t);
  plan.push('error', { status: 204 });
  const { statuses } = watching(t);
  await settle();
  await tick(2000);
  await tick(4000);
  assert.equal(connections.length, 3);
  assert.deepEqual(statuses, [false, false, true]);
});

test('an accepted connection resets the pause', async (t) => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const { connections, plan } = fakeStreams(t);
  plan.push('error', 'error', 'error', 'accept');
  const { statuses } = watching(t);
  await settle();
  await tick(2000);
  await tick(4000);
  await tick(8000);
  assert.equal(connections.length, 4);
  assert.deepEqual(statuses, [false, false, false, true]);
  connections[3].push('event: ping\ndata: {"interval":60}\n\n');
  connections[3].end();
  await settle();
  await tick(1999);
  assert.equal(connections.length, 4);
  await tick(1);
  assert.equal(connections.length, 5, 'the next pause is 2 seconds again');
  assert.deepEqual(statuses, [false, false, false, true, false, true]);
});

test('an answer without a body is a failed connection: never reported up, retried at 2, 4, 8 s', async (t) => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const { connections, plan } = fakeStreams(t);
  plan.push('no content', 'no content', 'no content', 'accept');
  const { statuses } = watching(t);
  await settle();
  for (const [pause, count] of [[2000, 2], [4000, 3], [8000, 4]]) {
    await tick(pause - 1);
    assert.equal(connections.length, count - 1, `not before ${pause} ms`);
    await tick(1);
    assert.equal(connections.length, count, `after ${pause} ms`);
  }
  assert.deepEqual(statuses, [false, false, false, true]);
  // An accepted answer that ends without a byte counts as failed too: the pause goes on growing.
  connections[3].end();
  await settle();
  await tick(15999);
  assert.equal(connections.length, 4);
  await tick(1);
  assert.equal(connections.length, 5);
});

test('150 seconds without a byte cut the stream; every chunk restarts the count', async (t) => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const { connections } = fakeStreams(t);
  const { statuses } = watching(t);
  await settle();
  await tick(100000);
  connections[0].push('event: ping\ndata: {"interval":60}\n\n');
  await settle();
  await tick(149999);
  assert.equal(connections[0].closed, false);
  await tick(1);
  assert.equal(connections[0].closed, true);
  assert.deepEqual(statuses, [true, false]);
  await tick(2000);
  assert.equal(connections.length, 2);
  assert.deepEqual(statuses, [true, false, true]);
});

test('stopping', async (t) => {
  await t.test('while waiting the pause: no further connection or report', async (t2) => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { connections, plan } = fakeStreams(t2);
    plan.push({ status: 500 });
    const { statuses, stop } = watching(t2);
    await settle();
    assert.deepEqual(statuses, [false]);
    stop();
    await tick(120000);
    assert.equal(connections.length, 1);
    assert.deepEqual(statuses, [false]);
  });

  await t.test('while connected: the connection is cancelled and nothing is reported', async (t2) => {
    const { connections } = fakeStreams(t2);
    const { statuses, changes, stop } = watching(t2);
    await settle();
    connections[0].push(state({ [jmap.accountId]: { Email: '1' } }));
    stop();
    await settle();
    assert.equal(connections[0].closed, true);
    assert.deepEqual(statuses, [true]);
    assert.deepEqual(changes, [], 'a change read just before the stop is not reported after it');
  });
});

test('without an event source in the session, or without stream reading, nothing happens', async (t) => {
  const { connections } = fakeStreams(t);
  const bare = new client.Jmap(jmap.auth);
  const events = [];
  bare.watch({ onChange: () => events.push('change'), onStatus: () => events.push('status') })();
  Object.assign(bare, { session: { ...jmap.session, eventSourceUrl: undefined }, accountId: jmap.accountId });
  bare.watch({ onChange: () => events.push('change'), onStatus: () => events.push('status') })();
  const saved = globalThis.ReadableStream;
  globalThis.ReadableStream = undefined;
  try {
    jmap.watch({ onChange: () => events.push('change'), onStatus: () => events.push('status') })();
  } finally {
    globalThis.ReadableStream = saved;
  }
  await settle();
  assert.equal(connections.length, 0);
  assert.deepEqual(events, []);
});

test('the service\'s own stream', async (t) => {
  await t.test('changes of the account, only of the kinds asked for', async (t2) => {
    const opened = service.nextStream();
    const { changes, statuses, stop } = watching(t2);
    const stream = await opened;
    await settle();
    assert.deepEqual(statuses, [true]);
    assert.deepEqual([stream.account, stream.types, stream.closeAfter, stream.ping], [alice.id, ['Email', 'Mailbox', 'CalendarEvent'], 'no', 60]);
    const entry = service.log.filter((e) => e.route === 'eventsource').at(-1);
    assert.deepEqual([entry.authorization, entry.cookie, entry.status], [true, false, 200]);
    alice.addMessage({ role: 'inbox', from: [{ email: 'bob@example.org' }], subject: 'Hi', text: 'Hello' });
    for (let i = 0; i < 50 && changes.length < 1; i++) await settle();
    alice.addEvent({ title: 'Standup', start: '2026-03-02T09:00:00', duration: 'PT15M' });
    service.store.userByEmail('bob@example.org').addMessage({ role: 'inbox', subject: 'Not yours', text: 'x' });
    for (let i = 0; i < 50 && changes.length < 2; i++) await settle();
    assert.deepEqual(changes, [['Email', 'Mailbox'], ['CalendarEvent']]);
    stop();
    await stream.closed;
    assert.deepEqual(statuses, [true]);
  });

  await t.test('a refused stream reports the link down and never fails', async (t2) => {
    mock.timers.enable({ apis: ['setTimeout'] });
    service.inject({ route: 'eventsource', status: 401, times: Infinity });
    const { statuses } = watching(t2);
    for (let i = 0; i < 50 && statuses.length === 0; i++) await settle();
    assert.deepEqual(statuses, [false]);
    mock.timers.tick(2000);
    for (let i = 0; i < 50 && statuses.length < 2; i++) await settle();
    assert.deepEqual(statuses, [false, false]);
    assert.equal(service.log.filter((e) => e.route === 'eventsource' && e.status === 401).length >= 2, true);
  });
});
