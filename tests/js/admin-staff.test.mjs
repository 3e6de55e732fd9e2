// The staff sections' rules as tables (application badges and filters, document sizes and the types
// shown inline, the review's rows, the company and settings bodies, the mail system tiles) and the
// test service's staff routes: applications approved step by step, companies added, the queue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  appBadge, applicationsPath, docSize, inlineType, reviewRows, companyBody, freeDomains, companyBadges, settingsBody, systemTiles, queueTo,
} from '../../webmail/admin.js';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';

test('application statuses and the filter query', () => {
  const badges = [['pending', ['Waiting for review', 'warn']], ['approved', ['Approved', 'ok']], ['rejected', ['Rejected', 'danger']], ['failed', ['Approval stopped', 'danger']], ['odd', ['odd', '']], ['all', ['all', '']]];
  for (const [status, want] of badges) assert.deepEqual(appBadge(status), want, status);
  const paths = [['all', '/applications'], ['pending', '/applications?status=pending'], ['failed', '/applications?status=failed']];
  for (const [filter, want] of paths) assert.equal(applicationsPath(filter), want);
});

test('documents: sizes in kilobytes, and only PDF and pictures shown inline', () => {
  const sizes = [[500, '1 KB'], [0, '1 KB'], [1536000, '1,500 KB'], [1024, '1 KB'], [1535, '1 KB'], [1536, '2 KB'], [undefined, '1 KB']];
  for (const [bytes, want] of sizes) assert.equal(docSize(bytes), want, String(bytes));
  const types = [
    ['application/pdf', 'application/pdf'], ['IMAGE/PNG', 'image/png'], ['image/jpeg; name=x.jpg', 'image/jpeg'], ['image/gif', 'image/gif'], ['image/webp', 'image/webp'],
    ['text/html', null], ['image/svg+xml', null], ['application/xhtml+xml', null], ['text/xml', null], ['application/octet-stream', null], ['', null], [undefined, null],
  ];
  for (const [type, want] of types) assert.equal(inlineType(type), want, String(type));
});

test('the review rows', () => {
  const app = {
    reference: 'APP-1', company: 'Acme', domain: 'acme.example', kra_pin: 'P1', address: '', planName: 'Business', users: 1, cycle: 'monthly',
    admin_name: 'Ann', admin_local: 'ann', contact_email: 'ann@home.example', contact_phone: '0712', created_at: '2026-05-10T09:00:00Z',
  };
  const rows = reviewRows(app);
  assert.deepEqual(rows.map((r) => r[0]), ['Reference', 'Company', 'Domain', 'KRA PIN', 'Address', 'Plan', 'Administrator', 'Contact', 'Applied']);
  assert.deepEqual(rows.slice(4, 8).map((r) => r[1]), ['—', 'Business · 1 user · monthly', 'Ann · will get ann@acme.example', 'ann@home.example · 0712']);
  const done = reviewRows({ ...app, users: 4, cycle: 'annual', reviewed_at: '2026-05-11T09:00:00Z', reviewed_by: 'sam@x', reason: 'Blurry PIN', last_error: 'Mailbox', admin_email: 'ann@acme.example', invoice_id: 7 });
  assert.equal(done[5][1], 'Business · 4 users · yearly');
  assert.deepEqual(done.slice(9).map((r) => r[0]), ['Reviewed', 'Reason given', 'Stopped at', 'Set up']);
  assert.match(done[9][1], / by sam@x$/);
  assert.equal(done.at(-1)[1], 'ann@acme.example · first invoice issued');
  assert.equal(reviewRows({ ...app, admin_email: 'a@b' }).at(-1)[1], 'a@b');
});

test('company bodies, free domains and badges', () => {
  const typed = { name: ' Acme ', domains: 'Acme.EXAMPLE, ,acme-group.example,', plan: 'business', cycle: 'monthly', billingEmail: ' a@acme.example ', billingPhone: '0712', kraPin: 'P1', address: 'Box', discountPct: '', exempt: true, notes: 'n' };
  assert.deepEqual(companyBody(typed, true), {
    name: 'Acme', domains: ['acme.example', 'acme-group.example'], plan: 'business', cycle: 'monthly', billingEmail: 'a@acme.example', billingPhone: '0712',
    kraPin: 'P1', address: 'Box', discountPct: 0, exempt: true, notes: 'n',
  });
  const edited = companyBody({ ...typed, discountPct: '12.5' }, false);
  assert.equal('plan' in edited || 'cycle' in edited, false);
  assert.equal(edited.discountPct, 12.5);
  const domains = [{ domain: 'a.example', org: null }, { domain: 'b.example', org: { name: 'B' } }, { domain: 'c.example', org: { name: 'C' } }];
  assert.deepEqual(freeDomains(domains, null), ['a.example']);
  assert.deepEqual(freeDomains(domains, { domains: ['C.example'] }), ['a.example', 'c.example']);
  const badges = [
    [{ status: 'active' }, [['Active', 'ok']]],
    [{ status: 'limited', exempt: true, discount_pct: 15 }, [['Sending paused', 'danger'], ['Exempt', ''], ['15% off', '']]],
    [{ discount_pct: 0 }, [['Active', 'ok']]],
  ];
  for (const [org, want] of badges) assert.deepEqual(companyBadges(org), want);
});

