// The staff-only sections end to end in Chromium against the test service: applications (filters,
// the review dialog with applicant text as text, documents shown in the viewer only when PDF or a
// picture, everything else only saved, approval that stops part-way and is tried again, rejection),
// companies (added on a paid or the free plan, domains cleaned), billing settings (other plan fields
// sent back unchanged, no payment routes) and the mail system (a queued message cancelled).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startWebmail } from '../support/webmail.mjs';
import { remembered, until } from '../support/signed-in.mjs';
import { shellCalls } from '../support/shell-stand-in.mjs';
import { pdf, png } from '../../tools/jmap-server/demo-files.mjs';

let app;
let s;
let staff;
let shop;
let other;
const HOSTILE = '<img src=x onerror="window.__x=1">Shop & Co';

before(async () => {
  app = await startWebmail();
  s = app.service.admin.staff;
  app.service.admin.console.addCompany({ name: 'Acme Ltd', domains: ['acme.example'] });
  app.service.admin.console.addDomain('spare.example');
  app.service.admin.console.addDomain('second.example');
  shop = s.addApplication({
    company: HOSTILE, domain: 'shop.example', kra_pin: 'P051234567X', address: 'Box 1', plan: 'business', planName: 'Business', users: 3, cycle: 'annual',
    admin_name: 'Sue <b>Shop</b>', admin_local: 'sue', contact_email: 'sue@home.example', contact_phone: '0712 000 000', failAt: 'mailbox',
    docs: [
      { kind: 'pin', label: 'KRA PIN certificate', name: 'pin.pdf', type: 'application/pdf', bytes: pdf('PIN', ['P051234567X']) },
      { kind: 'id', label: 'Director ID', name: 'id.png', type: 'image/png', bytes: png(40, 30, [0, 0, 0], [255, 255, 255]) },
      { kind: 'page', label: 'Web page', name: 'about.html', type: 'text/html', bytes: '<script>window.top.__x=2</script>' },
      { kind: 'svg', label: 'Logo', name: 'logo.svg', type: 'image/svg+xml', bytes: '<svg xmlns="http://www.w3.org/2000/svg" onload="window.top.__x=3"/>' },
      { kind: 'gone', label: 'Lost file', name: 'lost.pdf', type: 'application/pdf', bytes: '' },
    ],
  });
  other = s.addApplication({ company: 'Nope Ltd', domain: 'nope.example', admin_name: 'N', admin_local: 'n', contact_phone: '0700' });
  s.addApplication({ company: 'Old Ltd', domain: 'old.example', status: 'rejected', reason: 'Blurry', reviewed_at: '2026-05-01T10:00:00Z', reviewed_by: 'sam@tarnwick.example' });
  staff = app.addUser({ email: 'staff@tarnwick.example', password: 'staff password 1', name: 'Sam Staff', count: 1 });
  staff.superAdmin = true;
});

after(() => app?.close());

const adminCalls = (since) => app.service.log.slice(since).filter((e) => e.route === 'admin').map((e) => `${e.method} ${e.path.slice('/admin-api'.length)}${e.search ?? ''}`);
const bodyOf = (method, path) => JSON.parse(app.service.log.findLast((e) => e.route === 'admin' && e.method === method && e.path === `/admin-api${path}`).bodyText);
const toast = (page, text) => page.waitForFunction((want) => document.getElementById('toast')?.textContent === want, text)
  .catch(async (e) => { throw new Error(`${e.message}: the toast says ${JSON.stringify(await page.textContent('#toast'))}`); });
const waitDrawn = (page, label) => page.waitForFunction((l) => document.querySelector('#admin .cn-main h2')?.textContent && !document.querySelector('#admin .cn-loading')
  && document.querySelector('#admin .cn-nav.on')?.textContent === l, label);

async function openConsole(t) {
  const opened = await app.open(t, { local: remembered(staff) });
  const { page } = opened;
  await page.waitForSelector('#admin-tab:not([hidden])');
  await page.click('#admin-tab');
  await page.waitForSelector('#admin .cn-main h2');
  return opened;
}

async function section(page, label) {
  await page.click(`#admin .cn-nav:has-text("${label}")`);
  await waitDrawn(page, label);
}

