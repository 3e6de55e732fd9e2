// Billing in the console end to end in Chromium against the test service: a company administrator's
// page (tiles, invoices, payments, how to pay, the plan estimate, billing details), paying an invoice
// by M-Pesa prompt (the page's clock and the service's clock moved on), by card and on the ERP's page
// (only https addresses are followed, through the system's browser), a store build, the printable
// invoice in its sandboxed frame, and the staff's controls and all-companies view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startWebmail } from '../support/webmail.mjs';
import { remembered, until } from '../support/signed-in.mjs';
import { shellCalls } from '../support/shell-stand-in.mjs';

let app;
let b;
let acme;
let rival;
let boss;
let staff;
const inv = {};

before(async () => {
  app = await startWebmail();
  const c = app.service.admin.console;
  b = app.service.admin.billing;
  app.service.clock.set(Date.parse('2026-05-10T09:00:00Z'));
  Object.assign(b.settings.plans.business, { annual: 400, monthly: 500 });
  Object.assign(b.settings, { paybill: '522533', bankDetails: 'KCB 1234567890' });
  acme = c.addCompany({
    name: 'Acme Ltd', domains: ['acme.example'], plan: 'business', planName: 'Business', cycle: 'annual', seats: 5, billed_seats: 5,
    unitPrice: 360, discount_pct: 10, period_end: '2027-01-31', billing_phone: '254712345678', billing_email: 'accounts@acme.example',
  });
  rival = c.addCompany({ name: 'Rival plc', domains: ['rival.example'], seats: 2 });
  inv.mpesa = b.addInvoice(acme, { issued: '2026-05-01', lines: [{ description: 'Business plan, 5 users, 12 months', quantity: 60, unit: 360 }] });
  inv.card = b.addInvoice(acme, { issued: '2026-05-02', lines: [{ description: 'Mail migration', quantity: 1, unit: 2000 }] });
  inv.erp = b.addInvoice(acme, { issued: '2026-03-01', lines: [{ description: 'Extra storage', quantity: 1, unit: 1000 }] });
  inv.paid = b.addInvoice(acme, { issued: '2025-05-01', lines: [{ description: 'Business plan, 4 users', quantity: 48, unit: 360 }] });
  b.addPayment(acme, { invoice: inv.paid, amount: inv.paid.total, provider: 'mpesa', provider_ref: 'QJK4TX2P9L', at: '2025-05-03' });
  b.apply(acme, inv.paid.total, inv.paid);
  b.addInvoice(rival, { lines: [{ description: 'Rival plan', quantity: 1, unit: 100 }] });
  boss = app.addUser({ email: 'boss@acme.example', password: 'boss password 1', name: 'Bea Boss', count: 1 });
  boss.companyAdmin = true;
  staff = app.addUser({ email: 'staff@tarnwick.example', password: 'staff password 1', name: 'Sam Staff', count: 1 });
  staff.superAdmin = true;
});

after(async () => {
  app?.service.clock.release();
  await app?.close();
});

const adminCalls = (since) => app.service.log.slice(since).filter((e) => e.route === 'admin').map((e) => `${e.method} ${e.path.slice('/admin-api'.length)}`);
const bodyOf = (method, path) => JSON.parse(app.service.log.findLast((e) => e.route === 'admin' && e.method === method && e.path === `/admin-api${path}`).bodyText);

async function openBilling(t, account, options = {}) {
  const opened = await app.open(t, { local: remembered(account), goto: false, ...options });
  const { page } = opened;
  // The page's clock: the M-Pesa rounds are moved on by the test.
  await page.clock.install();
  await page.goto(`${app.pages.origin}/`);
  await page.waitForSelector('#admin-tab:not([hidden])');
  await page.click('#admin-tab');
  await page.waitForSelector('#admin .cn-main h2');
  await section(page, 'Billing');
  return opened;
}

async function reopen(page) {
  await page.reload();
  await page.waitForSelector('#admin-tab:not([hidden])');
  await page.click('#admin-tab');
  await page.waitForSelector('#admin .cn-main h2');
  await section(page, 'Billing');
}

async function section(page, label) {
  await page.click(`#admin .cn-nav:has-text("${label}")`);
  await waitDrawn(page, label);
}

