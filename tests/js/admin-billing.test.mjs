// Billing's rules as tables (money in whole minor units with halves rounded up, the plan estimate,
// invoice and payment states, how to pay, payment addresses, the cleaned printable invoice) and the
// test service's billing routes: scopes, plan changes, recorded payments and the online payment
// state machine on the service's clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import {
  divRound, discounted, withVat, planEstimate, openBalance, monthlyEstimate, invoiceState, erpCell, methodLabel,
  paymentState, localPhone, paymentUrl, howToPay, offlinePayNote, payChoices, planChoice, billingTiles, invoiceDocument,
} from '../../webmail/admin.js';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { storedPhone } from '../../tools/jmap-server/admin/billing.mjs';

test('integer division rounds halves away from zero', () => {
  const cases = [[7, 2, 4], [5, 2, 3], [4, 2, 2], [1, 3, 0], [2, 3, 1], [-5, 2, -3], [0, 7, 0], [149, 100, 1], [150, 100, 2]];
  for (const [n, d, want] of cases) assert.equal(divRound(n, d), want, `${n}/${d}`);
});

test('discounts and VAT in whole shillings, halves up where floating point rounds down', () => {
  const cases = [
    // price, discount %, unit
    [400, 10, 360],
    [45, 30, 32], // 45 × 0.7 is 31.499999… in binary floating point
    [500, 0, 500],
    [500, undefined, 500],
    [450, 12.5, 394], // 393.75
    [35, 10, 32], // 31.5
    [15, 10, 14], // 13.5
    [999, 100, 0],
  ];
  for (const [price, pct, want] of cases) assert.equal(discounted(price, pct), want, `${price} less ${pct}%`);
  const vat = [
    [21600, 16, 25056],
    [1, 50, 2], // 1.5
    [25, 16, 29], // 29.0
    [3, 16, 3], // 3.48
    [0.5, 0, 1], // 0.5 of a shilling rounds up
    [1234, 7.5, 1327], // 1326.55
    [100, 0, 100],
  ];
  for (const [amount, rate, want] of vat) assert.equal(withVat(amount, rate), want, `${amount} + ${rate}% VAT`);
});

test('the plan-change estimate', () => {
  const catalog = {
    vatRate: 16,
    plans: [
      { code: 'free', name: 'Free', maxUsers: 3, storageGB: 2, monthly: 0, annual: 0 },
      { code: 'pro', name: 'Pro', maxUsers: 300, storageGB: 30, monthly: 500, annual: 400 },
      { code: 'odd', name: 'Odd', maxUsers: 300, storageGB: 30, monthly: 45, annual: 45 },
    ],
  };
  const tail = ' Upgrades during a period are charged pro rata.';
  const cases = [
    ['pro', 'annual', { seats: 5, discount_pct: 10 }, `5 users × KES 360 × 12 months = KES 21,600 + 16% VAT (KES 25,056) per year.${tail}`],
    ['pro', 'monthly', { seats: 5, discount_pct: 10 }, `5 users × KES 450 × 1 month = KES 2,250 + 16% VAT (KES 2,610) per month.${tail}`],
    ['pro', 'annual', { seats: 2 }, `2 users × KES 400 × 12 months = KES 9,600 + 16% VAT (KES 11,136) per year.${tail}`],
    ['odd', 'monthly', { seats: 1, discount_pct: 30 }, `1 users × KES 32 × 1 month = KES 32 + 16% VAT (KES 37) per month.${tail}`],
    ['free', 'annual', { seats: 4 }, 'Free allows up to 3 users; you have 4.'],
    ['free', 'monthly', { seats: 3 }, 'Free: no charge.'],
    ['gone', 'annual', { seats: 9 }, 'Free allows up to 3 users; you have 9.'],
  ];
  for (const [code, cycle, org, want] of cases) assert.equal(planEstimate(catalog, code, cycle, org).text, want, `${code} ${cycle}`);
});

