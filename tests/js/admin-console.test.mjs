// The administration console's rules as tables (formatters, who sees which section, the typed
// confirmation, CSV export, path segments, form bodies, overview alerts, DNS tile) and the test
// service's console routes with their scopes: each role gets exactly what it may, and 403 otherwise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  KES, day, when, storage, sectionsFor, typedMatches, csvCell, usersCsv, seg, orgQuery, auditPath, splitMembers,
  splitCommas, userMatches, userBadges, manageItems, resetBody, editBody, overviewAlerts, barHeights, dnsTile, dnsStatus,
  footerState, footerInput, headerPassword, passwordDetails,
} from '../../webmail/admin.js';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { cleanFooterHtml } from '../../tools/jmap-server/admin/console.mjs';

test('formatters', () => {
  const cases = [
    [KES(undefined), 'KES 0'],
    [KES(null), 'KES 0'],
    [KES(1234567), 'KES 1,234,567'],
    [KES('450'), 'KES 450'],
    [storage(999), '999 MB'],
    [storage(999.6), '1000 MB'],
    [storage(1000), '1.0 GB'],
    [storage(1500), '1.5 GB'],
    [storage(undefined), '0 MB'],
    [day(''), ''],
    [day(null), ''],
    [day('not a date'), ''],
    [when(undefined), ''],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  // A day string is a local date at midnight: never the day before west of Greenwich.
  assert.match(day('2027-01-31'), /^31 Jan 2027$/);
  assert.match(when('2026-03-05T14:07:00'), /5 Mar.*14:07/);
});

test('sections by role', () => {
  const common = ['overview', 'users', 'groups', 'shared', 'domains', 'footer', 'admins', 'billing', 'activity'];
  const cases = [
    [null, common],
    [{ admin: true, superAdmin: false }, common],
    [{ admin: true, superAdmin: true }, [...common, 'applications', 'companies', 'settings', 'system']],
  ];
  for (const [me, want] of cases) assert.deepEqual(sectionsFor(me), want);
});

test('typed confirmation', () => {
  const cases = [
    ['ann@acme.example', 'ann@acme.example', true],
    ['  ANN@Acme.example ', 'ann@acme.example', true],
    ['ann@acme', 'ann@acme.example', false],
    ['', 'cancel', false],
    ['CANCEL', 'cancel', true],
  ];
  for (const [typed, word, want] of cases) assert.equal(typedMatches(typed, word), want, typed);
});

test('CSV cells: quoted, quotes doubled, formulas neutralised', () => {
  const cases = [
    ['Ann', '"Ann"'],
    ['Ann "the boss"', '"Ann ""the boss"""'],
    ['=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
    ['+254 700', '"\'+254 700"'],
    ['-1', '"\'-1"'],
    ['@SUM(A1)', '"\'@SUM(A1)"'],
    ['\tcmd', '"\'\tcmd"'],
    ['\rcmd', '"\'\rcmd"'],
    ['a=b', '"a=b"'],
    [null, '""'],
    [12, '"12"'],
  ];
  for (const [value, want] of cases) assert.equal(csvCell(value), want, JSON.stringify(value));
  const csv = usersCsv([
    { email: 'ann@acme.example', name: 'Ann "A"', domain: 'acme.example', usedMB: 12, quotaGB: 5, aliases: ['a@acme.example', 'b@acme.example'], suspended: false },
    { email: 'bob@acme.example', name: '=cmd', domain: 'acme.example', usedMB: 0, quotaGB: null, aliases: [], suspended: true },
  ]);
  assert.equal(csv, [
    '"email","name","domain","storage_mb","quota_gb","aliases","status"',
    '"ann@acme.example","Ann ""A""","acme.example","12","5","a@acme.example b@acme.example","active"',
    '"bob@acme.example","\'=cmd","acme.example","0","","","suspended"',
  ].join('\n'));
});

test('paths: every segment encoded, org and search queries', () => {
  const cases = [
    [seg('12'), '12'],
    [seg('../orgs'), '..%2Forgs'],
    [seg('a/b?c#d'), 'a%2Fb%3Fc%23d'],
    [seg('bücher.example'), 'b%C3%BCcher.example'],
    [orgQuery({ superAdmin: true }, '4'), '?org=4'],
    [orgQuery({ superAdmin: true }, ''), ''],
    [orgQuery({ superAdmin: false }, '4'), ''],
    [auditPath('', '  '), '/audit'],
    [auditPath('', 'user delete'), '/audit?q=user%20delete'],
    [auditPath('?org=4', 'a&b'), '/audit?org=4&q=a%26b'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('lists typed in forms', () => {
  assert.deepEqual(splitMembers('a@x.example, b@x.example\n\n  c@y.example ,\r\nd@z.example,,'), ['a@x.example', 'b@x.example', 'c@y.example', 'd@z.example']);
  assert.deepEqual(splitCommas(' a.example, ,b.example '), ['a.example', 'b.example']);
  assert.deepEqual(editBody({ name: ' Ann ', quotaGB: ' ', aliases: 'x@a.example, ', recoveryEmails: 'p@m.example,q@m.example', recoveryPhone: ' 0712 ' }),
    { name: 'Ann', quotaGB: null, recoveryEmails: ['p@m.example', 'q@m.example'], recoveryPhone: '0712', aliases: ['x@a.example'] });
  assert.equal(editBody({ quotaGB: '2.5' }).quotaGB, '2.5');
});

test('reset bodies', () => {
  const cases = [
    [{ how: 'email', to: ' p@m.example ', remember: true, clearRecovery: false }, { sendTo: 'p@m.example', remember: true }],
    [{ how: 'email', to: 'p@m.example', remember: false, clearRecovery: true }, { sendTo: 'p@m.example', remember: false, clearRecovery: true }],
    [{ how: 'show', to: 'p@m.example', remember: true, clearRecovery: false }, {}],
    [{ how: 'show', to: '', remember: true, clearRecovery: true }, { clearRecovery: true }],
  ];
  for (const [values, want] of cases) assert.deepEqual(resetBody(values), want);
});

test('users: search, badges, the Manage menu', () => {
  const ann = { email: 'ann.lee@acme.example', name: 'Ann Lee', domain: 'acme.example' };
  const cases = [
    ['', '', true], ['LEE', '', true], ['ann.l', '', true], ['bob', '', false],
    ['', 'acme.example', true], ['', 'other.example', false], ['  ann  ', 'acme.example', true],
  ];
  for (const [q, domain, want] of cases) assert.equal(userMatches(ann, q, domain), want, `${q}|${domain}`);

  const badges = (u) => userBadges(u).map(([t]) => t);
  assert.deepEqual(badges({}), ['Active']);
  assert.deepEqual(badges({ admin: true, companyAdmin: true, suspended: true, sendBlocked: true, mustChangePassword: true, clientsBlocked: true }),
    ['Tarnwick admin', 'Company admin', 'Suspended', 'Sending paused', 'Must change password', 'Webmail & app only']);
  assert.deepEqual(badges({ clientsBlocked: true }), ['Webmail & app only', 'Active']);

  const me = { email: 'Boss@acme.example' };
  const menus = [
    [{ email: 'x@acme.example' }, ['edit', 'reset', 'suspend', 'grant', 'delete']],
    [{ email: 'x@acme.example', suspended: true, companyAdmin: true }, ['edit', 'reset', 'unsuspend', 'revoke', 'delete']],
    [{ email: 'x@acme.example', admin: true }, ['edit', 'reset', 'suspend', 'delete']],
    [{ email: 'boss@acme.example', companyAdmin: true }, ['edit', 'reset', 'suspend', 'revoke']],
  ];
  for (const [u, want] of menus) assert.deepEqual(manageItems(u, me), want);
});

test('overview alerts and the payment bars', () => {
  const texts = (ov) => overviewAlerts(ov).map(([t, k, to]) => `${k}:${to}:${t}`);
  assert.deepEqual(texts({}), []);
  assert.deepEqual(texts({ billing: { overdue: 1 }, org: { status: 'limited' }, mustChange: 1, suspended: 2, unassignedDomains: ['a.example', 'b.example'] }), [
    'danger:billing:1 overdue invoice. Pay in Billing to keep sending.',
    'danger:billing:Sending is paused because of an overdue invoice. Users can still receive mail.',
    'warn:users:1 user has not chosen their own password yet.',
    'warn:users:2 users are suspended.',
    'warn:companies:Domains not linked to a company (not billed): a.example, b.example',
  ]);
  assert.deepEqual(texts({ billing: { overdue: 2 }, mustChange: 3, suspended: 1 }), [
    'danger:billing:2 overdue invoices. Pay in Billing to keep sending.',
    'warn:users:3 users have not chosen their own password yet.',
    'warn:users:1 user is suspended.',
  ]);
  assert.deepEqual(barHeights([{ amount: 0 }, { amount: 0 }]), [4, 4]);
  assert.deepEqual(barHeights([{ amount: 100 }, { amount: 50 }, { amount: 1 }]), [100, 50, 4]);
});

test('DNS tile and record status', () => {
  const five = (oks) => oks.map((ok) => ({ ok }));
  const cases = [
    [five([null, null, null, null, null]), false, ['5 to create', 'Press "Check DNS now" after adding them', '']],
    [five([true, true, true, false, null]), true, ['3 of 5 found', '', 'warn']],
    [five([true, true]), true, ['2 of 2 found', '', 'ok']],
  ];
  for (const [records, checked, want] of cases) assert.deepEqual(dnsTile(records, checked), want);
  assert.deepEqual([dnsStatus(true, true), dnsStatus(false, true), dnsStatus(null, true), dnsStatus(undefined, false)],
    [['Found', 'ok'], ['Missing', 'danger'], ['Unknown', ''], ['Not checked', '']]);
});

test('company footer: state line and request body', () => {
  assert.equal(footerState({ saved: true, updatedBy: 'ann@acme.example' }), 'Last saved by ann@acme.example.');
  assert.match(footerState({ saved: true, updatedBy: 'ann@acme.example', updatedAt: '2026-03-05T14:07:00' }), /^Last saved by ann@acme\.example, 5 Mar.*14:07\.$/);
  assert.equal(footerState({ saved: true, updatedBy: '' }), '');
  assert.equal(footerState({ template: true }), 'A ready-made footer for this domain is filled in below. It is not switched on until you save it.');
  assert.equal(footerState({}), 'No footer yet for this domain.');
  assert.deepEqual(footerInput({ text: 'T', utm: ' u=1 ', facebook: ' https://f.example ', enabled: 1 }), {
    text: 'T', html: '', utm: 'u=1',
    social: { facebook: 'https://f.example', linkedin: '', instagram: '', x: '', tiktok: '', youtube: '' },
    enabled: true, outside: false, inside: false, oncePerThread: false,
  });
});

test('passwords: the header password and the copied details', () => {
  const basic = (u, p) => `Basic ${Buffer.from(`${u}:${p}`, 'utf8').toString('base64')}`;
  assert.equal(headerPassword(basic('ann@acme.example', 'pä:ss')), 'pä:ss');
  assert.equal(headerPassword('Bearer x'), '');
  assert.equal(headerPassword('Basic !!!'), '');
  assert.equal(passwordDetails([{ email: 'a@x.example', tempPassword: 'T1' }, { email: 'b@x.example', tempPassword: 'T2' }]),
    'Email: a@x.example\nTemporary password: T1\n\nEmail: b@x.example\nTemporary password: T2\n\n'
    + 'Sign in at https://mail.pelora.example. You will be asked to choose your own password.');
});

test('the service cleans footer HTML of what may not go out', () => {
  const cases = [
    ['<b>Hi</b><script>alert(1)</script>', '<b>Hi</b>'],
    ['<a href="https://a.example" onclick="x()">a</a>', '<a href="https://a.example">a</a>'],
    ['<a href="javascript:x()">a</a>', '<a>a</a>'],
    ['<a href="mailto:a@b.example">m</a>', '<a href="mailto:a@b.example">m</a>'],
    ['<iframe src="https://e.example"></iframe>ok', 'ok'],
  ];
  for (const [html, want] of cases) assert.equal(cleanFooterHtml(html), want);
});

// --- the service's scopes ---

let service;
const auth = (account) => `Basic ${Buffer.from(`${account.email}:${account.password}`, 'utf8').toString('base64')}`;
let staff;
let boss;
let worker;
let rival;
let acme;

before(async () => {
  service = await startJmapServer();
  const c = service.admin.console;
  acme = c.addCompany({ name: 'Acme', domains: ['acme.example'] });
  c.addCompany({ name: 'Rival', domains: ['rival.example'] });
  c.addDomain('loose.example');
  staff = Object.assign(service.addUser({ email: 'staff@pelora.example', password: 'staff password' }), { superAdmin: true });
  boss = Object.assign(service.addUser({ email: 'boss@acme.example', password: 'boss password' }), { companyAdmin: true });
  worker = service.addUser({ email: 'worker@acme.example', password: 'worker password' });
  rival = Object.assign(service.addUser({ email: 'ceo@rival.example', password: 'rival password' }), { companyAdmin: true });
});

after(() => service.close());

async function ask(account, method, path, body) {
  const response = await fetch(`${service.origin}/admin-api${path}`, {
    method, headers: { Authorization: auth(account), 'Content-Type': 'application/json' }, body: body ? JSON.stringify(body) : undefined,
  });
  return { status: response.status, json: await response.json().catch(() => ({})) };
}

test('service: who may ask what', async () => {
  const workerId = (await ask(boss, 'GET', '/users')).json.users.find((u) => u.email === 'worker@acme.example').id;
  const rivalId = (await ask(staff, 'GET', '/users')).json.users.find((u) => u.email === 'ceo@rival.example').id;
  const cases = [
    [worker, 'GET', '/users', null, 403],
    [worker, 'GET', '/overview', null, 403],
    [boss, 'GET', '/orgs', null, 403],
    [boss, 'GET', '/admins', null, 403],
    [boss, 'GET', `/overview?org=${acme.id}`, null, 403],
    [boss, 'GET', `/audit?org=${acme.id}`, null, 403],
    [boss, 'DELETE', '/domains/acme.example', { confirm: 'acme.example' }, 403],
    [boss, 'PATCH', '/domains/acme.example', { catchAll: '', subAddressing: true, aliases: [], enabled: false }, 403],
    [boss, 'POST', '/domains', { domain: 'new.example', org: acme.id }, 403],
    [boss, 'POST', `/users/${rivalId}/suspend`, {}, 404],
    [boss, 'POST', '/users', { local: 'x', domain: 'rival.example', name: '', quotaGB: null }, 403],
    [boss, 'GET', '/domains/rival.example', null, 404],
    [boss, 'POST', `/users/${workerId}/suspend`, {}, 200],
    [staff, 'GET', '/orgs', null, 200],
    [staff, 'GET', `/overview?org=${acme.id}`, null, 200],
    [staff, 'POST', `/users/${rivalId}/unsuspend`, {}, 200],
  ];
  for (const [who, method, path, body, status] of cases) {
    assert.equal((await ask(who, method, path, body)).status, status, `${who.email} ${method} ${path}`);
  }
  assert.equal(worker.suspended, true);
});

test('service: lists are scoped to the caller\'s company, or to the company staff chose', async () => {
  const domains = async (who, q = '') => (await ask(who, 'GET', `/domains${q}`)).json.domains.map((d) => d.domain).sort();
  assert.deepEqual(await domains(boss), ['acme.example']);
  assert.deepEqual(await domains(rival), ['rival.example']);
  assert.deepEqual(await domains(staff), ['acme.example', 'loose.example', 'rival.example']);
  const overview = (await ask(staff, 'GET', `/overview?org=${acme.id}`)).json;
  assert.deepEqual([overview.org.name, overview.domains, overview.revenue], ['Acme', ['acme.example'], null]);
  const all = (await ask(staff, 'GET', '/overview')).json;
  assert.deepEqual([all.org, all.unassignedDomains, Boolean(all.revenue), all.health.stalwart], [null, ['loose.example'], true, true]);
  const me = (await ask(boss, 'GET', '/me')).json;
  assert.deepEqual([me.admin, me.superAdmin, me.orgs.map((o) => o.name)], [true, false, ['Acme']]);
  const plain = (await ask(worker, 'GET', '/me')).json;
  assert.deepEqual([plain.admin, plain.orgs], [false, []]);
});

test('service: DNS check, footers and the footer on outgoing mail', async () => {
  service.admin.console.dns.set('acme.example', new Set(['MX', 'SPF', 'DKIM']));
  const before = (await ask(boss, 'GET', '/domains/acme.example')).json.records.map((r) => r.ok);
  const after = (await ask(boss, 'GET', '/domains/acme.example?check=1')).json.records.map((r) => r.ok);
  assert.deepEqual(before, [null, null, null, null, null]);
  assert.deepEqual(after, [true, true, true, false, false]);

  const footers = (await ask(boss, 'GET', '/footers')).json;
  assert.deepEqual(Object.keys(footers.footers), ['acme.example']);
  assert.equal(footers.footers['acme.example'].template, true);
  const input = { text: 'Acme Ltd', html: '', utm: '', social: {}, enabled: true, outside: true, inside: false, oncePerThread: false };
  assert.equal((await ask(boss, 'POST', '/footers/acme.example/preview', input)).status, 400, 'a preview is never switched on');
  assert.equal((await ask(boss, 'PUT', '/footers/rival.example', input)).status, 404);
  assert.equal((await ask(boss, 'PUT', '/footers/acme.example', { ...input, social: { x: 'http://x.example' } })).status, 400);
  assert.equal((await ask(boss, 'PUT', '/footers/acme.example', input)).status, 200);
  const mine = (await ask(worker, 'GET', '/me/footers')).json.footers;
  assert.deepEqual(Object.keys(mine), ['acme.example']);
  assert.equal(mine['acme.example'].fingerprint, 'acmeltd');
});
