// Saved sign-ins over the states the web view's storage can be in (legacy sign-ins, session-only
// entries of an earlier run, unreachable storage), and device app passwords against the test service.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { addAppPassword, appPasswords } from '../../tools/jmap-server/capabilities/apppasswords.mjs';
import { loadModules, setOnline } from '../support/jmap-client.mjs';
import { installStorage } from '../support/web-storage.mjs';

const basic = (user, password) => `Basic ${Buffer.from(`${user}:${password}`, 'utf8').toString('base64')}`;
const ALICE = basic('alice@example.com', 'pw-a');
const BOB = basic('Bob@Example.com', 'pw-b');
const CAROL = basic('carol@example.com', 'pw-c');

let accts;

before(async () => {
  setOnline(true);
  accts = (await loadModules(['accounts.js']))['accounts.js'];
});

const readJson = (storage, key) => {
  const text = storage.getItem(key);
  return text === null ? null : JSON.parse(text);
};

async function outcomeOf(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  return assert.fail('expected a failure');
}

const hosted = (id, user, extra = {}) => ({ id, kind: 'pelora', user, remember: false, ...extra });
const imap = (id, user) => ({ id, kind: 'imap', user, remember: true, config: { id, email: user, name: '', providerName: '' } });

test('saved sign-ins by storage state', async (t) => {
  const cases = [
    {
      name: 'legacy sign-in in local storage becomes a remembered entry with its header',
      local: { 'pelora.auth': ALICE },
      run: (a) => a.accounts(),
      check({ result, local, session }) {
        assert.equal(result.length, 1);
        const [entry] = result;
        assert.deepEqual({ ...entry, id: 'x' }, { id: 'x', kind: 'pelora', user: 'alice@example.com', remember: true, header: ALICE });
        assert.match(entry.id, /^[0-9a-z]{12,}$/);
        assert.equal(readJson(local, 'pelora.accounts').active, entry.id);
        assert.equal(local.getItem('pelora.auth'), null);
        assert.equal(session.getItem('pelora.auth'), null);
      },
    },
    {
      name: 'legacy sign-in in session storage becomes a session-only entry; a second load migrates nothing',
      session: { 'pelora.auth': ALICE },
      run: (a) => [a.accounts(), a.accounts()],
      check({ result: [first, second], local, session }) {
        assert.equal(first.length, 1);
        assert.deepEqual(second, first);
        const [entry] = first;
        assert.equal(entry.remember, false);
        assert.equal(entry.header, undefined);
        assert.deepEqual(readJson(session, 'pelora.session'), { [entry.id]: ALICE });
        assert.equal(local.getItem('pelora.auth'), null);
        assert.equal(session.getItem('pelora.auth'), null);
      },
    },
    {
      name: 'legacy sign-in written as JSON text',
      local: { 'pelora.auth': JSON.stringify(ALICE) },
      run: (a) => a.active(),
      check: ({ result }) => assert.equal(result.header, ALICE),
    },
    {
      name: 'legacy sign-in of a user already listed is removed without adding anything',
      local: { 'pelora.auth': ALICE, 'pelora.accounts': { active: 'a1', list: [hosted('a1', 'alice@example.com', { remember: true, header: 'Basic old', appId: 'P1' })] } },
      run: (a) => a.accounts(),
      check({ result, local }) {
        assert.deepEqual(result.map((e) => [e.id, e.header]), [['a1', 'Basic old']]);
        assert.equal(local.getItem('pelora.auth'), null);
      },
    },
    {
      name: 'legacy value that is no header is removed',
      local: { 'pelora.auth': 'garbage' },
      run: (a) => a.accounts(),
      check({ result, local }) {
        assert.deepEqual(result, []);
        assert.equal(local.getItem('pelora.auth'), null);
      },
    },
    {
      name: 'migrated entry does not take the place of an active one',
      local: { 'pelora.auth': ALICE, 'pelora.accounts': { active: 'i1', list: [imap('i1', 'me@other.example')] } },
      run: (a) => [a.accounts(), a.active()],
      check({ result: [list, current] }) {
        assert.deepEqual(list.map((e) => e.user), ['me@other.example', 'alice@example.com']);
        assert.equal(current.id, 'i1');
      },
    },
    {
      name: 'a session-only sign-in of an earlier run is dropped and the first remaining made active',
      local: { 'pelora.accounts': { active: 'gone', list: [hosted('keep1', 'bob@example.com', { remember: true, header: BOB, appId: 'P2' }), hosted('gone', 'alice@example.com'), imap('i1', 'me@other.example')] } },
      run: (a) => a.accounts(),
      check({ result, local }) {
        assert.deepEqual(result.map((e) => e.id), ['keep1', 'i1']);
        assert.deepEqual(readJson(local, 'pelora.accounts'), { active: 'keep1', list: result });
      },
    },
    {
      name: 'a session-only sign-in of this run is kept, with its header from the session',
      local: { 'pelora.accounts': { active: 's1', list: [hosted('s1', 'alice@example.com')] } },
      session: { 'pelora.session': { s1: ALICE } },
      run: (a) => [a.accounts().length, a.headerOf(a.active()), a.isRemembered()],
      check: ({ result }) => assert.deepEqual(result, [1, ALICE, false]),
    },
    {
      name: 'savePelora remembered with an app password id',
      session: { 'pelora.session': {} },
      run: (a) => a.savePelora(ALICE, true, 'P7'),
      check({ result, local, session }) {
        assert.deepEqual({ ...result, id: 'x' }, { id: 'x', kind: 'pelora', user: 'alice@example.com', remember: true, header: ALICE, appId: 'P7' });
        assert.deepEqual(readJson(local, 'pelora.accounts'), { active: result.id, list: [result] });
        assert.deepEqual(readJson(session, 'pelora.session'), {});
      },
    },
    {
      name: 'savePelora(header, true) without an app password id is not remembered',
      run: (a) => [a.savePelora(ALICE, true), a.isRemembered()],
      check({ result: [entry, remembered], local, session }) {
        assert.equal(entry.remember, false);
        assert.equal(remembered, false);
        assert.equal(readJson(local, 'pelora.accounts').list[0].header, undefined);
        assert.deepEqual(readJson(session, 'pelora.session'), { [entry.id]: ALICE });
      },
    },
    {
      name: 'signing in again updates the same entry (the session header goes when remembered)',
      run: (a) => [a.savePelora(ALICE, false), a.savePelora(basic('ALICE@example.com', 'app-secret'), true, 'P9')],
      check({ result: [first, second], local, session }) {
        assert.equal(second.id, first.id);
        assert.equal(readJson(local, 'pelora.accounts').list.length, 1);
        assert.equal(second.appId, 'P9');
        assert.deepEqual(readJson(session, 'pelora.session'), {});
      },
    },
    {
      name: 'a remembered sign-in saved as not remembered loses its stored header',
      local: { 'pelora.accounts': { active: 'a1', list: [hosted('a1', 'alice@example.com', { remember: true, header: ALICE })] } },
      run: (a) => a.savePelora(ALICE, false),
      check({ result, local, session }) {
        assert.equal(result.id, 'a1');
        assert.deepEqual(readJson(local, 'pelora.accounts').list, [hosted('a1', 'alice@example.com')]);
        assert.deepEqual(readJson(session, 'pelora.session'), { a1: ALICE });
      },
    },
    {
      name: 'saveExternal adds with the form\'s id, then updates the same address',
      run: (a) => [
        a.saveExternal({ id: 'form1', email: 'Me@Other.example', name: 'Me', imap: { host: 'imap.other.example' } }),
        a.saveExternal({ id: 'form2', email: 'me@other.example', name: 'Me again' }),
      ],
      check({ result: [first, second], local }) {
        assert.equal(first.id, 'form1');
        assert.equal(second.id, 'form1');
        assert.deepEqual(second, { id: 'form1', kind: 'imap', user: 'me@other.example', remember: true, config: { id: 'form1', email: 'me@other.example', name: 'Me again' } });
        assert.equal(readJson(local, 'pelora.accounts').list.length, 1);
      },
    },
    {
      name: 'remove of the active entry with two others left makes the first of them active',
      local: { 'pelora.accounts': { active: 'b', list: [imap('a', 'a@x.example'), imap('b', 'b@x.example'), imap('c', 'c@x.example')] } },
      run: (a) => a.remove('b'),
      check({ result, local }) {
        assert.equal(result.id, 'a');
        assert.deepEqual(readJson(local, 'pelora.accounts').list.map((e) => e.id), ['a', 'c']);
        assert.equal(readJson(local, 'pelora.accounts').active, 'a');
      },
    },
    {
      name: 'remove of another entry keeps the active one and drops the removed one\'s session header',
      local: { 'pelora.accounts': { active: 'i1', list: [imap('i1', 'a@x.example'), hosted('s1', 'alice@example.com')] } },
      session: { 'pelora.session': { s1: ALICE } },
      run: (a) => a.remove('s1'),
      check({ result, session }) {
        assert.equal(result.id, 'i1');
        assert.deepEqual(readJson(session, 'pelora.session'), {});
      },
    },
    {
      name: 'remove of the last entry answers null',
      local: { 'pelora.accounts': { active: 'i1', list: [imap('i1', 'a@x.example')] } },
      run: (a) => [a.remove('i1'), a.active(), a.accounts()],
      check: ({ result }) => assert.deepEqual(result, [null, null, []]),
    },
    {
      name: 'setActive of a known and of an unknown id',
      local: { 'pelora.accounts': { active: 'i1', list: [imap('i1', 'a@x.example'), imap('i2', 'b@x.example')] } },
      run: (a) => {
        a.setActive('i2');
        const first = a.active().id;
        a.setActive('nope');
        return [first, a.active().id];
      },
      check: ({ result }) => assert.deepEqual(result, ['i2', 'i2']),
    },
    {
      name: 'no active id: the first entry counts as active; other kinds have no header',
      local: { 'pelora.accounts': { active: null, list: [imap('i1', 'a@x.example')] } },
      run: (a) => [a.active().id, a.headerOf(a.active()), a.headerOf(null), a.isRemembered()],
      check: ({ result }) => assert.deepEqual(result, ['i1', null, null, true]),
    },
    {
      name: 'stored values that are not JSON read as empty',
      local: { 'pelora.accounts': '{not json' },
      session: { 'pelora.session': '[oops' },
      run: (a) => [a.accounts(), a.active(), a.savePelora(CAROL, false).user, a.accounts().length],
      check: ({ result }) => assert.deepEqual(result, [[], null, 'carol@example.com', 1]),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { local, session } = installStorage({ local: c.local, session: c.session });
      const result = c.run(accts);
      c.check({ result, local, session });
    });
  }

  await t.test('unreachable storage: empty list, writes ignored, nothing throws', () => {
    installStorage({ unreachable: true });
    assert.deepEqual(accts.accounts(), []);
    assert.equal(accts.active(), null);
    const entry = accts.savePelora(ALICE, true, 'P1');
    assert.equal(entry.user, 'alice@example.com');
    assert.equal(accts.saveExternal({ email: 'me@other.example' }).kind, 'imap');
    assert.equal(accts.isRemembered(), false);
    assert.equal(accts.remove(entry.id), null);
    accts.setActive(entry.id);
    assert.deepEqual(accts.accounts(), []);
  });
});

