// Getting back into an account: the page rules as tables (reset tokens, the address shape, password
// entries, which refusals end the reset page, the recovery section's offers and code line, the
// portal's sign-in error texts and site labels) and the test service's routes: forgotten-password
// links single-use and expiring after an hour on the service's clock, administrators' links, recovery
// codes, and secrets kept out of the request log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { emailShape, endsResetPage, passwordProblem, takeToken, validToken } from '../../webmail/forgot.js';
import { codeLine, emailOffer, phoneOffer, reloadAfter } from '../../webmail/recovery.js';
import { SIGNIN_ERRORS, bareSite, signinError, siteOfHost, whoLine } from '../../webmail/staff/staff.js';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { kenyanMobile } from '../../tools/jmap-server/admin/recovery.mjs';

test('reset tokens: 16 to 64 letters, digits, "_" and "-"', () => {
  const cases = [
    ['a'.repeat(16), true], ['a'.repeat(15), false], ['A_b-9'.repeat(12).slice(0, 64), true], ['a'.repeat(65), false],
    [`${'a'.repeat(20)}+b`, false], [`${'a'.repeat(20)}=`, false], [`${'a'.repeat(20)}/x`, false], ['', false], [undefined, false],
  ];
  for (const [token, want] of cases) assert.equal(validToken(token), want, String(token));
  const calls = [];
  const loc = { hash: '#abcdefghijklmnopq', pathname: '/r/' };
  assert.equal(takeToken(loc, { replaceState: (...args) => calls.push(args) }), 'abcdefghijklmnopq');
  assert.deepEqual(calls, [[null, '', '/r/']], 'the address keeps only its path');
});

test('the address shape and the password entries', () => {
  const shapes = [['amina@company.co.ke', true], ['a@b.cd', true], ['a@b.c', false], ['a@b', false], ['a b@c.de', false], ['@c.de', false], ['a@b.c1', false]];
  for (const [text, want] of shapes) assert.equal(emailShape(text), want, text);
  const entries = [
    ['123456789', '123456789', 'Use at least 10 characters.'],
    ['1234567890', '1234567899', 'The two passwords are different.'],
    ['a long sentence', 'a long sentence', ''],
  ];
  for (const [a, b, want] of entries) assert.equal(passwordProblem(a, b), want);
  const ends = [
    ['This link has expired. Ask for a new one.', true], ['This link has ALREADY USED up', true],
    ['This password can\'t be reset here.', true], ['This password can’t be reset here.', true],
    ['Your password can’t be your email address.', false], ['Use at least 10 characters.', false],
  ];
  for (const [message, want] of ends) assert.equal(endsResetPage(message), want, message);
});

test('the recovery section: what it offers and the code line', () => {
  const base = { emails: [], phone: null, pending: null, maxEmails: 3, smsEnabled: true };
  const cases = [
    [base, null, 'Add a recovery email', 'Add a recovery phone'],
    [{ ...base, emails: ['a@x.example'], phone: '0712345678' }, null, 'Add another email', 'Change phone'],
    [{ ...base, emails: ['a@x.example', 'b@x.example', 'c@x.example'] }, null, null, 'Add a recovery phone'],
    [{ ...base, pending: { kind: 'email', value: 'a@x.example', minutesLeft: 5 } }, 'email', 'code', 'Add a recovery phone'],
    [{ ...base, smsEnabled: false }, 'email', 'form', 'no-sms'],
    [{ ...base, pending: { kind: 'phone', value: '0712345678', minutesLeft: 5 } }, 'phone', 'Add a recovery email', 'code'],
  ];
  for (const [options, open, email, phone] of cases) {
    assert.equal(emailOffer(options, open), email);
    assert.equal(phoneOffer(options, open), phone);
  }
  assert.equal(codeLine({ kind: 'email', minutesLeft: 1 }), 'It works for 1 more minute. Check the spam folder too.');
  assert.equal(codeLine({ kind: 'phone', minutesLeft: 12 }), 'It works for 12 more minutes.');
  assert.equal(reloadAfter('That code has EXPIRED.'), true);
  assert.equal(reloadAfter('Too many wrong codes. Ask for a new one.'), true);
  assert.equal(reloadAfter('That code is not right.'), false);
});

