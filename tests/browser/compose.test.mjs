// The compose dialog end to end in Chromium against the JMAP test service: a new message sent with
// the undo-send hold, Undo and Unsend, a reload during the hold and "Too late"; drafts saved after
// typing and replaced; replies, reply all and forwards; mail links; attachments with their limits,
// uploads awaited and cancelled; the checks at Send and being offline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { pausedClock } from '../support/browser.mjs';
import { until } from '../support/signed-in.mjs';
import { basic, startWebmail } from '../support/webmail.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

function newUser({ undo = null, messages = [] } = {}) {
  users += 1;
  const email = `writer${users}@example.com`;
  const account = app.service.addUser({ email, password: `pw ${users}`, name: `Writer ${users}` });
  const now = Date.now();
  const made = messages.map((m, i) => account.addMessage({
    role: 'inbox', from: [{ name: 'Ann Lee', email: 'ann@example.org' }], to: [{ email }], receivedAt: now - (i + 1) * 60000, ...m,
  }));
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
  const local = { 'pelora.accounts': { active: 'a1', list: [{ id: 'a1', kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id }] } };
  if (undo !== null) local['pelora.undoSeconds'] = String(undo);
  return { email, account, made, local };
}

function emailsIn(account, role) {
  const id = account.role(role).id;
  return [...account.objects('Email').values()].filter((e) => e.mailboxIds?.[id]);
}

async function openSignedIn(t, user, options = {}) {
  const opened = await app.open(t, { local: user.local, ...options });
  await opened.page.waitForSelector('#app:not([hidden]) #folder-list li');
  return opened;
}

async function writeNew(page, { to, subject, body }) {
  await page.click('#compose-btn');
  await page.waitForSelector('#compose[open]');
  if (to) await page.fill('#c-to', to);
  if (subject) await page.fill('#c-subject', subject);
  if (body) {
    await page.click('#c-body');
    await page.keyboard.type(body);
  }
}

// The addresses of a recipient field's chips.
const chipsOf = (page, row) => page.$$eval(`${row} .chip-text`, (chips) => chips.map((c) => c.title).join(' '));
const TO = '#compose .compose-row:has(#c-to)';

const toastText = (page) => page.$eval('#toast', (t) => (t.hidden ? '' : t.textContent));

async function openFolder(page, name) {
  await page.click(`#folder-list button:has-text("${name}")`);
  await page.waitForFunction((n) => document.querySelector('#list-title, .list-head h2')?.textContent?.includes(n), name).catch(() => {});
}

test('a new message goes out with the hold; Undo brings it back as a draft', async (t) => {
  const user = newUser();
  const { page } = await openSignedIn(t, user);
  // The hold ends only when the test moves the page's and the service's clocks on.
  await pausedClock(page);
  app.service.clock.set();
  t.after(() => app.service.clock.release());
  await writeNew(page, { to: 'friend@example.net', subject: 'Lunch on Friday', body: 'Shall we meet at noon?' });
  await app.screenshots(page, 'compose-new');
  await page.click('#send-btn');
  await page.waitForFunction(() => /^Sending in \d s Undo$/.test(document.getElementById('toast').textContent));
  assert.equal(await page.$eval('#compose', (d) => d.open), false);
  const [submit] = app.service.calls('EmailSubmission/set').map((c) => c.args.create?.send).filter(Boolean);
  assert.equal(submit.envelope.mailFrom.parameters.HOLDFOR, '5');
  assert.deepEqual(submit.envelope.rcptTo.map((r) => r.email), ['friend@example.net']);
  const created = app.service.calls('Email/set').map((c) => c.args.create?.draft).filter(Boolean).at(-1);
  assert.equal(created.subject, 'Lunch on Friday');
  assert.deepEqual(created.to, [{ email: 'friend@example.net' }]);
  assert.equal(emailsIn(user.account, 'sent').length, 1, 'held in Sent');
  const first = await toastText(page);
  await page.clock.runFor(1000);
  assert.notEqual(await toastText(page), first, 'the countdown ticks');
  await page.click('#toast .toast-action');
  await page.waitForSelector('#compose[open]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Sending stopped. Your message is back in Drafts.');
  assert.equal(await page.textContent('#compose-title'), 'Draft');
  assert.equal(await page.inputValue('#c-subject'), 'Lunch on Friday');
  assert.match(await page.innerText('#c-body'), /Shall we meet at noon\?/);
  assert.equal(emailsIn(user.account, 'sent').length, 0);
  assert.equal(emailsIn(user.account, 'drafts').length, 1);
  assert.equal(app.service.outbox.filter((m) => m.from?.includes?.(user.email) || JSON.stringify(m).includes('Lunch on Friday')).length, 0, 'nothing went out');
  // Sending the draft again replaces it: Drafts ends empty.
  await page.click('#send-btn');
  await page.waitForFunction(() => /^Sending in/.test(document.getElementById('toast').textContent));
  assert.equal(emailsIn(user.account, 'drafts').length, 0);
});

