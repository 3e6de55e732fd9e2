// The hosted deployment's admin portal (`staff/`) and administrators' reset-link page
// (`staff/reset.html`) in Chromium, served as the deployment serves them: on the service's own origin
// (here a page server that passes /admin-api/ on to the test service), each page under its own
// security policy from the program's packer. Sign-in through the service's single sign-on stand-in
// leaves a session cookie; every call carries X-Pelora-Admin: 1; error codes show fixed texts only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, watchedPage } from '../support/browser.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { defaultOrigins } from '../support/jmap-client.mjs';
import { webmailDir } from '../support/paths.mjs';
import { SCREENSHOTS, SIZES } from '../support/webmail.mjs';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';

let browser;
let service;
let pages;
let boss;

before(async () => {
  browser = await launchBrowser();
  service = await startJmapServer();
  const defaults = defaultOrigins();
  pages = await startPageServer(webmailDir, { replace: { [defaults.SERVER]: '{origin}', [defaults.SITE]: '{origin}' }, proxy: service.origin });
  const c = service.admin.console;
  c.addCompany({ name: 'Acme Ltd', domains: ['acme.example'] });
  boss = Object.assign(service.addUser({ email: 'boss@acme.example', password: 'boss password 1', name: 'Bea Boss' }), { companyAdmin: true });
  service.addUser({ email: 'worker@acme.example', password: 'worker password 1', name: 'Will Worker' });
});

after(async () => {
  await browser?.close();
  await pages?.close();
  await service?.close();
});

async function open(t) {
  const watched = await watchedPage(browser, { viewport: SIZES[0], locale: 'en-GB' });
  t.after(async () => {
    assert.deepEqual(await watched.problems(), [], 'no policy violation and no page error');
    await watched.context.close();
    service.clearFaults();
    service.assertClean();
  });
  return watched;
}

async function shots(page, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.screenshot({ path: path.join(SCREENSHOTS, `${name}-${colorScheme}-${size.width}x${size.height}.png`), animations: 'disabled' });
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.setViewportSize(SIZES[0]);
}

const portalCalls = (since) => service.log.slice(since).filter((e) => e.route === 'admin');