test('applications: filters, the review as text, documents by type, approval tried again, rejection', async (t) => {
  const { page } = await openConsole(t);
  let since = app.service.log.length;
  await section(page, 'Applications');
  assert.equal(await page.textContent('#admin .cn-sub'), '2 waiting for review');
  assert.deepEqual(await page.$$eval('#admin .cn-head .btn', (b) => b.map((x) => [x.textContent, x.classList.contains('btn-primary')])),
    [['Pending', true], ['Approved', false], ['Rejected', false], ['Stopped', false], ['All', false]]);
  assert.match(await page.textContent('#admin tbody'), /Shop & Co.*shop\.example.*Business · 3.*Sue <b>Shop<\/b>, 0712 000 000.*Waiting for review/);
  await page.click('#admin .cn-head button:has-text("All")');
  await waitDrawn(page, 'Applications');
  assert.equal(await page.$$eval('#admin tbody tr', (r) => r.length), 3);
  assert.match(await page.textContent('#admin .cn-sub'), /^Sign-ups from www\./);
  await page.click('#admin .cn-head button:has-text("Stopped")');
  await waitDrawn(page, 'Applications');
  assert.equal(await page.textContent('#admin .cn-empty'), 'Nothing here.');
  assert.deepEqual(adminCalls(since).filter((c) => c.startsWith('GET /applications')), ['GET /applications?status=pending', 'GET /applications', 'GET /applications?status=failed']);
  await page.click('#admin .cn-head button:has-text("Pending")');
  await waitDrawn(page, 'Applications');

  // The review dialog: applicant text stays text.
  await page.click(`#admin .cn-link:has-text("Shop & Co")`);
  await page.waitForSelector('.cn-dialog[open] .cn-docs');
  assert.equal(await page.textContent('.cn-dialog h2'), HOSTILE);
  assert.equal(await page.$('.cn-dialog img'), null);
  assert.deepEqual(await page.$$eval('.cn-dialog dt', (d) => d.map((x) => x.textContent)), ['Reference', 'Company', 'Domain', 'KRA PIN', 'Address', 'Plan', 'Administrator', 'Contact', 'Applied']);
  assert.match(await page.textContent('.cn-dialog dl'), /Business · 3 users · yearly.*Sue <b>Shop<\/b> · will get sue@shop\.example/);
  assert.deepEqual(await page.$$eval('.cn-dialog .cn-docs li', (l) => l.map((x) => x.textContent)), [
    'Open KRA PIN certificate pin.pdf · 1 KB', 'Open Director ID id.png · 1 KB', 'Open Web page about.html · 1 KB', 'Open Logo logo.svg · 1 KB', 'Open Lost file lost.pdf · 1 KB',
  ]);
  assert.deepEqual(await page.$$eval('.cn-dialog .cn-form-foot button', (b) => b.map((x) => x.textContent)), ['Approve', 'Reject', 'Close']);
  await app.screenshots(page, 'admin-staff-review');

  // A PDF and a picture open in the viewer; an HTML page and an SVG are only saved, as bytes.
  since = app.service.log.length;
  await page.click('.cn-dialog button:has-text("Open KRA PIN certificate")');
  await page.waitForSelector('#att-viewer[open][data-kind="pdf"]');
  assert.equal(await page.textContent('#av-name'), 'pin.pdf');
  const docCall = app.service.log.slice(since).find((e) => e.method === 'GET' && e.path.endsWith('/docs/pin'));
  assert.equal(docCall.account, staff.id, 'the document is fetched with the console\'s own sign-in');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('att-viewer').open);
  await page.click('.cn-dialog button:has-text("Open Director ID")');
  await page.waitForSelector('#att-viewer[open][data-kind="image"]');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('att-viewer').open);
  await page.evaluate(() => { window.__savePath = '/tmp/saved-doc'; });
  for (const [label, bytes] of [['Web page', '<script>window.top.__x=2</script>'], ['Logo', '<svg xmlns="http://www.w3.org/2000/svg" onload="window.top.__x=3"/>']]) {
    const before = (await shellCalls(page, 'writeChosenFile')).length;
    await page.click(`.cn-dialog button:has-text("Open ${label}")`);
    await until(async () => (await shellCalls(page, 'writeChosenFile')).length === before + 1);
    const [, written] = (await shellCalls(page, 'writeChosenFile')).at(-1);
    assert.equal(Buffer.from(written.bytes).toString(), bytes);
    assert.equal(await page.$eval('#att-viewer', (d) => d.open), false);
  }
  assert.deepEqual((await shellCalls(page, 'chooseSavePath')).map((c) => c[0]), ['about.html', 'logo.svg']);
  app.service.inject({ route: 'admin', status: 404, path: '/docs/gone' });
  await page.click('.cn-dialog button:has-text("Open Lost file")');
  await toast(page, 'Could not open the document (404).');
  assert.equal(await page.evaluate(() => window.__x), undefined);

  // Approval stops part-way: the message, the application stays and is approved again.
  await page.click('.cn-dialog button:has-text("Approve")');
  await toast(page, 'Approval stopped. Creating the administrator mailbox: the mail server did not answer.');
  assert.equal(shop.status, 'failed');
  await page.click('#admin .cn-head button:has-text("Stopped")');
  await waitDrawn(page, 'Applications');
  await page.click('#admin button:has-text("Review")');
  await page.waitForSelector('.cn-dialog[open] .cn-docs');
  assert.match(await page.textContent('.cn-dialog dl'), /Stopped at.*Creating the administrator mailbox/);
  assert.deepEqual(await page.$$eval('.cn-dialog .cn-form-foot button', (b) => b.map((x) => x.textContent)), ['Try approving again', 'Close']);
  since = app.service.log.length;
  await page.click('.cn-dialog button:has-text("Try approving again")');
  await toast(page, `${HOSTILE} approved: sue@shop.example`);
  await waitDrawn(page, 'Applications');
  assert.deepEqual(adminCalls(since).filter((c) => !c.startsWith('GET /applications')), [`POST /applications/${shop.id}/approve`, 'GET /orgs']);
  assert.deepEqual(await page.$$eval('#admin .cn-org option', (o) => o.map((x) => x.textContent)), ['All companies', 'Acme Ltd', HOSTILE]);

  // An approved one: "Set up" and no buttons but Close.
  await page.click('#admin .cn-head button:has-text("Approved")');
  await waitDrawn(page, 'Applications');
  await page.click('#admin button:has-text("Review")');
  await page.waitForSelector('.cn-dialog[open] .cn-docs');
  assert.match(await page.textContent('.cn-dialog dl'), /Set upsue@shop\.example · first invoice issued/);
  assert.deepEqual(await page.$$eval('.cn-dialog .cn-form-foot button', (b) => b.map((x) => x.textContent)), ['Close']);
  await page.click('.cn-dialog button:has-text("Close")');

  // Rejection, with its reason.
  await page.click('#admin .cn-head button:has-text("Pending")');
  await waitDrawn(page, 'Applications');
  await page.click('#admin button:has-text("Review")');
  await page.waitForSelector('.cn-dialog[open] .cn-docs, .cn-dialog[open] .cn-hint');
  await page.click('.cn-dialog button:has-text("Reject")');
  assert.equal(await page.textContent('.cn-dialog h2'), 'Reject Nope Ltd');
  await page.fill('#cnf-reason', 'The KRA PIN certificate is not readable.');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Application rejected');
  assert.deepEqual(bodyOf('POST', `/applications/${other.id}/reject`), { reason: 'The KRA PIN certificate is not readable.' });
  await waitDrawn(page, 'Applications');
  assert.equal(await page.textContent('#admin .cn-empty'), 'No applications waiting. New sign-ups from www.pelora.example appear here.');
});

