// Boot, sign-in, sign-out and the offline screen end to end: the page in Chromium as the desktop
// program runs it, against the JMAP test service, with the saved sign-ins in the page's storage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pausedClock } from '../support/browser.mjs';
import { until } from '../support/signed-in.mjs';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  basic, rowSubjects, savedAccounts, startWebmail, storageText, submitSignIn,
} from '../support/webmail.mjs';
import { shellCalls } from '../support/shell-stand-in.mjs';
import { addAppPassword, appPasswords, revokeAppPasswords } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

const WRONG = 'Wrong email address or password.';
const NO_NETWORK_TEXT =
  "Check that Wi-Fi or mobile data is on. Your mail is safe, and we'll open it automatically as soon as you're connected.";
const UNREACHABLE_TEXT = "We couldn't reach the mail server just now. Your mail is safe. We'll keep trying, or tap Try again.";

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

// A fresh user of the test service with three Inbox messages.
function newUser(name = 'user', count = 3) {
  users += 1;
  const email = `${name}${users}@example.com`;
  const password = `${name} pw ${users}`;
  const account = app.addUser({ email, password, name: `${name[0].toUpperCase()}${name.slice(1)} ${users}`, count });
  return { email, password, account };
}

// The saved-sign-in entry of a remembered hosted account, with a real device app password.
function remembered(user, id = `id-${user.email}`) {
  const device = addAppPassword(user.account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
  return { id, kind: 'pelora', user: user.email, remember: true, header: basic(user.email, device.secret), appId: device.id };
}

function accountsStore(list, active = list[0]?.id ?? null) {
  return { 'pelora.accounts': { active, list } };
}

const visible = (page, id) => page.isVisible(`#${id}`);

async function waitForInbox(page) {
  await page.waitForSelector('#messages li[data-id]');
  return rowSubjects(page);
}

test('the sign-in screen', async (t) => {
  await t.test('no saved sign-in: the sign-in screen with the address field focused, nothing asked', async () => {
    const { page } = await app.open(t);
    await page.waitForSelector('#login:not([hidden])');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'login-user');
    assert.deepEqual(await Promise.all(['boot', 'app', 'offline', 'net'].map((id) => visible(page, id))), [false, false, false, false]);
    assert.equal(app.service.log.filter((e) => e.origin === app.pages.origin).length, 0);
    await app.screenshots(page, 'sign-in');
  });

  await t.test('a wrong password is refused and nothing is saved', async () => {
    const user = newUser('wrong');
    const { page } = await app.open(t);
    await submitSignIn(page, user.email, 'not the password', { remember: true });
    await page.waitForSelector('#login-error:not([hidden])');
    assert.equal(await page.textContent('#login-error'), WRONG);
    assert.equal(await page.isEnabled('#login-form button[type="submit"]'), true);
    assert.equal(await savedAccounts(page), null);
    assert.equal((await storageText(page)).includes('not the password'), false);
    await app.screenshots(page, 'sign-in-error');
  });

  await t.test('signing in for this session opens the Inbox; the password lasts for the session only', async () => {
    const user = newUser('alice');
    const { page } = await app.open(t);
    await submitSignIn(page, user.email, user.password);
    assert.deepEqual(await waitForInbox(page), ['Message 1', 'Message 2', 'Message 3']);
    assert.equal(await page.textContent('#list-title'), 'Inbox');
    assert.equal(await page.textContent('#account-name'), user.email);
    assert.equal(await page.inputValue('#login-pass'), '');
    assert.equal(await page.evaluate(() => document.title), '(2) Pelora Mail');
    const [entry] = (await savedAccounts(page)).list;
    assert.deepEqual([entry.kind, entry.user, entry.remember, entry.header, entry.appId], ['pelora', user.email, false, undefined, undefined]);
    const session = await page.evaluate(() => JSON.parse(sessionStorage.getItem('pelora.session')));
    assert.deepEqual(session, { [entry.id]: basic(user.email, user.password) });
    assert.equal(app.service.calls('x:AppPassword/set').length, 0);
    await app.screenshots(page, 'inbox');
  });

  await t.test('"Keep me signed in" keeps a device app password, never the typed password', async () => {
    const user = newUser('keeper');
    const { context, page } = await app.open(t);
    await submitSignIn(page, user.email, user.password, { remember: true });
    await waitForInbox(page);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('pelora.accounts'))?.list?.[0]?.appId);
    const [entry] = (await savedAccounts(page)).list;
    const [device] = appPasswords(user.account);
    assert.equal(entry.appId, device.id);
    assert.equal(entry.header, basic(user.email, device.secret));
    assert.match(device.description, /^Pelora Mail on .+, kept signed in \d{4}-\d{2}-\d{2}$/);
    const stored = await storageText(page);
    assert.equal(stored.includes(user.password), false);
    assert.equal(stored.includes(basic(user.email, user.password)), false);

    // The next start of the program opens the mail with the device password alone.
    const { page: again } = await app.open(t, { storageState: await context.storageState() });
    assert.deepEqual(await waitForInbox(again), ['Message 1', 'Message 2', 'Message 3']);
    const sessions = app.service.log.filter((e) => e.route === 'session' && e.status === 200);
    assert.equal(sessions.at(-1).user, user.email);
  });

  await t.test('a server that makes no device password: signed in for this session only, silently', async () => {
    const user = newUser('plain');
    app.service.inject({ method: 'x:AppPassword/set', methodError: { type: 'forbidden', description: 'Not allowed here.' } });
    const { context, page } = await app.open(t);
    await submitSignIn(page, user.email, user.password, { remember: true });
    await waitForInbox(page);
    await page.waitForFunction(() => sessionStorage.getItem('pelora.session'));
    const [entry] = (await savedAccounts(page)).list;
    assert.deepEqual([entry.remember, entry.header], [false, undefined]);
    assert.equal(await visible(page, 'toast'), false);
    assert.equal((await storageText(page)).split('\n').filter((l) => l.startsWith('pelora.accounts=')).join().includes('Basic'), false);

    const { page: restarted } = await app.open(t, { storageState: await context.storageState() });
    await restarted.waitForSelector('#login:not([hidden])');
  });

  await t.test('signing in while offline says so', async () => {
    const user = newUser('away');
    const { page } = await app.open(t);
    await page.evaluate(() => window.__setOnline(false, false));
    await submitSignIn(page, user.email, user.password);
    await page.waitForSelector('#login-error:not([hidden])');
    assert.equal(await page.textContent('#login-error'),
      "You're offline. Check your Wi-Fi or mobile data; Pelora Mail will catch up as soon as you're back. You can sign in once you're connected.");
  });
});

