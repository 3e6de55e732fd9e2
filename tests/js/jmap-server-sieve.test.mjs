// The test service's Sieve scripts and vacation response, driven by the page's own rules store:
// activation rules, the server's vacation script, and new mail sorted by the active script on
// delivery (with Debian's Sieve interpreter).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { sieveToolsAvailable } from '../../tools/jmap-server/sieve-run.mjs';
import { addScript } from '../../tools/jmap-server/capabilities/sieve.mjs';
import { loadClient, PATIENT, loadModules, setOnline } from '../support/jmap-client.mjs';
import { installXhr } from '../support/xhr.mjs';

let service;
let alice;
let jmap;
let sieve;

before(async () => {
  setOnline(true);
  installXhr();
  service = await startJmapServer();
  const client = await loadClient({ server: service.origin, requestLimit: PATIENT });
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

test('a script that does not compile is refused with the compiler\'s words', { skip: !sieveToolsAvailable() && 'dovecot-sieve is not installed' }, async (t) => {
  const upload = async (text) => (await jmap.upload(new File([text], 'x.sieve', { type: 'application/sieve' }))).blobId;
  const set = async (args) => (await jmap.call([['SieveScript/set', { accountId: jmap.accountId, ...args }, 's']], sieve.SIEVE_CAPABILITIES))[0][1];

  await t.test('creating and updating', async () => {
    const good = await set({ create: { a: { name: 'mine', blobId: await upload('require ["fileinto"];\nfileinto "Projects";\n') } } });
    const id = good.created.a.id;
    for (const [text, words] of [
      ['require ["copy"];\nredirect :copy "a;b@x.com";\n', /^line 2: error: specified redirect address 'a;b@x\.com' is invalid/],
      ['fileinto "Projects";\n', /^line 1: error: unknown command 'fileinto'/],
      ['if true {\n', /^line 2: error:/],
    ]) {
      const created = await set({ create: { b: { name: 'other', blobId: await upload(text) } } });
      assert.equal(created.notCreated.b.type, 'invalidSieve', text);
      assert.match(created.notCreated.b.description, words);
      const updated = await set({ update: { [id]: { blobId: await upload(text) } } });
      assert.equal(updated.notUpdated[id].type, 'invalidSieve', text);
    }
    assert.deepEqual(scripts().filter(([name]) => name !== 'vacation'), [['mine', false]], 'nothing refused was stored');
    await set({ destroy: [id] });
  });

  await t.test('the rules store says why the server refused its script', async () => {
    // An own script stored before its server checked scripts, included by the managed one.
    const own = addScript(alice, service.blobs, { name: 'broken', text: 'require ["fileinto"];\nfileinto;\n', active: true });
    const store = new sieve.SieveStore(jmap);
    const meta = await store.load();
    assert.equal(meta.userScript, 'broken');
    await assert.rejects(store.save({ ...meta, blocked: ['@spam.example'] }, ctxOf()),
      (error) => /^The mail server didn't accept the rules: broken: line 2: error: .*fileinto/.test(error.message));
    assert.deepEqual(scripts().filter(([name]) => name !== 'vacation'), [['broken', true]], 'the account stays as it was');
    alice.objects('SieveScript').delete(own.id);
  });
});
