// The demo account's company: the demo user administers it, so the Admin tab and the console show
// with a few colleagues in different states, a group address, a shared mailbox, a domain whose DNS
// records are partly in place, a ready-made company footer and some activity. Recall is on for the
// company, and a message the demo user sent minutes before the start can still be recalled.
import { randomBytes } from 'node:crypto';
import { pdf, png } from './demo-files.mjs';

const COLLEAGUES = [
  { local: 'maya.chen', name: 'Maya Chen', usedMB: 3400, quotaGB: 30, companyAdmin: true, recoveryEmails: ['maya.chen@mailbox.example'] },
  { local: 'jonas.weber', name: 'Jonas Weber', usedMB: 820, quotaGB: 30, aliases: ['sales'] },
  { local: 'tom.okafor', name: 'Tom Okafor', usedMB: 12, quotaGB: 30, mustChangePassword: true },
  { local: 'priya', name: 'Priya Raman', usedMB: 15200, quotaGB: 30, recoveryPhone: '0712 345 678' },
  { local: 'intern', name: '', usedMB: 0, suspended: true },
];

export function seedCompany(service, account) {
  const c = service.admin.console;
  const domain = account.email.split('@')[1];
  const org = c.addCompany({
    name: 'Morgan Studio', domains: [domain], plan: 'business', planName: 'Business',
    billed_seats: 6, seats: 6, unitPrice: 450, balance: 0, period_end: '2027-01-31',
    billing_email: `accounts@${domain}`, billing_phone: '254712345678', kra_pin: 'P051122334Q', address: 'P.O. Box 4410-00100, Nairobi', recall: true,
  });
  seedBilling(service.admin.billing, org);
  c.dns.set(domain, new Set(['MX', 'SPF', 'DKIM']));
  Object.assign(account, { companyAdmin: true, usedMB: 2100, quotaGB: 30, recoveryEmails: ['alex.morgan@mailbox.example'], recoveryEmail: 'alex.morgan@mailbox.example' });
  for (const person of COLLEAGUES) {
    const { local, name, aliases = [], ...fields } = person;
    const user = service.addUser({ email: `${local}@${domain}`, password: randomBytes(12).toString('base64url'), name });
    Object.assign(user, fields, { aliases: aliases.map((a) => `${a}@${domain}`) });
  }
  c.addList({ email: `hello@${domain}`, description: 'Everyone at the studio', members: [account.email, `maya.chen@${domain}`, `jonas.weber@${domain}`] });
  c.addShared({ email: `info@${domain}`, name: 'Info desk', members: [account.email, `priya@${domain}`], usedMB: 640 });
  seedRecallable(service, account, domain);
  c.log(account, 'user-create', `tom.okafor@${domain}`);
  c.log(account, 'user-suspend', `intern@${domain}`);
  c.log(`maya.chen@${domain}`, 'list-update', `hello@${domain}`);
}

// The company's invoices: last year's paid by M-Pesa, an extra seat paid by bank, and this period's
// invoice open (due in the coming days), so that Billing shows every state and Pay can be tried.
function seedBilling(billing, org) {
  Object.assign(billing.settings, { paybill: '522533', bankDetails: 'Kenya Commercial Bank, account 1234567890, branch Moi Avenue' });
  const day = (offset) => new Date(billing.clock.now() + offset * 86400000).toISOString().slice(0, 10);
  const old = billing.addInvoice(org, { issued: day(-330), lines: [{ description: 'Business plan, 5 users, 12 months', quantity: 60, unit: 450 }] });
  billing.addPayment(org, { invoice: old, amount: old.total, provider: 'mpesa', provider_ref: 'QJK4TX2P9L', at: day(-326) });
  billing.apply(org, old.total, old);
  const seat = billing.addInvoice(org, { issued: day(-120), lines: [{ description: 'One more user, pro rata', quantity: 1, unit: 1800 }] });
  billing.addPayment(org, { invoice: seat, amount: seat.total, provider: 'bank', reference: 'KCB-88120', at: day(-112) });
  billing.apply(org, seat.total, seat);
  billing.addInvoice(org, { issued: day(-6), lines: [{ description: 'Business plan, 6 users, 12 months', quantity: 72, unit: 450 }] });
}