test('boot with saved sign-ins', async (t) => {
  await t.test('a refused saved sign-in is forgotten and the page opens the next saved account', async () => {
    const refused = newUser('refused');
    const next = newUser('next');
    const stale = { ...remembered(refused, 'a1'), header: basic(refused.email, 'revoked device password') };
    const { page } = await app.open(t, { local: accountsStore([stale, remembered(next, 'a2')]) });
    await waitForInbox(page);
    assert.equal(await page.textContent('#account-name'), next.email);
    assert.deepEqual((await savedAccounts(page)).list.map((a) => a.id), ['a2']);
  });

  await t.test('the one saved sign-in refused: the sign-in screen without a message', async () => {
    const refused = newUser('lonely');
    const stale = { ...remembered(refused), header: basic(refused.email, 'revoked') };
    const { page } = await app.open(t, { local: accountsStore([stale]) });
    await page.waitForSelector('#login:not([hidden])');
    assert.equal(await visible(page, 'login-error'), false);
    assert.deepEqual((await savedAccounts(page)).list, []);
  });

  await t.test('a sign-in kept by an older version is exchanged for a device app password', async () => {
    const user = newUser('legacy');
    const { page } = await app.open(t, { local: { 'pelora.auth': basic(user.email, user.password) } });
    await waitForInbox(page);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('pelora.accounts'))?.list?.[0]?.appId);
    const [entry] = (await savedAccounts(page)).list;
    const [device] = appPasswords(user.account);
    assert.deepEqual([entry.remember, entry.header], [true, basic(user.email, device.secret)]);
    assert.equal((await storageText(page)).includes(basic(user.email, user.password)), false);
  });

  await t.test('another provider\'s account refused at boot: the offline screen with the error, the account kept', async () => {
    const config = { id: 'x1', email: 'bob@example.net', username: 'bob@example.net', auth: 'password' };
    const { page } = await app.open(t, {
      local: accountsStore([{ id: 'x1', kind: 'imap', user: 'bob@example.net', remember: true, config }]),
      shell: { ext_folders: { reject: 'Login failed: wrong password for bob@example.net' } },
    });
    await page.waitForSelector('#offline:not([hidden])');
    assert.equal(await page.textContent('#offline-text'),
      "We couldn't reach the mail server just now (Login failed: wrong password for bob@example.net). Your mail is safe. We'll keep trying, or tap Try again.");
    assert.deepEqual((await shellCalls(page, 'invokeCommand')).filter(([name]) => name === 'ext_folders'), [['ext_folders', { config }]]);

    // Trying again is refused the same way: a toast, and the offline screen stays.
    await page.click('#offline-retry');
    await page.waitForSelector('#toast:not([hidden])');
    assert.equal(await page.textContent('#toast'), 'The mail server refused the password.');
    assert.equal(await visible(page, 'offline'), true);
    assert.equal(await page.textContent('#offline-retry'), 'Try again');
    assert.deepEqual((await savedAccounts(page)).list.map((a) => a.id), ['x1']);
  });

  await t.test('the start-up screen tells of a slow start after 12 seconds', async () => {
    const user = newUser('slow');
    const rule = app.service.inject({ route: 'session', stall: true });
    const { page } = await app.open(t, { local: accountsStore([remembered(user)]), goto: false });
    await pausedClock(page);
    await page.goto(`${app.pages.origin}/`);
    await rule.arrived;
    assert.equal(await page.textContent('#boot-text'), 'Opening your mail…');
    await app.screenshots(page, 'boot');
    await page.clock.runFor(11000);
    assert.equal(await visible(page, 'boot-retry'), false);
    await page.clock.runFor(1000);
    assert.equal(await page.textContent('#boot-text'), 'This is taking longer than usual. Your connection may be slow.');
    assert.equal(await visible(page, 'boot-retry'), true);
    rule.release();
    await waitForInbox(page);
  });
});

