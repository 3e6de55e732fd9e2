// What the user is told after Send, in Chromium against the JMAP test service. When the answer does
// not come back (the connection cut after the service took the message, a body that stops half-way
// and meets the request's time limit, the connection cut before the service had it, the service
// unreachable while the page finds out), the page looks the message up before anything can go again
// and says what became of it; Send is never left disabled, and no message goes out twice. For another
// provider's account, a message delivered whose copy could not be filed in Sent is reported as such.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWebmail } from '../support/webmail.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

const SENT_ANYWAY = 'Message sent ✓ It went out although the connection dropped during Send.';
const NOT_SENT = "This message hasn't been sent: the connection dropped before the mail server took it. It's still here: tap Send again.";
const UNKNOWN = "The connection dropped during Send, and the mail server can't be reached to tell whether your message went out. " +
  "It won't be sent twice: Pelora Mail checks first and keeps trying.";

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

function newUser(undo) {
  users += 1;
  const email = `sender${users}@example.com`;
  const account = app.service.addUser({ email, password: `pw ${users}`, name: `Sender ${users}` });
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
  const local = {
    'pelora.accounts': { active: 'a1', list: [{ id: 'a1', kind: 'pelora', user: email, remember: true, header: `Basic ${Buffer.from(`${email}:${device.secret}`).toString('base64')}`, appId: device.id }] },
    'pelora.undoSeconds': String(undo),
  };
  return { email, account, local };
}

const outgoing = (subject) => app.service.outbox.filter((m) => m.raw.toString('utf8').includes(`Subject: ${subject}`));
const messagesIn = (account, role, subject) => [...account.objects('Email').values()]
  .filter((e) => e.subject === subject && e.mailboxIds[account.role(role).id]);

async function write(page, subject) {
  await page.click('#compose-btn');
  await page.waitForSelector('#compose[open]');
  await page.fill('#c-to', 'friend@example.net');
  await page.fill('#c-subject', subject);
  await page.click('#c-body');
  await page.keyboard.type('Only once, please.');
}

test('Send whose answer was lost: the page finds out what became of the message before anything goes again', async (t) => {
  // A browser resends by itself a request whose answer never began on a connection it had used
  // before (Chromium does, more than once): `times: Infinity` loses the resends' answers too.
  const lose = (times) => ({ route: 'api', method: 'EmailSubmission/set', lose: true, times });
  const cases = [
    {
      name: 'the connection is cut after the service sent it; the browser\'s resend is answered',
      undo: 0,
      fault: lose(1),
      outcome: 'sent',
      notice: 'Message sent ✓',
    },
    {
      name: 'the connection is cut after the service sent it, and again for each of the browser\'s resends',
      undo: 0,
      fault: lose(Infinity),
      outcome: 'sent',
      notice: SENT_ANYWAY,
    },
    {
      name: 'the answer stops half-way, after the service took it into its hold',
      undo: 30,
      fault: { route: 'api', method: 'EmailSubmission/set', stallBody: true },
      clock: true,
      outcome: 'held',
    },
    {
      name: 'the connection is cut before the service had it, and again for each of the browser\'s resends',
      undo: 0,
      fault: { route: 'api', method: 'EmailSubmission/set', drop: true, times: Infinity },
      outcome: 'not sent',
    },
    {
      name: 'the service cannot be reached while the page finds out',
      undo: 0,
      fault: lose(1),
      down: true,
      outcome: 'sent',
      notice: SENT_ANYWAY,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t2) => {
      const user = newUser(c.undo);
      const subject = `Lost answer ${users}`;
      const { page } = await app.open(t2, { local: user.local });
      if (c.clock) await page.clock.install();
      await page.waitForSelector('#app:not([hidden]) #folder-list li');
      await write(page, subject);
      const rule = app.service.inject(c.fault);
      if (c.down) {
        // The service goes away as soon as it has answered nothing; it comes back when the test says.
        rule.arrived.then(() => app.service.goDown());
        t2.after(() => app.service.comeBack());
      }
      await page.click('#send-btn');
      await rule.arrived;
      if (c.clock) {
        // The headers and half the answer came; the request's time limit ends the wait.
        await page.waitForFunction(() => document.getElementById('send-btn').disabled);
        await page.clock.fastForward(20000);
      }

      if (c.down) {
        await page.waitForFunction((text) => document.getElementById('compose-error').textContent === text, UNKNOWN);
        assert.equal(await page.$eval('#send-btn', (b) => b.disabled), false, 'Send can be pressed again');
        await app.screenshots(page, 'compose-lost-send-unknown');
        // Send again while the service is still away: nothing goes, the same notice stays.
        await page.click('#send-btn');
        await page.waitForFunction((text) => !document.getElementById('send-btn').disabled &&
          document.getElementById('compose-error').textContent === text, UNKNOWN);
        await app.service.comeBack();
        await page.click('#send-btn');
      }

      if (c.outcome === 'sent') {
        await page.waitForFunction((text) => document.getElementById('toast').textContent === text, c.notice);
        assert.equal(await page.$eval('#compose', (d) => d.open), false);
      } else if (c.outcome === 'held') {
        await page.waitForFunction(() => /^Sending in \d+ s/.test(document.getElementById('toast').textContent));
        assert.equal(await page.$eval('#compose', (d) => d.open), false);
        // The hold is the service's; Undo still calls the message back.
        await page.click('#toast .toast-action');
        await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sending stopped'));
        assert.equal(messagesIn(user.account, 'drafts', subject).length, 1);
      } else {
        await page.waitForFunction((text) => document.getElementById('compose-error').textContent === text, NOT_SENT);
        assert.equal(await page.$eval('#send-btn', (b) => b.disabled), false, 'Send can be pressed again');
        assert.equal(await page.inputValue('#c-subject'), subject);
        await app.screenshots(page, 'compose-lost-send-not-sent');
        app.service.clearFaults();
        await page.click('#send-btn');
        await page.waitForFunction(() => document.getElementById('toast').textContent === 'Message sent ✓');
      }
      assert.equal(outgoing(subject).length, c.outcome === 'held' ? 0 : 1, 'the message went out once at most');
      assert.equal(messagesIn(user.account, 'sent', subject).length, c.outcome === 'held' ? 0 : 1);
      if (c.outcome !== 'held') assert.equal(messagesIn(user.account, 'drafts', subject).length, 0, 'no stray copy in Drafts');
    });
  }
});

