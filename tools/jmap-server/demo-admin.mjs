// The demo account's company: the demo user administers it, so the Admin tab and the console show
// with a few colleagues in different states, a group address, a shared mailbox, a domain whose DNS
// records are partly in place, a ready-made company footer and some activity. Recall is on for the
// company, and a message the demo user sent minutes before the start can still be recalled.
import { randomBytes } from 'node:crypto';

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
  c.addCompany({
    name: 'Morgan Studio', domains: [domain], plan: 'business', planName: 'Business (annual)',
    billed_seats: 6, seats: 6, unitPrice: 450, balance: 0, period_end: '2027-01-31', recall: true,
  });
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