const waitDrawn = (page, label) => page.waitForFunction((l) => document.querySelector('#admin .cn-main h2')?.textContent && !document.querySelector('#admin .cn-loading')
  && document.querySelector('#admin .cn-nav.on')?.textContent === l, label);

const row = (page, number) => page.locator(`#admin tr:has-text("${number}")`).first();
const rowText = (page, number) => row(page, number).textContent();
const tileTexts = (page) => page.$$eval('#admin .cn-tile', (ts) => ts.map((t) => [...t.children].map((c) => c.textContent).join(' | ')));
const toast = (page, text) => page.waitForFunction((want) => document.getElementById('toast')?.textContent === want, text);

test('a company administrator: plan, users, balance, invoices, payments, details and the plan estimate', async (t) => {
  const since = app.service.log.length;
  const { page } = await openBilling(t, boss);
  assert.equal(await page.textContent('#admin .cn-sub'), 'Acme Ltd');
  assert.deepEqual(await tileTexts(page), [
    'Plan | Business | KES 360 per user / month, billed yearly',
    'Users | 5 | 5 billed this period',
    'Estimated cost | KES 1,800 / month | + 16% VAT',
    `Balance due | KES ${(inv.mpesa.total + inv.card.total + inv.erp.total).toLocaleString('en-KE')} | Overdue`,
  ]);
  assert.equal(await page.$eval('#admin .cn-tile:last-child', (t) => t.classList.contains('danger')), true);
  assert.match(await rowText(page, inv.erp.number), /Extra storage.*Overdue · KES 1,160.*ViewPay/);
  assert.match(await rowText(page, inv.card.number), /Due · KES 2,320/);
  assert.doesNotMatch(await rowText(page, inv.paid.number), /Pay$/);
  assert.match(await rowText(page, inv.paid.number), /Paid/);
  assert.deepEqual(await page.locator('#admin table').first().locator('th').allTextContents(), ['Invoice', 'Issued', 'Due', 'For', 'Total', 'Status', '']);
  assert.equal(await page.locator('#admin button:has-text("Void"), #admin button:has-text("Remind"), #admin button:has-text("Record payment")').count(), 0);
  assert.match(await page.textContent('#admin table >> nth=1'), /M-Pesa.*QJK4TX2P9L.*Received/);
  assert.deepEqual(await page.$$eval('#admin .cn-note p', (ps) => ps.map((p) => p.textContent)), [
    'How to pay', 'M-Pesa Paybill 522533, account: your invoice number.', 'Bank: KCB 1234567890',
    'Or press Pay on an invoice to get an M-Pesa prompt on your phone.', 'Cards (Visa, Mastercard) are accepted online.',
    'Invoices are due 14 days after issue. 7 days after the due date, sending pauses until the invoice is paid.',
  ]);
  assert.equal(await page.locator('#admin h3:has-text("Tarnwick controls")').count(), 0);
  assert.deepEqual(adminCalls(since).filter((c) => /orgs|billing/.test(c)).sort(), [`GET /billing/invoices`, 'GET /billing/payments', 'GET /billing/plans', `GET /orgs/${acme.id}`]);
  await app.screenshots(page, 'admin-billing');

  // The plan estimate: the worked example, then the free plan with five users.
  await page.click('#admin button:has-text("Change plan")');
  const estimate = () => page.textContent('.cn-dialog .cn-estimate');
  assert.equal(await estimate(), '5 users × KES 360 × 12 months = KES 21,600 + 16% VAT (KES 25,056) per year. Upgrades during a period are charged pro rata.');
  await page.check('.cn-dialog input[name="cnf-cycle"][value="monthly"]');
  assert.match(await estimate(), /^5 users × KES 450 × 1 month = KES 2,250 \+ 16% VAT \(KES 2,610\) per month\./);
  await page.check('.cn-dialog input[name="cnf-plan"][value="free"]');
  assert.equal(await estimate(), 'Free allows up to 3 users; you have 5.');
  await app.screenshots(page, 'admin-billing-plan');
  // The service refuses: its text in the form, which stays open.
  await page.click('.cn-dialog button[type="submit"]');
  await page.waitForSelector('.cn-dialog .error:not([hidden])');
  assert.equal(await page.textContent('.cn-dialog .error'), 'Free allows up to 3 users; you have 5.');
  await page.click('.cn-dialog button:has-text("Cancel")');

  // Billing details: sent as typed; the stored phone keeps its country code.
  await page.fill('#cn-bill-billingPhone', '0722 000 111');
  await page.fill('#cn-bill-kraPin', 'P051234567X');
  await page.click('#admin button:has-text("Save billing details")');
  await toast(page, 'Billing details saved');
  assert.deepEqual(bodyOf('PATCH', `/orgs/${acme.id}`), { name: 'Acme Ltd', billingEmail: 'accounts@acme.example', billingPhone: '0722 000 111', kraPin: 'P051234567X', address: '' });
  assert.equal(acme.billing_phone, '254722000111');
  acme.billing_phone = '254712345678';
  assert.deepEqual(adminCalls(since).filter((c) => /\?org=|\/billing\/(revenue|run|settings)|\/applications|\/queue|\/health/.test(c)), [], 'no staff request and no company in the query');
});