test('the offline screen', async (t) => {
  await t.test('offline at boot: the offline screen; back online it opens the mail by itself', async () => {
    const user = newUser('offline');
    const { page } = await app.open(t, { local: accountsStore([remembered(user)]), online: false });
    await page.waitForSelector('#offline:not([hidden])');
    assert.equal(await page.textContent('#offline-text'), NO_NETWORK_TEXT);
    assert.equal(app.service.log.some((e) => e.user === user.email), false, 'nothing was sent');
    await app.screenshots(page, 'offline');

    const rule = app.service.inject({ route: 'session', stall: true });
    await page.evaluate(() => window.__setOnline(true));
    await rule.arrived;
    assert.equal(await page.textContent('#offline-retry'), 'Connecting…');
    assert.equal(await page.isDisabled('#offline-retry'), true);
    rule.release();
    assert.deepEqual(await waitForInbox(page), ['Message 1', 'Message 2', 'Message 3']);
    assert.equal(await page.textContent('#offline-retry'), 'Try again');
    assert.equal(await page.isEnabled('#offline-retry'), true);
  });

  await t.test('the server out of reach while connected: the offline screen, and Try again opens the mail', async () => {
    const user = newUser('unreached');
    // (The browser itself tries a dropped request once more.)
    app.service.inject({ route: 'session', drop: true, times: Infinity });
    const { page } = await app.open(t, { local: accountsStore([remembered(user)]) });
    await page.waitForSelector('#offline:not([hidden])');
    assert.equal(await page.textContent('#offline-text'), UNREACHABLE_TEXT);
    app.service.clearFaults();
    await page.click('#offline-retry');
    await waitForInbox(page);
  });

  await t.test('while connected the offline screen tries again by itself, at 5, 10, 20 s', async () => {
    const user = newUser('patient');
    app.service.inject({ route: 'session', status: 503, times: Infinity });
    const { page } = await app.open(t, { local: accountsStore([remembered(user)]), goto: false });
    await pausedClock(page);
    await page.goto(`${app.pages.origin}/`);
    await page.waitForSelector('#offline:not([hidden])');
    const attempts = () => app.service.log.filter((e) => e.route === 'session' && e.user === user.email).length;
    const settled = async (n) => {
      while (attempts() < n) await sleep(20);
      await page.waitForSelector('#offline-retry:enabled');
    };
    for (const [pause, n] of [[5000, 2], [10000, 3], [20000, 4]]) {
      await page.clock.runFor(pause - 100);
      assert.equal(attempts(), n - 1, `nothing before ${pause} ms`);
      await page.clock.runFor(100);
      await settled(n);
    }
    app.service.clearFaults();
    await page.clock.runFor(40000);
    await waitForInbox(page);
  });

  await t.test('back online while signed in: the notice shows for 3.5 s and the mail refreshes quietly', async () => {
    const user = newUser('roaming');
    const { page } = await app.open(t, { local: accountsStore([remembered(user)]) });
    await waitForInbox(page);
    await page.evaluate(() => window.__setOnline(false));
    assert.equal(await page.getAttribute('#net', 'class'), 'net-banner offline');
    const before = app.service.apiRequests().length;
    await page.evaluate(() => window.__setOnline(true));
    assert.equal(await page.getAttribute('#net', 'class'), 'net-banner online');
    assert.equal(await page.textContent('#net strong'), "You're back online");
    await page.waitForSelector('#net', { state: 'hidden' });
    await until(() => app.service.apiRequests().length > before);
  });
});

