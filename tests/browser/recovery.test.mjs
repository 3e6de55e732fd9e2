// Getting back into an account, end to end in Chromium against the test service: "Forgot password?"
// from the sign-in screen, the reset-link page `r/` (its token leaves the address at once and never
// travels in a URL), a new password that signs in, `/#forgot`, and the "Account recovery" section of
// Settings with its codes and password checks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { basic, startWebmail, submitSignIn } from '../support/webmail.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

let app;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

const sent = (kind) => app.service.admin.recovery.sent.filter((s) => s.kind === kind);
const adminPaths = (since) => app.service.log.slice(since).filter((e) => e.route === 'admin').map((e) => `${e.method} ${e.path}`);

test('forgotten password: the panel, the link, a new password that signs in', async (t) => {
  const ann = Object.assign(app.addUser({ email: 'ann@acme.example', password: 'old password 1', name: 'Ann' }), { recoveryEmails: ['ann@home.example'] });
  const { page, context } = await app.open(t);
  await page.waitForSelector('#login:not([hidden])');
  await page.fill('#login-user', '  ann@acme.example ');
  await page.click('#login-forgot');
  await page.waitForSelector('#forgot:not([hidden])');
  assert.equal(await page.$eval('#login', (l) => l.hidden), true);
  assert.equal(await page.inputValue('#forgot-user'), 'ann@acme.example');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'forgot-user');
  await app.screenshots(page, 'forgot-panel');

  await page.fill('#forgot-user', 'ann@acme');
  await page.click('#forgot button[type="submit"]');
  assert.equal(await page.textContent('#forgot .login-error'), 'Enter your full email address, like amina@company.co.ke.');
  const since = app.service.log.length;
  await page.fill('#forgot-user', 'ann@acme.example');
  await page.click('#forgot button[type="submit"]');
  await page.waitForSelector('#forgot .fg-sent:not([hidden])');
  const message = await page.textContent('#forgot .fg-status');
  assert.match(message, /^If an account with that address/);
  // Any other address reads the same.
  await page.click('#forgot .fg-sent button');
  await page.fill('#forgot-user', 'nobody@acme.example');
  await page.click('#forgot button[type="submit"]');
  await page.waitForSelector('#forgot .fg-sent:not([hidden])');
  assert.equal(await page.textContent('#forgot .fg-status'), message);
  assert.deepEqual(adminPaths(since), ['POST /admin-api/forgot/start', 'POST /admin-api/forgot/start']);
  await page.click('#forgot .forgot-link');
  assert.equal(await page.inputValue('#login-user'), 'nobody@acme.example');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'login-pass');

  // The link of the message.
  const { token } = sent('reset-link').find((s) => s.account === 'ann@acme.example');
  const reset = await context.newPage();
  await reset.goto(`${app.pages.origin}/r/#${token}`);
  await reset.waitForFunction(() => document.getElementById('reset-line')?.textContent === 'For ann@acme.example');
  assert.equal(reset.url(), `${app.pages.origin}/r/`, 'the token left the address bar');
  assert.equal(await reset.evaluate(() => document.activeElement.id), 'reset-new');
  await app.screenshots(reset, 'reset-link-page');
  await reset.fill('#reset-new', 'short one');
  await reset.fill('#reset-again', 'short one');
  await reset.click('.fg-fields button[type="submit"]');
  assert.equal(await reset.textContent('.login-error'), 'Use at least 10 characters.');
  await reset.fill('#reset-new', 'ann@acme.example');
  await reset.fill('#reset-again', 'ann@acme.example');
  await reset.click('.fg-fields button[type="submit"]');
  await reset.waitForFunction(() => /email address/.test(document.querySelector('.login-error')?.textContent ?? ''));
  assert.equal(await reset.$eval('.fg-fields', (f) => f.hidden), false, 'the fields stay for another try');
  await reset.fill('#reset-new', 'a brand new password');
  await reset.fill('#reset-again', 'a brand new password');
  await reset.click('.fg-fields button[type="submit"]');
  await reset.waitForSelector('.fg-done:not([hidden])');
  assert.equal(await reset.evaluate(() => document.activeElement.textContent), 'Sign in to your mail');
  assert.equal(await reset.inputValue('#reset-new'), '');
  assert.equal(ann.password, 'a brand new password');
  const logged = JSON.stringify(app.service.log.map((e) => [e.path, e.bodyText]));
  assert.ok(!logged.includes(token), 'the token is in no address and no logged body');
  await reset.close();

  // The link is spent: opening it again ends the page with the service's text.
  const again = await context.newPage();
  await again.goto(`${app.pages.origin}/r/#${token}`);
  await again.waitForSelector('a.fg-link:not([hidden])');
  assert.match(await again.textContent('.login-error'), /already been used/);
  await again.close();

  await submitSignIn(page, 'ann@acme.example', 'a brand new password');
  await page.waitForSelector('#app:not([hidden]) #messages li[data-id]');
});

