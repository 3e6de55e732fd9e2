// The demo account of the local demo service: a realistic mailbox, the same every time, with
// attachment files that are what their types say.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { DEMO_ADDRESS, seedDemo } from '../../tools/jmap-server/demo.mjs';
import { pdf, png } from '../../tools/jmap-server/demo-files.mjs';
import { loadClient, PATIENT, setOnline } from '../support/jmap-client.mjs';

const NOW = Date.UTC(2025, 5, 1, 12);
let service;
let account;

before(async () => {
  service = await startJmapServer();
  account = service.addUser({ email: DEMO_ADDRESS, password: 'pw', name: 'Alex Morgan' });
  seedDemo(account, { now: NOW });
});

after(() => service.close());

test('the demo mailbox: folders, conversations, attachments, read states', () => {
  const emails = [...account.objects('Email').values()];
  const mailboxes = account.objects('Mailbox');
  assert.ok(emails.length >= 250 && emails.length <= 500, `${emails.length} messages`);
  assert.ok(emails.every((e) => Object.keys(e.mailboxIds).every((id) => mailboxes.has(id))));
  assert.ok(emails.every((e) => e.receivedAt <= new Date(NOW).toISOString()));
  const byRole = (role) => emails.filter((e) => e.mailboxIds[account.role(role).id]);
  for (const role of ['inbox', 'sent', 'drafts', 'junk', 'trash', 'archive']) assert.ok(byRole(role).length > 0, role);
  const inbox = byRole('inbox');
  assert.ok(inbox.length >= 100);
  assert.ok(inbox.some((e) => !e.keywords.$seen) && inbox.some((e) => e.keywords.$flagged));
  assert.ok(byRole('drafts').every((e) => e.keywords.$draft));
  const threads = new Map();
  for (const e of emails) threads.set(e.threadId, (threads.get(e.threadId) || 0) + 1);
  assert.ok([...threads.values()].filter((n) => n >= 3).length >= 5, 'several conversations of three or more');
  const types = new Set(emails.flatMap((e) => e.attachments.map((a) => a.type)));
  for (const type of ['application/pdf', 'image/png', 'text/csv', 'text/calendar']) assert.ok(types.has(type), type);
  assert.ok(emails.some((e) => e.headers.some((h) => h.name === 'List-Unsubscribe')));
});

test('the demo calendar, contacts, notes and labels, read as the front end reads them', async () => {
  setOnline(true);
  const client = await loadClient({ server: service.origin, requestLimit: PATIENT });
  const jmap = new client.Jmap(client.Jmap.basic(DEMO_ADDRESS, 'pw'));
  await jmap.connect();
  const week = await jmap.events(new Date(NOW - 7 * 86400000), new Date(NOW + 14 * 86400000));
  assert.ok(week.filter((e) => e.title === 'Team stand-up' && e.repeats).length >= 10);
  assert.ok(week.some((e) => e.keywords?.task && !e.keywords.done) && week.some((e) => e.keywords?.done));
  assert.ok(week.some((e) => e.showWithoutTime && e.title === 'DevSummit'));
  assert.ok((await jmap.contacts()).some((c) => c.emails.work.address === 'maya.chen@northwind.example'));
  assert.equal((await jmap.notes()).length, 4);
  assert.deepEqual((await jmap.labels()).map((l) => l.name), ['Follow up', 'Family']);
  service.assertClean();
});

test('the same seed gives the same mailbox', async () => {
  const other = await startJmapServer();
  try {
    const again = other.addUser({ email: DEMO_ADDRESS, password: 'pw' });
    seedDemo(again, { now: NOW });
    const summary = (a) => [...a.objects('Email').values()].map((e) => `${e.receivedAt} ${e.subject} ${Object.keys(e.keywords)}`);
    assert.deepEqual(summary(again), summary(account));
  } finally {
    await other.close();
  }
});

test('attachment files are well-formed', () => {
  const picture = png(20, 10, [0, 0, 0], [255, 255, 255]);
  assert.deepEqual([...picture.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  const chunks = [];
  while (at < picture.length) {
    const length = picture.readUInt32BE(at);
    chunks.push({ type: picture.toString('latin1', at + 4, at + 8), data: picture.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  assert.deepEqual(chunks.map((c) => c.type), ['IHDR', 'IDAT', 'IEND']);
  assert.equal(inflateSync(chunks[1].data).length, 10 * (1 + 20 * 3));

  const text = pdf('Invoice (1)', ['Line one', 'Total EUR 10.00']).toString('latin1');
  assert.match(text, /^%PDF-1\.4\n/);
  const xref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)[1]);
  assert.equal(text.slice(xref, xref + 4), 'xref');
  const offsets = [...text.slice(xref).matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]));
  offsets.forEach((offset, i) => assert.equal(text.slice(offset, offset + `${i + 1} 0 obj`.length), `${i + 1} 0 obj`));
});

test('both demo accounts have Inbox mail for every tab', async () => {
  const { HOME_ADDRESS, seedHome } = await import('../../tools/jmap-server/demo.mjs');
  const { classify } = await import('../../webmail/tabclass.js');
  const home = service.addUser({ email: HOME_ADDRESS, password: 'pw', name: 'Home' });
  seedHome(home, { now: NOW });
  for (const user of [account, home]) {
    const inbox = user.role('inbox').id;
    const tabs = new Set([...user.objects('Email').values()].filter((e) => e.mailboxIds[inbox]).map((e) => classify({
      from: e.from?.[0]?.email,
      subject: e.subject,
      ...Object.fromEntries(['Auto-Submitted', 'List-Unsubscribe', 'List-Id', 'Precedence'].map((name) => [
        name.replace(/-(\w)/, (_, c) => c.toUpperCase()).replace(/^\w/, (c) => c.toLowerCase()),
        e.headers.filter((h) => h.name === name).map((h) => h.value),
      ])),
    })));
    assert.deepEqual([...tabs].sort(), ['newsletter', 'notification', 'primary'], user.email);
  }
});