test('a reload during the hold brings back Unsend; after the release it is too late', async (t) => {
  const user = newUser({ undo: 30 });
  const { page } = await openSignedIn(t, user);
  await writeNew(page, { to: 'friend@example.net', subject: 'Held one', body: 'Wait for it.' });
  await page.click('#send-btn');
  await page.waitForFunction(() => /^Sending in (30|29) s/.test(document.getElementById('toast').textContent));
  await page.reload();
  await page.waitForSelector('#app:not([hidden]) #folder-list li');
  await openFolder(page, 'Sent');
  await page.waitForSelector('#messages li[data-id] .date.sending .unsend');
  assert.match(await page.textContent('#messages li[data-id] .date'), /Sending… Unsend/);
  await app.screenshots(page, 'compose-sending-row');
  app.service.clock.set(Date.now() + 31000);
  t.after(() => app.service.clock.release());
  await page.click('#messages li[data-id] .unsend');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Too late: the message has already been sent.');
  assert.equal(emailsIn(user.account, 'sent').length, 1);
});

test('drafts save themselves three seconds after typing and replace their copy', async (t) => {
  const user = newUser();
  const { page } = await openSignedIn(t, user);
  // The three seconds pass when the test moves the page's clock on.
  await pausedClock(page);
  // Opening and closing without a change saves nothing and asks nothing.
  const before = app.service.calls('Email/set').length;
  await page.click('#compose-btn');
  await page.waitForSelector('#compose[open]');
  await page.click('#compose-close');
  await page.waitForFunction(() => !document.getElementById('compose').open);
  await page.clock.runFor(5000);
  await sleep(300);
  assert.equal(app.service.calls('Email/set').length, before);
  assert.equal(emailsIn(user.account, 'drafts').length, 0);

  await writeNew(page, { subject: 'Notes for Monday' });
  await page.click('#c-body');
  await page.keyboard.type('First thought');
  await page.clock.runFor(3000);
  const first = await until(() => {
    const drafts = emailsIn(user.account, 'drafts');
    return drafts.length === 1 && drafts;
  });
  await page.keyboard.type(', second thought');
  await page.clock.runFor(3000);
  await until(() => {
    const drafts = emailsIn(user.account, 'drafts');
    return drafts.length === 1 && drafts[0].id !== first[0].id;
  });
  // The close question, then Save draft: no change since the last save, so nothing more is written.
  await page.click('#compose-close');
  await page.waitForSelector('#compose-ask:not([hidden])');
  await app.screenshots(page, 'compose-ask');
  await page.click('#compose-ask-save');
  await page.waitForFunction(() => !document.getElementById('compose').open);
  assert.equal(emailsIn(user.account, 'drafts').length, 1);
  // Reopened from Drafts, Discard deletes it.
  await openFolder(page, 'Drafts');
  await page.click('#messages li[data-id]');
  await page.waitForSelector('#compose[open]');
  assert.equal(await page.inputValue('#c-subject'), 'Notes for Monday');
  await page.click('#c-body');
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  await page.click('#compose-close');
  await page.click('#compose-ask-discard');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Draft discarded');
  assert.equal(emailsIn(user.account, 'drafts').length, 0);
});

