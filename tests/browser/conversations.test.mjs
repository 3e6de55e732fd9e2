// Conversations end to end in Chromium: a long conversation opens as cards folded around a pill,
// own messages on the right, quoted history cut; a reply from a card joins the conversation on the
// server; archiving a conversation moves every message of it and leaves the replies in Sent; paging
// while new mail arrives never shows a conversation twice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { basic, startWebmail } from '../support/webmail.mjs';
import { pausedClock } from '../support/browser.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

const ANN = { name: 'Ann Lee', email: 'ann@example.org' };
const BEN = { name: 'Ben Ortiz', email: 'ben@example.org' };

function newUser(local = {}) {
  users += 1;
  const email = `talker${users}@example.com`;
  const account = app.service.addUser({ email, password: `pw ${users}`, name: `Talker ${users}` });
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
  const me = { name: `Talker ${users}`, email };
  return {
    email, me, account,
    local: { 'pelora.threads': 'on', 'pelora.accounts': { active: 'a1', list: [{ id: 'a1', kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id }] }, ...local },
  };
}

// A conversation of `count` messages, every third one the user's own (in Sent), the others from Ann
// and Ben in the Inbox; each answer quotes the message before it. Only the newest is unread.
function conversation(user, count, { subject = 'Trip planning', start = Date.now() - count * 3600000 } = {}) {
  const made = [];
  for (let i = 0; i < count; i += 1) {
    const mine = i % 3 === 1;
    const from = mine ? user.me : i % 2 === 0 ? ANN : BEN;
    const previous = made[i - 1];
    const text = previous
      ? `Answer number ${i + 1}.\n\nOn Monday, ${previous.from[0].name} wrote:\n> ${previous.preview.split(' On ')[0]}`
      : 'Where shall we go this summer?';
    made.push(user.account.addMessage({
      role: mine ? 'sent' : 'inbox',
      from: [from],
      to: mine ? [ANN, BEN] : [user.me],
      cc: mine ? [] : [i % 2 === 0 ? BEN : ANN],
      subject: i === 0 ? subject : `Re: ${subject}`,
      text,
      attachments: i === 2 ? [{ name: 'route.csv', type: 'text/csv', content: Buffer.from('day,place\n1,Lisbon\n') }] : [],
      receivedAt: start + i * 3600000,
      inReplyTo: previous?.messageId,
      references: previous ? [...(previous.references ?? []), ...previous.messageId] : undefined,
      keywords: i === count - 1 ? {} : { $seen: true },
    }));
  }
  return made;
}

async function openSignedIn(t, user, options = {}) {
  const opened = await app.open(t, { local: user.local, ...options });
  await opened.page.waitForSelector('#messages li[data-id]');
  opened.page.on('dialog', (d) => d.accept().catch(() => {}));
  return opened;
}

async function openConversation(page, rowId) {
  await page.click(`#messages li[data-id="${rowId}"]`);
  await page.waitForSelector('#thread-body:not([hidden]) .th-msg.is-latest .th-frame');
  await page.waitForFunction(() => document.querySelector('.th-msg.is-latest .th-frame')?.contentDocument?.body?.textContent.includes('Answer'));
}

function cardFacts(page) {
  return page.evaluate(() => [...document.querySelectorAll('.th-cards > *')].map((node) => {
    if (node.classList.contains('th-more')) return `pill: ${node.textContent}`;
    if (node.classList.contains('th-day')) return null;
    return [...node.classList].filter((c) => c !== 'th-msg').join(' ');
  }).filter(Boolean));
}