test('a message held for Undo is kept on the device: a new start of the page brings back its countdown', async (t) => {
  const user = newUser(30);
  const subject = 'Held over a restart';
  const first = await app.open(t, { local: user.local });
  await first.page.waitForSelector('#app:not([hidden]) #folder-list li');
  await write(first.page, subject);
  await first.page.click('#send-btn');
  await first.page.waitForFunction(() => /^Sending in \d+ s/.test(document.getElementById('toast').textContent));
  // What a restart keeps: the device's storage, not the session's.
  const kept = await first.page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
  await first.context.close();

  const { page } = await app.open(t, { local: kept });
  await page.waitForFunction(() => /^Sending in \d+ s$/.test(document.getElementById('toast').firstChild?.data ?? ''));
  assert.equal(await page.textContent('#toast .toast-action'), 'Undo');
  await app.screenshots(page, 'compose-held-after-restart');
  await page.click('#toast .toast-action');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Sending stopped. Your message is back in Drafts.');
  assert.equal(await page.inputValue('#c-subject'), subject);
  assert.equal(messagesIn(user.account, 'drafts', subject).length, 1);
  assert.equal(outgoing(subject).length, 0);
});

test("another provider's account: a message sent whose copy could not be filed in Sent says so", async (t) => {
  const ext = {
    id: 'id-ext', kind: 'imap', user: 'bob@other.example', remember: true,
    config: {
      id: 'id-ext', email: 'bob@other.example', name: 'Bob', username: 'bob@other.example', auth: 'password', providerName: '',
      imap: { host: 'imap.other.example', port: 993, security: 'tls' }, smtp: { host: 'smtp.other.example', port: 465, security: 'tls' },
    },
  };
  const shell = {
    ext_folders: ['INBOX', 'Drafts', 'Sent'].map((name) => ({ path: name, name, role: name.toLowerCase(), total: 0, unread: 0 })),
    ext_list: { total: 0, items: [] },
    ext_send: { copySaved: false, error: "Couldn't reach imap.other.example. Check the server name and your connection." },
  };
  const { page } = await app.open(t, { shell, local: { 'pelora.accounts': { active: ext.id, list: [ext] } } });
  await page.waitForSelector('body.ext-account #app:not([hidden]) #folder-list li');
  await write(page, 'Copy not filed');
  await page.click('#send-btn');
  await page.waitForFunction(() => document.getElementById('toast').textContent === "Sent, but the copy couldn't be saved in Sent.");
  assert.equal(await page.$eval('#compose', (d) => d.open), false);
  await app.screenshots(page, 'compose-sent-without-copy');
});
