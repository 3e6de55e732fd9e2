// The administration console end to end in Chromium against the test service, which enforces every
// role's scope: a plain user, a company administrator and the operator's staff each see exactly their
// sections; users are created, imported, exported, suspended and deleted; a group address, a domain
// check, the company footer and the forced password change. The service's request log is the
// evidence of what was sent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { basic, startWebmail, submitSignIn } from '../support/webmail.mjs';
import { pausedClock } from '../support/browser.mjs';
import { remembered, until } from '../support/signed-in.mjs';

let app;
let acme;
let boss;
let staff;
let worker;

const COMMON = ['Overview', 'Users', 'Group addresses', 'Shared mailboxes', 'Domains', 'Company footer', 'Administrators', 'Billing', 'Activity log'];
const STAFF = [...COMMON, 'Applications', 'Companies', 'Billing settings', 'Mail system'];

function person(email, password, fields = {}, name = '') {
  return Object.assign(app.addUser({ email, password, name, count: 2 }), fields);
}

before(async () => {
  app = await startWebmail();
  const c = app.service.admin.console;
  acme = c.addCompany({ name: 'Acme Ltd', domains: ['acme.example', 'acme-group.example'], plan: 'business', planName: 'Business' });
  c.addCompany({ name: 'Rival plc', domains: ['rival.example'] });
  c.dns.set('acme.example', new Set(['MX', 'SPF', 'DKIM']));
  boss = person('boss@acme.example', 'boss password 1', { companyAdmin: true, usedMB: 1500, quotaGB: 30 }, 'Bea Boss');
  worker = person('worker@acme.example', 'worker password 1', { usedMB: 20, recoveryEmail: 'w@home.example' }, 'Will Worker');
  person('ceo@rival.example', 'rival password 1', { companyAdmin: true });
  staff = person('staff@pelora.example', 'staff password 1', { superAdmin: true }, 'Sam Staff');
});

after(() => app?.close());

const adminCalls = (since) => app.service.log.slice(since).filter((e) => e.route === 'admin').map((e) => `${e.method} ${e.path.slice('/admin-api'.length)}`);
const bodyOf = (method, path) => JSON.parse(app.service.log.findLast((e) => e.route === 'admin' && e.method === method && e.path === `/admin-api${path}`).bodyText);

async function openConsole(t, account, options = {}) {
  const opened = await app.open(t, { local: remembered(account), ...options });
  const { page } = opened;
  await page.waitForSelector('#admin-tab:not([hidden])');
  await page.click('#admin-tab');
  await page.waitForSelector('#admin .cn-nav.on');
  await page.waitForSelector('#admin .cn-main h2');
  return opened;
}

const navLabels = (page) => page.$$eval('#admin .cn-nav', (navs) => navs.map((n) => n.textContent));
const mainText = (page) => page.textContent('#admin .cn-main');

async function section(page, label) {
  await page.click(`#admin .cn-nav:has-text("${label}")`);
  await page.waitForFunction((l) => document.querySelector('#admin .cn-main h2')?.textContent && !document.querySelector('#admin .cn-loading')
    && document.querySelector('#admin .cn-nav.on')?.textContent === l, label);
}

async function fill(page, values) {
  for (const [name, value] of Object.entries(values)) {
    const selector = `.cn-dialog #cnf-${name}`;
    const tag = await page.$eval(selector, (n) => n.tagName);
    if (tag === 'SELECT') await page.selectOption(selector, value);
    else await page.fill(selector, value);
  }
}

const submitDialog = (page) => page.click('.cn-dialog button[type="submit"]');
const dialogOpen = (page) => page.$eval('.cn-dialog', (d) => d.open);

test('a plain user: no Admin tab and nothing asked but /me', async (t) => {
  const since = app.service.log.length;
  const { page } = await app.open(t, { local: remembered(worker) });
  await page.waitForSelector('#messages li[data-id]');
  await until(() => adminCalls(since).includes('GET /me'));
  await sleep(200);
  assert.equal(await page.$eval('#admin-tab', (b) => b.hidden), true);
  assert.deepEqual(adminCalls(since).filter((c) => c !== 'GET /me/footers'), ['GET /me']);
});