test('paying by M-Pesa prompt: polled every five seconds, back on Billing when paid', async (t) => {
  const { page } = await openBilling(t, boss);
  await row(page, inv.mpesa.number).locator('button:has-text("Pay")').click();
  await page.waitForSelector('.cn-dialog[open] .cn-radio');
  assert.equal(await page.textContent('.cn-dialog h2'), `Pay ${inv.mpesa.number}`);
  assert.equal(await page.textContent('.cn-dialog .cn-intro'), `Amount due: KES ${inv.mpesa.total.toLocaleString('en-KE')}`);
  assert.equal(await page.inputValue('#cnf-phone'), '0712345678');
  assert.equal(await page.isChecked('.cn-dialog input[value="mpesa"]'), true);
  await page.fill('#cnf-phone', '0712 345 678');
  let since = app.service.log.length;
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, `We sent a payment prompt to 0712345678. Enter your M-Pesa PIN to pay KES ${inv.mpesa.total.toLocaleString('en-KE')}.`);
  assert.deepEqual(bodyOf('POST', `/billing/invoices/${inv.mpesa.id}/pay`), { method: 'mpesa', phone: '0712 345 678' });
  const paymentId = [...b.payments.values()].at(-1).id;

  // The user moves on; the rounds go on: a failing status request does not stop them.
  await section(page, 'Users');
  since = app.service.log.length;
  app.service.inject({ route: 'admin', status: 500, path: `/billing/payments/${paymentId}` });
  await page.clock.runFor(5000);
  await until(() => adminCalls(since).includes(`GET /billing/payments/${paymentId}`));
  await page.clock.runFor(5000);
  await until(() => adminCalls(since).filter((c) => c === `GET /billing/payments/${paymentId}`).length === 2);
  assert.equal(await page.textContent('#admin .cn-nav.on'), 'Users');
  app.service.clock.advance(b.outcome.mpesa.afterMs);
  await page.clock.runFor(5000);
  await toast(page, 'Payment received. Thank you!');
  await waitDrawn(page, 'Billing');
  assert.match(await rowText(page, inv.mpesa.number), /Paid/);
  assert.equal(adminCalls(since).filter((c) => c === `GET /billing/payments/${paymentId}`).length, 3);

  // A prompt that fails: the message, and Billing again.
  b.outcome.mpesa = { status: 'failed', afterMs: 1000 };
  await row(page, inv.card.number).locator('button:has-text("Pay")').click();
  await page.click('.cn-dialog button[type="submit"]');
  await page.waitForFunction(() => !document.querySelector('.cn-dialog').open);
  app.service.clock.advance(1000);
  await page.clock.runFor(5000);
  await toast(page, 'The M-Pesa payment did not go through.');
  b.outcome.mpesa = { status: 'paid', afterMs: 20000 };

  // A prompt nobody answers: 24 rounds, then Billing without a message.
  b.outcome.mpesa = { status: 'paid', afterMs: 3600000 };
  await waitDrawn(page, 'Billing');
  await row(page, inv.card.number).locator('button:has-text("Pay")').click();
  await page.click('.cn-dialog button[type="submit"]');
  await page.waitForFunction(() => !document.querySelector('.cn-dialog').open);
  const silent = [...b.payments.values()].at(-1).id;
  since = app.service.log.length;
  await section(page, 'Activity log');
  // Each round's timer is set once its status request has been answered: the clock moves on in
  // steps until that round's request has come.
  const rounds = () => adminCalls(since).filter((c) => c === `GET /billing/payments/${silent}`).length;
  for (let i = 1; i <= 24; i += 1) {
    while (rounds() < i) {
      await page.clock.runFor(1000);
      await sleep(20);
    }
  }
  await waitDrawn(page, 'Billing');
  await until(() => adminCalls(since).filter((c) => c === `GET /billing/payments/${silent}`).length === 24);
  await page.clock.runFor(20000);
  await sleep(200);
  assert.equal(adminCalls(since).filter((c) => c === `GET /billing/payments/${silent}`).length, 24);
  b.outcome.mpesa = { status: 'paid', afterMs: 20000 };
  for (const p of b.payments.values()) if (p.status === 'pending') p.status = 'failed';
});

