// Settings end to end in Chromium: the dialog and its tabs, a rule made in the page that sorts newly
// delivered mail in the service, Block sender from the reader, the out-of-office reply with its
// banner, the keyboard shortcuts and their help sheet, one-click unsubscribe with the mailto
// fallback, and the push module staying silent on the desktop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { basic, startWebmail } from '../support/webmail.mjs';
import { shellCalls } from '../support/shell-stand-in.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';
import { sieveToolsAvailable } from '../../tools/jmap-server/sieve-run.mjs';
import { addScript } from '../../tools/jmap-server/capabilities/sieve.mjs';
import { MAX_BLOCKED, buildScript, emptyMeta } from '../../webmail/sieve.js';

let app;
let users = 0;
const tools = sieveToolsAvailable();

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

function newUser() {
  users += 1;
  const email = `set${users}@example.com`;
  const account = app.addUser({ email, password: `pw ${users}`, name: `Set ${users}`, count: 4 });
  account.addMailbox({ name: 'Projects', sortOrder: 9 });
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2026-01-01' });
  const entry = { id: `id-${email}`, kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id };
  const now = Date.now();
  const news = account.addMessage({
    role: 'inbox',
    from: [{ name: 'Shop News', email: 'news@shop.example' }],
    to: [{ email }],
    subject: 'This week at the shop',
    text: 'Deals.',
    receivedAt: now - 1000,
    headers: [
      { name: 'List-Unsubscribe', value: '<https://shop.example/u/1>, <mailto:leave@shop.example?subject=unsubscribe>' },
      { name: 'List-Unsubscribe-Post', value: 'List-Unsubscribe=One-Click' },
      { name: 'List-Id', value: '"Shop Weekly" <weekly.shop.example>' },
    ],
  });
  const pest = account.addMessage({
    role: 'inbox', from: [{ name: 'Pest', email: 'pest@nuisance.example' }], to: [{ email }],
    subject: 'Buy now', text: 'Really.', receivedAt: now - 2000,
  });
  // The plain Inbox: newsletters would otherwise sort into their own tab.
  return { email, account, news, pest, local: { 'pelora.accounts': { active: entry.id, list: [entry] }, 'pelora.tabs': 'off' } };
}

const folderOf = (account, id) => {
  const email = account.get('Email', id);
  return Object.keys(email.mailboxIds).map((m) => account.get('Mailbox', m).name);
};

async function openReader(page, subject) {
  await page.waitForSelector('#messages li[data-id]', { state: 'attached' });
  await page.click(`#messages li[data-id] .subject:text-is("${subject}")`);
  await page.waitForSelector('#reader-body:not([hidden])');
}

async function toast(page, text) {
  await page.waitForFunction((t) => document.getElementById('toast')?.textContent.includes(t), text);
}

async function openSettings(page, tab) {
  await page.click('#account-btn');
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-dialog[open]');
  if (tab) await page.click(`#set-tab-${tab}`);
}