test('the settings body keeps every other plan field and never sends the payment routes', () => {
  const settings = {
    plans: { free: { name: 'Free', storageGB: 2, monthly: 0, annual: 0, maxUsers: 3 }, pro: { name: 'Pro', storageGB: 30, monthly: 500, annual: 450, badge: 'popular', extras: { sla: true } } },
    vatRate: 16, dueDays: 14, graceDays: 7, providers: { erp: true, mpesa: true, card: false }, sellerName: 'T',
  };
  const typed = {
    prices: { free: { monthly: '0', annual: '0' }, pro: { monthly: '550', annual: '480.5' } }, vatRate: '16', dueDays: '10', graceDays: '5',
    sellerName: ' Tarnwick ', sellerLegal: 'Tarnwick Ltd', sellerPin: 'P0', invoicePrefix: 'PEL-', sellerAddress: 'Box', sellerEmail: 'b@t', sellerPhone: '07', paybill: '522533', bankDetails: ' KCB \n',
  };
  const body = settingsBody(settings, typed);
  assert.deepEqual(body.plans.pro, { name: 'Pro', storageGB: 30, monthly: 550, annual: 480.5, badge: 'popular', extras: { sla: true } });
  assert.equal(settings.plans.pro.monthly, 500, 'the settings as received are left alone');
  assert.equal('providers' in body, false);
  assert.deepEqual([body.vatRate, body.dueDays, body.graceDays, body.sellerName, body.bankDetails], [16, 10, 5, 'Tarnwick', 'KCB']);
});

test('mail system tiles and queue recipients', () => {
  assert.deepEqual(systemTiles({ stalwart: true, queue: 0, tlsDaysLeft: 13, disk: { usedPct: 86, freeGB: 12 } }), [
    ['Mail server', 'Running', '', 'ok'], ['Outgoing queue', 0, 'messages waiting', ''], ['Certificate', '13 days', 'until it renews', 'danger'], ['Disk', '86% used', '12 GB free', 'warn'],
  ]);
  assert.deepEqual(systemTiles({ stalwart: false, tlsDaysLeft: null }), [
    ['Mail server', 'Not answering', '', 'danger'], ['Outgoing queue', '—', 'messages waiting', ''], ['Certificate', '—', 'until it renews', 'ok'], ['Disk', '—', '', 'ok'],
  ]);
  assert.equal(systemTiles({ tlsDaysLeft: 14, disk: { usedPct: 85 } })[2][3], 'ok');
  assert.equal(systemTiles({ disk: { usedPct: 85 } })[3][3], 'ok');
  assert.equal(queueTo(['a@x', 'b@y']), 'a@x, b@y');
  assert.equal(queueTo('a@x'), 'a@x');
});

// --- the test service ---

let service;
let s;
const people = {};

async function ask(who, method, path, body) {
  const account = people[who];
  const response = await fetch(`${service.origin}/admin-api${path}`, {
    method, headers: { Authorization: `Basic ${Buffer.from(`${account.email}:${account.pw}`).toString('base64')}`, 'Content-Type': 'application/json' },
    body: body ? JSON.stringify(body) : undefined,
  });
  const bytes = Buffer.from(await response.arrayBuffer());
  let json = {};
  try {
    json = JSON.parse(bytes.toString('utf8'));
  } catch {
    json = {};
  }
  return { status: response.status, json, bytes, type: response.headers.get('content-type') };
}

before(async () => {
  service = await startJmapServer({ host: '127.0.0.1', port: 0 });
  s = service.admin.staff;
  const add = (key, email, fields) => {
    people[key] = Object.assign(service.addUser({ email, password: `${key} pw`, count: 0 }), { pw: `${key} pw` }, fields);
  };
  add('staff', 'staff@tarnwick.example', { superAdmin: true });
  add('boss', 'boss@acme.example', { companyAdmin: true });
  service.admin.console.addCompany({ name: 'Acme', domains: ['acme.example'] });
});

after(() => service?.close());

test('service: staff routes refuse everyone else', async () => {
  for (const [method, path] of [['GET', '/applications'], ['GET', '/applications/1'], ['GET', '/applications/1/docs/pin'], ['POST', '/applications/1/approve'], ['POST', '/orgs'], ['GET', '/health'], ['GET', '/queue'], ['DELETE', '/queue/x']]) {
    assert.equal((await ask('boss', method, path, method === 'GET' ? undefined : {})).status, 403, `${method} ${path}`);
  }
});

