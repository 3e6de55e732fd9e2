// The profile and signature dialogs in Chromium against the JMAP test service: a rename touches only
// the identities that carried the old name, the undo-send choice is kept, the storage row; a
// signature from a template is saved on the identity, and the length limit is enforced.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { basic, startWebmail } from '../support/webmail.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

function newUser() {
  users += 1;
  const email = `profile${users}@example.com`;
  const account = app.addUser({ email, password: 'pw', name: 'Old Name', count: 1 });
  account.addIdentity({ email, name: 'Team Desk' });
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
  const local = { 'pelora.accounts': { active: 'a1', list: [{ id: 'a1', kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id }] } };
  return { email, account, local };
}

const names = (account) => [...account.objects('Identity').values()].map((i) => i.name).sort();

test('the profile: a rename touches only the identities with the old name; the undo time is kept', async (t) => {
  const user = newUser();
  const { page } = await app.open(t, { local: user.local });
  await page.waitForSelector('#messages li[data-id]');
  await page.click('#account-btn');
  await page.click('#profile-btn');
  await page.waitForSelector('#profile-dialog[open]');
  assert.equal(await page.inputValue('#pf-name'), 'Old Name');
  assert.equal(await page.textContent('#pf-email'), user.email);
  await page.waitForFunction(() => document.getElementById('pf-facts').textContent.includes('Storage'));
  assert.match(await page.textContent('#pf-facts'), /AccountPelora Mail/);
  await app.screenshots(page, 'profile');
  await page.fill('#pf-name', 'New Name');
  await page.selectOption('#pf-undo', '10');
  await page.click('#pf-save');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Profile saved');
  assert.deepEqual(names(user.account), ['New Name', 'New Name', 'Team Desk']);
  assert.equal(await page.evaluate(() => localStorage.getItem('pelora.undoSeconds')), '10');
});

test('the signature: a template saved on the identity; 2,000 characters pass, 2,001 do not', async (t) => {
  const user = newUser();
  const { page } = await app.open(t, { local: user.local });
  await page.waitForSelector('#messages li[data-id]');
  await page.click('#account-btn');
  await page.click('#signature-btn');
  await page.waitForSelector('#sig-dialog[open]');
  assert.equal(await page.$eval('#sig-from-row', (r) => r.hidden), false, 'two or more identities');
  await page.click('#sig-tpl summary');
  await page.waitForSelector('#tpl-cards .tpl-card');
  assert.equal(await page.inputValue('#tf-company'), 'Example');
  assert.equal(await page.inputValue('#tf-website'), 'www.example.com');
  await page.fill('#tf-title', 'Engineer');
  await app.screenshots(page, 'signature-templates');
  await page.click('#tpl-cards .tpl-card[aria-label="Use the Classic signature"]');
  assert.match(await page.innerText('#s-body'), /Engineer, Example/);
  assert.equal(await page.$eval('#compose', (d) => d.open), false, 'a card\'s preview follows no link');
  await page.click('#sig-save');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Signature saved');
  const primaryOf = () => [...user.account.objects('Identity').values()].find((i) => i.email === user.email && i.name !== 'Team Desk');
  const primary = primaryOf();
  assert.match(primary.htmlSignature, /Engineer, Example/);
  assert.match(primary.textSignature, /Engineer, Example/);

  // The compose dialog puts it into a new message.
  await page.click('#compose-btn');
  await page.waitForSelector('#compose[open] #c-body [data-signature]');
  assert.match(await page.innerText('#c-body [data-signature]'), /Engineer, Example/);
  await page.click('#compose-close');
  await page.waitForFunction(() => !document.getElementById('compose').open).catch(async () => {
    assert.fail(`compose stayed open; asking: ${await page.$eval('#compose-ask', (a) => !a.hidden)}`);
  });

  await page.click('#account-btn');
  await page.click('#signature-btn');
  await page.waitForSelector('#sig-dialog[open]');
  // The stored form of a one-line signature is `<div>…</div>`: 11 characters around the text.
  const fill = (n) => page.$eval('#s-body', (body, count) => {
    body.replaceChildren(Object.assign(document.createElement('div'), { textContent: 'x'.repeat(count) }));
  }, n - 11);
  await fill(2001);
  await page.click('#sig-save');
  await page.waitForSelector('#sig-error:not([hidden])');
  assert.equal(await page.textContent('#sig-error'),
    'This signature is too long to save (2,001 of 2,000 characters). Shorten it or remove some formatting.');
  await fill(2000);
  await page.click('#sig-save');
  await page.waitForFunction(() => !document.getElementById('sig-dialog').open);
  assert.equal(primaryOf().htmlSignature, `<div>${'x'.repeat(1989)}</div>`);
});