test('paying by card and on the ERP page: https addresses go to the system browser, others never', async (t) => {
  const { page } = await openBilling(t, boss);
  const pay = async (number, method) => {
    await row(page, number).locator('button:has-text("Pay")').click();
    if (method) {
      await page.check(`.cn-dialog input[value="${method}"]`);
      await page.click('.cn-dialog button[type="submit"]');
    }
  };
  await pay(inv.card.number, 'card');
  await until(async () => (await shellCalls(page, 'openWithSystem')).length === 1);
  const [[url]] = await shellCalls(page, 'openWithSystem');
  assert.match(url, /^https:\/\/pay\.tarnwick\.example\/card\/[0-9a-f]+$/);
  assert.deepEqual(bodyOf('POST', `/billing/invoices/${inv.card.id}/pay`), { method: 'card', phone: '0712345678' });
  assert.equal(page.url(), `${app.pages.origin}/`, 'the page stays where it is');

  // The card page's address is not https: refused, with the message.
  for (const bad of ['javascript:window.top.__hit=1', 'http://pay.example/', 'data:text/html,x']) {
    b.cardUrl = () => bad;
    await pay(inv.card.number, 'card');
    await toast(page, 'Could not open the payment page. Try again shortly.');
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  }
  b.cardUrl = (p) => `https://pay.tarnwick.example/card/${p.ref}`;
  assert.equal((await shellCalls(page, 'openWithSystem')).length, 1);
  assert.equal(await page.evaluate(() => window.__hit), undefined);

  // The card payment settles once the service's clock gets there.
  app.service.clock.advance(b.outcome.card.afterMs);
  await section(page, 'Overview');
  await section(page, 'Billing');
  assert.match(await rowText(page, inv.card.number), /Paid/);
  assert.match(await page.textContent('#admin table >> nth=1'), /Card.*PSK_/);

  // The ERP route: Pay goes straight to the ERP's page, and only to an https one. The console keeps
  // the plan catalog (with the routes) for its life: a new page reads it anew.
  b.providers.erp = true;
  await reopen(page);
  await pay(inv.erp.number);
  await until(async () => (await shellCalls(page, 'openWithSystem')).length === 1);
  assert.match((await shellCalls(page, 'openWithSystem'))[0][0], new RegExp(`^https://erp\\.velmoris\\.example/pay/${inv.erp.number}$`));
  assert.deepEqual(bodyOf('POST', `/billing/invoices/${inv.erp.id}/pay`), { method: 'erp' });
  b.erpUrl = () => 'http://erp.example/pay';
  await pay(inv.erp.number);
  await toast(page, 'Could not open the payment page. Try again shortly.');
  b.providers.erp = false;
  b.erpUrl = (i) => `https://erp.velmoris.example/pay/${i.number}`;
  assert.equal((await shellCalls(page, 'openWithSystem')).length, 1);
  app.service.clock.advance(b.outcome.erp.afterMs);
  for (const p of b.payments.values()) if (p.status === 'pending') p.status = 'failed';

  // No online route: the paybill and bank details, nothing sent.
  Object.assign(b.providers, { mpesa: false, card: false });
  const fresh = b.addInvoice(acme, { lines: [{ description: 'Late fee', quantity: 1, unit: 100 }] });
  await reopen(page);
  const since = app.service.log.length;
  await pay(fresh.number);
  await page.waitForSelector('.cn-dialog[open]');
  assert.equal(await page.textContent('.cn-dialog h2'), `Pay ${fresh.number} (KES 116)`);
  assert.equal(await page.textContent('.cn-dialog .cn-intro'), `M-Pesa Paybill 522533, account ${fresh.number}. Bank: KCB 1234567890, reference ${fresh.number}. Online payment is not switched on yet. Once your payment arrives Tarnwick marks the invoice paid.`);
  await page.click('.cn-dialog button[type="submit"]');
  await page.waitForFunction(() => !document.querySelector('.cn-dialog').open);
  assert.deepEqual(adminCalls(since).filter((c) => c.startsWith('POST')), []);
  Object.assign(b.providers, { mpesa: true, card: true });
});