test('service: an application approved step by step, its documents as stored', async () => {
  const app = s.addApplication({
    company: 'Shop Ltd', domain: 'shop.example', plan: 'business', planName: 'Business', users: 3, cycle: 'monthly', admin_name: 'Sue', admin_local: 'sue',
    contact_email: 'sue@home.example', contact_phone: '0712000000', failAt: 'mailbox',
    docs: [{ kind: 'pin', label: 'KRA PIN certificate', name: 'pin.pdf', type: 'application/pdf', bytes: '%PDF-1.4 x' }],
  });
  const listed = await ask('staff', 'GET', '/applications?status=pending');
  assert.deepEqual(listed.json.applications.map((a) => a.id), [app.id]);
  assert.equal('docs' in listed.json.applications[0], false);
  const detail = await ask('staff', 'GET', `/applications/${app.id}`);
  assert.deepEqual(detail.json.docs, [{ kind: 'pin', label: 'KRA PIN certificate', name: 'pin.pdf', type: 'application/pdf', size: 10 }]);
  const doc = await ask('staff', 'GET', `/applications/${app.id}/docs/pin`);
  assert.equal(doc.bytes.toString(), '%PDF-1.4 x');
  assert.equal((await ask('staff', 'GET', `/applications/${app.id}/docs/..%2Fpin`)).status, 404);

  let r = await ask('staff', 'POST', `/applications/${app.id}/approve`);
  assert.equal(r.status, 502);
  assert.equal(app.status, 'failed');
  assert.equal(app.last_error, 'Creating the administrator mailbox: the mail server did not answer.');
  const orgsBefore = service.admin.console.orgs.size;
  r = await ask('staff', 'POST', `/applications/${app.id}/approve`);
  assert.deepEqual(r.json, { adminEmail: 'sue@shop.example' });
  assert.equal(service.admin.console.orgs.size, orgsBefore, 'the company made before is not made again');
  assert.equal(app.status, 'approved');
  const org = service.admin.console.orgs.get(app.org);
  assert.deepEqual([org.name, org.domains, org.plan, org.seats], ['Shop Ltd', ['shop.example'], 'business', 3]);
  assert.equal(service.admin.billing.invoices.get(app.invoice_id).total, 1740);
  assert.equal(service.store.userByEmail('sue@shop.example').companyAdmin, true);
  assert.equal((await ask('staff', 'POST', `/applications/${app.id}/approve`)).status, 400);

  const other = s.addApplication({ company: 'Nope', domain: 'nope.example' });
  assert.equal((await ask('staff', 'POST', `/applications/${other.id}/reject`, { reason: ' ' })).status, 400);
  assert.equal((await ask('staff', 'POST', `/applications/${other.id}/reject`, { reason: 'Blurry' })).status, 200);
  assert.deepEqual([other.status, other.reason, other.reviewed_by], ['rejected', 'Blurry', 'staff@tarnwick.example']);
});

test('service: companies added on the free plan, domains linked once', async () => {
  service.admin.console.addDomain('new.example');
  const body = { name: 'New Co', domains: ['new.example'], plan: 'enterprise', cycle: 'annual', billingEmail: '', billingPhone: '', kraPin: '', address: '', discountPct: 0, exempt: false, notes: '' };
  let r = await ask('staff', 'POST', '/orgs', body);
  assert.equal(r.status, 200);
  assert.deepEqual({ ...r.json, id: 0 }, { id: 0, name: 'New Co', plan: 'enterprise', cycle: 'annual' });
  const org = service.admin.console.orgs.get(r.json.id);
  assert.equal(org.plan, 'free');
  assert.equal(service.admin.console.domains.get('new.example').org, org.id);
  const cases = [
    [{ ...body, domains: ['new.example'] }, 409],
    [{ ...body, domains: ['missing.example'] }, 400],
    [{ ...body, domains: ['New.example'] }, 400],
    [{ ...body, discountPct: '5' }, 400],
    [{ ...body, plan: 'gold' }, 400],
  ];
  for (const [b, want] of cases) assert.equal((await ask('staff', 'POST', '/orgs', b)).status, want, JSON.stringify(b));
  r = await ask('staff', 'PATCH', `/orgs/${org.id}`, { name: 'New Co Ltd', domains: [], billingEmail: '', billingPhone: '', kraPin: '', address: '', discountPct: 5, exempt: true, notes: 'x' });
  assert.equal(r.status, 200);
  assert.deepEqual([org.name, org.domains, org.exempt, org.discount_pct], ['New Co Ltd', [], true, 5]);
  assert.equal(service.admin.console.domains.get('new.example').org, null);
});

test('service: health and the queue', async () => {
  const m = s.addQueued({ from: 'a@acme.example', to: ['x@far.example'] });
  assert.equal((await ask('staff', 'GET', '/health')).json.queue, 1);
  assert.deepEqual((await ask('staff', 'GET', '/queue')).json.queue.map((q) => q.id), [m.id]);
  assert.equal((await ask('staff', 'DELETE', `/queue/${encodeURIComponent(m.id)}`, {})).status, 200);
  assert.equal((await ask('staff', 'DELETE', `/queue/${encodeURIComponent(m.id)}`, {})).status, 404);
});
