// "All mailboxes": the row texts, the nudge's wait, and one check of a hosted account against the
// test JMAP service (its folders first, the tab counts once its Inbox is known).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkCalls, detailText, initialOf, nudgeDelay, readCheck, rowLabel } from '../../webmail/allboxes.js';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { loadClient, PATIENT, setOnline } from '../support/jmap-client.mjs';

test('row texts', () => {
  const table = [
    [null, null, 'ann@example.com: no count yet'],
    [{ unread: 0, junk: 0, trash: 0 }, '0 unread in Inbox', 'ann@example.com: 0 unread in Inbox'],
    [{ unread: 1234, newsletters: 3, notifications: 0, junk: 2, trash: 15 },
      '1,234 unread in Inbox · 3 newsletters · 2 in Junk · 15 deleted', 'ann@example.com: 1,234 unread in Inbox · 3 newsletters · 2 in Junk · 15 deleted'],
    [{ unread: 2, notifications: 4 }, '2 unread in Inbox · 4 notifications', 'ann@example.com: 2 unread in Inbox · 4 notifications'],
  ];
  for (const [counts, detail, label] of table) {
    assert.equal(detailText(counts), detail);
    assert.equal(rowLabel('ann@example.com', false, counts), label);
  }
  assert.equal(rowLabel('me@example.com', true, { unread: 1 }), 'me@example.com (open): 1 unread in Inbox');
  assert.deepEqual(['ann', ' émile', '', '😀x', null].map(initialOf), ['A', 'É', '?', '😀', '?']);
});

test('a nudge waits until 30 s have passed since the last check', () => {
  assert.equal(nudgeDelay(1700000000000, 0), 0, 'never checked yet');
  assert.equal(nudgeDelay(110000, 100000), 20000);
  assert.equal(nudgeDelay(140000, 100000), 0);
});

test('a hosted account\'s check: one request, the tab counts from the second on', async () => {
  setOnline(true);
  const service = await startJmapServer();
  try {
    const client = await loadClient({ server: service.origin, requestLimit: PATIENT });
    const bob = service.addUser({ email: 'bob@example.com', password: 'pw', name: 'Bob' });
    const inbox = bob.role('inbox');
    for (const [i, keywords] of [['$pm_newsletter', '$pm_tabbed'], ['$pm_notification', '$pm_tabbed'], ['$pm_notification', '$seen'], []].entries()) {
      bob.addMessage({ mailbox: inbox, from: [{ email: `s${i}@x.example` }], subject: `m${i}`, text: 'x', keywords });
    }
    bob.addMessage({ mailbox: bob.role('junk'), from: [{ email: 'j@x.example' }], subject: 'j', text: 'x', keywords: ['$seen'] });
    const jmap = new client.Jmap(client.Jmap.basic('bob@example.com', 'pw'));
    await jmap.connect();
    service.clearLog();
    const first = readCheck(await jmap.call(checkCalls(jmap.accountId, null)));
    assert.deepEqual(first, { counts: { unread: 3, junk: 1, trash: 0 }, inboxId: inbox.id });
    const second = readCheck(await jmap.call(checkCalls(jmap.accountId, first.inboxId)));
    assert.deepEqual(second.counts, { unread: 3, junk: 1, trash: 0, newsletters: 1, notifications: 1 });
    assert.equal(service.apiRequests().length, 2);
    service.assertClean();
  } finally {
    await service.close();
  }
});