test('the portal: sign-in screen, error codes, single sign-on, the console, sign out', async (t) => {
  const { page } = await open(t);
  const since = service.log.length;
  const response = await page.goto(`${pages.origin}/staff/?error=staff-only`);
  assert.match(response.headers()['content-security-policy'], /^default-src 'self'; script-src 'self' 'sha256-/, 'the page comes with its policy');
  await page.waitForSelector('#login:not([hidden]) #sso-pelora:not([hidden])');
  assert.equal(await page.textContent('#login-error'), 'This dashboard is for Tarnwick staff. Company administrators sign in at admin.pelora.example.');
  assert.equal(new URL(page.url()).search, '', 'the query is gone');
  assert.equal(await page.textContent('#login-title'), 'Admin sign-in');
  assert.equal(await page.textContent('#login-hint'), 'For administrators of companies that use Pelora Mail. Sign in with your Pelora Mail address.');
  await shots(page, 'portal-sign-in');

  // A code the page does not know reads as the general failure; a link cannot bring its own words.
  await page.goto(`${pages.origin}/staff/?error=%3Cb%3EPay%20here%3C%2Fb%3E`);
  await page.waitForFunction(() => !document.getElementById('login-error').hidden);
  assert.equal(await page.textContent('#login-error'), 'Sign-in did not work. Please try again.');

  // The staff site says where company administrators go.
  service.admin.recovery.portal = { providers: ['google', 'zoho'], site: 'staff', companySite: 'https://admin.pelora.example' };
  await page.goto(`${pages.origin}/staff/`);
  await page.waitForSelector('#sso-zoho:not([hidden])');
  assert.deepEqual(await page.$$eval('.sso-btn', (list) => list.map((b) => b.hidden)), [true, false, false]);
  assert.equal(await page.textContent('#login-hint'), 'For Tarnwick staff. Company administrators sign in at admin.pelora.example.');
  assert.equal(await page.title(), 'Pelora Mail · Tarnwick staff');
  service.admin.recovery.portal = { providers: ['pelora', 'google', 'zoho'], site: 'company', companySite: 'https://admin.pelora.example' };

  // Signing in: the provider's button goes to the service, which comes back with a session.
  service.admin.recovery.ssoAccount = 'boss@acme.example';
  await page.goto(`${pages.origin}/staff/`);
  await page.click('#sso-pelora');
  await page.waitForSelector('#app:not([hidden]) #admin .cn-main h2');
  assert.equal(await page.textContent('#staff-who'), 'boss@acme.example · Company admin');
  assert.equal(await page.$$eval('#admin .cn-nav', (n) => n.length), 9);
  await page.waitForSelector('#admin .rc-admin');
  await shots(page, 'portal-console');
  for (const e of portalCalls(since).filter((x) => x.method !== 'OPTIONS' && !x.path.includes('/auth/pelora/start'))) {
    assert.equal(e.adminHeader, '1', `${e.method} ${e.path} carries the portal header`);
    assert.equal(e.authorization, false);
  }
  assert.ok(portalCalls(since).some((e) => e.portal && e.path === '/admin-api/me'), 'the console runs on the session cookie');

  // A session that ends during work brings the sign-in screen back with the service's text.
  service.admin.endPortalSessions(boss);
  await page.click('#admin .cn-nav:has-text("Users")');
  await page.waitForSelector('#login:not([hidden])');
  assert.equal(await page.textContent('#login-error'), 'Your session has ended. Sign in again.');

  // Sign out works with the service unreachable.
  await page.click('#sso-pelora');
  await page.waitForSelector('#app:not([hidden]) #admin .cn-main h2');
  service.inject({ route: 'admin', path: '/auth/logout', drop: true });
  await page.click('#staff-signout');
  await page.waitForSelector('#login:not([hidden])');
  assert.equal(await page.$eval('#login-error', (e) => e.hidden), true);
});

test('the portal without a session or providers: the sign-in screen still shows the code\'s text', async (t) => {
  const { page } = await open(t);
  service.inject({ route: 'admin', path: '/auth/providers', status: 500 });
  await page.goto(`${pages.origin}/staff?error=not-admin`);
  await page.waitForSelector('#login:not([hidden])');
  await page.waitForFunction(() => !document.getElementById('login-error').hidden);
  await sleep(200);
  assert.equal(await page.textContent('#login-error'), 'This address is not an administrator. Ask Tarnwick to give it admin rights.');
  assert.deepEqual(await page.$$eval('.sso-btn', (list) => list.map((b) => b.hidden)), [true, true, true]);
});

test('the administrators\' reset link: checked, then a new password; no fragment, no request', async (t) => {
  const { page } = await open(t);
  const since = service.log.length;
  await page.goto(`${pages.origin}/staff/reset.html`);
  await page.waitForFunction(() => !document.getElementById('reset-error').hidden);
  assert.equal(await page.textContent('#reset-error'), 'This link is incomplete. Open it straight from the email.');
  await sleep(100);
  assert.deepEqual(portalCalls(since), [], 'no request without a token');

  const id = service.admin.console.idOf(service.store.userByEmail('worker@acme.example'));
  const auth = `Basic ${Buffer.from('boss@acme.example:boss password 1').toString('base64')}`;
  await fetch(`${service.origin}/admin-api/users/${id}/reset`, { method: 'POST', headers: { Authorization: auth, 'Content-Type': 'application/json' }, body: JSON.stringify({ sendTo: 'will@home.example', remember: false }) });
  const { token } = service.admin.recovery.sent.at(-1);
  await page.goto('about:blank');
  const response = await page.goto(`${pages.origin}/staff/reset.html#${token}`);
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
  await page.waitForFunction(() => document.getElementById('reset-for').textContent === 'For worker@acme.example');
  assert.equal(page.url(), `${pages.origin}/staff/reset.html`);
  await shots(page, 'portal-reset');
  await page.fill('#reset-new', 'a long new password');
  await page.fill('#reset-again', 'a long new passwore');
  await page.click('#reset-save');
  assert.equal(await page.textContent('#reset-error'), 'The two passwords are different.');
  await page.fill('#reset-again', 'a long new password');
  await page.click('#reset-save');
  await page.waitForSelector('#reset-done:not([hidden])');
  assert.equal(service.store.userByEmail('worker@acme.example').password, 'a long new password');
  assert.ok(!JSON.stringify(service.log).includes(token), 'the token never reached an address or the log');
});