test('a store build offers no plan change and no payment', async (t) => {
  const { page } = await openBilling(t, boss, { shell: { store_build: true } });
  assert.equal(await page.locator('#admin button:has-text("Change plan"), #admin button:has-text("Pay")').count(), 0);
  assert.match(await page.textContent('#admin .cn-note'), /^Plans and payments are managed outside this app\. For help, contact Tarnwick support\.$/);
});

test('the printable invoice: cleaned, in a sandboxed frame, no script runs', async (t) => {
  b.printHtml = (i) => `<html><head><script>window.top.__ran = 1</script><base href="https://evil.example/"></head>
    <body onload="window.top.__ran = 2"><h1>Invoice ${i.number}</h1><img src="x" onerror="window.top.__ran = 3">
    <a href="javascript:window.top.__ran = 4">pay</a><p>Acme &lt;b&gt;Ltd&lt;/b&gt;</p></body></html>`;
  // Chromium reports the handlers of the hostile page while parsing it inertly; none of them runs.
  const { page } = await openBilling(t, boss, { refused: ['script-src-attr inline'] });
  await row(page, inv.paid.number).locator('button:has-text("View")').click();
  await page.waitForSelector('.cn-dialog[open] iframe.cn-invoice');
  const frame = await page.$eval('.cn-dialog iframe', (f) => ({ sandbox: f.getAttribute('sandbox'), referrer: f.getAttribute('referrerpolicy'), doc: f.srcdoc }));
  assert.equal(frame.sandbox, '');
  assert.equal(frame.referrer, 'no-referrer');
  assert.doesNotMatch(frame.doc, /<script|onload|onerror|javascript:|<base/i);
  assert.match(frame.doc, /Content-Security-Policy.*default-src 'none'/);
  const inner = page.frames().find((f) => f.parentFrame() === page.mainFrame() && f.url() === 'about:srcdoc');
  await until(async () => /Invoice/.test(await inner.textContent('h1').catch(() => '')));
  assert.equal(await inner.textContent('p'), 'Acme <b>Ltd</b>');
  await sleep(200);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.equal(await page.textContent('.cn-dialog h2'), `Invoice ${inv.paid.number}`);
  await app.screenshots(page, 'admin-billing-invoice');
  await page.click('.cn-dialog button:has-text("Close")');
  b.printHtml = (i) => b.defaultPrint(i);
});