test('signing out', async (t) => {
  await t.test('of the last account: its device password is revoked and the sign-in screen shows', async () => {
    const user = newUser('leaver');
    const entry = remembered(user);
    const { page } = await app.open(t, { local: accountsStore([entry]) });
    await waitForInbox(page);
    await page.click('#account-btn');
    assert.equal(await page.getAttribute('#account-btn', 'aria-expanded'), 'true');
    await app.screenshots(page, 'account-menu');
    await Promise.all([page.waitForEvent('load'), page.click('#signout-btn')]);
    await page.waitForSelector('#login:not([hidden])');
    assert.deepEqual(appPasswords(user.account), []);
    const revoked = app.service.calls('x:AppPassword/set').filter((c) => c.account === user.account.id);
    assert.deepEqual(revoked.map((c) => c.args.destroy), [[entry.appId]]);
    assert.deepEqual((await savedAccounts(page)).list, []);
  });

  await t.test('of one of two accounts: the other one opens', async () => {
    const first = newUser('first');
    const second = newUser('second');
    const { page } = await app.open(t, { local: accountsStore([remembered(first, 'f'), remembered(second, 's')]) });
    await waitForInbox(page);
    assert.equal(await page.textContent('#account-name'), first.email);
    await page.click('#account-btn');
    await Promise.all([page.waitForEvent('load'), page.click('#signout-btn')]);
    await waitForInbox(page);
    assert.equal(await page.textContent('#account-name'), second.email);
    assert.deepEqual((await savedAccounts(page)).list.map((a) => a.id), ['s']);
  });

  await t.test('a click outside the account menu closes it', async () => {
    const user = newUser('menu');
    const { page } = await app.open(t, { local: accountsStore([remembered(user)]) });
    await waitForInbox(page);
    await page.click('#account-btn');
    await page.click('#list-title');
    assert.equal(await visible(page, 'account-menu'), false);
    assert.equal(await page.getAttribute('#account-btn', 'aria-expanded'), 'false');
  });
});

test('a session the server ends while signed in', async (t) => {
  const user = newUser('ended');
  const other = newUser('kept');
  const { page } = await app.open(t, { local: accountsStore([remembered(user, 'e'), remembered(other, 'k')]) });
  await waitForInbox(page);
  // The user changed the password elsewhere: every device password is revoked.
  revokeAppPasswords(user.account);
  // A refresh asks the server; on a slow machine the page's own background requests may learn it first.
  await page.evaluate(() => {
    const button = document.getElementById('refresh-btn');
    if (document.getElementById('login').hidden && button.getClientRects().length > 0) button.click();
  });
  await page.waitForSelector('#login:not([hidden])');
  assert.equal(await page.textContent('#login-error'), 'Your session has ended. Sign in again.');
  assert.deepEqual((await savedAccounts(page)).list.map((a) => a.id), ['k']);
  // The refused sign-in sends nothing more.
  app.service.clearLog();
  await page.evaluate(() => { window.__setOnline(false); window.__setOnline(true); });
  await sleep(1500);
  assert.deepEqual(app.service.log.filter((e) => e.user === user.email), []);
  assert.deepEqual((await savedAccounts(page)).list.map((a) => a.id), ['k']);
});