test('a long conversation: one row, cards folded around a pill, quotes cut, people and files', async (t) => {
  const user = newUser();
  const made = conversation(user, 12);
  user.account.addMessage({ role: 'inbox', from: [BEN], to: [user.me], subject: 'Lunch?', text: 'Tomorrow?', receivedAt: Date.now() - 30 * 3600000 });
  const { page } = await openSignedIn(t, user);
  const rows = await page.$$eval('#messages li[data-id]', (items) => items.map((li) => li.querySelector('.from').textContent));
  assert.deepEqual(rows, ['Ann, me, Ben12', 'Ben Ortiz']);
  assert.equal(await page.getAttribute('#messages li[data-id] .th-count', 'aria-label'), '12 messages');
  assert.ok(await page.$('#messages li[data-id] .th-replied'));

  const newest = made.at(-1);
  const rowId = await page.getAttribute('#messages li[data-id]', 'data-id');
  await openConversation(page, rowId);
  assert.deepEqual(await cardFacts(page), [
    'theirs is-folded',
    'pill: Show 8 earlier messages',
    'theirs is-folded',
    'mine is-folded',
    'theirs is-open is-latest',
  ]);
  const latest = await page.evaluate(() => {
    const frame = document.querySelector('.th-msg.is-latest .th-frame');
    return {
      sandbox: frame.getAttribute('sandbox'),
      text: frame.contentDocument.body.textContent,
      quoted: document.querySelector('.th-msg.is-latest .th-quoted')?.textContent,
      subject: document.querySelector('.th-subject').textContent,
      sub: document.querySelector('.th-sub').textContent,
      people: [...document.querySelectorAll('.th-person strong')].map((s) => s.textContent),
      files: [...document.querySelectorAll('.th-file')].map((f) => f.textContent),
      tools: [...document.querySelectorAll('.th-tools [data-tool]')].map((b) => b.getAttribute('aria-label')),
    };
  });
  assert.equal(latest.sandbox, 'allow-same-origin allow-popups allow-popups-to-escape-sandbox');
  assert.match(latest.text, /Answer number 12\./);
  assert.doesNotMatch(latest.text, /wrote:/);
  assert.equal(latest.quoted, '··· Show quoted text');
  assert.equal(latest.subject, 'Re: Trip planning');
  assert.match(latest.sub, /12 messages·3 people·1 attachment/);
  assert.deepEqual(latest.people, ['Ann Lee', 'Ben Ortiz', 'You']);
  assert.deepEqual(latest.files, ['route.csv · 1 KB']);
  assert.deepEqual(latest.tools, ['Archive conversation (e)', 'Delete conversation (#)', 'Move', 'Star', 'Mark unread']);
  // Opening marked the unread newest read.
  assert.equal(user.account.objects('Email').get(newest.id).keywords.$seen, true);

  await page.click('.th-msg.is-latest .th-quoted');
  await page.waitForFunction(() => document.querySelector('.th-msg.is-latest .th-frame')?.contentDocument?.body?.textContent.includes('wrote:'));
  assert.equal(await page.textContent('.th-msg.is-latest .th-quoted'), '··· Hide quoted text');

  await page.click('.th-more');
  const all = await cardFacts(page);
  assert.equal(all.length, 12);
  assert.deepEqual(all.map((c) => c.split(' ')[0]), made.map((m) => (m.from[0].email === user.email ? 'mine' : 'theirs')));

  await page.click('.th-msg:nth-child(1 of .th-msg) .th-folded');
  assert.equal(await page.$$eval('.th-msg.is-open', (n) => n.length), 2);
  await page.click('.th-sub .th-link >> text=Collapse all');
  assert.equal((await cardFacts(page)).length, 5);
  await app.screenshots(page, 'conversation');
});

test('a reply from a card joins the conversation on the server', async (t) => {
  const user = newUser({ 'pelora.undoSeconds': '0' });
  const made = conversation(user, 4);
  const { page } = await openSignedIn(t, user);
  await openConversation(page, await page.getAttribute('#messages li[data-id]', 'data-id'));
  await page.click('.th-msg.is-latest .th-actions [data-tool="reply"]');
  await page.waitForSelector('#compose[open]');
  assert.equal(await page.inputValue('#c-subject'), 'Re: Trip planning');
  await page.click('#send-btn');
  const newest = made.at(-1);
  const sentId = user.account.role('sent').id;
  const isReply = (e) => e.mailboxIds?.[sentId] && !made.some((m) => m.id === e.id);
  await page.waitForFunction(() => !document.getElementById('compose').open);
  for (let i = 0; i < 100 && ![...user.account.objects('Email').values()].some(isReply); i += 1) await new Promise((r) => { setTimeout(r, 50); });
  const reply = [...user.account.objects('Email').values()].find(isReply);
  assert.ok(reply, 'the reply is in Sent');
  assert.deepEqual(reply.inReplyTo, newest.messageId);
  assert.deepEqual(reply.references, [...made.flatMap((m) => m.messageId)]);
  assert.equal(reply.threadId, newest.threadId);
});