test('balances, estimates and states', () => {
  const invoices = [
    { total: 100.1, paid: 0.2, status: 'open' },
    { total: 0.3, paid: 0.1, status: 'open' },
    { total: 999, paid: 0, status: 'paid' },
    { total: 50, paid: 0, status: 'void' },
  ];
  assert.equal(openBalance(invoices), 100.1); // not 100.10000000000001
  assert.equal(openBalance([]), 0);
  assert.equal(monthlyEstimate({ plan: 'free', unitPrice: 450, seats: 3 }), 0);
  assert.equal(monthlyEstimate({ plan: 'pro', unitPrice: 0.1, seats: 3 }), 0.3);
  assert.equal(monthlyEstimate({ plan: 'pro', unitPrice: 450, seats: 6 }), 2700);

  const states = [
    [{ status: 'paid', total: 10, paid: 10 }, ['Paid', 'ok']],
    [{ status: 'void', total: 10, paid: 0 }, ['Void', '']],
    [{ status: 'open', total: 11600, paid: 1600, overdue: true }, ['Overdue · KES 10,000', 'danger']],
    [{ status: 'open', total: 11600, paid: 0, overdue: false }, ['Due · KES 11,600', 'warn']],
  ];
  for (const [inv, want] of states) assert.deepEqual(invoiceState(inv), want);
  const erp = [
    [{ erp_error: 'timeout', erp_number: 'V-1' }, ['ERP error', 'danger']],
    [{ erp_number: 'V-1' }, ['V-1', null]],
    [{ erp_invoice_id: '77' }, ['linked', null]],
    [{}, ['–', null]],
  ];
  for (const [inv, want] of erp) assert.deepEqual(erpCell(inv), want);
  const methods = [['mpesa', 'M-Pesa'], ['card', 'Card'], ['mpesa-paybill', 'M-Pesa paybill'], ['bank', 'Bank'], ['cash', 'Cash'], ['cheque', 'Cheque'], ['other', 'other'], ['barter', 'barter'], ['constructor', 'constructor']];
  for (const [provider, want] of methods) assert.equal(methodLabel(provider), want);
  const pays = [['paid', ['Received', 'ok']], ['pending', ['Waiting', 'warn']], ['failed', ['Failed', 'danger']], ['cancelled', ['Failed', 'danger']]];
  for (const [status, want] of pays) assert.deepEqual(paymentState(status), want);
  const phones = [['254712345678', '0712345678'], ['', ''], [undefined, '']];
  for (const [stored, want] of phones) assert.equal(localPhone(stored), want);
});

test('the billing tiles', () => {
  const free = billingTiles({ plan: 'free', seats: 2, period_end: '2027-01-31' }, { name: 'Free', maxUsers: 3 }, [], 16);
  assert.deepEqual(free, [['Plan', 'Free', 'Up to 3 users'], ['Users', '2', ''], ['Estimated cost', 'Free', ''], ['Balance due', 'KES 0', '', 'ok']]);
  const org = { plan: 'pro', cycle: 'monthly', seats: 6, billed_seats: 5, unitPrice: 450, period_end: '2027-01-31' };
  const due = billingTiles(org, { name: 'Pro' }, [{ status: 'open', total: 100, paid: 0 }], 16);
  assert.deepEqual(due[0], ['Plan', 'Pro', 'KES 450 per user / month, billed monthly']);
  assert.deepEqual(due[1], ['Users', '6', '5 billed this period']);
  assert.deepEqual(due[2], ['Estimated cost', 'KES 2,700 / month', '+ 16% VAT']);
  assert.match(due[3][2], /^Renews 31 Jan 2027$/);
  assert.equal(due[3][3], 'warn');
  const late = billingTiles({ ...org, cycle: 'annual' }, null, [{ status: 'open', total: 100, paid: 0, overdue: true }], 16);
  assert.deepEqual([late[0][2], late[3][2], late[3][3]], ['KES 450 per user / month, billed yearly', 'Overdue', 'danger']);
});

