// The test service's Sieve scripts and vacation response, driven by the page's own rules store:
// activation rules, the server's vacation script, and new mail sorted by the active script on
// delivery (with Debian's Sieve interpreter).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { sieveToolsAvailable } from '../../tools/jmap-server/sieve-run.mjs';
import { loadClient, loadModules, setOnline } from '../support/jmap-client.mjs';
import { installXhr } from '../support/xhr.mjs';

let service;
let alice;
let jmap;
let sieve;

before(async () => {
  setOnline(true);
  installXhr();
  service = await startJmapServer();
  const client = await loadClient({ server: service.origin });
  ({ 'sieve.js': sieve } = await loadModules(['sieve.js'], { server: service.origin }));
  alice = service.addUser({ email: 'alice@example.com', password: 'secret', name: 'Alice' });
  alice.addMailbox({ name: 'Projects', sortOrder: 9 });
  jmap = new client.Jmap(client.Jmap.basic('alice@example.com', 'secret'));
  await jmap.connect();
});

afterEach(() => {
  service.clearFaults();
  service.assertClean();
});

after(() => service.close());

const scripts = () => [...alice.objects('SieveScript').values()].map((s) => [s.name, s.isActive]);
const folder = (name) => [...alice.objects('Mailbox').values()].find((m) => m.name === name);
const ctxOf = () => {
  const all = [...alice.objects('Mailbox').values()];
  return { junkId: alice.role('junk').id, mailboxName: (id) => all.find((m) => m.id === id)?.name };
};

test('scripts and their activation', async (t) => {
  const store = new sieve.SieveStore(jmap);
  assert.equal(store.supported, true);

  await t.test('the first save makes "pelora" the active script; the vacation text is stored switched off', async () => {
    await store.load();
    const meta = { ...sieve.emptyMeta(), rules: [{ id: 'r1', enabled: true, field: 'subject', value: 'report', action: 'move', target: folder('Projects').id }] };
    await store.save(meta, ctxOf(), { subject: 'Away', textBody: 'Back Monday.', htmlBody: null, fromDate: null, toDate: null });
    assert.deepEqual(scripts(), [['vacation', false], ['pelora', true]]);
    assert.deepEqual(store.meta.rules, meta.rules);
    assert.equal(store.vacation.isEnabled, false);
    assert.equal(store.vacation.textBody, 'Back Monday.');
    assert.equal(store.paused, false);
  });

  await t.test('an active script cannot be destroyed in one call', async () => {
    const id = store.script('pelora').id;
    const [[, result]] = await jmap.call([['SieveScript/set', { accountId: jmap.accountId, destroy: [id] }, 'd']], sieve.SIEVE_CAPABILITIES);
    assert.equal(result.notDestroyed[id].type, 'scriptIsActive');
  });

  await t.test('another program switching the reply on pauses the rules; the next save takes over again', async () => {
    await jmap.call([['VacationResponse/set', { accountId: jmap.accountId, update: { singleton: { isEnabled: true } } }, 'v']], sieve.SIEVE_CAPABILITIES);
    assert.deepEqual(scripts(), [['vacation', true], ['pelora', false]]);
    const meta = await store.load();
    assert.equal(store.paused, true);
    assert.equal(meta.vacation.on, true);
    await store.save(meta, ctxOf());
    assert.deepEqual(scripts(), [['vacation', false], ['pelora', true]]);
    assert.equal(store.paused, false);
  });

  await t.test('empty settings remove the managed script', async () => {
    await store.save(sieve.emptyMeta(), ctxOf());
    assert.deepEqual(scripts(), [['vacation', false]]);
    assert.deepEqual(store.meta, sieve.emptyMeta());
  });
});

test('new mail is sorted by the active script', { skip: !sieveToolsAvailable() && 'dovecot-sieve is not installed' }, async () => {
  const store = new sieve.SieveStore(jmap);
  await store.load();
  const projects = folder('Projects');
  await store.save({
    ...sieve.emptyMeta(),
    rules: [
      { id: 'r1', enabled: true, field: 'subject', value: 'report', action: 'move', target: projects.id },
      { id: 'r2', enabled: true, field: 'from', value: 'digest@', action: 'read', target: '' },
    ],
    blocked: ['@spam.example'],
    vacation: { on: true, contactsOnly: false },
  }, ctxOf(), { subject: 'Away', textBody: 'Back Monday.', htmlBody: null, fromDate: null, toDate: null });

  const report = alice.deliver({ from: [{ name: 'Bo', email: 'bo@work.example' }], to: [{ email: 'alice@example.com' }], subject: 'Weekly report', text: 'Numbers.' });
  assert.deepEqual(Object.keys(report.mailboxIds), [projects.id]);
  const blocked = alice.deliver({ from: [{ email: 'deals@spam.example' }], to: [{ email: 'alice@example.com' }], subject: 'Win', text: 'Click.' });
  assert.deepEqual(Object.keys(blocked.mailboxIds), [alice.role('junk').id]);
  assert.equal(blocked.keywords.$junk, true);
  const digest = alice.deliver({
    from: [{ email: 'digest@news.example' }], to: [{ email: 'alice@example.com' }], subject: 'Today', text: 'News.',
    headers: [{ name: 'List-Id', value: '<today.news.example>' }],
  });
  assert.deepEqual(Object.keys(digest.mailboxIds), [alice.role('inbox').id]);
  assert.equal(digest.keywords.$seen, true);
  const replies = service.outbox.filter((m) => m.autoReply).map((m) => m.envelope.rcptTo[0].email);
  assert.deepEqual(replies, ['bo@work.example'], 'the reply goes to people, not to the blocked sender or the list');
  await store.save(sieve.emptyMeta(), ctxOf());
});