test('archiving a conversation moves each of its messages, the replies stay in Sent', async (t) => {
  const user = newUser({ 'pelora.readingPane': 'right' });
  const made = conversation(user, 6);
  const other = user.account.addMessage({ role: 'inbox', from: [BEN], to: [user.me], subject: 'Lunch?', text: 'Tomorrow?', receivedAt: Date.now() - 30 * 3600000 });
  const { page } = await openSignedIn(t, user);
  await openConversation(page, made.at(-1).id);
  await page.click('.th-tools [data-tool="archive"]');
  await page.waitForFunction(() => document.getElementById('thread-body').hidden);
  const archive = user.account.role('archive')?.id;
  assert.ok(archive, 'the Archive folder was made on first use');
  for (const m of made) {
    const now = user.account.objects('Email').get(m.id).mailboxIds;
    const want = m.from[0].email === user.email ? user.account.role('sent').id : archive;
    assert.deepEqual(Object.keys(now), [want], m.subject);
  }
  assert.deepEqual(Object.keys(user.account.objects('Email').get(other.id).mailboxIds), [user.account.role('inbox').id]);
  assert.deepEqual(await page.$$eval('#messages li[data-id]', (items) => items.map((li) => li.getAttribute('data-id'))), [other.id]);
  assert.match(await page.textContent('#toast'), /Conversation archived/);

  // A conversation archived from the list while it shows leaves the reader too.
  const second = conversation(user, 2, { subject: 'Second thoughts', start: Date.now() - 20 * 3600000 });
  await page.click('#refresh-btn').catch(() => {});
  await page.waitForSelector(`#messages li[data-id="${second[0].id}"]`);
  await openConversation(page, second[0].id);
  await page.click(`#messages li[data-id="${second[0].id}"] .row-check`);
  await page.click('#bulk-bar [data-bulk="archive"]');
  await page.waitForFunction(() => document.getElementById('thread-body').hidden);
  assert.deepEqual(Object.keys(user.account.objects('Email').get(second[0].id).mailboxIds), [archive]);
});

test('"Load more" while new mail arrives shows no conversation twice', async (t) => {
  const user = newUser();
  const start = Date.now() - 100 * 3600000;
  for (let i = 0; i < 7; i += 1) conversation(user, 2, { subject: `Topic ${i}`, start: start + i * 7200000 });
  // The page hears of the new mail only when it asks for the next page: the stream is silent and
  // the page's clock, which times its polls, stands still.
  const quiet = app.service.inject({ path: '/jmap/eventsource', stall: true, times: Infinity });
  t.after(() => quiet.release());
  const { page } = await app.open(t, { local: user.local, init: ['globalThis.__PELORA_PAGE = 3;'], goto: false });
  await pausedClock(page);
  await page.goto(`${app.pages.origin}/`);
  await page.waitForSelector('#messages li[data-id]');
  assert.equal(await page.$$eval('#messages li[data-id]', (n) => n.length), 3);
  // Two new conversations push the older ones down by two places.
  conversation(user, 1, { subject: 'Fresh news', start: Date.now() - 60000 });
  conversation(user, 1, { subject: 'More news', start: Date.now() - 30000 });
  // Each press brings the next three places, of which the ones already shown are left out.
  for (const want of [4, 5, 6, 7]) {
    await page.click('#more-btn');
    await page.waitForFunction((n) => document.querySelectorAll('#messages li[data-id]').length === n, want);
  }
  const subjects = await page.$$eval('#messages li[data-id] .subject', (items) => items.map((s) => s.textContent));
  assert.equal(new Set(subjects).size, subjects.length, subjects.join(' | '));
  assert.ok(subjects.every((s) => /Topic/.test(s)), subjects.join(' | '));
});
