// The administration console's routes: companies and their mail domains, users (mailboxes), group
// addresses, shared mailboxes, DNS records, company footers, administrators and the activity log.
//
// Who may do what, checked on every request (403 otherwise):
//   - staff (account.superAdmin): everything, for every company; `?org=<id>` narrows to one company.
//   - a company administrator (account.companyAdmin): the routes below, for its own company's
//     domains only; never `?org=`, never a staff-only route or field.
//   - anyone else: nothing here.
// Tests and the demo set the world up through `api.console` (addCompany, addDomain, user fields).
import { randomBytes, createHash } from 'node:crypto';
import { AdminError } from './errors.mjs';

const FORBIDDEN = 'You are not allowed to do this.';
const MAX_TEXT = 2000;
const MAX_HTML = 51200;
const EXPIRES_DAYS = 7;
const SOCIAL = ['facebook', 'linkedin', 'instagram', 'x', 'tiktok', 'youtube'];
const LOCAL = /^[a-z0-9](?:[a-z0-9._+-]{0,62}[a-z0-9])?$/i;
const DOMAIN = /^(?=.{3,253}$)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/i;
const ADDRESS = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

const text = (value) => (typeof value === 'string' ? value : '');
const lower = (value) => text(value).trim().toLowerCase();
const domainOf = (address) => lower(address).split('@')[1] ?? '';
const list = (value) => (Array.isArray(value) ? value.map((v) => text(v).trim()).filter(Boolean) : []);

function quotaOf(value) {
  if (value === null || value === undefined || String(value).trim() === '') return null;
  const n = Number(value);
  if (!Number.isFinite(n) || n < 0) throw new AdminError(400, 'The storage must be a number of GB.');
  return n === 0 ? null : n;
}

function tempPassword() {
  return randomBytes(9).toString('base64url');
}