test('a bad reset link makes no request; /#forgot opens the panel', async (t) => {
  const { page } = await app.open(t, { goto: false });
  const since = app.service.log.length;
  for (const bad of ['a'.repeat(15), `${'a'.repeat(20)}+b`, `${'a'.repeat(20)}=`, '']) {
    await page.goto(`${app.pages.origin}/r/${bad ? `#${bad}` : ''}`);
    await page.waitForSelector('a.fg-link:not([hidden])');
    assert.equal(await page.textContent('.login-error'), 'This link is incomplete. Open it straight from the email or text message, or ask for a new one.');
  }
  await sleep(100);
  assert.deepEqual(adminPaths(since), [], 'no request at all');
  await page.click('a.fg-link');
  await page.waitForSelector('#forgot:not([hidden])');
  assert.equal(new URL(page.url()).hash, '', 'the fragment is gone');
});

function signedIn(email, password) {
  const account = app.addUser({ email, password, name: 'Rae' });
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in' });
  return { account, local: { 'pelora.accounts': { active: 'a1', list: [{ id: 'a1', kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id }] } } };
}

test('account recovery in Settings: add with a code, remove with the password', async (t) => {
  const { account, local } = signedIn('rae@acme.example', 'rae password 1');
  const { page } = await app.open(t, { local });
  await page.waitForSelector('#messages li[data-id]');
  await page.click('#account-btn');
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-dialog[open]');
  await page.click('#set-tab-recovery');
  await page.waitForSelector('.set-panel .rc-add-btn');
  assert.match(await page.textContent('.set-panel'), /Recovery email addresses\s*None yet\./);
  await page.click('.set-panel .rc-add-btn:has-text("Add a recovery email")');
  assert.equal(await page.evaluate(() => document.activeElement.type), 'email');
  await page.fill('.rc-add input[type="email"]', 'rae@home.example');
  await page.fill('.rc-add input[type="password"]', 'wrong password');
  await page.click('.rc-add button[type="submit"]');
  await page.waitForFunction(() => document.querySelector('.rc-add .rc-error')?.textContent === 'Your current password is not right.');
  assert.equal(await page.inputValue('.rc-add input[type="password"]'), '', 'the password field is emptied');
  await page.fill('.rc-add input[type="password"]', 'rae password 1');
  await page.click('.rc-add button[type="submit"]');
  await page.waitForSelector('.rc-pending .rc-code');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('rc-code')), true);
  assert.match(await page.textContent('.rc-pending'), /Enter the code we sent to rae@home\.example\s*It works for 15 more minutes\. Check the spam folder too\./);
  await app.screenshots(page, 'recovery-settings');
  const { code } = sent('code').at(-1);
  const since = app.service.log.length;
  // Two quick presses send one request.
  await page.fill('.rc-pending .rc-code', `${code.slice(0, 3)} ${code.slice(3)}`);
  await page.evaluate(() => {
    const form = document.querySelector('.rc-pending');
    form.requestSubmit();
    form.requestSubmit();
  });
  await page.waitForFunction(() => document.getElementById('toast')?.textContent === 'Recovery email added');
  assert.deepEqual(adminPaths(since), ['POST /admin-api/me/recovery/verify']);
  assert.deepEqual(account.recoveryEmails, ['rae@home.example']);
  await page.waitForSelector('.rc-item .rc-ok-mark');
  await page.click('.rc-item button[aria-label="Remove rae@home.example"]');
  await page.fill('.rc-item input[type="password"]', 'rae password 1');
  await page.click('.rc-item button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('toast')?.textContent === 'Removed');
  assert.deepEqual(account.recoveryEmails, []);
});
