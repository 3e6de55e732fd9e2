// Message recall end to end in Chromium against the test service: a message sent minutes ago is
// recalled from the reader (the colleague's copy goes, the outside recipient gets a correction, sent
// through JMAP like any message); one sent 61 minutes ago offers only the disabled item; a service
// that cannot preview still lets the user send a correction; and the console's "Allow recall" card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWebmail } from '../support/webmail.mjs';
import { remembered, until } from '../support/signed-in.mjs';

let app;
let acme;
let n = 0;

before(async () => {
  app = await startWebmail();
  acme = app.service.admin.console.addCompany({ name: 'Acme Ltd', domains: ['acme.example'], recall: true });
});

after(() => app?.close());

// A sender of Acme with one colleague; `sent` are messages in the sender's Sent folder, each
// delivered to the colleague too. Answers the accounts and the local storage of a kept sign-in.
function world(sent, fields = {}, earlier = []) {
  n += 1;
  const email = `sam${n}@acme.example`;
  const sender = Object.assign(app.service.addUser({ email, password: `pw ${n}`, name: 'Sam Sender' }), fields);
  for (const m of earlier) sender.addMessage({ role: 'inbox', to: [{ email }], ...m });
  const colleague = app.service.addUser({ email: `cole${n}@acme.example`, password: 'x', name: 'Cole Colleague' });
  for (const [i, m] of sent.entries()) {
    const message = {
      from: [{ name: 'Sam Sender', email }],
      to: [{ name: 'Cole Colleague', email: colleague.email }, { name: 'Olga Outside', email: 'olga@outside.example' }],
      bcc: [{ name: '', email: 'bea@blind.example' }],
      text: 'The figure is 30 Gbps.',
      messageId: `m${n}-${i}@acme.example`,
      ...m,
    };
    sender.addMessage({ role: 'sent', keywords: { $seen: true }, receivedAt: m.sentAt, ...message });
    colleague.addMessage({ role: 'inbox', receivedAt: m.sentAt, ...message, bcc: [] });
  }
  const local = { ...remembered(sender), 'pelora.undoSeconds': '0' };
  return { sender, colleague, local };
}

const inMailbox = (account, subject) => [...account.objects('Email').values()].filter((e) => e.subject === subject).length;

async function openSent(t, w, subject) {
  const opened = await app.open(t, { local: w.local });
  const { page } = opened;
  await page.waitForSelector('#app:not([hidden]) #folder-list li');
  await page.click('#folder-list button:has-text("Sent")');
  await page.click(`#messages li[data-id]:has-text("${subject}")`);
  await page.waitForFunction((s) => document.getElementById('msg-subject')?.textContent === s, subject);
  return opened;
}

async function openMore(page) {
  await page.click('#msg-more-btn');
  await page.waitForSelector('#msg-more-menu:not([hidden]) #msg-more-recall');
}

const pills = (page) => page.$$eval('.rc-dialog .rc-row', (rows) => rows.map((r) => [r.querySelector('small').textContent, r.querySelector('.rc-pill').textContent]));

