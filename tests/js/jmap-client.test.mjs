// The JMAP client's session and request layer against the test JMAP service: every failure of a
// request, the session fetch or a method call ends as the right error class with the right text;
// session URLs are rebased onto the service origin the page knows.
import { test, before, after, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { loadClient, resolveRelativeUrlsAgainst, setOnline } from '../support/jmap-client.mjs';

const OFFLINE = "You're offline. Check your Wi-Fi or mobile data; Pelora Mail will catch up as soon as you're back.";
const UNREACHABLE = "We can't reach the mail server right now. Your connection may be weak; we'll keep trying.";
const EMAIL = 'alice@example.com';
const PASSWORD = 'pässwörd';

let service;
let client;

before(async () => {
  setOnline(true);
  service = await startJmapServer();
  service.addUser({ email: EMAIL, password: PASSWORD, name: 'Alice' });
  service.addUser({ email: 'nomail@example.com', password: 'pw', primary: false });
  service.addUser({ email: 'plain@example.com', password: 'pw', capabilities: ['urn:ietf:params:jmap:mail', 'urn:ietf:params:jmap:submission'] });
  client = await loadClient({ server: service.origin });
});

afterEach(() => {
  mock.timers.reset();
  setOnline(true);
  service.clearFaults();
  service.clearLog();
  service.assertClean();
});

after(() => service.close());

const signedIn = () => new client.Jmap(client.Jmap.basic(EMAIL, PASSWORD));

async function connected() {
  const jmap = signedIn();
  await jmap.connect();
  return jmap;
}

async function failureOf(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('expected a failure');
}

function assertError(error, kind, message) {
  const classes = { AuthError: client.AuthError, OfflineError: client.OfflineError };
  if (kind === 'Error') {
    assert.ok(!(error instanceof client.AuthError) && !(error instanceof client.OfflineError), `plain error, got ${error?.name}`);
    assert.ok(error instanceof Error);
  } else {
    assert.ok(error instanceof classes[kind], `${kind}, got ${error?.name}: ${error?.message}`);
  }
  assert.equal(error.message, message);
}

const mailboxGet = (jmap) => ['Mailbox/get', { accountId: jmap.accountId, ids: null }, 'a'];

test('failures of the session fetch and of method calls', async (t) => {
  const cases = [
    { name: 'browser offline: nothing is sent', stage: 'connect', offline: true, kind: 'OfflineError', message: OFFLINE, sent: 0 },
    { name: 'wrong password', stage: 'connect', auth: client.Jmap.basic(EMAIL, 'wrong'), kind: 'AuthError', message: 'Wrong email address or password.' },
    { name: 'session 401', stage: 'connect', fault: { status: 401 }, kind: 'AuthError', message: 'Wrong email address or password.' },
    { name: 'session 403', stage: 'connect', fault: { status: 403 }, kind: 'AuthError', message: 'Wrong email address or password.' },
    { name: 'session 500 as an HTML page', stage: 'connect', fault: { status: 500, html: true }, kind: 'Error', message: 'The mail server answered 500.' },
    { name: 'session answer that is not JSON', stage: 'connect', fault: { status: 200, body: '<html>portal</html>', contentType: 'text/html' }, kind: 'Error', message: 'The mail server sent an answer that could not be read.' },
    { name: 'session connection dropped', stage: 'connect', fault: { drop: true }, kind: 'OfflineError', message: UNREACHABLE },
    { name: 'call browser offline', stage: 'call', offline: true, kind: 'OfflineError', message: OFFLINE, sent: 0 },
    { name: 'call 401', stage: 'call', fault: { status: 401 }, kind: 'AuthError', message: 'Your session has ended. Sign in again.' },
    { name: 'call 403', stage: 'call', fault: { status: 403 }, kind: 'Error', message: 'The mail server answered 403.' },
    { name: 'call 502 as an HTML page', stage: 'call', fault: { status: 502, html: true }, kind: 'Error', message: 'The mail server answered 502.' },
    { name: 'call connection dropped', stage: 'call', fault: { drop: true }, kind: 'OfflineError', message: UNREACHABLE },
    { name: 'method error with a description beside a good call', stage: 'call', fault: { method: 'Email/query', methodError: { type: 'serverFail', description: 'The index is being rebuilt.' } }, kind: 'Error', message: 'The index is being rebuilt.' },
    { name: 'method error with a type only', stage: 'call', fault: { method: 'Email/query', methodError: { type: 'serverFail' } }, kind: 'Error', message: 'serverFail' },
    { name: 'method error with neither', stage: 'call', fault: { method: 'Email/query', methodError: {} }, kind: 'Error', message: 'Mail server error' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const jmap = c.stage === 'call' ? await connected() : new client.Jmap(c.auth ?? signedIn().auth);
      service.clearLog();
      if (c.fault) service.inject({ route: c.fault.method ? 'api' : c.stage === 'call' ? 'api' : 'session', ...c.fault });
      if (c.offline) setOnline(false);
      const run = c.stage === 'connect'
        ? jmap.connect()
        : jmap.call([mailboxGet(jmap), ['Email/query', { accountId: jmap.accountId }, 'b']]);
      assertError(await failureOf(run), c.kind, c.message);
      if (c.sent !== undefined) assert.equal(service.log.length, c.sent);
    });
  }
});