test('companies: added on a paid plan (two requests) or the free plan (one), domains cleaned, edited', async (t) => {
  const { page } = await openConsole(t);
  await section(page, 'Companies');
  assert.match(await page.textContent('#admin .cn-sub'), /^\d+ compan(y|ies) on Pelora Mail$/);
  let since = app.service.log.length;
  await page.click('#admin button:has-text("Add company")');
  await page.waitForSelector('.cn-dialog[open] #cnf-name');
  assert.match(await page.textContent('.cn-dialog'), /Available: .*spare\.example/);
  await page.fill('#cnf-name', 'Paid Co');
  await page.fill('#cnf-domains', 'Spare.EXAMPLE, ,');
  await page.selectOption('#cnf-plan', 'business');
  await page.selectOption('#cnf-cycle', 'monthly');
  await page.fill('#cnf-discountPct', '');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Paid Co added');
  await waitDrawn(page, 'Companies');
  const paid = [...app.service.admin.console.orgs.values()].find((o) => o.name === 'Paid Co');
  assert.deepEqual(adminCalls(since).filter((c) => c.startsWith('POST')), ['POST /orgs', `POST /orgs/${paid.id}/plan`]);
  assert.deepEqual(bodyOf('POST', '/orgs'), {
    name: 'Paid Co', domains: ['spare.example'], plan: 'business', cycle: 'monthly', billingEmail: '', billingPhone: '', kraPin: '', address: '', discountPct: 0, exempt: false, notes: '',
  });
  assert.deepEqual(bodyOf('POST', `/orgs/${paid.id}/plan`), { plan: 'business', cycle: 'monthly' });
  assert.equal(paid.plan, 'business');

  since = app.service.log.length;
  await page.click('#admin button:has-text("Add company")');
  await page.waitForSelector('.cn-dialog[open] #cnf-name');
  await page.fill('#cnf-name', 'Free Co');
  await page.check('#cnf-exempt');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Free Co added');
  assert.deepEqual(adminCalls(since).filter((c) => c.startsWith('POST')), ['POST /orgs']);
  await waitDrawn(page, 'Companies');
  assert.match(await page.textContent('#admin tr:has-text("Free Co")'), /Free.*Active.*Exempt/);
  assert.match(await page.textContent('#admin tr:has-text("Paid Co")'), /spare\.example.*Business · monthly/);

  // Edit: the company body without plan and cycle.
  await page.click('#admin tr:has-text("Free Co") button:has-text("Edit")');
  await page.waitForSelector('.cn-dialog[open] #cnf-name');
  assert.equal(await page.$('#cnf-plan'), null);
  await page.fill('#cnf-domains', 'second.example');
  await page.fill('#cnf-discountPct', '15');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Saved');
  const free = [...app.service.admin.console.orgs.values()].find((o) => o.name === 'Free Co');
  assert.deepEqual(bodyOf('PATCH', `/orgs/${free.id}`), { name: 'Free Co', domains: ['second.example'], billingEmail: '', billingPhone: '', kraPin: '', address: '', discountPct: 15, exempt: true, notes: '' });
  await waitDrawn(page, 'Companies');
  assert.match(await page.textContent('#admin tr:has-text("Free Co")'), /second\.example.*15% off/);
  await app.screenshots(page, 'admin-staff-companies');

  // Open: the company chosen in the picker, on its Billing page.
  await page.click('#admin tr:has-text("Paid Co") button:has-text("Open")');
  await waitDrawn(page, 'Billing');
  assert.equal(await page.inputValue('#admin .cn-org'), String(paid.id));
});