test('settings, rules, blocking, out of office and shortcuts', async (t) => {
  const user = newUser();
  const { page } = await app.open(t, { local: user.local });
  await page.waitForSelector('#messages li[data-id]');

  await t.test('the dialog lists the sections; arrows wrap along the tabs', async () => {
    await openSettings(page);
    const tabs = await page.$$eval('.set-tab', (list) => list.map((b) => b.textContent));
    assert.deepEqual(tabs.slice(0, 5), ['Shortcuts', 'Out of office', 'Rules', 'Blocked senders', 'Layout']);
    assert.equal(await page.getAttribute('#set-tab-shortcuts', 'aria-selected'), 'true');
    await page.focus('#set-tab-shortcuts');
    await page.keyboard.press('ArrowLeft');
    const last = tabs.at(-1);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), last);
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'set-tab-shortcuts');
    await page.click('#set-tab-rules');
    await page.waitForSelector('.rule-form');
    await app.screenshots(page, 'settings-rules');
  });

  await t.test('a rule made here sorts new mail on the server', async () => {
    await page.fill('.rule-form input[aria-label="Contains"]', '');
    await page.click('.rule-form button[type="submit"]');
    assert.equal(await page.textContent('.rule-form .error'), 'Type the text to look for. Choose a folder.');
    await page.selectOption('.rule-form select[aria-label="When"]', 'subject');
    await page.fill('.rule-form input[aria-label="Contains"]', 'report');
    const projects = [...user.account.objects('Mailbox').values()].find((m) => m.name === 'Projects');
    await page.selectOption('.rule-form select[aria-label="Folder"]', projects.id);
    await page.click('.rule-form button[type="submit"]');
    await toast(page, 'Rule added');
    await page.waitForSelector('.set-item-text:text-is("Subject contains “report” → move to Projects")');
    const active = [...user.account.objects('SieveScript').values()].filter((s) => s.isActive).map((s) => s.name);
    assert.deepEqual(active, ['pelora']);
    if (tools) {
      const arrived = user.account.deliver({ from: [{ email: 'boss@work.example' }], to: [{ email: user.email }], subject: 'Monthly report', text: 'Numbers.' });
      assert.deepEqual(folderOf(user.account, arrived.id), ['Projects']);
    }
    await page.click('.set-item .set-switch');
    await toast(page, 'Rule off');
    await page.waitForSelector('.set-item.off');
    await app.screenshots(page, 'settings-rule-off');
  });

  await t.test('out of office: refused without a message, then on with the banner, then off from it', async () => {
    await page.click('#set-tab-vacation');
    await page.waitForSelector('#ooo-on');
    await page.check('#ooo-on');
    await page.fill('#ooo-text', '');
    await page.click('.set-form button[type="submit"]');
    assert.equal(await page.textContent('.set-form .error'), 'Write the message people will get.');
    await page.fill('#ooo-text', 'Away until Monday.');
    await page.click('.set-form button[type="submit"]');
    await toast(page, 'Out of office is on');
    const record = user.account.get('VacationResponse', 'singleton');
    assert.equal(record.isEnabled, false);
    assert.equal(record.textBody, 'Away until Monday.');
    assert.equal(record.subject, 'Out of office');
    await app.screenshots(page, 'settings-vacation');
    await page.click('#settings-dialog .compose-foot .btn');
    await page.waitForSelector('#ooo-banner:not([hidden])');
    assert.equal(await page.textContent('#ooo-banner .ooo-text'), 'Out of office is on.');
    assert.equal(await page.evaluate(() => document.body.classList.contains('ooo-on')), true);
    await app.screenshots(page, 'ooo-banner');
    await page.click('#ooo-banner .btn-primary');
    await toast(page, 'Out of office is off');
    await page.waitForSelector('#ooo-banner', { state: 'hidden' });
    const meta = [...user.account.objects('SieveScript').values()].find((s) => s.name === 'pelora').text;
    assert.match(meta, /"rules":\[\{"id":"[0-9a-z]+","enabled":false,"field":"subject","value":"report"/, 'the rules stay as they were');
  });

  await t.test('Block sender moves the message to Junk and the next one follows', async () => {
    await openReader(page, 'Buy now');
    await page.waitForSelector('#block-btn:not([hidden])');
    await page.click('#block-btn');
    await page.waitForSelector('#block-dialog[open]');
    assert.equal(await page.textContent('#block-text'),
      'New mail from pest@nuisance.example will go straight to Junk Mail. This message moves there too. You can unblock them in Settings → Blocked senders.');
    assert.equal(await page.textContent('#block-domain'), 'Block all of nuisance.example');
    await app.screenshots(page, 'block-dialog');
    await page.click('#block-addr');
    await toast(page, 'Blocked pest@nuisance.example');
    assert.deepEqual(folderOf(user.account, user.pest.id), ['Junk Mail']);
    if (tools) {
      const next = user.account.deliver({ from: [{ email: 'pest@nuisance.example' }], to: [{ email: user.email }], subject: 'Again', text: 'Hi.' });
      assert.deepEqual(folderOf(user.account, next.id), ['Junk Mail']);
    }
    await openSettings(page, 'blocked');
    await page.waitForSelector('.set-item-text:text-is("pest@nuisance.example")');
    await page.click('#settings-dialog .compose-foot .btn');
  });

  await t.test('shortcuts: "?" opens the sheet, keys skip fields, the switch turns them off', async () => {
    await page.click('#list-title');
    await page.keyboard.press('?');
    await page.waitForSelector('#shortcuts-dialog[open]');
    assert.equal(await page.textContent('#kb-state'), 'Press a key anywhere in Mail, as long as you are not typing.');
    await app.screenshots(page, 'shortcuts-sheet');
    await page.click('#shortcuts-dialog .btn-primary');
    await page.focus('#search');
    await page.keyboard.press('c');
    assert.equal(await page.isVisible('#compose'), false, 'typing into the search box');
    await page.fill('#search', '');
    await page.click('#list-title');
    await page.keyboard.press('j');
    await page.waitForSelector('#messages li.active[data-id]');
    assert.equal(await page.isVisible('#reader-body'), false, 'with nothing open, j only moves the highlight');
    await openReader(page, 'Message 1');
    await page.keyboard.press('j');
    await page.waitForFunction(() => document.getElementById('msg-subject').textContent === 'Message 2');
    await page.keyboard.press('k');
    await page.waitForFunction(() => document.getElementById('msg-subject').textContent === 'Message 1');
    await page.waitForFunction(() => document.getElementById('msg-frame').dataset.message !== undefined);
    await page.frameLocator('#msg-frame').locator('body').click();
    await page.keyboard.press('?');
    await page.waitForSelector('#shortcuts-dialog[open]');
    await page.click('#shortcuts-dialog .btn-primary');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#reader-body', { state: 'hidden' });
    // Inside the program the shell hands back the keys the page left unused (the engine calls no
    // listener of the page in the frame); they count only while the frame holds the focus.
    await openReader(page, 'Message 1');
    await page.waitForFunction(() => document.getElementById('msg-frame').dataset.message !== undefined);
    const fromShell = (payload) => page.evaluate((p) => {
      const [, , handler] = window.__shellCalls.find(([name, event]) => name === 'onWindowEvent' && event === 'shell://key');
      handler({ event: 'shell://key', id: 1, payload: p });
    }, payload);
    const plain = { shiftKey: false, ctrlKey: false, altKey: false, metaKey: false };
    await fromShell({ ...plain, key: 'j' });
    assert.equal(await page.textContent('#msg-subject'), 'Message 1', 'the focus is on the page, not in the frame');
    await page.frameLocator('#msg-frame').locator('body').click();
    await fromShell({ ...plain, key: 'c', ctrlKey: true });
    await fromShell({ ...plain, key: 'j' });
    await page.waitForFunction(() => document.getElementById('msg-subject').textContent === 'Message 2');
    assert.equal(await page.isVisible('#compose'), false, 'Ctrl+C stays with the frame');
    await page.waitForFunction(() => document.getElementById('msg-frame').dataset.message !== undefined);
    await page.frameLocator('#msg-frame').locator('body').click();
    await fromShell({ ...plain, key: 'Escape' });
    await page.waitForSelector('#reader-body', { state: 'hidden' });
    await page.keyboard.press('?');
    await page.click('#shortcuts-dialog .btn-ghost');
    await page.waitForSelector('#kb-switch');
    await page.click('#kb-switch');
    assert.equal(await page.textContent('.set-row .hint'), 'Off. Keys type normally everywhere.');
    assert.equal(await page.evaluate(() => localStorage.getItem('pelora.shortcuts')), '0');
    await page.click('#settings-dialog .compose-foot .btn');
    await page.keyboard.press('?');
    assert.equal(await page.isVisible('#shortcuts-dialog'), false);
    await page.evaluate(() => localStorage.setItem('pelora.shortcuts', '1'));
  });

  await t.test('the push module makes no plugin and no push call on the desktop', async () => {
    const commands = (await shellCalls(page, 'invokeCommand')).map(([name]) => name);
    assert.deepEqual(commands.filter((c) => String(c).includes('push')), []);
    assert.deepEqual(app.service.calls('PushSubscription/get'), []);
    assert.deepEqual(app.service.calls('PushSubscription/set'), []);
  });
});