test('a message of another saved account, asked for before a reload, opens once', async (t) => {
  const alice = newUser('switcher');
  const carol = newUser('target');
  const wanted = [...carol.account.objects('Email').values()].find((e) => e.subject === 'Message 2');
  const { page } = await app.open(t, { local: accountsStore([remembered(alice, 'al'), remembered(carol, 'ca')]) });
  await waitForInbox(page);
  await page.evaluate((request) => sessionStorage.setItem('pelora.openAfterSwitch', JSON.stringify(request)),
    { account: carol.email.toUpperCase(), message: wanted.id });
  await page.reload();
  await page.waitForFunction((email) => document.getElementById('account-name').textContent === email, carol.email);
  await page.waitForSelector('#reader-body:not([hidden])');
  assert.equal(await page.textContent('#msg-subject'), 'Message 2');
  assert.equal((await savedAccounts(page)).active, 'ca');
  await page.reload();
  await waitForInbox(page);
  assert.equal(await page.textContent('#account-name'), carol.email);
  await sleep(300);
  assert.equal(await visible(page, 'reader-body'), false);
});

test('when two folder loads overlap, the one opened last is shown', async (t) => {
  const user = newUser('racer');
  user.account.addMessage({ role: 'sent', from: [{ email: user.email }], to: [{ email: 'x@example.org' }], subject: 'Sent 1', text: 'x' });
  const { page } = await app.open(t, { local: accountsStore([remembered(user)]) });
  await waitForInbox(page);
  const slow = app.service.inject({ route: 'api', delayMs: 800 });
  await page.click('#folder-list li[data-role="sent"] button');
  await slow.arrived;
  await page.click('#folder-list li[data-role="inbox"] button');
  await page.waitForTimeout(1200);
  assert.deepEqual(await rowSubjects(page), ['Message 1', 'Message 2', 'Message 3']);
  assert.equal(await page.textContent('#list-title'), 'Inbox');
});

test('sections, the light and dark switch, and storage the web view refuses', async (t) => {
  await t.test('the section tabs show one section at a time', async () => {
    const user = newUser('sections');
    const { page } = await app.open(t, { local: accountsStore([remembered(user)]) });
    await waitForInbox(page);
    await page.click('#tabs button[data-view="calendar"]');
    assert.equal(await page.getAttribute('#app', 'data-view'), 'calendar');
    assert.deepEqual(await Promise.all(['calendar', 'people', 'notes', 'list'].map((id) => visible(page, id))), [true, false, false, false]);
    assert.deepEqual(await page.$$eval('#tabs button[aria-current="page"]', (b) => b.map((x) => x.dataset.view)), ['calendar']);
    await page.click('#tabs button[data-view="mail"]');
    assert.equal(await visible(page, 'list'), true);
  });

  await t.test('with a dark system and no stored choice the switch stores light, then dark', async () => {
    const user = newUser('theme');
    const { page } = await app.open(t, { local: accountsStore([remembered(user)]), colorScheme: 'dark' });
    await waitForInbox(page);
    const look = () => page.evaluate(() => [document.documentElement.getAttribute('data-theme'), localStorage.getItem('pelora.theme')]);
    assert.deepEqual(await look(), [null, null]);
    await page.click('#theme-btn');
    assert.deepEqual(await look(), ['light', 'light']);
    await page.click('#theme-btn');
    assert.deepEqual(await look(), ['dark', 'dark']);
    await page.reload();
    await waitForInbox(page);
    assert.deepEqual(await look(), ['dark', 'dark']);
  });

  await t.test('with storage refused the page starts, signs in and switches the look', async () => {
    const user = newUser('private');
    const refuse = `for (const name of ['localStorage', 'sessionStorage']) {
      Object.defineProperty(window, name, { configurable: true, get() { throw new DOMException('denied', 'SecurityError'); } });
    }`;
    const { page } = await app.open(t, { init: [refuse] });
    await page.waitForSelector('#login:not([hidden])');
    await submitSignIn(page, user.email, user.password, { remember: true });
    await waitForInbox(page);
    await page.click('#theme-btn');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  });
});