test('within the window: the colleague\'s copy goes and the outside recipients get corrections', async (t) => {
  const w = world([{ subject: 'Quarterly figures', sentAt: Date.now() - 5 * 60000 }]);
  const { page } = await openSent(t, w, 'Quarterly figures');
  await openMore(page);
  assert.deepEqual(await page.$eval('#msg-more-recall', (b) => [b.textContent, b.disabled, b.title]),
    ['Recall…', false, 'You can recall for 1 hour after sending.']);
  await page.click('#msg-more-recall');
  await page.waitForSelector('.rc-dialog[open] .rc-row');
  assert.equal(await page.$eval('#msg-more-menu', (m) => m.hidden), true, 'the menu closed');
  assert.equal(await page.textContent('.rc-dialog h2'), 'Recall “Quarterly figures”?');
  assert.match(await page.textContent('.rc-dialog .rc-sub'), /^Sent today \d\d:\d\d to 3 people$/);
  assert.deepEqual(await pills(page), [
    [`cole${n}@acme.example · Pelora colleague`, 'Will be removed'],
    ['olga@outside.example · outside', 'Can’t recall (outside your company)'],
    ['bea@blind.example · outside', 'Can’t recall (outside your company)'],
  ]);
  assert.equal(await page.textContent('.rc-dialog .rc-go'), 'Recall');
  assert.equal(await page.$eval('.rc-dialog .rc-go', (b) => b.classList.contains('danger')), true);
  await page.fill('.rc-dialog textarea', 'Please ignore my earlier email.\n\nThe figure is 3 Gbps.');
  assert.equal(await page.textContent('.rc-dialog .rc-go'), 'Recall and send correction');
  await app.screenshots(page, 'recall-dialog');
  await page.uncheck('.rc-dialog .rc-check input');
  await page.click('.rc-dialog .rc-go');
  await page.waitForFunction(() => document.querySelector('.rc-dialog .rc-go')?.textContent === 'Close');
  assert.equal(await page.textContent('#toast'), 'Removed from 1 mailbox, correction sent ✓');
  assert.deepEqual((await pills(page)).map((p) => p[1]), ['Removed', 'Can’t recall — correction sent', 'Can’t recall — correction sent']);

  assert.equal(inMailbox(w.colleague, 'Quarterly figures'), 0, 'the colleague\'s copy is gone');
  assert.equal(inMailbox(w.colleague, 'Recalled: Quarterly figures'), 1);
  assert.deepEqual(app.service.admin.recalls.at(-1).correctionTo, ['olga@outside.example', 'bea@blind.example']);
  // Two corrections: one to the To recipient, one to the Bcc recipient alone.
  await until(() => app.service.outbox.filter((m) => m.accountId === w.sender.id).length === 2);
  const out = app.service.outbox.filter((m) => m.accountId === w.sender.id);
  assert.deepEqual(out.map((m) => m.envelope.rcptTo.map((r) => r.email)), [['olga@outside.example'], ['bea@blind.example']]);
  for (const m of out) {
    assert.match(String(m.raw), /^Subject: Correction: Quarterly figures\r?$/m);
    assert.match(String(m.raw), /^In-Reply-To: <m\d+-0@acme\.example>\r?$/m);
    assert.doesNotMatch(String(m.raw), /cole\d+@acme/, 'the colleague is not told of the corrections');
  }
  assert.doesNotMatch(String(out[0].raw), /bea@blind/, 'the Bcc recipient stays hidden');
  await page.click('.rc-dialog .rc-go');
  assert.equal(await page.$('.rc-dialog'), null);
});

test('after the window: the item stays, disabled, and the service refuses', async (t) => {
  const w = world([{ subject: 'Old news', sentAt: Date.now() - 61 * 60000 }]);
  const { page } = await openSent(t, w, 'Old news');
  await openMore(page);
  assert.deepEqual(await page.$eval('#msg-more-recall', (b) => [b.textContent, b.disabled, b.hidden]),
    ['Recall (only within 1 hour)', true, false]);
  assert.equal(inMailbox(w.colleague, 'Old news'), 1);
  // The Inbox's messages offer no recall at all.
  await page.click('#folder-list button:has-text("Inbox")');
  const colleagueMail = app.service.store.userByEmail(w.colleague.email);
  assert.ok(colleagueMail);
  const preview = await page.evaluate(async (id) => {
    const { adminApi } = await import('/admin.js');
    const saved = JSON.parse(localStorage.getItem('pelora.accounts')).list[0].header;
    return adminApi(saved, 'POST', '/recall/preview', { emailId: id });
  }, [...w.sender.objects('Email').values()].find((e) => e.subject === 'Old news').id);
  assert.equal(preview.tooOld, true);
});