test('a company administrator: nine sections, never a staff route, users managed', async (t) => {
  const since = app.service.log.length;
  const { page } = await openConsole(t, boss);
  assert.deepEqual(await navLabels(page), COMMON);
  assert.match(await page.textContent('#admin .cn-side-head'), /Acme Ltd.*Company administrator/);
  assert.equal(await page.$('#admin .cn-org'), null, 'no company switcher');
  assert.match(await mainText(page), /Domains: acme\.example, acme-group\.example/);

  await section(page, 'Users');
  assert.match(await page.textContent('#admin .cn-sub'), /^2 mailboxes$/);
  // Own row: no Delete… and a rights toggle; the other user's row has Delete….
  const menu = (email) => page.$$eval(`#admin tr:has-text("${email}") .cn-menu-items button`, (b) => b.map((x) => x.textContent));
  assert.deepEqual(await menu('boss@acme.example'), ['Edit', 'Reset password', 'Suspend sign-in', 'Remove admin rights']);
  assert.deepEqual(await menu('worker@acme.example'), ['Edit', 'Reset password', 'Suspend sign-in', 'Make company admin', 'Delete…']);
  assert.equal(await page.isVisible('#admin .cn-filter'), true, 'two domains: the filter shows');
  await page.fill('#admin .cn-search', 'WILL');
  assert.equal(await page.$$eval('#admin tbody tr', (r) => r.length), 1);
  await page.fill('#admin .cn-search', '');

  // Add a user with a recovery address: POST, GET, PATCH in that order; the password dialog shows once.
  let mark = app.service.log.length;
  await page.click('#admin button:has-text("Add user")');
  assert.equal(await page.inputValue('.cn-dialog #cnf-quotaGB'), '30');
  await fill(page, { local: 'newbie', name: 'New Bie', recovery: 'nb@home.example' });
  await submitDialog(page);
  await page.waitForSelector('.cn-dialog .adm-secret');
  assert.deepEqual(adminCalls(mark).filter((c) => !c.startsWith('GET /billing')), ['POST /users', 'GET /users', `PATCH /users/${app.service.admin.console.idOf(app.service.store.userByEmail('newbie@acme.example'))}`]);
  assert.deepEqual(bodyOf('POST', '/users'), { local: 'newbie', domain: 'acme.example', name: 'New Bie', quotaGB: '30' });
  const secret = app.service.store.userByEmail('newbie@acme.example').password;
  assert.match(await page.textContent('.cn-dialog'), new RegExp(`newbie@acme.example is ready.*${secret}`));
  await page.click('.cn-dialog button:has-text("Done")');
  await page.waitForFunction(() => !document.querySelector('.cn-dialog').open);
  assert.equal((await page.content()).includes(secret), false, 'no temporary password left in the page');
  assert.equal(app.service.store.userByEmail('newbie@acme.example').recoveryEmail, 'nb@home.example');

  // A form whose request fails keeps what was typed and shows the service's text.
  await page.click('#admin button:has-text("Add user")');
  await fill(page, { local: 'newbie' });
  await submitDialog(page);
  await page.waitForSelector('.cn-dialog .error:not([hidden])');
  assert.equal(await page.textContent('.cn-dialog .error'), 'newbie@acme.example exists already.');
  assert.equal(await page.inputValue('.cn-dialog #cnf-local'), 'newbie');
  assert.equal(await page.$eval('.cn-dialog button[type="submit"]', (b) => b.disabled), false);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.cn-dialog').open);

  // Import: a skipped row as a toast, the made ones in the password dialog.
  await page.waitForSelector('#admin tbody tr:has-text("newbie@acme.example")');
  await page.click('#admin button:has-text("Import CSV")');
  await fill(page, { csv: 'email,name\nann@acme.example,Ann\nx@rival.example,X\nbob@acme-group.example,Bob\n' });
  await submitDialog(page);
  await page.waitForSelector('.cn-dialog .adm-secret');
  assert.match(await page.textContent('.cn-dialog h2'), /^2 users created$/);
  assert.match(await page.textContent('#toast'), /^1 row skipped: x@rival\.example \(You are not allowed to do this\.\)/);
  await page.click('.cn-dialog button:has-text("Done")');
  await page.waitForSelector('#admin tbody tr:has-text("bob@acme-group.example")');

  // Export: every user in view, quoted, a formula neutralised.
  app.service.store.userByEmail('ann@acme.example').displayName = '=HYPERLINK("x")';
  await section(page, 'Overview');
  await section(page, 'Users');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#admin button:has-text("Export CSV")')]);
  assert.equal(download.suggestedFilename(), 'pelora-users.csv');
  const csv = readFileSync(await download.path(), 'utf8').split('\n');
  await download.delete();
  assert.equal(csv[0], '"email","name","domain","storage_mb","quota_gb","aliases","status"');
  assert.equal(csv.length, 6);
  assert.ok(csv.includes('"ann@acme.example","\'=HYPERLINK(""x"")","acme.example","0","","","active"'), csv.join('\n'));

  // Suspend from the menu, then delete with the typed confirmation (a wrong word refuses).
  const manage = async (email, item) => {
    await page.click(`#admin tr:has-text("${email}") summary`);
    await page.click(`#admin tr:has-text("${email}") .cn-menu-items button:has-text("${item}")`);
  };
  await manage('ann@acme.example', 'Suspend sign-in');
  await until(() => app.service.store.userByEmail('ann@acme.example').suspended);
  await page.waitForSelector('#admin tr:has-text("ann@acme.example") .cn-badge:has-text("Suspended")');
  assert.equal(await page.textContent('#toast'), 'ann@acme.example is suspended');
  const annId = app.service.admin.console.idOf(app.service.store.userByEmail('ann@acme.example'));
  await manage('ann@acme.example', 'Delete…');
  await fill(page, { word: 'ann@acme' });
  await submitDialog(page);
  await page.waitForSelector('.cn-dialog .error:not([hidden])');
  assert.equal(await page.textContent('.cn-dialog .error'), 'Type ann@acme.example exactly.');
  assert.ok(app.service.store.userByEmail('ann@acme.example'));
  await fill(page, { word: ' ANN@acme.example ' });
  await submitDialog(page);
  await until(() => !app.service.store.userByEmail('ann@acme.example'));
  assert.deepEqual(bodyOf('DELETE', `/users/${annId}`), { confirm: 'ann@acme.example' });
  await page.waitForFunction(() => !document.querySelector('#admin tbody')?.textContent.includes('ann@acme.example'));

  // Reset with a shown password and the break-in box: only {clearRecovery: true}.
  await manage('worker@acme.example', 'Reset password');
  await page.check('.cn-dialog input[value="show"]');
  await page.check('.cn-dialog #cnf-clearRecovery');
  await submitDialog(page);
  await page.waitForSelector('.cn-dialog .adm-secret');
  const workerId = app.service.admin.console.idOf(worker);
  assert.deepEqual(bodyOf('POST', `/users/${workerId}/reset`), { clearRecovery: true });
  await page.click('.cn-dialog button:has-text("Done")');

  assert.deepEqual(adminCalls(since).filter((c) => /\?org=|\/orgs|\/admins/.test(c)), [], 'never a staff route, never ?org=');
});