test('the portal: fixed sign-in error texts, site labels, the signed-in line', () => {
  assert.equal(signinError('staff-only'), 'This dashboard is for Tarnwick staff. Company administrators sign in at admin.pelora.example.');
  for (const code of ['<b>hi</b>', 'anything-else', '', 'toString', '__proto__']) assert.equal(signinError(code), SIGNIN_ERRORS.failed, code);
  assert.equal(signinError(null), '');
  const hosts = [['admin.pelora.example', 'company'], ['ADMIN.pelora.example', 'company'], ['staff.pelora.example', 'staff'], ['127.0.0.1', 'staff']];
  for (const [host, want] of hosts) assert.equal(siteOfHost(host), want);
  assert.equal(whoLine({ email: 'a@b.example', superAdmin: true }), 'a@b.example · Tarnwick staff');
  assert.equal(whoLine({ email: 'a@b.example' }), 'a@b.example · Company admin');
  assert.equal(bareSite('https://admin.pelora.example/'), 'admin.pelora.example');
  const phones = [['0712 345 678', '0712345678'], ['+254 112 345678', '0112345678'], ['0812345678', null], ['07123', null]];
  for (const [typed, want] of phones) assert.equal(kenyanMobile(typed), want);
});

// --- the service ---

let service;
let ann;
const T0 = Date.UTC(2026, 5, 10, 9, 0, 0);

async function ask(method, path, body, account = null) {
  const headers = { 'Content-Type': 'application/json' };
  if (account) headers.Authorization = `Basic ${Buffer.from(`${account.email}:${account.password}`).toString('base64')}`;
  else headers['X-Pelora-Admin'] = '1';
  const response = await fetch(`${service.origin}/admin-api${path}`, { method, headers, body: body ? JSON.stringify(body) : undefined });
  return { status: response.status, json: await response.json().catch(() => ({})) };
}

const sent = (kind) => service.admin.recovery.sent.filter((s) => s.kind === kind);

before(async () => {
  service = await startJmapServer();
  ann = Object.assign(service.addUser({ email: 'ann@acme.example', password: 'first password' }), { recoveryEmails: ['ann@home.example'] });
  service.addUser({ email: 'nobody@acme.example', password: 'x' });
  service.clock.set(T0);
});

after(() => service.close());

test('service: a forgotten-password link works once, for an hour, and never shows up in the log', async () => {
  const answers = [];
  for (const email of ['ann@acme.example', 'nobody@acme.example', 'ghost@acme.example']) answers.push((await ask('POST', '/forgot/start', { email })).json);
  assert.equal(new Set(answers.map((a) => a.message)).size, 1, 'the same answer for every address');
  const links = sent('reset-link');
  assert.deepEqual(links.map((l) => [l.to, l.account]), [['ann@home.example', 'ann@acme.example']], 'only an account with a recovery address gets a link');
  const { token } = links[0];
  assert.ok(validToken(token));

  assert.deepEqual(await ask('POST', '/forgot/check', { token }), { status: 200, json: { email: 'ann@acme.example' } });
  assert.deepEqual(await ask('POST', '/forgot/check', { token }), { status: 200, json: { email: 'ann@acme.example' } }, 'checking spends nothing');
  assert.equal((await ask('POST', '/forgot/reset', { token, new: 'ann@acme.example' })).json.error, 'Your password can’t be your email address.');
  assert.equal((await ask('POST', '/forgot/reset', { token, new: 'short' })).status, 400);
  assert.equal((await ask('POST', '/forgot/reset', { token, new: 'a new long password' })).status, 200);
  assert.equal(ann.password, 'a new long password');
  assert.match((await ask('POST', '/forgot/check', { token })).json.error, /already been used/);
  assert.match((await ask('POST', '/forgot/check', { token: 'x'.repeat(32) })).json.error, /not valid/);

  await ask('POST', '/forgot/start', { email: 'ann@acme.example' });
  const second = sent('reset-link').at(-1).token;
  service.clock.advance(60 * 60000);
  assert.equal((await ask('POST', '/forgot/check', { token: second })).status, 200, 'still good at one hour');
  service.clock.advance(1000);
  assert.match((await ask('POST', '/forgot/reset', { token: second, new: 'another long password' })).json.error, /expired/);
  assert.equal(ann.password, 'a new long password');

  const logged = JSON.stringify(service.log);
  for (const secret of [token, second, 'a new long password']) assert.ok(!logged.includes(secret), 'no token or password in the request log');
  service.assertClean();
});

