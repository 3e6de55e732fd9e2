// adminApi against the test service's administration API: headers and bodies as sent, and every kind
// of answer sorted into its error class and text. Also the service's own account routes.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { addAppPassword, appPasswords } from '../../tools/jmap-server/capabilities/apppasswords.mjs';
import { loadModules, setOnline } from '../support/jmap-client.mjs';

const UNREACHABLE = "We can't reach the server right now. Try again in a moment.";
const basic = (user, password) => `Basic ${Buffer.from(`${user}:${password}`, 'utf8').toString('base64')}`;

let service;
let adminApi;
let AuthError;
let OfflineError;
let alice;
const ALICE = basic('alice@example.com', 'first password');

before(async () => {
  setOnline(true);
  service = await startJmapServer();
  alice = service.addUser({ email: 'alice@example.com', password: 'first password', name: 'Alice Example' });
  const loaded = await loadModules(['client.js', 'admin.js'], { server: service.origin });
  ({ adminApi } = loaded['admin.js']);
  ({ AuthError, OfflineError } = loaded['client.js']);
});

afterEach(() => {
  setOnline(true);
  service.clearFaults();
  service.clearLog();
  service.assertClean();
});

after(() => service.close());

async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (e) {
    return { error: e };
  }
}

function closedPort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

test('adminApi: what is sent', async (t) => {
  await t.test('without an account: the portal header, no Authorization, the body as JSON', async () => {
    const result = await adminApi(null, 'POST', '/forgot/start', { email: 'alice@example.com' });
    assert.match(result.message, /^If an account with that address/);
    const [entry] = service.log;
    assert.deepEqual(
      [entry.method, entry.path, entry.adminHeader, entry.authorization, entry.contentType, entry.bodyText],
      ['POST', '/admin-api/forgot/start', '1', false, 'application/json', '{"email":"alice@example.com"}'],
    );
    assert.deepEqual(service.admin.forgotRequests.at(-1), 'alice@example.com');
  });

  await t.test('with an account: its header, no portal header, a GET without any body', async () => {
    const me = await adminApi(ALICE, 'GET', '/me');
    assert.deepEqual(me, {
      admin: false, mustChangePassword: false, name: 'Alice Example', company: null,
      email: 'alice@example.com', superAdmin: false, orgs: [],
    });
    const [entry] = service.log;
    assert.deepEqual([entry.adminHeader, entry.authorization, entry.user, entry.contentType, entry.bodyText],
      [null, true, 'alice@example.com', 'application/json', null]);
  });

  await t.test('a null body is no body either', async () => {
    await adminApi(ALICE, 'GET', '/me/footers', null);
    assert.equal(service.log[0].bodyText, null);
  });
});

test('adminApi: answers and failures', async (t) => {
  const json = (value) => ({ body: JSON.stringify(value), contentType: 'application/json' });
  const cases = [
    { name: 'HTML 500', fault: { route: 'admin', status: 500, html: true }, kind: Error, message: 'The server answered 500.' },
    { name: '502 without a body', fault: { route: 'admin', status: 502, body: '' }, kind: Error, message: 'The server answered 502.' },
    { name: '403 with an error text is a plain error', fault: { route: 'admin', status: 403, ...json({ error: 'Only company administrators can do that.' }) }, kind: Error, message: 'Only company administrators can do that.' },
    { name: '401 of the service (credentials refused)', auth: basic('alice@example.com', 'wrong'), kind: AuthError, message: 'Your session has ended. Sign in again.' },
    { name: '401 with its own text', fault: { route: 'admin', status: 401, ...json({ error: 'Your sign-in has expired.' }) }, kind: AuthError, message: 'Your sign-in has expired.' },
    { name: '401 as an HTML page', fault: { route: 'admin', status: 401, html: true }, kind: AuthError, message: 'Your session has ended. Sign in again.' },
    { name: '204 with an empty body', fault: { route: 'admin', status: 204, body: '' }, value: {} },
    { name: '200 that is not JSON', fault: { route: 'admin', status: 200, body: 'OK', contentType: 'text/plain' }, value: {} },
    { name: 'raw 200 answers the text', raw: true, fault: { route: 'admin', status: 200, body: '<h1>Invoice 7</h1>', contentType: 'text/html' }, value: '<h1>Invoice 7</h1>' },
    { name: 'raw 404 is read for its error', raw: true, path: '/billing/invoices/7/print', kind: Error, message: 'There is no such invoice.' },
    { name: 'connection dropped', fault: { route: 'admin', drop: true }, kind: Error, message: UNREACHABLE },
    { name: 'browser offline: still asked, not an offline error', offline: true, value: 'sent' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      if (c.fault) service.inject(c.fault);
      if (c.offline) setOnline(false);
      const result = await outcome(adminApi(c.auth ?? ALICE, 'GET', c.path ?? '/me', undefined, c.raw ?? false));
      if (c.kind) {
        assert.ok(result.error, `expected a failure, got ${JSON.stringify(result.value)}`);
        assert.ok(result.error instanceof c.kind, `${c.kind.name}, got ${result.error.name}`);
        if (c.kind === Error) assert.ok(!(result.error instanceof AuthError) && !(result.error instanceof OfflineError));
        assert.equal(result.error.message, c.message);
      } else if (c.value === 'sent') {
        assert.equal(result.value.email, 'alice@example.com');
      } else {
        assert.deepEqual(result.value, c.value);
      }
      assert.equal(service.log.length, 1);
    });
  }

  await t.test('refused connection', async () => {
    const port = await closedPort();
    const elsewhere = await loadModules(['admin.js'], { server: `http://127.0.0.1:${port}` });
    const result = await outcome(elsewhere['admin.js'].adminApi(ALICE, 'GET', '/me'));
    assert.equal(result.error?.constructor, Error);
    assert.equal(result.error.message, UNREACHABLE);
  });
});

