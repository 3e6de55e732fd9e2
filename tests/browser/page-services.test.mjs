// The page's own services in Chromium: a mailto: link opens a new message, and copying to the
// clipboard works with the clipboard interface refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { basic, startWebmail } from '../support/webmail.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

let app;
let user;

before(async () => {
  app = await startWebmail();
  const account = app.addUser({ email: 'mailer@example.com', password: 'pw', name: 'Mailer', count: 1 });
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
  user = { id: 'm', kind: 'pelora', user: 'mailer@example.com', remember: true, header: basic('mailer@example.com', device.secret), appId: device.id };
});

after(() => app?.close());

test('a mailto: link opens a new message filled from it', async (t) => {
  const { page } = await app.open(t, { local: { 'pelora.accounts': { active: 'm', list: [user] } } });
  await page.waitForSelector('#messages li[data-id]');
  const opened = await page.evaluate(() => window.__peloraMailto('mailto:ann@example.com?cc=cy@example.org&subject=Lunch%3F&body=Noon%0Aor%20one'));
  assert.equal(opened, true);
  await page.waitForSelector('#compose[open]');
  assert.equal(await page.inputValue('#c-subject'), 'Lunch?');
  const text = await page.textContent('#compose');
  assert.ok(text.includes('ann@example.com') && text.includes('cy@example.org'), text);
  assert.match(await page.innerText('#c-body'), /Noon\s+or one/);
  await app.screenshots(page, 'compose-from-mailto');
});

test('copying to the clipboard falls back to the copy command', async (t) => {
  const { page } = await app.open(t);
  await page.waitForSelector('#login:not([hidden])');
  const copied = await page.evaluate(async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('refused')) } });
    let seen = null;
    document.addEventListener('copy', () => { seen = document.getSelection().toString() || document.activeElement?.value; });
    const { copyText } = await import('/otp.js');
    return { ok: await copyText('123 456'), seen, left: document.querySelectorAll('textarea.sr-only').length };
  });
  assert.deepEqual(copied, { ok: true, seen: '123 456', left: 0 });
});