test('group addresses, a domain check and the company footer on the next message sent', async (t) => {
  const { page } = await openConsole(t, boss);

  await section(page, 'Group addresses');
  await page.click('#admin button:has-text("Add group")');
  await fill(page, { local: 'sales', domain: 'acme-group.example', description: 'Sales team', members: 'a@acme.example, b@acme.example\n\n  c@outside.example ,\nd@acme.example' });
  await submitDialog(page);
  await page.waitForSelector('#admin tr:has-text("sales@acme-group.example")');
  assert.deepEqual(bodyOf('POST', '/lists'), { description: 'Sales team', members: ['a@acme.example', 'b@acme.example', 'c@outside.example', 'd@acme.example'], local: 'sales', domain: 'acme-group.example' });
  await page.click('#admin tr:has-text("sales@acme-group.example") button:has-text("Delete")');
  await fill(page, { word: 'sales@acme-group.example' });
  await submitDialog(page);
  await page.waitForSelector('#admin .cn-empty');
  const groupDelete = app.service.log.findLast((e) => e.route === 'admin' && e.method === 'DELETE');
  assert.match(groupDelete.path, /^\/admin-api\/lists\/\d+$/);
  assert.equal(groupDelete.bodyText, '{}');

  await section(page, 'Domains');
  assert.deepEqual(await page.$$eval('#admin thead th', (th) => th.map((x) => x.textContent)), ['Domain', 'Users', 'Shared', 'Storage', 'Status', '']);
  await page.click('#admin button.cn-link:has-text("acme.example")');
  await page.waitForSelector('#admin .cn-tile:has-text("5 to create")');
  assert.deepEqual(await page.$$eval('#admin .cn-head button', (b) => b.map((x) => x.textContent)), ['Check DNS now', 'Settings']);
  await page.click('#admin button:has-text("Check DNS now")');
  await page.waitForSelector('#admin .cn-tile.warn:has-text("3 of 5 found")');
  assert.deepEqual(await page.$$eval('#admin tbody td[data-label="Status"]', (c) => c.map((x) => x.textContent)), ['Found', 'Found', 'Found', 'Missing', 'Missing']);
  assert.ok(app.service.log.some((e) => e.path === '/admin-api/domains/acme.example?check=1'));
  await page.click('#admin button:has-text("Settings")');
  await fill(page, { catchAll: ' inbox@acme.example ', aliases: 'acme.co.ke, ' });
  await submitDialog(page);
  await page.waitForSelector('#admin .cn-tile:has-text("inbox@acme.example")');
  assert.deepEqual(bodyOf('PATCH', '/domains/acme.example'), { catchAll: 'inbox@acme.example', subAddressing: true, aliases: ['acme.co.ke'] });

  // The footer: a blank one sends no preview; saved, it goes out under the next message.
  await section(page, 'Company footer');
  assert.match(await page.textContent('#admin .cn-footer'), /A ready-made footer for this domain is filled in below/);
  assert.equal(await page.$eval('#admin .cn-footer-preview', (f) => f.getAttribute('sandbox')), '');
  await page.selectOption('#cn-footer-domain', 'acme-group.example');
  await page.waitForSelector('#admin .cn-footer');
  assert.equal(await page.inputValue('#cn-footer-domain'), 'acme-group.example');
  await section(page, 'Overview');
  await section(page, 'Company footer');
  assert.equal(await page.inputValue('#cn-footer-domain'), 'acme-group.example', 'the choice survives a redraw');
  await page.selectOption('#cn-footer-domain', 'acme.example');
  await page.waitForFunction(() => document.querySelector('#cn-footer-domain')?.value === 'acme.example' && !document.querySelector('#admin .cn-loading'));
  await page.fill('#cnf-text', '');
  let mark = app.service.log.length;
  await page.click('#admin button:has-text("Preview")');
  await sleep(200);
  assert.deepEqual(adminCalls(mark), [], 'no preview of a blank footer');
  await page.fill('#cnf-text', 'Acme Ltd · Nairobi');
  await page.check('#cnf-enabled');
  mark = app.service.log.length;
  await page.click('#admin button:has-text("Preview")');
  await until(() => adminCalls(mark).includes('POST /footers/acme.example/preview'));
  assert.equal(bodyOf('POST', '/footers/acme.example/preview').enabled, false);
  await page.waitForFunction(() => document.querySelector('#admin .cn-footer-preview').srcdoc.includes('Acme Ltd'));
  await page.click('#admin button:has-text("Save footer")');
  await page.waitForFunction(() => /Last saved by boss@acme\.example/.test(document.querySelector('#admin .cn-footer')?.textContent ?? ''));
  assert.deepEqual(bodyOf('PUT', '/footers/acme.example').enabled, true);

  // The next message the worker sends carries it.
  const workerAuth = basic(worker.email, worker.password);
  const session = await (await fetch(`${app.service.origin}/jmap/session`, { headers: { Authorization: workerAuth } })).json();
  const accountId = Object.keys(session.accounts)[0];
  const identity = [...worker.objects('Identity').values()].find((i) => i.email === worker.email);
  const drafts = worker.role('drafts').id;
  const answer = await (await fetch(session.apiUrl, {
    method: 'POST',
    headers: { Authorization: workerAuth, 'Content-Type': 'application/json' },
    body: JSON.stringify({
      using: ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail', 'urn:ietf:params:jmap:submission'],
      methodCalls: [
        ['Email/set', { accountId, create: { m: { mailboxIds: { [drafts]: true }, from: [{ email: worker.email }], to: [{ email: 'client@outside.example' }], subject: 'Quote', bodyValues: { b: { value: 'Here is the quote.' } }, textBody: [{ partId: 'b', type: 'text/plain' }] } } }, '0'],
        ['EmailSubmission/set', { accountId, create: { s: { identityId: identity.id, emailId: '#m' } } }, '1'],
      ],
    }),
  })).json();
  assert.ok(answer.methodResponses[1][1].created?.s, JSON.stringify(answer));
  await until(() => app.service.outbox.length);
  assert.match(app.service.outbox.at(-1).raw.toString(), /Here is the quote\.\s+Acme Ltd =C2=B7 Nairobi/);
});