test('the service: password change, app passwords, portal cookie', async (t) => {
  const bob = service.addUser({ email: 'bob@example.com', password: 'bob password 1' });
  const BOB = basic('bob@example.com', 'bob password 1');

  await t.test('an app password opens the administration API too', async () => {
    const app = addAppPassword(bob, { description: 'Pelora Mail on Linux, kept signed in 2024-01-01' });
    const me = await adminApi(basic('bob@example.com', app.secret), 'GET', '/me');
    assert.equal(me.email, 'bob@example.com');
  });

  await t.test('wrong current password or a short new one: plain errors, never 401', async () => {
    for (const [body, message] of [
      [{ current: 'not it', new: 'a long new password' }, 'Your current password is not right.'],
      [{ current: 'bob password 1', new: 'short' }, 'The new password needs at least 8 characters.'],
    ]) {
      const result = await outcome(adminApi(BOB, 'POST', '/password', body));
      assert.ok(!(result.error instanceof AuthError));
      assert.equal(result.error.message, message);
      assert.notEqual(service.log.at(-1).status, 401);
    }
  });

  await t.test('a password change revokes every app password', async () => {
    const app = appPasswords(bob)[0];
    assert.deepEqual(await adminApi(BOB, 'POST', '/password', { current: 'bob password 1', new: 'bob password 2' }), {});
    assert.deepEqual(appPasswords(bob), []);
    for (const old of [BOB, basic('bob@example.com', app.secret)]) {
      const result = await outcome(adminApi(old, 'GET', '/me'));
      assert.ok(result.error instanceof AuthError);
    }
    assert.equal((await adminApi(basic('bob@example.com', 'bob password 2'), 'GET', '/me')).email, 'bob@example.com');
  });

  await t.test('the portal cookie counts only with the portal header', async () => {
    const cookie = service.admin.portalSession(alice);
    const ask = (headers) => fetch(`${service.origin}/admin-api/me`, { headers: { Cookie: `${cookie.name}=${cookie.value}`, ...headers } });
    const withHeader = await ask({ 'X-Pelora-Admin': '1' });
    assert.equal(withHeader.status, 200);
    assert.equal((await withHeader.json()).email, 'alice@example.com');
    const without = await ask({});
    assert.equal(without.status, 401);
    assert.equal(typeof (await without.json()).error, 'string');
  });

  await t.test('unsubscribe asks for a message of the account', async () => {
    const message = alice.addMessage({ role: 'inbox', subject: 'News', from: [{ email: 'news@shop.example' }], text: 'Hello' });
    assert.deepEqual(await adminApi(ALICE, 'POST', '/unsubscribe', { emailId: message.id }), {});
    assert.deepEqual(alice.unsubscribed, [message.id]);
    const missing = await outcome(adminApi(ALICE, 'POST', '/unsubscribe', { emailId: 'E404' }));
    assert.equal(missing.error.message, 'That message is no longer there.');
  });

  await t.test('cross-origin: exactly the allowed origins, the portal header named', async () => {
    const response = await fetch(`${service.origin}/admin-api/forgot/start`, {
      method: 'OPTIONS',
      headers: { Origin: 'pelora://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,x-pelora-admin' },
    });
    assert.equal(response.status, 204);
    assert.equal(response.headers.get('access-control-allow-origin'), 'pelora://localhost');
    assert.match(response.headers.get('access-control-allow-headers'), /\bX-Pelora-Admin\b/);
    assert.match(response.headers.get('access-control-allow-methods'), /\bDELETE\b.*\bOPTIONS\b|\bPATCH\b/);
    assert.equal(response.headers.get('access-control-allow-credentials'), null);
  });
});
