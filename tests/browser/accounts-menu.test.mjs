// The accounts menu in Chromium: the saved accounts with the other account's Inbox unread count,
// checked at most once a minute; switching reloads into the other account; adding another account
// offers the two kinds inside the program, and the other-provider form guesses the servers, tests
// them and stores the password through the shell, saves the account and opens it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { basic, savedAccounts, startWebmail } from '../support/webmail.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

let app;
let saved;

before(async () => {
  app = await startWebmail();
  saved = ['first', 'second'].map((who, i) => {
    const email = `${who}@example.com`;
    const account = app.addUser({ email, password: 'pw', name: who, count: 3 + i });
    const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
    return { id: `id-${who}`, kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id };
  });
});

after(() => app?.close());

const FOLDERS = [{ path: 'INBOX', name: 'INBOX', role: 'inbox', total: 0, unread: 0 }, { path: 'Drafts', name: 'Drafts', role: 'drafts' }, { path: 'Sent', name: 'Sent', role: 'sent' }];

test('two saved accounts: the list, the count, one check a minute, switching', async (t) => {
  const { page } = await app.open(t, { local: { 'pelora.accounts': { active: 'id-first', list: saved } } });
  await page.waitForSelector('#messages li[data-id]');
  await page.click('#account-btn');
  await page.waitForSelector('#account-list:not([hidden]) .acct .count');
  const rows = await page.$$eval('#account-list .acct', (list) => list.map((b) => [b.querySelector('.acct-name').textContent, b.getAttribute('aria-current'), b.querySelector('.count')?.textContent ?? null, Boolean(b.querySelector('svg'))]));
  assert.deepEqual(rows, [['first@example.com', 'true', null, true], ['second@example.com', 'false', '2', false]]);
  await app.screenshots(page, 'accounts-menu');
  const sessions = () => app.service.log.filter((e) => e.route === 'session').length;
  const before = sessions();
  await page.click('#account-btn');
  await page.click('#account-btn');
  await page.waitForTimeout(300);
  assert.equal(sessions(), before, 'opened twice within a minute: checked once');
  await Promise.all([page.waitForNavigation(), page.click('#account-list .acct:not(.current)')]);
  await page.waitForFunction(() => document.getElementById('account-name').textContent === 'second@example.com');
  assert.equal((await savedAccounts(page)).active, 'id-second');
});

test('one saved account: no list; in a browser "Add another account" is the hosted sign-in', async (t) => {
  const { page } = await app.open(t, { local: { 'pelora.accounts': { active: 'id-first', list: [saved[0]] } }, init: ['delete window.__SHELL__; delete window.isShell;'] });
  await page.waitForSelector('#messages li[data-id]');
  await page.click('#account-btn');
  assert.equal(await page.$eval('#account-list', (l) => l.hidden), true);
  await page.click('#add-account-btn');
  await page.waitForSelector('#login:not([hidden])');
  assert.equal(await page.textContent('#login-title'), 'Add another account');
});

test('another provider\'s account through the form', async (t) => {
  const shell = {
    ext_test: 3, ext_set_secret: null, ext_folders: FOLDERS, ext_list: { total: 0, items: [] }, ext_unseen: [],
  };
  // The shell's calls before the reload are kept in session storage.
  const keep = "addEventListener('pagehide', () => { if (window.__shellCalls.length) sessionStorage.setItem('calls-before', JSON.stringify(window.__shellCalls)); });";
  const { page } = await app.open(t, { shell, init: [keep], local: { 'pelora.accounts': { active: 'id-first', list: [saved[0]] } } });
  await page.waitForSelector('#messages li[data-id]');
  await page.click('#account-btn');
  await page.click('#add-account-btn');
  await page.waitForSelector('#add-dialog[open]');
  await app.screenshots(page, 'add-account-choice');
  await page.click('#add-other');
  await page.waitForSelector('#ext-dialog[open]');
  // A known provider fills its servers and help at once.
  await page.fill('#x-email', 'Someone@GMAIL.com');
  await page.press('#x-email', 'Tab');
  await page.waitForSelector('#x-help:not([hidden])');
  assert.match(await page.inputValue('#x-imap-host'), /gmail/);
  assert.equal(await page.getAttribute('#ext-dialog', 'data-provider'), 'Gmail');
  assert.equal(await page.$eval('#x-help-link', (a) => a.hidden), false);
  // An unknown domain: the usual host names; the ports emptied fall back to 993 and 465.
  await page.fill('#x-email', 'bob@mail-test.example');
  await page.press('#x-email', 'Tab');
  await page.waitForFunction(() => document.getElementById('x-imap-host').value === 'imap.mail-test.example');
  assert.equal(await page.textContent('#x-help-text'), 'Use your email password. If your provider uses two-step sign-in, create an app password for Pelora Mail.');
  await page.fill('#x-name', 'Bob');
  await page.fill('#x-pass', 'secret pw');
  await page.click('#x-advanced summary');
  await page.fill('#x-imap-port', '');
  await page.fill('#x-smtp-port', '');
  await app.screenshots(page, 'add-other-form');
  await Promise.all([page.waitForNavigation(), page.click('#x-save')]);
  await page.waitForFunction(() => document.body.classList.contains('ext-account'));
  const calls = (await page.evaluate(() => JSON.parse(sessionStorage.getItem('calls-before')))).filter((c) => c[0] === 'invokeCommand').map((c) => c.slice(1));
  const list = (await savedAccounts(page)).list;
  const added = list.find((a) => a.kind === 'imap');
  assert.equal(added.user, 'bob@mail-test.example');
  assert.deepEqual(added.config, {
    id: added.id, email: 'bob@mail-test.example', name: 'Bob', username: 'bob@mail-test.example',
    imap: { host: 'imap.mail-test.example', port: 993, security: 'tls' },
    smtp: { host: 'smtp.mail-test.example', port: 465, security: 'tls' },
    auth: 'password', providerName: '',
  });
  assert.equal(JSON.stringify(list).includes('secret pw'), false, 'the password is not kept in the page');
  assert.deepEqual(calls.filter(([n]) => n === 'ext_set_secret'), [['ext_set_secret', { id: added.id, secret: 'secret pw' }]]);
});

test('a refused connection test shows its text and opens the server settings; nothing is saved', async (t) => {
  const shell = { ext_test: { reject: "Incoming mail (IMAP): Couldn't reach imap.nowhere.example." } };
  const { page } = await app.open(t, { shell, local: { 'pelora.accounts': { active: 'id-first', list: [saved[0]] } } });
  await page.waitForSelector('#messages li[data-id]');
  await page.click('#account-btn');
  await page.click('#add-account-btn');
  await page.click('#add-other');
  await page.fill('#x-email', 'ann@nowhere.example');
  await page.fill('#x-pass', 'pw');
  await page.click('#x-save');
  await page.waitForSelector('#x-error:not([hidden])');
  assert.match(await page.textContent('#x-error'), /Couldn't reach/);
  assert.equal(await page.$eval('#x-advanced', (d) => d.open), true);
  assert.equal(await page.textContent('#x-save'), 'Add account');
  assert.equal((await savedAccounts(page)).list.length, 1);
  await app.screenshots(page, 'add-other-error');
});