test('staff: thirteen sections, the company switcher and ?org=', async (t) => {
  const { page } = await openConsole(t, staff);
  assert.deepEqual(await navLabels(page), STAFF);
  assert.match(await mainText(page), /All companies.*Tarnwick staff view of every company/);
  assert.match(await mainText(page), /Business.*Mail system/);
  await section(page, 'Domains');
  assert.ok((await page.$$eval('#admin thead th', (th) => th.map((x) => x.textContent))).includes('Company'));
  await page.click('#admin button.cn-link:has-text("rival.example")');
  await page.waitForSelector('#admin .cn-head button:has-text("Remove…")');
  const mark = app.service.log.length;
  await page.selectOption('#admin .cn-org', String(acme.id));
  await page.waitForSelector('#admin .cn-head h2:text-is("Domains")');
  assert.deepEqual(await page.$$eval('#admin tbody td[data-label="Domain"]', (c) => c.map((x) => x.textContent)), ['acme.example', 'acme-group.example']);
  await section(page, 'Overview');
  await section(page, 'Activity log');
  assert.ok(adminCalls(mark).includes(`GET /overview?org=${acme.id}`));
  assert.ok(adminCalls(mark).includes(`GET /audit?org=${acme.id}`));
  // Typing sends one search, 300 ms after the last key. The page's clock stands while the test
  // types, however long the keys take.
  await pausedClock(page);
  const typed = app.service.log.length;
  await page.type('#admin .cn-search', 'suspend');
  await page.clock.runFor(300);
  await until(() => adminCalls(typed).length > 0);
  await page.waitForFunction(() => !document.querySelector('#admin .cn-loading'));
  assert.deepEqual(adminCalls(typed), [`GET /audit?org=${acme.id}&q=suspend`]);
});