test('replies honour Reply-To and leave the user out; forwards carry the attachments', async (t) => {
  const user = newUser({
    messages: [{
      subject: 'RE: Budget', replyTo: [{ name: 'Team', email: 'team@example.org' }],
      cc: [{ email: 'carl@example.org' }],
      html: '<p>See the <b>figures</b>.</p><div data-signature="">Ann</div>',
      attachments: [{ name: 'figures.csv', type: 'text/csv', content: 'a,b\n1,2\n' }],
    }],
  });
  user.account.addIdentity?.({ email: user.email, name: 'Other name' });
  const { page } = await openSignedIn(t, user);
  await page.click('#messages li[data-id]');
  await page.waitForSelector('#reply-btn:visible');
  await page.click('#reply-btn');
  await page.waitForSelector('#compose[open]');
  assert.equal(await page.textContent('#compose-title'), 'Reply');
  assert.equal(await page.inputValue('#c-subject'), 'RE: Budget');
  assert.match(await chipsOf(page, TO), /team@example\.org/);
  assert.doesNotMatch(await chipsOf(page, TO), /ann@example\.org/);
  assert.equal(await page.$$eval('#c-body blockquote [data-signature]', (n) => n.length), 0);
  assert.match(await page.innerText('#c-body blockquote'), /See the figures\./);
  await app.screenshots(page, 'compose-reply');
  await page.click('#compose-close');
  await page.click('#compose-ask-discard').catch(() => {});
  await page.waitForFunction(() => !document.getElementById('compose').open);

  await page.click('#replyall-btn');
  await page.waitForSelector('#compose[open]');
  const everyone = `${await chipsOf(page, TO)} ${await chipsOf(page, '#c-cc-row')}`;
  assert.match(everyone, /team@example\.org/);
  assert.match(everyone, /carl@example\.org/);
  assert.doesNotMatch(everyone, new RegExp(user.email.replace('.', '\\.')));
  await page.click('#send-btn');
  await page.waitForFunction(() => /^Sending in/.test(document.getElementById('toast').textContent));
  const reply = app.service.calls('Email/set').map((c) => c.args.create?.draft).filter(Boolean).at(-1);
  assert.deepEqual(reply.inReplyTo, user.made[0].messageId);

  await page.click('#forward-btn');
  await page.waitForSelector('#compose[open]');
  assert.equal(await page.inputValue('#c-subject'), 'Fwd: RE: Budget');
  assert.match(await page.textContent('#c-attachments'), /figures\.csv/);
  await page.fill('#c-to', 'boss@example.net');
  await page.click('#send-btn');
  await page.waitForFunction(() => !document.getElementById('compose').open);
  const forward = app.service.calls('Email/set').map((c) => c.args.create?.draft).filter(Boolean).at(-1);
  const [carried] = user.made[0].attachments;
  assert.equal(carried.name, 'figures.csv');
  assert.ok(JSON.stringify(forward).includes(`"blobId":"${carried.blobId}"`), JSON.stringify(forward));
});