test('payment addresses: only https is followed', () => {
  const cases = [
    ['https://pay.example/x?y=1', 'https://pay.example/x?y=1'],
    ['HTTPS://pay.example/', 'HTTPS://pay.example/'],
    [' https://pay.example/ ', 'https://pay.example/'],
    ['http://pay.example/', null],
    ['javascript:alert(1)', null],
    ['javascript://https://pay.example/%0aalert(1)', null],
    ['data:text/html,https://', null],
    ['//pay.example/', null],
    ['https:pay.example', null],
    ['', null],
    [undefined, null],
    [{ toString: () => 'https://x.example/' }, null],
  ];
  for (const [url, want] of cases) assert.equal(paymentUrl(url), want, String(url));
});

test('how to pay, the offline pay note and the online choices', () => {
  const base = { dueDays: 14, graceDays: 7 };
  const last = 'Invoices are due 14 days after issue. 7 days after the due date, sending pauses until the invoice is paid.';
  const cases = [
    [{ ...base, providers: { erp: true, mpesa: true }, paybill: '522533' }, ['Press Pay on an invoice to pay online by M-Pesa or Paybill. The invoice is marked paid within minutes.', last]],
    [{ ...base, providers: { mpesa: true, card: true }, paybill: '522533', bankDetails: 'KCB 123' }, [
      'M-Pesa Paybill 522533, account: your invoice number.', 'Bank: KCB 123', 'Or press Pay on an invoice to get an M-Pesa prompt on your phone.', 'Cards (Visa, Mastercard) are accepted online.', last]],
    [{ ...base, providers: {} }, ['Contact Tarnwick for payment details: billing@example.test.', last]],
  ];
  for (const [catalog, want] of cases) assert.deepEqual(howToPay(catalog, 'billing@example.test'), want);
  assert.equal(offlinePayNote({ paybill: '522533', bankDetails: 'KCB 123' }, 'PEL-1001'),
    'M-Pesa Paybill 522533, account PEL-1001. Bank: KCB 123, reference PEL-1001. Online payment is not switched on yet. Once your payment arrives Tarnwick marks the invoice paid.');
  assert.equal(offlinePayNote({}, 'PEL-1001'), 'Online payment is not switched on yet. Once your payment arrives Tarnwick marks the invoice paid.');
  assert.deepEqual(payChoices({ providers: { mpesa: true, card: true } }).map((c) => c[0]), ['mpesa', 'card']);
  assert.deepEqual(payChoices({ providers: { card: true } }).map((c) => c[0]), ['card']);
  assert.deepEqual(payChoices({}), []);
  assert.deepEqual(planChoice({ code: 'free', name: 'Free', maxUsers: 3, storageGB: 2 }), ['free', 'Free', 'Up to 3 users · 2 GB each']);
  assert.deepEqual(planChoice({ code: 'pro', name: 'Pro', storageGB: 30, monthly: 500, annual: 450 }), ['pro', 'Pro', 'KES 450 yearly or KES 500 monthly per user · 30 GB each']);
});