test('what the rules can\'t keep is said: a forward the server would refuse, its refusal, a full blocked list', async (t) => {
  const user = newUser();
  // A thousand blocked senders, and an own script, included by the managed one, stored before its
  // server checked scripts.
  const blocked = Array.from({ length: MAX_BLOCKED }, (_, i) => `sender${i}@many.example`);
  addScript(user.account, app.service.blobs, { name: 'mine', text: 'require ["fileinto"];\nfileinto;\n' });
  const managed = addScript(user.account, app.service.blobs, { name: 'pelora', text: buildScript({ ...emptyMeta(), blocked, userScript: 'mine' }), active: true });
  const { page } = await app.open(t, { local: user.local });
  await page.waitForSelector('#messages li[data-id]');

  await t.test('a forwarding address the server\'s filters could not use is refused in the form', async () => {
    await openSettings(page, 'rules');
    await page.waitForSelector('.rule-form');
    await page.fill('.rule-form input[aria-label="Contains"]', 'invoice');
    await page.selectOption('.rule-form select[aria-label="Then"]', 'forward');
    for (const target of ['a,b@x.com', 'a;b@x.com', 'a:b@x.com', 'a[b]@x.com', 'ü@x.com']) {
      await page.fill('.rule-form input[aria-label="Forward to"]', target);
      await page.click('.rule-form button[type="submit"]');
      assert.equal(await page.textContent('.rule-form .error'), 'Type the address to forward to.', target);
    }
    assert.doesNotMatch(managed.text, /invoice/, 'nothing was saved');
  });

  await t.test('blocking one more than the list holds says so and keeps nothing', async () => {
    await page.click('#set-tab-blocked');
    await page.waitForSelector('.set-item-text:text-is("sender999@many.example")');
    await page.fill('input[aria-label="Address or domain to block"]', 'pest@nuisance.example');
    await page.click('.set-inline button[type="submit"]');
    await page.waitForSelector('#settings-dialog .error:text-is("You can block up to 1000 senders. Unblock one to block another.")');
    await page.click('#settings-dialog .compose-foot .btn');
    await openReader(page, 'Buy now');
    await page.click('#block-btn');
    await page.click('#block-addr');
    await toast(page, 'You can block up to 1000 senders. Unblock one to block another.');
    assert.deepEqual(folderOf(user.account, user.pest.id), ['Inbox'], 'the message stays');
    assert.doesNotMatch(managed.text, /nuisance/);
  });

  await t.test('the server\'s refusal of the script is shown with its reason', { skip: !tools && 'dovecot-sieve is not installed' }, async () => {
    await page.keyboard.press('Escape');
    await openSettings(page, 'rules');
    await page.waitForSelector('.rule-form');
    await page.fill('.rule-form input[aria-label="Contains"]', 'report');
    await page.selectOption('.rule-form select[aria-label="Then"]', 'read');
    await page.click('.rule-form button[type="submit"]');
    await toast(page, "The mail server didn't accept the rules: mine: line 2: error:");
    assert.equal(managed.text.includes('report'), false, 'the stored script is the one before');
  });
});