test('forced password change: no way round it, the typed password sent as current', async (t) => {
  const user = person('temp@acme.example', 'temporary pw 1', { mustChangePassword: true }, 'Tess Temp');
  const { page } = await app.open(t);
  await submitSignIn(page, user.email, 'temporary pw 1');
  await page.waitForSelector('#pw-dialog[open]');
  assert.equal(await page.textContent('#pw-title'), 'Choose a new password');
  assert.deepEqual(await page.$$eval(['#pw-intro', '#pw-current-row', '#pw-cancel', '#pw-signout'].join(','), (n) => n.map((x) => x.hidden)), [false, true, true, false]);
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#pw-dialog', (d) => d.open), true, 'Escape does nothing');
  await page.fill('#pw-new', 'a brand new secret');
  await page.fill('#pw-repeat', 'a brand new secreT');
  await page.click('#pw-save');
  assert.equal(await page.textContent('#pw-error'), 'The two new passwords are different.');
  await page.fill('#pw-repeat', 'a brand new secret');
  const mark = app.service.log.length;
  await page.click('#pw-save');
  await page.waitForSelector('#pw-dialog:not([open])', { state: 'attached' });
  assert.deepEqual(bodyOf('POST', '/password'), { current: 'temporary pw 1', new: 'a brand new secret' });
  assert.equal(user.password, 'a brand new secret');
  assert.equal(await page.inputValue('#pw-new'), '', 'the password fields are emptied');
  // Every later request signs in with the new password.
  await page.click('#refresh-btn');
  await until(() => app.service.log.slice(mark).some((e) => e.route === 'api' && e.user === user.email));
  assert.ok(app.service.log.slice(mark).filter((e) => e.user === user.email).every((e) => e.status !== 401));
});