test('the printable invoice is cleaned and runs under a policy without script', () => {
  const { DOMParser } = new JSDOM('').window;
  const html = `<html><head><base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=javascript:alert(1)">
    <link rel="stylesheet" href="https://evil.example/x.css"><script>parent.steal()</script><style>td{color:red}</style></head>
    <body onload="steal()"><h1 onclick="steal()">Invoice PEL-1</h1>
    <a href="javascript:steal()">pay</a><a href="https://pay.example/">ok</a><a href=" JaVaScRiPt:steal()">x</a>
    <img src="https://cdn.example/logo.png" onerror="steal()"><img src="data:image/png;base64,AAAA"><img src="data:text/html,<b>">
    <iframe src="https://evil.example/"></iframe><object data="x.swf"></object><embed src="x"><form action="https://evil.example/"><input></form>
    <svg><a xlink:href="javascript:steal()"><text>s</text></a></svg><td>Acme &lt;script&gt;</td>
    <p style="color: green">Total KES 1,160</p></body></html>`;
  const out = invoiceDocument(new DOMParser().parseFromString(html, 'text/html'));
  assert.match(out, /^<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src data: https:; font-src data:">/);
  for (const gone of ['<script', '<base', 'refresh', '<link', '<iframe', '<object', '<embed', '<form', 'onload', 'onclick', 'onerror', 'javascript:', 'JaVaScRiPt', 'data:text/html', 'steal()']) {
    assert.equal(out.includes(gone), false, gone);
  }
  for (const kept of ['<style>td{color:red}</style>', 'Invoice PEL-1', 'href="https://pay.example/"', 'src="https://cdn.example/logo.png"', 'src="data:image/png;base64,AAAA"', 'style="color: green"', 'Acme &lt;script&gt;']) {
    assert.equal(out.includes(kept), true, kept);
  }
  assert.equal((out.match(/Content-Security-Policy/g) ?? []).length, 1);
});

// --- the test service ---

let service;
let acme;
let other;
let b;
const people = {};

function auth(account) {
  return `Basic ${Buffer.from(`${account.email}:${account.password}`).toString('base64')}`;
}

async function ask(who, method, path, body) {
  const response = await fetch(`${service.origin}/admin-api${path}`, {
    method, headers: { Authorization: auth(people[who]), 'Content-Type': 'application/json' }, body: body ? JSON.stringify(body) : undefined,
  });
  const textBody = await response.text();
  let json = {};
  try {
    json = JSON.parse(textBody);
  } catch {
    json = { text: textBody };
  }
  return { status: response.status, json, type: response.headers.get('content-type') };
}

before(async () => {
  service = await startJmapServer({ host: '127.0.0.1', port: 0 });
  service.clock.set(Date.parse('2026-05-10T09:00:00Z'));
  const c = service.admin.console;
  b = service.admin.billing;
  acme = c.addCompany({ name: 'Acme Ltd', domains: ['acme.example'], seats: 5, billed_seats: 5, period_end: '2026-12-31', billing_phone: '254712345678' });
  other = c.addCompany({ name: 'Rival plc', domains: ['rival.example'] });
  const person = (key, email, fields) => {
    people[key] = Object.assign(service.addUser({ email, password: `${key} pw`, count: 0 }), { password: `${key} pw` }, fields);
  };
  person('boss', 'boss@acme.example', { companyAdmin: true });
  person('user', 'user@acme.example', {});
  person('rival', 'ceo@rival.example', { companyAdmin: true });
  person('staff', 'staff@tarnwick.example', { superAdmin: true });
});

after(() => service?.close());

test('service: who may read and change billing', async () => {
  const mine = b.addInvoice(acme, { lines: [{ description: 'Seats', quantity: 1, unit: 1000 }] });
  const theirs = b.addInvoice(other, { lines: [{ description: 'Seats', quantity: 1, unit: 1000 }] });
  const cases = [
    ['user', 'GET', '/billing/invoices', undefined, 403],
    ['boss', 'GET', `/orgs/${acme.id}`, undefined, 200],
    ['boss', 'GET', `/orgs/${other.id}`, undefined, 403],
    ['boss', 'GET', `/billing/invoices?org=${other.id}`, undefined, 403],
    ['boss', 'GET', `/billing/invoices/${theirs.id}/print`, undefined, 403],
    ['boss', 'POST', `/billing/invoices/${theirs.id}/pay`, { method: 'card', phone: '' }, 403],
    ['boss', 'PATCH', `/orgs/${acme.id}`, { exempt: true }, 403],
    ['boss', 'PATCH', `/orgs/${acme.id}`, { discountPct: 50 }, 403],
    ['boss', 'PATCH', `/orgs/${acme.id}`, { notes: 'x' }, 403],
    ['boss', 'POST', `/orgs/${acme.id}/payments`, { invoiceId: null, amount: 5, method: 'cash', reference: '' }, 403],
    ['boss', 'POST', `/orgs/${acme.id}/invoice`, { description: 'x', quantity: 1, unit: 1 }, 403],
    ['boss', 'POST', `/billing/invoices/${mine.id}/remind`, {}, 403],
    ['boss', 'POST', `/billing/invoices/${mine.id}/void`, { reason: 'x' }, 403],
    ['boss', 'POST', `/orgs/${acme.id}/sending`, { limited: true }, 403],
    ['boss', 'GET', '/billing/revenue', undefined, 403],
    ['boss', 'POST', '/billing/run', undefined, 403],
    ['boss', 'GET', '/billing/settings', undefined, 403],
    ['boss', 'PATCH', `/orgs/${acme.id}`, { name: 'Acme Ltd', billingEmail: 'a@acme.example', billingPhone: '0712 345 678', kraPin: 'P0', address: 'Box 1' }, 200],
    ['staff', 'GET', `/billing/invoices/${theirs.id}/print`, undefined, 200],
    ['staff', 'PATCH', `/orgs/${other.id}`, { discountPct: 101 }, 400],
    ['staff', 'GET', '/billing/revenue', undefined, 200],
  ];
  for (const [who, method, path, body, want] of cases) {
    assert.equal((await ask(who, method, path, body)).status, want, `${who} ${method} ${path} ${JSON.stringify(body)}`);
  }
  assert.equal(acme.billing_phone, '254712345678');
  const listed = await ask('boss', 'GET', '/billing/invoices');
  assert.deepEqual(listed.json.invoices.map((i) => i.id), [mine.id]);
  assert.equal((await ask('staff', 'GET', `/billing/invoices?org=${other.id}`)).json.invoices.length, 1);
  const print = await ask('boss', 'GET', `/billing/invoices/${mine.id}/print`);
  assert.match(print.type, /^text\/html/);
  assert.match(print.json.text, /Invoice PEL-\d+/);
  b.invoices.delete(mine.id);
  b.invoices.delete(theirs.id);
  b.refresh(acme);
  b.refresh(other);
});

test('service: an M-Pesa prompt settles when the clock reaches it; a card page and the ERP page', async () => {
  const inv = b.addInvoice(acme, { lines: [{ description: 'Plan', quantity: 10, unit: 450 }] });
  assert.equal(inv.total, 5220);
  assert.equal(acme.balance, 5220);
  let r = await ask('boss', 'POST', `/billing/invoices/${inv.id}/pay`, { method: 'mpesa', phone: 'not a phone' });
  assert.equal(r.status, 400);
  r = await ask('boss', 'POST', `/billing/invoices/${inv.id}/pay`, { method: 'mpesa', phone: '0712 345 678' });
  assert.equal(r.status, 200);
  assert.match(r.json.message, /0712345678.*KES 5,220/);
  const id = r.json.paymentId;
  assert.deepEqual((await ask('boss', 'GET', `/billing/payments/${id}`)).json, { status: 'pending' });
  service.clock.advance(b.outcome.mpesa.afterMs - 1);
  assert.deepEqual((await ask('boss', 'GET', `/billing/payments/${id}`)).json, { status: 'pending' });
  service.clock.advance(1);
  assert.deepEqual((await ask('boss', 'GET', `/billing/payments/${id}`)).json, { status: 'paid' });
  assert.equal(inv.status, 'paid');
  assert.equal(acme.balance, 0);
  const listed = (await ask('boss', 'GET', '/billing/payments')).json.payments[0];
  assert.equal(listed.provider, 'mpesa');
  assert.equal(listed.status, 'paid');
  assert.match(listed.provider_ref, /^Q/);
  assert.equal((await ask('boss', 'POST', `/billing/invoices/${inv.id}/pay`, { method: 'mpesa', phone: '0712345678' })).status, 400, 'a paid invoice is not paid again');

  const failing = b.addInvoice(acme, { lines: [{ description: 'Extra', quantity: 1, unit: 100 }] });
  b.outcome.mpesa = { status: 'failed', afterMs: 5000 };
  r = await ask('boss', 'POST', `/billing/invoices/${failing.id}/pay`, { method: 'mpesa', phone: '+254 712 345 678' });
  service.clock.advance(5000);
  assert.deepEqual((await ask('boss', 'GET', `/billing/payments/${r.json.paymentId}`)).json, { status: 'failed' });
  assert.equal(failing.status, 'open');
  b.outcome.mpesa = { status: 'paid', afterMs: 20000 };

  r = await ask('boss', 'POST', `/billing/invoices/${failing.id}/pay`, { method: 'card', phone: '' });
  assert.match(r.json.url, /^https:\/\/pay\.tarnwick\.example\/card\//);
  r = await ask('boss', 'POST', `/billing/invoices/${failing.id}/pay`, { method: 'erp' });
  assert.equal(r.status, 400, 'the ERP route is off');
  b.providers.erp = true;
  r = await ask('boss', 'POST', `/billing/invoices/${failing.id}/pay`, { method: 'erp' });
  assert.match(r.json.url, /^https:\/\/erp\.velmoris\.example\/pay\/PEL-/);
  b.providers.erp = false;
  service.clock.advance(b.outcome.card.afterMs);
  assert.equal(failing.status, 'paid', 'the first settled payment pays it; the later one finds nothing open');
  assert.equal(acme.balance, 0);

  await ask('boss', 'POST', `/billing/invoices/${failing.id}/pay`, { method: 'card', phone: '', amount: 1 });
  assert.deepEqual(service.takeViolations().map((v) => /amount/.test(v)), [true], 'an amount in a pay request breaks a rule');
});

test('service: recorded payments go to the oldest open invoices first; void, remind and revenue', async () => {
  const one = b.addInvoice(other, { lines: [{ description: 'A', quantity: 1, unit: 1000 }] }); // 1160
  const two = b.addInvoice(other, { lines: [{ description: 'B', quantity: 1, unit: 500 }] }); // 580
  let r = await ask('staff', 'POST', `/orgs/${other.id}/payments`, { invoiceId: null, amount: 1500, method: 'mpesa-paybill', reference: 'QX1' });
  assert.equal(r.status, 200);
  assert.deepEqual([one.status, one.paid, two.status, two.paid], ['paid', 1160, 'open', 340]);
  assert.equal(other.balance, 240);
  r = await ask('staff', 'POST', `/billing/invoices/${two.id}/void`, { reason: 'duplicate' });
  assert.equal(r.status, 400, 'a part-paid invoice cannot be voided');
  r = await ask('staff', 'POST', `/orgs/${other.id}/payments`, { invoiceId: two.id, amount: 240, method: 'bank', reference: 'B1' });
  assert.equal(two.status, 'paid');
  assert.equal((await ask('staff', 'POST', `/orgs/${other.id}/payments`, { invoiceId: String(two.id), amount: 1, method: 'bank' })).status, 400);
  assert.equal((await ask('staff', 'POST', `/orgs/${other.id}/payments`, { invoiceId: null, amount: '5', method: 'bank' })).status, 400);
  assert.equal((await ask('staff', 'POST', `/orgs/${other.id}/invoice`, { description: 'Migration', quantity: 2, unit: 2500 })).status, 200);
  const issued = [...b.invoices.values()].at(-1);
  assert.equal(issued.total, 5800);
  assert.equal((await ask('staff', 'POST', `/billing/invoices/${issued.id}/remind`, {})).status, 200);
  assert.equal((await ask('staff', 'POST', `/billing/invoices/${issued.id}/void`, { reason: '' })).status, 400);
  assert.equal((await ask('staff', 'POST', `/billing/invoices/${issued.id}/void`, { reason: 'Sent twice' })).status, 200);
  assert.equal(issued.status, 'void');
  const rev = (await ask('staff', 'GET', '/billing/revenue')).json;
  assert.equal(rev.outstanding, 0);
  assert.equal(rev.paidThisMonth > 0, true);
});

test('service: plan changes issue invoices; an overdue invoice pauses sending until paid', async () => {
  const shop = service.admin.console.addCompany({ name: 'Shop', domains: ['shop.example'], plan: 'free', planName: 'Free', seats: 4, unitPrice: 0 });
  people.shop = Object.assign(service.addUser({ email: 'owner@shop.example', password: 'shop pw', count: 0 }), { password: 'shop pw', companyAdmin: true });
  let r = await ask('shop', 'POST', `/orgs/${shop.id}/plan`, { plan: 'free', cycle: 'annual' });
  assert.equal(r.status, 400);
  assert.equal(r.json.error, 'Free allows up to 3 users; you have 4.');
  r = await ask('shop', 'POST', `/orgs/${shop.id}/plan`, { plan: 'business', cycle: 'monthly' });
  assert.equal(r.status, 200);
  const first = b.invoices.get(r.json.invoiceId);
  assert.equal(first.total, withVat(500 * 4, 16));
  assert.equal(shop.unitPrice, 500);
  r = await ask('shop', 'POST', `/orgs/${shop.id}/plan`, { plan: 'enterprise', cycle: 'monthly' });
  assert.equal(typeof r.json.invoiceId, 'number', 'an upgrade within the period is charged pro rata');
  r = await ask('shop', 'POST', `/orgs/${shop.id}/plan`, { plan: 'business', cycle: 'monthly' });
  assert.equal(r.json.invoiceId, undefined, 'a downgrade issues nothing');

  service.clock.advance(30 * 86400000);
  r = await ask('staff', 'POST', '/billing/run');
  assert.equal(shop.status, 'limited');
  assert.ok(r.json.events.some((e) => e.org === 'Shop' && e.action === 'sending-paused'));
  for (const inv of b.openOf(shop)) {
    await ask('staff', 'POST', `/orgs/${shop.id}/payments`, { invoiceId: inv.id, amount: inv.total - inv.paid, method: 'cash', reference: '' });
  }
  assert.equal(shop.status, 'active', 'paying what was overdue switches sending back on');
});

test('service: billing settings keep unknown plan fields and never take the payment routes', async () => {
  const got = (await ask('staff', 'GET', '/billing/settings')).json;
  assert.deepEqual(got.providers, { erp: false, mpesa: true, card: true });
  const { providers, ...rest } = got;
  rest.plans.business.monthly = 550;
  rest.plans.business.badge = 'popular';
  assert.equal((await ask('staff', 'PUT', '/billing/settings', rest)).status, 200);
  assert.equal(b.settings.plans.business.badge, 'popular');
  const catalog = (await ask('boss', 'GET', '/billing/plans')).json;
  assert.equal(catalog.plans.find((p) => p.code === 'business').monthly, 550);
  assert.equal((await ask('staff', 'PUT', '/billing/settings', { ...rest, vatRate: '16' })).status, 400);
  await ask('staff', 'PUT', '/billing/settings', { ...rest, providers });
  assert.equal(service.takeViolations().length, 1);
  rest.plans.business.monthly = 500;
  await ask('staff', 'PUT', '/billing/settings', rest);
});

test('service: phone numbers as typed', () => {
  const cases = [['0712 345 678', '254712345678'], ['+254 112 345 678', '254112345678'], ['254712345678', '254712345678'], ['0812345678', null], ['12345', null], ['', null]];
  for (const [typed, want] of cases) assert.equal(storedPhone(typed), want, typed);
});