// The operator's staff member of the demo (signs in with the demo password): every company, sign-up
// applications with their documents, billing settings and the mail system with a short queue.
export const STAFF_ADDRESS = 'staff@tarnwick.example';

export function seedStaff(service, password) {
  const { console: c, billing, staff } = service.admin;
  const person = service.addUser({ email: STAFF_ADDRESS, password, name: 'Wanjiru Kamau' });
  person.superAdmin = true;
  const day = (offset) => new Date(billing.clock.now() + offset * 86400000).toISOString().slice(0, 10);
  const harbour = c.addCompany({
    name: 'Harbour Freight Ltd', domains: ['harbourfreight.example'], plan: 'enterprise', planName: 'Enterprise', cycle: 'monthly',
    seats: 14, billed_seats: 14, unitPrice: 900, period_end: day(12), billing_phone: '254722555010', kra_pin: 'P052200119K',
  });
  const late = billing.addInvoice(harbour, { issued: day(-40), lines: [{ description: 'Enterprise plan, 14 users, 1 month', quantity: 14, unit: 900 }] });
  billing.addPayment(harbour, { invoice: late, amount: 5000, provider: 'mpesa-paybill', reference: 'QHT81LK2MX', at: day(-20) });
  billing.apply(harbour, 5000, late);
  c.addCompany({ name: 'Tarnwick (internal)', domains: ['tarnwick.example'], plan: 'free', planName: 'Free', unitPrice: 0, seats: 1, exempt: true });
  c.addDomain('lakeside-clinic.example');
  staff.addApplication({
    company: 'Lakeside Clinic', domain: 'lakeside-clinic.example', kra_pin: 'P051998877D', address: 'P.O. Box 220-40100, Kisumu',
    plan: 'business', planName: 'Business', users: 8, cycle: 'annual', admin_name: 'Dr Achieng Oduya', admin_local: 'achieng',
    contact_email: 'achieng.oduya@mailbox.example', contact_phone: '0733 410 220', created_at: new Date(billing.clock.now() - 5 * 3600000).toISOString(),
    docs: [
      { kind: 'kra', label: 'KRA PIN certificate', name: 'kra-pin-certificate.pdf', type: 'application/pdf', bytes: pdf('KRA PIN certificate', ['Lakeside Clinic', 'PIN P051998877D']) },
      { kind: 'id', label: 'Director ID', name: 'director-id.png', type: 'image/png', bytes: png(480, 300, [40, 90, 140], [220, 230, 240]) },
      { kind: 'letter', label: 'Domain letter', name: 'domain-letter.html', type: 'text/html', bytes: '<p>We own lakeside-clinic.example.</p>' },
    ],
  });
  staff.addApplication({
    company: 'Mto Bakery', domain: 'mtobakery.example', plan: 'free', planName: 'Free', users: 2, admin_name: 'Juma Mwangi', admin_local: 'juma',
    contact_email: 'juma@mailbox.example', contact_phone: '0701 222 333', status: 'rejected', reason: 'The KRA PIN certificate is not readable.',
    reviewed_at: new Date(billing.clock.now() - 2 * 86400000).toISOString(), reviewed_by: STAFF_ADDRESS,
  });
  staff.addQueued({ from: 'ops@harbourfreight.example', to: ['customs@port-authority.example'] });
  staff.addQueued({ from: 'reception@pelora.example', to: 'bookings@far-away.example' });
  return person;
}

// A message sent four minutes before the start to a colleague and to someone outside the company:
// the reader's More menu offers "Recall…" for the first hour after it.
function seedRecallable(service, account, domain, now = Date.now()) {
  const sentAt = now - 4 * 60000;
  const message = {
    from: [{ name: account.displayName || '', email: account.email }],
    to: [{ name: 'Maya Chen', email: `maya.chen@${domain}` }, { name: 'Sam Otieno', email: 'sam.otieno@mailbox.example' }],
    subject: 'Board figures for Thursday',
    text: 'Hi both,\n\nThe new link runs at 30 Gbps, so the upgrade pays for itself by March.\n\nAlex',
    messageId: `board-figures.${sentAt}@${domain}`,
    sentAt,
    receivedAt: sentAt,
  };
  account.addMessage({ ...message, role: 'sent', keywords: { $seen: true } });
  service.store.userByEmail(`maya.chen@${domain}`)?.addMessage({ ...message, role: 'inbox' });
}