test('a connection lost after the browser went offline gives the offline text', async () => {
  const jmap = signedIn();
  const rule = service.inject({ route: 'session', stall: true, drop: true });
  const run = failureOf(jmap.connect());
  await rule.arrived;
  setOnline(false);
  rule.release();
  assertError(await run, 'OfflineError', OFFLINE);
});

test('a refused connection gives the unreachable text', async () => {
  const closed = await startJmapServer();
  const origin = closed.origin;
  await closed.close();
  const elsewhere = await loadClient({ server: origin });
  const error = await failureOf(new elsewhere.Jmap(elsewhere.Jmap.basic(EMAIL, PASSWORD)).connect());
  assert.ok(error instanceof elsewhere.OfflineError);
  assert.equal(error.message, UNREACHABLE);
});

// A stand-in for the network under the client's time limit (timers are mocked, and a real socket's
// own timers would share the mocked clock): `fetch` answers when `headers()` is called, with the
// status and the first half of `text`; `piece()` sends the next half of what is left, `end()` the
// rest. Like a real fetch it fails, and fails its body, once its signal is aborted.
function network(text, { status = 200 } = {}) {
  const bytes = new TextEncoder().encode(text);
  let sent = 0;
  let stream;
  let answer;
  const net = {
    asked: 0,
    fetch: (url, { signal }) => new Promise((resolve, reject) => {
      net.asked += 1;
      signal.addEventListener('abort', () => {
        reject(signal.reason);
        try {
          stream?.error(signal.reason);
        } catch {
          // Closed already.
        }
      }, { once: true });
      answer = () => resolve(new Response(new ReadableStream({ start(c) { stream = c; } }), { status }));
    }),
    headers() {
      answer();
      net.piece();
    },
    piece() {
      const next = sent + Math.max(1, (bytes.length - sent) >> 1);
      stream.enqueue(bytes.subarray(sent, next));
      sent = next;
    },
    end() {
      stream.enqueue(bytes.subarray(sent));
      stream.close();
    },
  };
  return net;
}

