// Background work never outlives the account it belongs to: the page in Chromium against the JMAP
// test service, whose answers the tests hold back, so that a sign-out or a refusal lands while the
// work is still under way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { basic, rowSubjects, savedAccounts, startWebmail, storageText, submitSignIn } from '../support/webmail.mjs';
import { appPasswords } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

const SESSION_ENDED = 'Your session has ended. Sign in again.';

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

function newUser(name) {
  users += 1;
  const email = `${name}${users}@example.com`;
  const password = `${name} pw ${users}`;
  const account = app.addUser({ email, password, name, count: 3 });
  return { email, password, account };
}

async function waitForInbox(page) {
  await page.waitForSelector('#messages li[data-id]');
  return rowSubjects(page);
}

test('signing out while the device password is still being made signs out', async (t) => {
  const cases = [
    {
      name: 'a sign-in with "Keep me signed in"',
      open: async (user) => {
        const { page } = await app.open(t);
        await submitSignIn(page, user.email, user.password, { remember: true });
        return page;
      },
    },
    {
      name: 'a sign-in kept by an older version, being exchanged at boot',
      open: async (user) => {
        const entry = { id: 'old', kind: 'pelora', user: user.email, remember: true, header: basic(user.email, user.password) };
        const { page } = await app.open(t, { local: { 'pelora.accounts': { active: 'old', list: [entry] } } });
        return page;
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const user = newUser('leaver');
      const making = app.service.inject({ method: 'x:AppPassword/set', stall: true });
      const page = await c.open(user);
      await waitForInbox(page);
      await making.arrived;
      await page.click('#account-btn');
      const reloaded = page.waitForEvent('load');
      await page.click('#signout-btn');
      // The device password is made only now, after "Sign out" was pressed.
      await sleep(300);
      making.release();
      await reloaded;
      await page.waitForSelector('#login:not([hidden])');
      const calls = app.service.calls('x:AppPassword/set').filter((call) => call.account === user.account.id);
      assert.equal(calls.filter((call) => call.args.create).length, 1, 'one device password was made');
      assert.equal(calls.filter((call) => call.args.destroy).length, 1, 'and revoked');
      assert.deepEqual(appPasswords(user.account), []);
      assert.deepEqual((await savedAccounts(page))?.list ?? [], []);
      assert.deepEqual(await page.evaluate(() => JSON.parse(sessionStorage.getItem('pelora.session') ?? '{}')), {});
      assert.equal((await storageText(page)).includes(user.email), false);
      await page.reload();
      await page.waitForSelector('#login:not([hidden])');
      assert.equal(await page.isVisible('#app'), false);
    });
  }
});

test('a refusal while the account is opening: the refused client sends nothing more, nothing is saved', async (t) => {
  const user = newUser('refused');
  // The first list load is refused, late.
  const refusal = app.service.inject({ method: 'Email/get', status: 401, delayMs: 400 });
  const { page } = await app.open(t);
  await submitSignIn(page, user.email, user.password, { remember: true });
  await refusal.arrived;
  await page.waitForSelector('#login:not([hidden])');
  assert.equal(await page.textContent('#login-error'), SESSION_ENDED);
  const refusedAt = app.service.log.find((e) => e.status === 401 && e.user === user.email).seq;
  await sleep(2000);
  const later = app.service.log.filter((e) => e.user === user.email && e.seq > refusedAt);
  assert.deepEqual(later.map((e) => e.calls ?? e.route), []);
  assert.equal(await savedAccounts(page), null);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('pelora.session')), null);
  assert.deepEqual(appPasswords(user.account), []);
  assert.equal(await page.isEnabled('#login-form button[type="submit"]'), true);
});