test('one-click unsubscribe reaches the service; a refusal falls back to the email', async (t) => {
  const user = newUser();
  const { page } = await app.open(t, { local: user.local });
  await openReader(page, 'This week at the shop');
  await page.waitForSelector('#unsub-bar:not([hidden])');
  assert.equal((await page.textContent('#unsub-bar')).replace(/\s+/g, ' '), 'Newsletter from Shop Weekly. Unsubscribe');
  await app.screenshots(page, 'unsubscribe-bar');
  await page.click('.unsub-btn');
  await page.waitForSelector('#unsub-dialog[open]');
  assert.equal(await page.textContent('#unsub-text'), "Stop getting emails from Shop Weekly? We'll tell them for you; it only takes a second.");
  await page.click('#unsub-go');
  await toast(page, 'Unsubscribed');
  assert.deepEqual(user.account.unsubscribed, [user.news.id]);
  await page.waitForFunction(() => document.getElementById('unsub-bar').textContent.startsWith("You've unsubscribed from Shop Weekly."));

  // A second newsletter whose one-click request the service refuses.
  const other = user.account.addMessage({
    role: 'inbox', from: [{ name: 'Club', email: 'club@club.example' }], to: [{ email: user.email }],
    subject: 'Club letter', text: 'News.', receivedAt: Date.now(),
    headers: [
      { name: 'List-Unsubscribe', value: '<https://club.example/u>, <mailto:out@club.example?subject=stop>' },
      { name: 'List-Unsubscribe-Post', value: 'List-Unsubscribe=One-Click' },
    ],
  });
  await page.keyboard.press('Escape');
  await page.click('#refresh-btn');
  await openReader(page, 'Club letter');
  await page.waitForSelector('#unsub-bar:not([hidden])');
  app.service.inject({ route: 'admin', status: 502, body: JSON.stringify({ error: 'The list did not answer.' }), contentType: 'application/json' });
  await page.click('.unsub-btn');
  await page.click('#unsub-go');
  await page.waitForSelector('#compose[open]');
  assert.equal(await page.inputValue('#c-subject'), 'stop');
  await page.waitForFunction(() => document.getElementById('unsub-bar').textContent.startsWith('Send the email we opened'));
  assert.equal(user.account.unsubscribed.includes(other.id), false);
});