test('the time limit covers the whole answer; a download only while it stands still', async (t) => {
  const jmap = await connected();
  const sessionText = JSON.stringify(jmap.session);
  const answerText = JSON.stringify({ methodResponses: [['Mailbox/get', { list: [] }, 'a']], sessionState: '1' });
  const real = globalThis.fetch;
  t.afterEach(() => { globalThis.fetch = real; });
  // Whether `run` has settled once the client had its turns.
  const settled = async (run) => {
    let done = false;
    run.then(() => { done = true; }, () => { done = true; });
    for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
    return done;
  };
  const cases = [
    { name: 'no headers within 20 s', text: sessionText, headersAt: null, run: (j) => j.connect() },
    { name: 'headers at 19 s, then a body that stops half-way', text: sessionText, headersAt: 19000, run: (j) => j.connect() },
    { name: 'a method call whose body stops half-way', text: answerText, headersAt: 0, run: (j) => j.call([mailboxGet(j)]) },
    { name: 'a download that stops half-way', text: 'x'.repeat(4096), headersAt: 0, run: (j) => j.getBlob('B1', 'x.bin', '') },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      mock.timers.enable({ apis: ['setTimeout'] });
      const net = network(c.text);
      globalThis.fetch = net.fetch;
      const run = failureOf(c.run(jmap));
      if (c.headersAt !== null) {
        mock.timers.tick(c.headersAt);
        net.headers();
        await settled(run);
      }
      // A download's limit starts again with each piece; the others count from the request.
      const from = c.name.includes('download') ? 0 : c.headersAt ?? 0;
      mock.timers.tick(19999 - from);
      assert.equal(await settled(run), false);
      mock.timers.tick(1);
      assert.equal(await settled(run), true, 'the request ended at its time limit');
      assertError(await run, 'OfflineError', UNREACHABLE);
    });
  }

  await t.test('a download that keeps coming is never cut', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const net = network('y'.repeat(4096));
    globalThis.fetch = net.fetch;
    const run = jmap.getBlob('B1', 'y.bin', 'application/octet-stream');
    mock.timers.tick(19000);
    net.headers();
    for (let i = 0; i < 5; i += 1) {
      await settled(run);
      mock.timers.tick(19000);
      net.piece();
    }
    net.end();
    assert.equal((await run).size, 4096);
  });
});

test('the session: account, username, upload limit, capabilities', async (t) => {
  await t.test('before connecting', () => {
    const jmap = signedIn();
    assert.equal(jmap.session, null);
    assert.equal(jmap.accountId, null);
    assert.equal(jmap.username, '');
  });

  await t.test('after connecting (a password with a letter outside ASCII)', async () => {
    const jmap = await connected();
    assert.equal(jmap.username, EMAIL);
    assert.match(jmap.accountId, /\S/);
    assert.equal(jmap.maxUpload, 50000000);
    assert.equal(jmap.has('urn:ietf:params:jmap:mail'), true);
    assert.equal(jmap.has('urn:ietf:params:jmap:contacts'), true);
    assert.equal(jmap.has('urn:ietf:params:jmap:mdn'), false);
    assert.equal(jmap.external, undefined);
    const [request] = service.log;
    assert.equal(request.path, '/jmap/session');
    assert.equal(request.cookie, false);
  });

  await t.test('Basic header of the UTF-8 bytes', () => {
    const header = client.Jmap.basic('a@b.c', 'ä');
    assert.equal(header, `Basic ${Buffer.from('a@b.c:ä', 'utf8').toString('base64')}`);
    assert.equal(Buffer.from(header.slice(6), 'base64').length, 'a@b.c:'.length + 2);
  });

  await t.test('an account without contacts or file storage', async () => {
    const jmap = new client.Jmap(client.Jmap.basic('plain@example.com', 'pw'));
    await jmap.connect();
    assert.equal(jmap.has('urn:ietf:params:jmap:mail'), true);
    assert.equal(jmap.has('urn:ietf:params:jmap:contacts'), false);
    assert.equal(jmap.has('urn:ietf:params:jmap:filenode'), false);
  });

  await t.test('no primary mail account', async () => {
    const jmap = new client.Jmap(client.Jmap.basic('nomail@example.com', 'pw'));
    assertError(await failureOf(jmap.connect()), 'Error', 'This account has no mailbox.');
    assert.equal(jmap.session, null);
  });

  await t.test('a session without an upload limit', async () => {
    const session = await (await fetch(`${service.origin}/jmap/session`, { headers: { Authorization: signedIn().auth } })).json();
    delete session.capabilities['urn:ietf:params:jmap:core'].maxSizeUpload;
    service.inject({ route: 'session', status: 200, body: JSON.stringify(session), contentType: 'application/json' });
    const jmap = await connected();
    assert.equal(jmap.maxUpload, 50000000);
    session.capabilities['urn:ietf:params:jmap:core'].maxSizeUpload = 1234;
    service.inject({ route: 'session', status: 200, body: JSON.stringify(session), contentType: 'application/json' });
    await jmap.connect();
    assert.equal(jmap.maxUpload, 1234);
  });
});