test('service: an administrator\'s reset link is for /reset-link only', async () => {
  const c = service.admin.console;
  c.addCompany({ name: 'Acme', domains: ['acme.example'] });
  const boss = Object.assign(service.addUser({ email: 'boss@acme.example', password: 'boss password' }), { companyAdmin: true });
  const id = (await ask('GET', '/users', null, boss)).json.users.find((u) => u.email === 'nobody@acme.example').id;
  assert.deepEqual((await ask('POST', `/users/${id}/reset`, { sendTo: 'nb@home.example', remember: false }, boss)).json, { sentTo: 'nb@home.example', linkHours: 24 });
  const { token } = sent('reset-link').at(-1);
  assert.equal((await ask('POST', '/forgot/check', { token })).status, 400, 'not a forgotten-password link');
  assert.deepEqual((await ask('POST', '/reset-link', { token, check: true })).json, { email: 'nobody@acme.example' });
  assert.equal((await ask('POST', '/reset-link', { token, new: 'chosen by nobody' })).status, 200);
  assert.equal(service.store.userByEmail('nobody@acme.example').password, 'chosen by nobody');
  assert.equal((await ask('POST', '/reset-link', { token, check: true })).status, 400);
});

test('service: recovery addresses need the password and a code', async () => {
  const me = (await ask('GET', '/me/recovery', null, ann)).json;
  assert.deepEqual(me, { emails: ['ann@home.example'], phone: null, pending: null, maxEmails: 3, smsEnabled: true, adminOnly: false });
  assert.equal((await ask('POST', '/me/recovery/add', { kind: 'email', value: 'ann2@home.example', current: 'wrong' }, ann)).json.error, 'Your current password is not right.');
  assert.equal((await ask('POST', '/me/recovery/add', { kind: 'email', value: 'ANN@acme.example', current: ann.password }, ann)).status, 400);
  const added = (await ask('POST', '/me/recovery/add', { kind: 'email', value: 'ann2@home.example', current: ann.password }, ann)).json;
  assert.deepEqual(added.pending, { kind: 'email', value: 'ann2@home.example', minutesLeft: 15 });
  const { code } = sent('code').at(-1);
  assert.equal((await ask('POST', '/me/recovery/verify', { code: '000000' === code ? '111111' : '000000' }, ann)).json.error, 'That code is not right.');
  const typed = `${code.slice(0, 3)} ${code.slice(3)}`;
  const verified = (await ask('POST', '/me/recovery/verify', { code: typed }, ann)).json;
  assert.deepEqual([verified.emails, verified.pending], [['ann@home.example', 'ann2@home.example'], null]);
  await ask('POST', '/me/recovery/add', { kind: 'phone', value: '0712 345 678', current: ann.password }, ann);
  service.clock.advance(16 * 60000);
  assert.match((await ask('POST', '/me/recovery/verify', { code: sent('code').at(-1).code }, ann)).json.error, /expired/);
  const removed = (await ask('POST', '/me/recovery/remove', { kind: 'email', value: 'ann@home.example', current: ann.password }, ann)).json;
  assert.deepEqual(removed.emails, ['ann2@home.example']);
  assert.ok(!JSON.stringify(service.log).includes(ann.password), 'the password is not in the log');
});