test('the checks at Send, attachments and their limits, uploads awaited, offline', async (t) => {
  const user = newUser();
  const { page } = await openSignedIn(t, user);
  await writeNew(page, { subject: 'Files' });
  await page.click('#show-bcc');
  await page.fill('#c-bcc', 'hidden@example.net');
  await page.click('#send-btn');
  assert.equal(await page.textContent('#compose-error'), 'Add at least one address in To.');
  await page.fill('#c-to', 'bob');
  await page.click('#send-btn');
  assert.equal(await page.textContent('#compose-error'), 'Check the address "bob": it isn\'t a complete email address.');
  await page.click(`${TO} .chip-x[aria-label="Remove bob"]`);
  await page.fill('#c-to', 'friend@example.net');

  // Two files of 15,000,000 bytes: the second is refused with the total.
  const dir = mkdtempSync(path.join(os.tmpdir(), 'compose-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const big = Buffer.alloc(15000000, 1);
  for (const name of ['one.bin', 'two.bin']) writeFileSync(path.join(dir, name), big);
  await page.setInputFiles('#c-file', [path.join(dir, 'one.bin'), path.join(dir, 'two.bin')]);
  await page.waitForSelector('#c-attachments li');
  assert.equal(await page.textContent('#compose-error'),
    'Together these files come to 30.0 MB, more than the 25.0 MB one message can carry. Send some of them in a second message.');
  // Leaving the To field turns its text into a chip a moment later: the refusal stays.
  await page.focus('#c-subject');
  await page.waitForSelector(`${TO} .chip-text:text-is("friend@example.net")`);
  assert.equal(await page.isVisible('#compose-error'), true, 'a refused file stays said while the recipients change');
  await page.waitForSelector('#c-attachments li:not(.pending)');
  assert.equal(await page.$$eval('#c-attachments li', (l) => l.length), 1);
  await page.click('#c-attachments button[aria-label="Remove one.bin"]');
  await page.waitForFunction(() => document.querySelectorAll('#c-attachments li').length === 0);

  // An upload held by the service: Send waits, counting, and goes once it finishes.
  const stall = app.service.inject({ route: 'upload', stall: true });
  await page.setInputFiles('#c-file', [{ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') }]);
  await stall.arrived;
  await page.waitForSelector('#c-attachments li.pending');
  await page.click('#send-btn');
  await page.waitForFunction(() => /^Uploading/.test(document.getElementById('send-btn').textContent));
  await app.screenshots(page, 'compose-uploading');
  stall.release();
  await page.waitForFunction(() => !document.getElementById('compose').open).catch(async () => {
    assert.fail(`${await page.textContent('#compose-error')} | ${await page.textContent('#send-btn')} | ${await page.textContent('#c-attachments')}`);
  });
  const sent = app.service.calls('Email/set').map((c) => c.args.create?.draft).filter(Boolean).at(-1);
  assert.match(JSON.stringify(sent), /notes\.txt/);
  assert.doesNotMatch(JSON.stringify(sent), /one\.bin/);
  assert.equal(await page.textContent('#send-btn'), 'Send');

  // Cancelling the awaited upload stops the send.
  await writeNew(page, { to: 'friend@example.net', subject: 'Cancelled' });
  const stall2 = app.service.inject({ route: 'upload', stall: true });
  await page.setInputFiles('#c-file', [{ name: 'slow.txt', mimeType: 'text/plain', buffer: Buffer.from('slow') }]);
  await stall2.arrived;
  await page.click('#send-btn');
  await page.waitForFunction(() => /^Uploading/.test(document.getElementById('send-btn').textContent));
  await page.click('#c-attachments button[aria-label="Cancel slow.txt"]');
  await page.waitForFunction(() => document.getElementById('compose-error').textContent.startsWith('slow.txt didn\'t finish uploading'));
  stall2.release();

  // Offline at Send keeps the message.
  await page.evaluate(() => window.__setOnline(false));
  await page.click('#send-btn');
  await page.waitForFunction(() => document.getElementById('compose-error').textContent.startsWith("You're offline"));
  assert.equal(await page.$eval('#compose', (d) => d.open), true);
  assert.equal(await page.inputValue('#c-subject'), 'Cancelled');
  await page.evaluate(() => window.__setOnline(true));
});

test('a mail link fills a new message; while another provider\'s account shows it is not taken', async (t) => {
  const user = newUser();
  const { page } = await openSignedIn(t, user);
  const opened = await page.evaluate(() => window.__peloraMailto('mailto:ann+news@example.com?subject=Two%20lines&body=One%0D%0ATwo'));
  assert.equal(opened, true);
  await page.waitForSelector('#compose[open]');
  assert.match(await chipsOf(page, TO), /ann\+news@example\.com/);
  assert.equal(await page.inputValue('#c-subject'), 'Two lines');
  assert.match(await page.innerText('#c-body'), /^One\nTwo/);
  const refused = await page.evaluate(() => {
    document.body.classList.add('ext-account');
    const answer = window.__peloraMailto('mailto:x@example.com');
    document.body.classList.remove('ext-account');
    return answer;
  });
  assert.equal(refused, false);
});

test('a draft\'s copies go in the request that saves the next one, also a copy whose answer was lost', async (t) => {
  const user = newUser();
  const { page } = await openSignedIn(t, user);
  app.service.clearLog();
  await writeNew(page, { subject: 'Copies', body: 'First part' });
  await until(() => emailsIn(user.account, 'drafts').length === 1);
  // Every save's answer is lost on its way back: the service keeps each copy, the page never learns
  // their ids (the browser may send a request again by itself when its connection closes).
  app.service.inject({ route: 'api', method: 'Email/set', lose: true, times: 1000 });
  await page.keyboard.type(', second part');
  await page.waitForSelector('#compose-note:not([hidden])');
  assert.match(emailsIn(user.account, 'drafts').map((e) => e.searchText).join(), /second part/, 'saved, unknown to the page');
  app.service.clearFaults();
  await app.screenshots(page, 'compose-draft-not-saved');
  await page.keyboard.type(', third part');
  await until(() => emailsIn(user.account, 'drafts').some((e) => e.searchText.includes('third part')));
  assert.deepEqual(emailsIn(user.account, 'drafts').map((e) => e.searchText.trim()), ['first part, second part, third part']);
  const removalsAlone = app.service.apiRequests().filter((r) => r.body.methodCalls.every((c) => !c[1].create) &&
    r.body.methodCalls.some((c) => c[0] === 'Email/set' && (c[1].destroy || c[1]['#destroy'])));
  assert.deepEqual(removalsAlone, [], 'no request removes a copy apart from the one that saves the next');
});

test('while a message is being sent its dialog takes no typing, and what went out leaves no draft', async (t) => {
  const user = newUser();
  const { page } = await openSignedIn(t, user);
  await writeNew(page, { to: 'friend@example.net', subject: 'As sent', body: 'Exactly this.' });
  const held = app.service.inject({ route: 'api', method: 'EmailSubmission/set', stall: true });
  await page.click('#send-btn');
  await held.arrived;
  // The user clicks into the message and the subject and types on.
  for (const field of ['#c-body', '#c-subject']) {
    const box = await page.locator(field).boundingBox();
    await page.mouse.click(box.x + box.width - 10, box.y + box.height / 2);
    await page.keyboard.type(' And more.');
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.innerText('#c-body'), 'Exactly this.');
  assert.equal(await page.inputValue('#c-subject'), 'As sent');
  held.release();
  await page.waitForFunction(() => /^Sending in/.test(document.getElementById('toast').textContent));
  const [sent] = emailsIn(user.account, 'sent');
  assert.equal(sent.subject, 'As sent');
  assert.doesNotMatch(sent.searchText, /and more/);
  assert.deepEqual(emailsIn(user.account, 'drafts'), []);
});