// Strips what a footer's HTML may not hold: scripts, frames, forms, handlers and links other than
// https, mailto and tel.
export function cleanFooterHtml(html) {
  return text(html)
    .replace(/<(script|style|iframe|object|embed|form)\b[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<\/?(script|style|iframe|object|embed|form|base|meta|link)\b[^>]*>/gi, '')
    .replace(/\son[a-z]+\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)/gi, '')
    .replace(/\s(href|src)\s*=\s*("|')\s*(?!https:|mailto:|tel:)[^"']*\2/gi, '');
}

const escapeHtml = (value) => text(value).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

export class Console {
  constructor(store) {
    this.store = store;
    this.orgs = new Map();
    this.domains = new Map();
    this.lists = new Map();
    this.shared = new Map();
    this.footers = new Map();
    this.events = [];
    this.seq = 0;
    this.ids = new Map();
    // Records found in DNS, per domain: the types a check finds.
    this.dns = new Map();
    // Filled by the server: makes a store account with its folders.
    this.addUser = null;
  }

  next() {
    this.seq += 1;
    return this.seq;
  }

  // --- set-up (tests and the demo) ---

  addCompany({ name, domains = [], plan = 'business', planName = 'Business', ...rest }) {
    const org = { id: this.next(), name, domains: [], plan, planName, cycle: 'annual', seats: 0, billed_seats: 0, unitPrice: 450, balance: 0, status: 'active', ...rest };
    this.orgs.set(org.id, org);
    for (const domain of domains) this.addDomain(domain, org);
    return org;
  }

  addDomain(name, org = null, { found = [] } = {}) {
    const domain = lower(name);
    this.domains.set(domain, {
      domain, org: org?.id ?? null, enabled: true, catchAll: '', aliases: [], subAddressing: true,
      createdAt: '2026-01-12',
    });
    if (org && !org.domains.includes(domain)) org.domains.push(domain);
    this.dns.set(domain, new Set(found));
    return this.domains.get(domain);
  }

  addList({ email, description = '', members = [] }) {
    const item = { id: this.next(), email: lower(email), domain: domainOf(email), description, members };
    this.lists.set(item.id, item);
    return item;
  }

  addShared({ email, name = '', members = [], usedMB = 0 }) {
    const item = { id: this.next(), email: lower(email), domain: domainOf(email), name, members, usedMB };
    this.shared.set(item.id, item);
    return item;
  }

  log(actor, action, target, org = null) {
    this.events.unshift({ at: new Date().toISOString(), actor: actor?.email ?? text(actor), action, target, ip: '127.0.0.1', org });
  }

  // --- who asks ---

  orgOfDomain(domain) {
    const id = this.domains.get(domain)?.org;
    return id ? this.orgs.get(id) ?? null : null;
  }

  // The companies an account administers (a company administrator: the company of its domain).
  orgsOf(account) {
    if (!account.companyAdmin) return [];
    const org = this.orgOfDomain(domainOf(account.email));
    return org ? [org] : [];
  }

  idOf(account) {
    if (!this.ids.has(account.id)) this.ids.set(account.id, this.next());
    return this.ids.get(account.id);
  }

  accountById(id) {
    for (const account of this.store.accounts.values()) if (String(this.idOf(account)) === String(id)) return account;
    return null;
  }

  // The caller's scope: {staff, org, domains}, `domains` null meaning every domain. Throws 403 for
  // anyone but staff and company administrators, and for `?org=` from anyone but staff.
  scope(user, query) {
    const orgParam = query.get('org');
    if (user.superAdmin) {
      if (orgParam === null || orgParam === '') return { staff: true, org: null, domains: null };
      const org = this.orgs.get(Number(orgParam));
      if (!org) throw new AdminError(404, 'There is no such company.');
      return { staff: true, org, domains: new Set(org.domains) };
    }
    if (!user.companyAdmin) throw new AdminError(403, FORBIDDEN);
    if (orgParam !== null) throw new AdminError(403, FORBIDDEN);
    const org = this.orgsOf(user)[0] ?? null;
    return { staff: false, org, domains: new Set(org ? org.domains : [domainOf(user.email)]) };
  }

  staffOnly(user) {
    if (!user.superAdmin) throw new AdminError(403, FORBIDDEN);
  }

  inScope(scope, domain) {
    return scope.domains === null || scope.domains.has(lower(domain));
  }

  mustBeInScope(scope, domain) {
    if (!this.inScope(scope, domain)) throw new AdminError(403, FORBIDDEN);
  }

  // --- records as the console reads them ---

  consoleUser(account) {
    const [local, domain] = [account.email.split('@')[0], domainOf(account.email)];
    return {
      id: this.idOf(account), email: account.email, local, domain, name: account.displayName || '',
      aliases: account.aliases ?? [], usedMB: account.usedMB ?? 0, quotaGB: account.quotaGB ?? null,
      admin: Boolean(account.superAdmin), companyAdmin: Boolean(account.companyAdmin),
      suspended: Boolean(account.suspended), sendBlocked: Boolean(account.sendBlocked),
      mustChangePassword: Boolean(account.mustChangePassword), clientsBlocked: Boolean(account.clientsBlocked),
      recoveryEmail: account.recoveryEmail ?? '', recoveryEmails: account.recoveryEmails ?? [],
      recoveryPhone: account.recoveryPhone ?? '',
    };
  }

  accountsIn(scope) {
    return [...this.store.accounts.values()].filter((a) => this.inScope(scope, domainOf(a.email)));
  }

  records(domain) {
    const found = this.dns.get(domain) ?? new Set();
    const rows = [
      ['MX', domain, `10 mail.pelora.example.`, 'Delivers incoming mail', 'MX'],
      ['TXT', domain, 'v=spf1 include:spf.pelora.example ~all', 'SPF: lets us send for the domain', 'SPF'],
      ['TXT', `pelora._domainkey.${domain}`, `v=DKIM1; k=rsa; p=MIIBIjAN${createHash('sha256').update(domain).digest('base64').slice(0, 24)}`, 'DKIM: signs outgoing mail', 'DKIM'],
      ['TXT', `_dmarc.${domain}`, 'v=DMARC1; p=quarantine', 'DMARC: tells receivers what to do with forgeries', 'DMARC'],
      ['CNAME', `autoconfig.${domain}`, 'autoconfig.pelora.example.', 'Mail programs find their settings', 'AUTO'],
    ];
    return rows.map(([type, name, value, purpose, key]) => ({ type, name, value, purpose, key, ok: found.has(key) }));
  }

  footerOf(domain) {
    const saved = this.footers.get(domain);
    if (saved) return { ...saved, saved: true, template: false };
    const org = this.orgOfDomain(domain);
    return {
      text: `${org?.name ?? domain}\nThis email and any files sent with it are confidential.`,
      html: '', utm: '', social: Object.fromEntries(SOCIAL.map((k) => [k, ''])),
      enabled: false, outside: true, inside: false, oncePerThread: false,
      saved: false, template: true, updatedBy: '', updatedAt: null,
    };
  }

  // The footers that apply to a user's mail, as GET /me/footers answers them.
  footersFor(account) {
    const domain = domainOf(account.email);
    const footer = this.footers.get(domain);
    if (!footer?.enabled) return {};
    const org = this.orgOfDomain(domain);
    return {
      [domain]: {
        text: footer.text, html: footer.html, outside: footer.outside, inside: footer.inside,
        oncePerThread: footer.oncePerThread, companyDomains: org ? org.domains : [domain],
        fingerprint: footer.text.replace(/\s/g, '').toLowerCase(),
      },
    };
  }

  // Adds the sender's company footer to a message as it goes out (text and HTML parts).
  applyFooter(account, message) {
    const from = message.from?.[0]?.email ?? account.email;
    const footer = this.footers.get(domainOf(from));
    if (!footer?.enabled || !footer.text.trim()) return;
    const html = footer.html ? cleanFooterHtml(footer.html) : escapeHtml(footer.text).replace(/\n/g, '<br>');
    const visit = (part) => {
      if (part.subParts) part.subParts.forEach(visit);
      else if (part.type === 'text/plain' && part.content) part.content = Buffer.concat([part.content, Buffer.from(`\n\n${footer.text}\n`)]);
      else if (part.type === 'text/html' && part.content) {
        part.content = Buffer.concat([part.content, Buffer.from(`<!-- pelora-footer --><div data-pelora-footer="1">${html}</div>`)]);
      }
    };
    if (message.body) visit(message.body);
  }
}

function footerInput(body, max) {
  const input = {
    text: text(body?.text), html: text(body?.html), utm: text(body?.utm).trim(),
    social: Object.fromEntries(SOCIAL.map((k) => [k, text(body?.social?.[k]).trim()])),
    enabled: body?.enabled === true, outside: body?.outside === true, inside: body?.inside === true,
    oncePerThread: body?.oncePerThread === true,
  };
  if (input.text.length > max.text) throw new AdminError(400, `The footer text is longer than ${max.text} characters.`);
  if (Buffer.byteLength(input.html) > max.html) throw new AdminError(400, `The HTML footer is larger than ${max.html / 1000} KB.`);
  for (const [key, url] of Object.entries(input.social)) {
    if (url && !/^https:\/\//i.test(url)) throw new AdminError(400, `The ${key} link must start with https://.`);
  }
  return input;
}

function previewHtml(input) {
  const html = input.html ? cleanFooterHtml(input.html) : `<div>${escapeHtml(input.text).replace(/\n/g, '<br>')}</div>`;
  const links = Object.entries(input.social).filter(([, url]) => url)
    .map(([key, url]) => `<a href="${escapeHtml(url)}">${key}</a>`).join(' · ');
  return links ? `${html}<div>Follow us: ${links}</div>` : html;
}

// Answers {status, json} for the routes below; `c` is the api's Console.
function routes(c) {
  const scoped = (handler) => (ctx) => handler({ ...ctx, scope: c.scope(ctx.user, ctx.query) });
  const userIn = (scope, id) => {
    const account = c.accountById(id);
    if (!account || !c.inScope(scope, domainOf(account.email))) throw new AdminError(404, 'There is no such user.');
    return account;
  };
  const itemIn = (map, scope, id, what) => {
    const item = map.get(Number(id));
    if (!item || !c.inScope(scope, item.domain)) throw new AdminError(404, `There is no such ${what}.`);
    return item;
  };
  const domainIn = (scope, name) => {
    const domain = c.domains.get(lower(name));
    if (!domain || !c.inScope(scope, domain.domain)) throw new AdminError(404, 'There is no such domain.');
    return domain;
  };
  const createUser = (scope, actor, { local, domain, name, quotaGB }) => {
    const l = text(local).trim().toLowerCase();
    const d = lower(domain);
    if (!LOCAL.test(l)) throw new AdminError(400, 'That is not a valid address.');
    if (!c.domains.has(d)) throw new AdminError(400, `${d || 'That domain'} is not one of your domains.`);
    c.mustBeInScope(scope, d);
    const email = `${l}@${d}`;
    if (c.store.userByEmail(email)) throw new AdminError(409, `${email} exists already.`);
    const password = tempPassword();
    const account = c.addUser({ email, password, name: text(name).trim() });
    Object.assign(account, { mustChangePassword: true, quotaGB: quotaOf(quotaGB), usedMB: 0 });
    c.log(actor, 'user-create', email, scope.org?.id);
    return { email, tempPassword: password, expiresInDays: EXPIRES_DAYS };
  };
  const members = (value) => list(value).map((m) => m.toLowerCase());

  return [
    { method: 'GET', path: '/orgs', handler: ({ user }) => { c.staffOnly(user); return { json: { orgs: [...c.orgs.values()] } }; } },
    {
      method: 'GET',
      path: '/overview',
      handler: scoped(({ scope }) => {
        const users = c.accountsIn(scope);
        const org = scope.staff ? scope.org : scope.org;
        const domains = [...c.domains.keys()].filter((d) => c.inScope(scope, d));
        return {
          json: {
            org: org ? { name: org.name, status: org.status, billed_seats: org.billed_seats } : null,
            domains,
            users: users.length,
            usedGB: Math.round(users.reduce((s, a) => s + (a.usedMB ?? 0), 0) / 100) / 10,
            mustChange: users.filter((a) => a.mustChangePassword).length,
            suspended: users.filter((a) => a.suspended).length,
            unassignedDomains: scope.staff ? [...c.domains.values()].filter((d) => !d.org).map((d) => d.domain) : [],
            billing: org ? { overdue: c.billing?.overdueOf(org).length ?? 0, plan: org.planName, unitPrice: org.unitPrice, balance: org.balance, nextRenewal: org.period_end ?? null } : null,
            revenue: scope.staff && !org ? { mrr: 0, paying: 0, orgs: c.orgs.size, outstanding: 0, overdue: 0, paidThisMonth: 0, limited: 0, series: [] } : null,
            health: scope.staff && !org ? (c.staffHealth?.() ?? { stalwart: true, queue: 0, tlsDaysLeft: 60, disk: { usedPct: 20, freeGB: 400 } }) : null,
            events: c.events.filter((e) => scope.domains === null || scope.domains.has(domainOf(e.actor)) || (scope.org && e.org === scope.org.id)).slice(0, 8),
          },
        };
      }),
    },
    { method: 'GET', path: '/users', handler: scoped(({ scope }) => ({ json: { users: c.accountsIn(scope).map((a) => c.consoleUser(a)) } })) },
    { method: 'POST', path: '/users', handler: scoped(({ scope, user, body }) => ({ json: createUser(scope, user, body ?? {}) })) },
    {
      method: 'POST',
      path: '/users/import',
      handler: scoped(({ scope, user, body }) => {
        const lines = text(body?.csv).split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
        const head = (lines.shift() ?? '').toLowerCase().split(',').map((h) => h.trim());
        if (head[0] !== 'email') throw new AdminError(400, 'The first line must be the header row: email,name');
        const results = lines.map((line) => {
          const cells = line.split(',').map((v) => v.trim());
          const row = Object.fromEntries(head.map((h, i) => [h, cells[i] ?? '']));
          const email = lower(row.email);
          try {
            if (!ADDRESS.test(email)) throw new AdminError(400, 'not an address');
            const made = createUser(scope, user, { local: email.split('@')[0], domain: domainOf(email), name: row.name, quotaGB: row.quotagb || null });
            return { email: made.email, tempPassword: made.tempPassword };
          } catch (e) {
            if (!(e instanceof AdminError)) throw e;
            return { email: email || undefined, error: e.status === 409 ? 'exists already' : e.message };
          }
        });
        return { json: { results, expiresInDays: EXPIRES_DAYS } };
      }),
    },
    {
      method: 'PATCH',
      path: '/users/:id',
      handler: scoped(({ scope, user, body, params }) => {
        const account = userIn(scope, params.id);
        if (body && 'recoveryEmail' in body) {
          const address = lower(body.recoveryEmail);
          if (address && !ADDRESS.test(address)) throw new AdminError(400, 'The recovery email is not an address.');
          account.recoveryEmail = address;
          account.recoveryEmails = address ? [address] : [];
        }
        if (body && 'name' in body) account.displayName = text(body.name).trim();
        if (body && 'quotaGB' in body) account.quotaGB = quotaOf(body.quotaGB);
        if (body && 'recoveryEmails' in body) {
          const emails = list(body.recoveryEmails).map((e) => e.toLowerCase());
          if (emails.length > 3) throw new AdminError(400, 'At most 3 recovery emails.');
          if (emails.some((e) => !ADDRESS.test(e))) throw new AdminError(400, 'A recovery email is not an address.');
          if (emails.includes(account.email.toLowerCase())) throw new AdminError(400, 'A recovery email must be outside this mailbox.');
          account.recoveryEmails = emails;
          account.recoveryEmail = emails[0] ?? '';
        }
        if (body && 'recoveryPhone' in body) account.recoveryPhone = text(body.recoveryPhone).trim();
        if (body && 'aliases' in body) {
          const aliases = list(body.aliases).map((a) => a.toLowerCase());
          for (const alias of aliases) {
            if (!ADDRESS.test(alias)) throw new AdminError(400, `${alias} is not an address.`);
            if (!c.inScope(scope, domainOf(alias))) throw new AdminError(400, `${alias} is not on one of your domains.`);
          }
          account.aliases = aliases;
        }
        c.log(user, 'user-update', account.email, scope.org?.id);
        return { json: {} };
      }),
    },
    {
      method: 'DELETE',
      path: '/users/:id',
      handler: scoped(({ scope, user, body, params }) => {
        const account = userIn(scope, params.id);
        if (lower(body?.confirm) !== account.email.toLowerCase()) throw new AdminError(400, 'Type the address to confirm.');
        if (account === user) throw new AdminError(400, 'You cannot delete yourself.');
        c.store.accounts.delete(account.id);
        c.store.usersByEmail.delete(account.email.toLowerCase());
        c.log(user, 'user-delete', account.email, scope.org?.id);
        return { json: {} };
      }),
    },
    ...['suspend', 'unsuspend'].map((action) => ({
      method: 'POST',
      path: `/users/:id/${action}`,
      handler: scoped(({ scope, user, params }) => {
        const account = userIn(scope, params.id);
        account.suspended = action === 'suspend';
        c.log(user, `user-${action}`, account.email, scope.org?.id);
        return { json: {} };
      }),
    })),
    {
      method: 'POST',
      path: '/users/:id/reset',
      handler: scoped(({ scope, user, body, params }) => {
        const account = userIn(scope, params.id);
        if (body?.clearRecovery === true) {
          account.recoveryEmail = '';
          account.recoveryEmails = [];
          account.recoveryPhone = '';
        }
        c.log(user, 'user-reset-password', account.email, scope.org?.id);
        if (body && 'sendTo' in body) {
          const to = lower(body.sendTo);
          if (!ADDRESS.test(to)) throw new AdminError(400, 'Enter the address to send the instructions to.');
          if (body.remember === true) {
            account.recoveryEmail = to;
            account.recoveryEmails = [...new Set([to, ...(account.recoveryEmails ?? [])])].slice(0, 3);
          }
          account.resetLinks = [...(account.resetLinks ?? []), to];
          c.onResetLink?.(account, to);
          return { json: { sentTo: to, linkHours: 24 } };
        }
        account.password = tempPassword();
        account.mustChangePassword = true;
        return { json: { email: account.email, tempPassword: account.password, expiresInDays: EXPIRES_DAYS } };
      }),
    },
    {
      method: 'POST',
      path: '/users/:id/company-admin',
      handler: scoped(({ scope, user, body, params }) => {
        const account = userIn(scope, params.id);
        if (typeof body?.on !== 'boolean') throw new AdminError(400, 'Say on or off.');
        if (account === user && !body.on) throw new AdminError(400, 'You cannot remove your own admin rights.');
        account.companyAdmin = body.on;
        c.log(user, body.on ? 'admin-grant' : 'admin-revoke', account.email, scope.org?.id);
        return { json: {} };
      }),
    },
    {
      method: 'GET',
      path: '/admins',
      handler: ({ user }) => {
        c.staffOnly(user);
        return { json: { fullAdmins: [...c.store.accounts.values()].filter((a) => a.superAdmin).map((a) => a.email) } };
      },
    },
    {
      method: 'GET',
      path: '/audit',
      handler: scoped(({ scope, query }) => {
        const q = lower(query.get('q'));
        const events = c.events.filter((e) => scope.domains === null || (scope.org && e.org === scope.org.id) || scope.domains.has(domainOf(e.target)))
          .filter((e) => !q || [e.actor, e.action, e.target, e.ip].some((v) => lower(v).includes(q)));
        return { json: { events } };
      }),
    },

    // --- group addresses and shared mailboxes ---
    { method: 'GET', path: '/lists', handler: scoped(({ scope }) => ({ json: { lists: [...c.lists.values()].filter((l) => c.inScope(scope, l.domain)) } })) },
    { method: 'GET', path: '/shared', handler: scoped(({ scope }) => ({ json: { shared: [...c.shared.values()].filter((l) => c.inScope(scope, l.domain)) } })) },
    ...[['lists', 'group address', 'list'], ['shared', 'shared mailbox', 'shared']].flatMap(([kind, what, action]) => {
      const map = kind === 'lists' ? c.lists : c.shared;
      const named = kind === 'lists' ? 'description' : 'name';
      return [
        {
          method: 'POST',
          path: `/${kind}`,
          handler: scoped(({ scope, user, body }) => {
            const local = text(body?.local).trim().toLowerCase();
            const domain = lower(body?.domain);
            if (!LOCAL.test(local)) throw new AdminError(400, 'That is not a valid address.');
            if (!c.domains.has(domain)) throw new AdminError(400, `${domain || 'That domain'} is not one of your domains.`);
            c.mustBeInScope(scope, domain);
            const email = `${local}@${domain}`;
            const taken = c.store.userByEmail(email) || [...c.lists.values(), ...c.shared.values()].some((i) => i.email === email);
            if (taken) throw new AdminError(409, `${email} is taken already.`);
            const ms = members(body?.members);
            if (ms.some((m) => !ADDRESS.test(m))) throw new AdminError(400, 'Every member must be an address.');
            const item = { id: c.next(), email, domain, [named]: text(body?.[named]).trim(), members: ms, ...(kind === 'shared' ? { usedMB: 0 } : {}) };
            map.set(item.id, item);
            c.log(user, `${action}-create`, email, scope.org?.id);
            return { json: {} };
          }),
        },
        {
          method: 'PATCH',
          path: `/${kind}/:id`,
          handler: scoped(({ scope, user, body, params }) => {
            const item = itemIn(map, scope, params.id, what);
            const ms = members(body?.members);
            if (ms.some((m) => !ADDRESS.test(m))) throw new AdminError(400, 'Every member must be an address.');
            item[named] = text(body?.[named]).trim();
            item.members = ms;
            c.log(user, `${action}-update`, item.email, scope.org?.id);
            return { json: {} };
          }),
        },
        {
          method: 'DELETE',
          path: `/${kind}/:id`,
          handler: scoped(({ scope, user, body, params }) => {
            const item = itemIn(map, scope, params.id, what);
            if (kind === 'shared' && lower(body?.confirm) !== item.email) throw new AdminError(400, 'Type the address to confirm.');
            map.delete(item.id);
            c.log(user, `${action}-delete`, item.email, scope.org?.id);
            return { json: {} };
          }),
        },
      ];
    }),

    // --- domains ---
    {
      method: 'GET',
      path: '/domains',
      handler: scoped(({ scope }) => {
        const accounts = [...c.store.accounts.values()];
        const domains = [...c.domains.values()].filter((d) => c.inScope(scope, d.domain)).map((d) => ({
          domain: d.domain,
          org: d.org ? { name: c.orgs.get(d.org)?.name ?? '' } : null,
          users: accounts.filter((a) => domainOf(a.email) === d.domain).length,
          shared: [...c.shared.values()].filter((s) => s.domain === d.domain).length,
          usedMB: accounts.filter((a) => domainOf(a.email) === d.domain).reduce((s, a) => s + (a.usedMB ?? 0), 0),
          enabled: d.enabled,
        }));
        return { json: { domains } };
      }),
    },
    {
      method: 'POST',
      path: '/domains',
      handler: scoped(({ scope, user, body }) => {
        const name = lower(body?.domain);
        if (!DOMAIN.test(name)) throw new AdminError(400, 'That is not a domain name.');
        if (c.domains.has(name)) throw new AdminError(409, `${name} is added already.`);
        let org = scope.org;
        if (body && 'org' in body) {
          c.staffOnly(user);
          org = c.orgs.get(body.org) ?? null;
          if (!org || typeof body.org !== 'number') throw new AdminError(400, 'There is no such company.');
        } else if (scope.staff) org = null;
        c.addDomain(name, org);
        c.log(user, 'domain-add', name, org?.id);
        return { json: { domain: name } };
      }),
    },
    {
      method: 'GET',
      path: '/domains/:name',
      handler: scoped(({ scope, query, params }) => {
        const domain = domainIn(scope, decodeURIComponent(params.name));
        const check = query.get('check') === '1';
        const records = c.records(domain.domain).map(({ key, ok, ...r }) => ({ ...r, ok: check ? ok : null }));
        const org = domain.org ? c.orgs.get(domain.org) : null;
        return {
          json: {
            records, catchAll: domain.catchAll, aliases: domain.aliases, subAddressing: domain.subAddressing,
            enabled: domain.enabled, org: org ? { name: org.name } : null, createdAt: domain.createdAt,
          },
        };
      }),
    },
    {
      method: 'PATCH',
      path: '/domains/:name',
      handler: scoped(({ scope, user, body, params }) => {
        const domain = domainIn(scope, decodeURIComponent(params.name));
        if (body && 'enabled' in body) {
          c.staffOnly(user);
          domain.enabled = body.enabled === true;
        }
        const catchAll = lower(body?.catchAll);
        if (catchAll && !ADDRESS.test(catchAll)) throw new AdminError(400, 'The catch-all must be an address.');
        const aliases = list(body?.aliases).map((a) => a.toLowerCase());
        if (aliases.some((a) => !DOMAIN.test(a))) throw new AdminError(400, 'Every alias must be a domain name.');
        Object.assign(domain, { catchAll, subAddressing: body?.subAddressing === true, aliases });
        c.log(user, 'domain-settings', domain.domain, domain.org);
        return { json: {} };
      }),
    },
    {
      method: 'DELETE',
      path: '/domains/:name',
      handler: ({ user, body, params }) => {
        c.staffOnly(user);
        const name = lower(decodeURIComponent(params.name));
        const domain = c.domains.get(name);
        if (!domain) throw new AdminError(404, 'There is no such domain.');
        if (lower(body?.confirm) !== name) throw new AdminError(400, 'Type the domain to confirm.');
        if ([...c.store.accounts.values()].some((a) => domainOf(a.email) === name)) throw new AdminError(409, 'The domain still has mailboxes.');
        c.domains.delete(name);
        for (const org of c.orgs.values()) org.domains = org.domains.filter((d) => d !== name);
        c.log(user, 'domain-remove', name);
        return { json: {} };
      },
    },

    // --- company footers ---
    {
      method: 'GET',
      path: '/footers',
      handler: scoped(({ scope }) => {
        const footers = Object.fromEntries([...c.domains.keys()].filter((d) => c.inScope(scope, d)).map((d) => [d, c.footerOf(d)]));
        return { json: { footers, maxText: MAX_TEXT, maxHtml: MAX_HTML } };
      }),
    },
    ...['', '/preview', '/test'].map((suffix) => ({
      method: suffix ? 'POST' : 'PUT',
      path: `/footers/:domain${suffix}`,
      handler: scoped(({ scope, user, body, params }) => {
        const domain = domainIn(scope, decodeURIComponent(params.domain)).domain;
        const input = footerInput(body, { text: MAX_TEXT, html: MAX_HTML });
        if (suffix === '/preview') {
          if (input.enabled) throw new AdminError(400, 'A preview is never switched on.');
          const html = previewHtml(input);
          return { json: { html, bytes: Buffer.byteLength(html) } };
        }
        if (suffix === '/test') return { json: { sentTo: user.email } };
        c.footers.set(domain, { ...input, html: cleanFooterHtml(input.html), updatedBy: user.email, updatedAt: new Date().toISOString() });
        c.log(user, 'footer-save', domain, c.domains.get(domain)?.org);
        return { json: {} };
      }),
    })),
  ];
}

export function consoleRoutes(c) {
  return routes(c);
}