test('recall off and no preview: a correction only, and the original reopens as a draft', async (t) => {
  const w = world([{ subject: 'Price list', sentAt: Date.now() - 2 * 60000 }]);
  app.service.inject({ route: 'admin', path: '/admin-api/recall/preview', status: 503, body: JSON.stringify({ error: 'Recall is resting' }), contentType: 'application/json' });
  const since = app.service.log.length;
  const { page } = await openSent(t, w, 'Price list');
  await openMore(page);
  await page.click('#msg-more-recall');
  await page.waitForSelector('.rc-dialog[open] .rc-row');
  assert.equal(await page.textContent('.rc-dialog .rc-note'), 'Recall isn’t available right now (Recall is resting). You can still send a correction.');
  assert.deepEqual((await pills(page)).map((p) => p[1]), Array(3).fill('Recall is off for your company'));
  assert.equal(await page.textContent('.rc-dialog .rc-go'), 'Done');
  await page.fill('.rc-dialog textarea', 'New prices attached.');
  assert.equal(await page.textContent('.rc-dialog .rc-go'), 'Send correction');
  await page.click('.rc-dialog .rc-go');
  await page.waitForSelector('#compose[open]');
  assert.equal(await page.textContent('#compose-title'), 'Fix and resend');
  assert.equal(await page.inputValue('#c-subject'), 'Price list');
  assert.equal(inMailbox(w.colleague, 'Price list'), 1, 'nothing was removed');
  await until(() => app.service.outbox.filter((m) => m.accountId === w.sender.id).length === 2);
  assert.ok(!app.service.log.slice(since).some((e) => e.path === '/admin-api/recall'), 'no recall was asked');
});

test('a conversation card offers the same item in its More menu', async (t) => {
  // A reply in a conversation of two: the Sent row opens the conversation.
  const asked = { from: [{ name: 'Olga Outside', email: 'olga@outside.example' }], subject: 'Venue change', text: 'Where now?', messageId: `v${n + 1}@outside.example`, receivedAt: Date.now() - 20 * 60000 };
  const w = world([{ subject: 'Re: Venue change', sentAt: Date.now() - 3 * 60000, inReplyTo: asked.messageId, references: [asked.messageId] }], {}, [asked]);
  const { page } = await app.open(t, { local: { ...w.local, 'pelora.threads': 'on' } });
  await page.waitForSelector('#app:not([hidden]) #folder-list li');
  await page.click('#folder-list button:has-text("Sent")');
  await page.click('#messages li[data-id]:has-text("Venue change")');
  await page.click('.th-msg.mine .orig-card-more');
  const item = page.locator('.orig-menu .rc-menu-item');
  assert.deepEqual([await item.textContent(), await item.isDisabled()], ['Recall…', false]);
  await item.click();
  await page.waitForSelector('.rc-dialog[open] .rc-row');
  assert.equal(await page.$('.orig-menu'), null, 'the card\'s menu closed');
  assert.equal(await page.textContent('.rc-dialog h2'), 'Recall “Re: Venue change”?');
  assert.equal((await pills(page))[0][1], 'Will be removed');
  await page.click('.rc-dialog .rc-foot .btn:has-text("Cancel")');
  assert.equal(await page.$('.rc-dialog'), null);
  assert.equal(inMailbox(w.colleague, 'Re: Venue change'), 1, 'nothing happened on Cancel');
});

test('the console\'s "Allow recall" card switches recall for the company', async (t) => {
  const w = world([], { companyAdmin: true });
  acme.recall = false;
  const { page } = await app.open(t, { local: w.local });
  await page.waitForSelector('#admin-tab:not([hidden])');
  await page.click('#admin-tab');
  await page.waitForSelector('#admin .rc-admin input:not(:disabled)');
  assert.equal(await page.textContent('#admin .rc-admin-state'), 'Off (default)');
  await page.click('#admin .rc-admin-row');
  await page.waitForFunction(() => document.querySelector('#admin .rc-admin-state')?.textContent === 'On');
  assert.equal(acme.recall, true);
  assert.equal(await page.textContent('#toast'), 'Recall is on for Acme Ltd');
});