test('userOf', () => {
  const cases = [
    [ALICE, 'alice@example.com'],
    [BOB, 'bob@example.com'],
    [basic('Zoë@Example.com', 'p:w'), 'zoë@example.com'],
    [`basic ${Buffer.from('x@y.z:pw').toString('base64')}`, 'x@y.z'],
    ['Basic not*base64!', ''],
    [`Basic ${Buffer.from('no colon here').toString('base64')}`, ''],
    [`Basic ${Buffer.from([0xff, 0xfe, 0x3a]).toString('base64')}`, ''],
    ['Bearer abc', ''],
    ['', ''],
    [null, ''],
  ];
  for (const [header, user] of cases) assert.equal(accts.userOf(header), user, String(header));
});

test('device app passwords against the test service', async (t) => {
  const service = await startJmapServer();
  t.after(() => service.close());
  t.afterEach(() => service.assertClean());
  const device = await loadModules(['client.js', 'accounts.js'], { server: service.origin });
  const { Jmap } = device['client.js'];
  const { createDevicePassword, revokeDevicePassword } = device['accounts.js'];
  let n = 0;
  async function signedIn(setup) {
    const email = `user${++n}@example.com`;
    const user = service.addUser({ email, password: 'real password' });
    setup?.(user);
    const jmap = new Jmap(Jmap.basic(email, 'real password'));
    await jmap.connect();
    service.clearLog();
    return { user, jmap, email };
  }
  const calls = () => service.calls().filter((c) => c.name.startsWith('x:AppPassword/'))
    .map((c) => [c.name, Object.keys(c.args.create ?? {}).length ? 'create' : c.args.destroy ? `destroy ${c.args.destroy}` : 'get']);

  await t.test('the created password signs in and is described for this device', async () => {
    Object.defineProperty(globalThis, 'navigator', { configurable: true, writable: true, value: { onLine: true, platform: 'Linux x86_64' } });
    const { user, jmap, email } = await signedIn();
    const made = await createDevicePassword(jmap);
    const [stored] = appPasswords(user);
    assert.equal(made.id, stored.id);
    assert.equal(made.header, basic(email, stored.secret));
    assert.notEqual(stored.secret, 'real password');
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(stored.description, `Pelora Mail on Linux x86_64, kept signed in ${today}`);
    const again = new Jmap(made.header);
    await again.connect();
    assert.equal(again.username, email);
    assert.deepEqual(service.calls('x:AppPassword/set')[0].using.at(-1), 'urn:stalwart:jmap');
  });

  await t.test('the service shows a secret only in the answer to its create', async () => {
    const { jmap } = await signedIn();
    await createDevicePassword(jmap);
    const listed = await jmap.one('x:AppPassword/get', { ids: null }, ['urn:stalwart:jmap']);
    assert.deepEqual(Object.keys(listed.list[0]).sort(), ['createdAt', 'description', 'id']);
    const refused = await outcomeOf(jmap.one('x:AppPassword/get', { ids: null, properties: ['secret'] }, ['urn:stalwart:jmap']));
    assert.match(refused.message, /Unknown property: secret/);
  });

  await t.test('a platform that reports nothing is "this device"', async () => {
    setOnline(true);
    const { user, jmap } = await signedIn();
    await createDevicePassword(jmap);
    assert.match(appPasswords(user)[0].description, /^Pelora Mail on this device, kept signed in \d{4}-\d\d-\d\d$/);
  });

  await t.test('over quota: only the oldest of ours goes, and the creation is tried once more', async () => {
    const { user, jmap } = await signedIn((u) => {
      addAppPassword(u, { description: 'Calendar sync at home', createdAt: '2023-01-01T00:00:00Z' });
      addAppPassword(u, { description: 'Pelora Mail on iPhone, kept signed in 2024-05-01', createdAt: '2024-05-01T08:00:00Z' });
      addAppPassword(u, { description: 'Pelora Mail on Linux, kept signed in 2024-02-01', createdAt: '2024-02-01T08:00:00Z' });
      addAppPassword(u, { description: 'pelora mail on old phone', createdAt: '2022-01-01T00:00:00Z' });
      addAppPassword(u, { description: 'Pelora Mail on Android, kept signed in 2024-03-01', createdAt: '2024-03-01T08:00:00Z' });
    });
    const oldestOurs = appPasswords(user).find((p) => p.createdAt.startsWith('2024-02-01'));
    const made = await createDevicePassword(jmap);
    assert.deepEqual(calls(), [
      ['x:AppPassword/set', 'create'], ['x:AppPassword/get', 'get'],
      ['x:AppPassword/set', `destroy ${oldestOurs.id}`], ['x:AppPassword/set', 'create'],
    ]);
    const left = appPasswords(user).map((p) => p.description);
    assert.equal(left.length, 5);
    assert.ok(left.includes('Calendar sync at home') && left.includes('pelora mail on old phone'));
    assert.ok(!left.includes('Pelora Mail on Linux, kept signed in 2024-02-01'));
    await new Jmap(made.header).connect();
  });

  await t.test('over quota with none of ours: nothing destroyed, no retry, one failure', async () => {
    const { user, jmap } = await signedIn((u) => {
      for (let i = 0; i < 5; i += 1) addAppPassword(u, { description: `Mail app ${i}`, createdAt: `2024-0${i + 1}-01T00:00:00Z` });
    });
    await assert.rejects(createDevicePassword(jmap), { name: 'Error', message: 'The mail server did not create a device password.' });
    assert.deepEqual(calls(), [['x:AppPassword/set', 'create'], ['x:AppPassword/get', 'get']]);
    assert.equal(appPasswords(user).length, 5);
  });

  await t.test('transport and sign-in failures pass on', async () => {
    const { jmap } = await signedIn();
    service.inject({ route: 'api', status: 401 });
    await assert.rejects(createDevicePassword(jmap), { name: 'AuthError' });
    service.inject({ route: 'api', drop: true });
    await assert.rejects(createDevicePassword(jmap), { name: 'OfflineError' });
  });

  await t.test('revocation destroys the password and never fails', async () => {
    const { user, jmap } = await signedIn();
    const made = await createDevicePassword(jmap);
    const entry = { id: 'e1', kind: 'pelora', user: user.email, remember: true, header: made.header, appId: made.id };
    service.clearLog();
    await revokeDevicePassword(jmap, entry);
    assert.deepEqual(appPasswords(user), []);
    await assert.rejects(new Jmap(made.header).connect(), { name: 'AuthError' });
    await revokeDevicePassword(jmap, entry); // already revoked
    setOnline(false);
    await revokeDevicePassword(jmap, entry); // offline
    setOnline(true);
    service.inject({ route: 'api', status: 500, html: true });
    await revokeDevicePassword(jmap, entry);
    await revokeDevicePassword(null, entry);
    await revokeDevicePassword(jmap, { ...entry, appId: undefined });
    assert.deepEqual(calls(), [['x:AppPassword/set', `destroy ${made.id}`], ['x:AppPassword/set', `destroy ${made.id}`]]);
  });
});