test('session URLs are rebased onto the service origin', async (t) => {
  const elsewhere = await startJmapServer({ publicOrigin: 'https://jmap.elsewhere.example:8443' });
  elsewhere.addUser({ email: EMAIL, password: PASSWORD });
  t.after(() => elsewhere.close());

  await t.test('inside the desktop program', async () => {
    const desktop = await loadClient({ server: elsewhere.origin });
    assert.equal(desktop.SERVER, elsewhere.origin);
    const jmap = new desktop.Jmap(desktop.Jmap.basic(EMAIL, PASSWORD));
    await jmap.connect();
    assert.equal(jmap.apiUrl, `${elsewhere.origin}/jmap/`);
    assert.equal(jmap.uploadUrl, `${elsewhere.origin}/jmap/upload/{accountId}/`);
    assert.equal(jmap.downloadUrl, `${elsewhere.origin}/jmap/download/{accountId}/{blobId}/{name}?accept={type}`);
    assert.equal((await jmap.mailboxes()).length, 5);
  });

  await t.test('in the web mail', async (t2) => {
    const web = await loadClient();
    assert.equal(web.SERVER, '');
    elsewhere.clearLog();
    const restore = resolveRelativeUrlsAgainst(elsewhere.origin);
    t2.after(restore);
    const jmap = new web.Jmap(web.Jmap.basic(EMAIL, PASSWORD));
    await jmap.connect();
    assert.equal(jmap.apiUrl, '/jmap/');
    assert.equal(jmap.uploadUrl, '/jmap/upload/{accountId}/');
    assert.equal(jmap.downloadUrl, '/jmap/download/{accountId}/{blobId}/{name}?accept={type}');
    assert.equal((await jmap.mailboxes()).length, 5);
    assert.deepEqual(elsewhere.log.map((e) => e.path), ['/jmap/session', '/jmap/']);
  });

  await t.test('a URL of scheme and host only', async () => {
    const session = await (await fetch(`${service.origin}/jmap/session`, { headers: { Authorization: signedIn().auth } })).json();
    Object.assign(session, { apiUrl: 'HTTPS://Mail.Example.COM', uploadUrl: 'web+jmap://host:1/up/{accountId}' });
    service.inject({ route: 'session', status: 200, body: JSON.stringify(session), contentType: 'application/json' });
    const jmap = await connected();
    assert.equal(jmap.apiUrl, `${service.origin}/`);
    assert.equal(jmap.uploadUrl, `${service.origin}/up/{accountId}`);
  });

  elsewhere.assertClean();
});

test('a call sends the capabilities, the Basic header and no cookies', async () => {
  const jmap = await connected();
  service.clearLog();
  const responses = await jmap.call([mailboxGet(jmap)], ['urn:ietf:params:jmap:mail']);
  assert.equal(responses[0][0], 'Mailbox/get');
  assert.equal(responses[0][2], 'a');
  const [request] = service.apiRequests();
  assert.deepEqual(request.body.using, [
    'urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail', 'urn:ietf:params:jmap:submission', 'urn:ietf:params:jmap:mail',
  ]);
  assert.equal(request.contentType, 'application/json');
  assert.equal(request.authorization, true);
  assert.equal(request.user, EMAIL);
  assert.equal(request.cookie, false);
});

test('one() sends one call with the account id under the call id "0"', async () => {
  const jmap = await connected();
  service.clearLog();
  const result = await jmap.one('Mailbox/get', { ids: null, properties: ['name'] });
  assert.equal(result.list.length, 5);
  assert.deepEqual(service.apiRequests()[0].body.methodCalls, [
    ['Mailbox/get', { ids: null, properties: ['name'], accountId: jmap.accountId }, '0'],
  ]);
});