test('forced change on a remembered sign-in asks for the temporary password', async (t) => {
  const user = person('temp2@acme.example', 'temporary pw 2', { mustChangePassword: true });
  const { page } = await app.open(t, { local: remembered(user) });
  await page.waitForSelector('#pw-dialog[open]');
  assert.equal(await page.$eval('#pw-current-row', (n) => n.hidden), false);
  await page.fill('#pw-current', 'temporary pw 2');
  await page.fill('#pw-new', 'another new secret');
  await page.fill('#pw-repeat', 'another new secret');
  await page.click('#pw-save');
  await page.waitForSelector('#pw-dialog:not([open])', { state: 'attached' });
  assert.deepEqual(bodyOf('POST', '/password'), { current: 'temporary pw 2', new: 'another new secret' });
  assert.equal(await page.textContent('#toast'), 'Password changed');
});

test('"Change password" in the account menu: the current password asked, Cancel empties the fields', async (t) => {
  const user = person('plain@acme.example', 'plain password 1');
  const { page } = await app.open(t, { local: remembered(user) });
  await page.waitForSelector('#messages li[data-id]');
  await page.click('#account-btn');
  await page.click('#password-btn');
  await page.waitForSelector('#pw-dialog[open]');
  assert.equal(await page.$eval('#account-menu', (m) => m.hidden), true, 'the menu closes');
  assert.equal(await page.textContent('#pw-title'), 'Change password');
  assert.deepEqual(await page.$$eval(['#pw-intro', '#pw-current-row', '#pw-cancel', '#pw-signout'].join(','), (n) => n.map((x) => x.hidden)), [true, false, false, true]);
  await page.fill('#pw-current', 'wrong password');
  await page.fill('#pw-new', 'a long new password');
  await page.fill('#pw-repeat', 'a long new password');
  await page.click('#pw-save');
  await page.waitForSelector('#pw-error:not([hidden])');
  assert.equal(await page.textContent('#pw-error'), 'Your current password is not right.');
  assert.equal(await page.inputValue('#pw-new'), 'a long new password', 'what was typed stays after a refusal');
  await page.click('#pw-cancel');
  await page.waitForSelector('#pw-dialog:not([open])', { state: 'attached' });
  assert.deepEqual(await page.$$eval('#pw-current, #pw-new, #pw-repeat', (n) => n.map((x) => x.value)), ['', '', '']);
});

test('screenshots of the console', async (t) => {
  const { page } = await openConsole(t, boss);
  await app.screenshots(page, 'admin-overview');
  await section(page, 'Users');
  await app.screenshots(page, 'admin-users');
  await section(page, 'Domains');
  await page.click('#admin button.cn-link:has-text("acme.example")');
  await page.waitForSelector('#admin .cn-tiles');
  await app.screenshots(page, 'admin-domain');
  await section(page, 'Company footer');
  await app.screenshots(page, 'admin-footer');
  await section(page, 'Users');
  await page.click('#admin button:has-text("Add user")');
  await app.screenshots(page, 'admin-add-user');
  await page.click('.cn-dialog button:has-text("Cancel")');
});