test('staff: record a payment, issue and void an invoice, the controls, all companies and a billing run', async (t) => {
  const { page } = await openBilling(t, staff);
  assert.equal(await page.textContent('#admin .cn-main h2'), 'Billing · all companies');
  assert.equal(await page.textContent('#admin .cn-sub'), 'Pick a company under "Viewing" to change its plan, record payments or issue invoices.');
  assert.deepEqual((await tileTexts(page)).map((t) => t.split(' | ')[0]), ['Monthly recurring revenue', 'Outstanding', 'Overdue', 'Paid this month']);
  assert.match(await page.textContent('#admin table'), /Company.*Rival plc/);
  await page.click('#admin button:has-text("Run billing now")');
  await page.waitForFunction(() => /^Billing run done: \d+ events?$/.test(document.getElementById('toast')?.textContent ?? ''));

  await page.selectOption('#admin .cn-org', String(acme.id));
  await waitDrawn(page, 'Billing');
  assert.match(await page.textContent('#admin thead'), /ERP/);
  b.addInvoice(acme, { lines: [{ description: 'Support hours', quantity: 3, unit: 1500 }] });
  const open = b.openOf(acme);
  const oldest = open[0];
  assert.ok(oldest, 'an open invoice');

  // Record a payment: the oldest open invoice and its due amount preset.
  await page.click('#admin button:has-text("Record payment")');
  assert.equal(await page.inputValue('#cnf-invoice'), String(oldest.id));
  assert.equal(await page.inputValue('#cnf-amount'), String(oldest.total - oldest.paid));
  assert.equal(await page.inputValue('#cnf-method'), 'mpesa-paybill');
  await page.selectOption('#cnf-invoice', '');
  await page.fill('#cnf-amount', '100');
  await page.fill('#cnf-reference', 'QHX12AB');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Payment recorded');
  assert.deepEqual(bodyOf('POST', `/orgs/${acme.id}/payments`), { invoiceId: null, amount: 100, method: 'mpesa-paybill', reference: 'QHX12AB' });

  // Issue an invoice, then void it; a part-paid invoice has no Void.
  await waitDrawn(page, 'Billing');
  await page.click('#admin button:has-text("Issue invoice")');
  await page.fill('#cnf-description', 'Mail migration from Google Workspace');
  await page.fill('#cnf-quantity', '2');
  await page.fill('#cnf-unit', '2500');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Invoice issued');
  assert.deepEqual(bodyOf('POST', `/orgs/${acme.id}/invoice`), { description: 'Mail migration from Google Workspace', quantity: 2, unit: 2500 });
  const issued = [...b.invoices.values()].at(-1);
  await waitDrawn(page, 'Billing');
  assert.match(await rowText(page, issued.number), /KES 5,800.*Due · KES 5,800.*ViewPayRemindVoid/);
  assert.doesNotMatch(await rowText(page, oldest.number), /Void/);
  issued.erp_number = 'VEL-77';
  await row(page, issued.number).locator('button:has-text("Remind")').click();
  await toast(page, 'Reminder sent');
  await waitDrawn(page, 'Billing');
  await row(page, issued.number).locator('button:has-text("Void")').click();
  assert.equal(await page.textContent('.cn-dialog h2'), `Void ${issued.number}?`);
  await page.fill('#cnf-reason', 'Sent twice');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Invoice voided. Also cancel VEL-77 in Velmoris.');
  assert.equal(issued.status, 'void');

  // The controls.
  await waitDrawn(page, 'Billing');
  await page.click('#admin button:has-text("Exempt from the unpaid rule")');
  await toast(page, 'Saved');
  assert.equal(acme.exempt, true);
  await waitDrawn(page, 'Billing');
  await page.click('#admin button:has-text("Pause sending now")');
  await toast(page, 'Done');
  await waitDrawn(page, 'Billing');
  assert.match(await page.textContent('#admin .cn-sub'), /^Acme Ltd · sending paused until the overdue invoice is paid$/);
  assert.match(await page.textContent('#admin .cn-alerts'), /Sending is paused for every user\./);
  await page.click('#admin button:has-text("Allow sending now")');
  await toast(page, 'Done');
  assert.deepEqual(bodyOf('POST', `/orgs/${acme.id}/sending`), { limited: false });
  await waitDrawn(page, 'Billing');
  await page.click('#admin button:has-text("Discount: 10%")');
  await page.fill('#cnf-pct', '12.5');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Saved');
  assert.deepEqual(bodyOf('PATCH', `/orgs/${acme.id}`), { discountPct: 12.5 });
  await waitDrawn(page, 'Billing');
  await page.click('#admin button:has-text("Notes")');
  await page.fill('#cnf-notes', 'Pays late in December.');
  await page.click('.cn-dialog button[type="submit"]');
  await toast(page, 'Saved');
  assert.equal(acme.notes, 'Pays late in December.');
  await app.screenshots(page, 'admin-billing-staff');
  Object.assign(acme, { exempt: false, discount_pct: 10 });
});