test('billing settings: typed prices, other plan fields unchanged, no payment routes; the catalog asked again', async (t) => {
  const b = app.service.admin.billing;
  b.settings.plans.business.badge = 'popular';
  const { page } = await openConsole(t);
  await section(page, 'Billing settings');
  assert.deepEqual(await page.$$eval('#admin .cn-tile', (ts) => ts.map((x) => x.textContent)), [
    'Velmoris ERPOffNeeds ERP_API_KEY + ERP_ITEM_ID', 'M-Pesa (STK push)On', 'Cards (Paystack)On', 'Manual recordingOnStaff record paybill and bank payments',
  ]);
  await page.fill('#cn-set-business-monthly', '550');
  await page.fill('#cn-set-vatRate', '16');
  await page.fill('#cn-set-paybill', ' 522533 ');
  await page.click('#admin button:has-text("Save settings")');
  await toast(page, 'Billing settings saved');
  const body = bodyOf('PUT', '/billing/settings');
  assert.equal('providers' in body, false);
  assert.deepEqual(body.plans.business, { name: 'Business', storageGB: 30, monthly: 550, annual: 450, maxUsers: 300, badge: 'popular' });
  assert.equal(body.paybill, '522533');
  const since = app.service.log.length;
  await section(page, 'Overview');
  await page.selectOption('#admin .cn-org', String([...app.service.admin.console.orgs.values()][0].id));
  await section(page, 'Billing');
  assert.ok(adminCalls(since).includes('GET /billing/plans'), 'the saved prices are fetched anew');
  await section(page, 'Billing settings');
  await app.screenshots(page, 'admin-staff-settings');
  b.settings.plans.business.monthly = 500;
});

test('mail system: health tiles, and a queued message cancelled after typing CANCEL', async (t) => {
  const queued = s.addQueued({ from: 'a@acme.example', to: ['x@far.example', 'y@far.example'] });
  s.addQueued({ from: 'b@acme.example', to: 'z@far.example' });
  s.health.tlsDaysLeft = 9;
  const { page } = await openConsole(t);
  await section(page, 'Mail system');
  assert.deepEqual(await page.$$eval('#admin .cn-tile', (ts) => ts.map((x) => [x.textContent, x.className])), [
    ['Mail serverRunning', 'cn-tile ok'], ['Outgoing queue2messages waiting', 'cn-tile'], ['Certificate9 daysuntil it renews', 'cn-tile danger'], ['Disk41% used220 GB free', 'cn-tile ok'],
  ]);
  assert.match(await page.textContent('#admin tbody'), /x@far\.example, y@far\.example.*z@far\.example/);
  await app.screenshots(page, 'admin-staff-system');
  await page.click('#admin tr:has-text("x@far.example") button:has-text("Cancel")');
  await page.fill('#cnf-word', 'cancl');
  await page.click('.cn-dialog button[type="submit"]');
  await page.waitForSelector('.cn-dialog .error:not([hidden])');
  await page.fill('#cnf-word', ' CANCEL ');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Removed from the queue');
  assert.deepEqual(bodyOf('DELETE', `/queue/${encodeURIComponent(queued.id)}`), {});
  assert.equal(s.queue.some((m) => m.id === queued.id), false);
});
