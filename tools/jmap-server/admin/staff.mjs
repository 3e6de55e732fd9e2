// The operator's own sections of the administration API (staff only): sign-up applications with
// their documents, adding companies, the mail server's health and its outgoing queue.
//
// Approving an application runs its steps in order (domain, company, administrator mailbox, first
// invoice); a step named in `application.failAt` fails once, leaving the application `failed` with
// `last_error`, and approving again carries on from the step that failed.
import { randomBytes } from 'node:crypto';
import { AdminError } from './errors.mjs';

const DOMAIN = /^(?=.{3,253}$)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/i;
const text = (value) => (typeof value === 'string' ? value : '');
const STEPS = [['domain', 'Adding the domain'], ['company', 'Making the company'], ['mailbox', 'Creating the administrator mailbox'], ['invoice', 'Issuing the first invoice']];

export class Staff {
  constructor(c, billing, { clock }) {
    this.c = c;
    this.billing = billing;
    this.clock = clock;
    this.applications = new Map();
    this.queue = [];
    this.health = { stalwart: true, tlsDaysLeft: 61, disk: { usedPct: 41, freeGB: 220 } };
    this.seq = 0;
    c.linkDomains = (org, domains) => this.link(org, domains);
  }

  // --- set-up (tests and the demo) ---

  // An application; `docs` are {kind, label, name, type, bytes} (bytes a Buffer or a string).
  addApplication({ docs = [], ...fields }) {
    this.seq += 1;
    const app = {
      id: this.seq, reference: `APP-${String(2600 + this.seq)}`, company: '', domain: '', kra_pin: '', address: '',
      planName: 'Business', plan: 'business', users: 1, cycle: 'annual', admin_name: '', admin_local: 'admin',
      contact_email: '', contact_phone: '', created_at: new Date(this.clock.now()).toISOString(), status: 'pending',
      reviewed_at: null, reviewed_by: null, reason: '', last_error: '', admin_email: '', invoice_id: null,
      done: [], failAt: null, ...fields,
      docs: docs.map((d) => ({ ...d, bytes: Buffer.from(d.bytes ?? '') })),
    };
    this.applications.set(app.id, app);
    return app;
  }

  addQueued({ from, to, created = new Date(this.clock.now()).toISOString() }) {
    this.seq += 1;
    const item = { id: `q${this.seq}-${randomBytes(3).toString('hex')}`, from, to, created };
    this.queue.push(item);
    return item;
  }

  view(app, withDocs = false) {
    const { docs, done, failAt, plan, ...rest } = app;
    return withDocs ? { ...rest, docs: docs.map(({ bytes, ...d }) => ({ ...d, size: bytes.length })) } : rest;
  }

  // Links typed domains to a company: each must exist and belong to no other company.
  link(org, domains) {
    if (!Array.isArray(domains) || domains.some((d) => typeof d !== 'string')) throw new AdminError(400, 'The domains must be a list.');
    const names = [...new Set(domains.map((d) => d.trim().toLowerCase()).filter(Boolean))];
    for (const name of names) {
      const domain = this.c.domains.get(name);
      if (!domain) throw new AdminError(400, `${name} is not added yet. Add it under Domains first.`);
      if (domain.org && domain.org !== org.id) throw new AdminError(409, `${name} belongs to another company.`);
    }
    for (const domain of this.c.domains.values()) {
      if (domain.org === org.id && !names.includes(domain.domain)) domain.org = null;
      if (names.includes(domain.domain)) domain.org = org.id;
    }
    org.domains = names;
  }

  approve(app, actor) {
    const c = this.c;
    const plan = this.billing.settings.plans[app.plan];
    for (const [step, what] of STEPS) {
      if (app.done.includes(step)) continue;
      if (app.failAt === step) {
        app.failAt = null;
        app.status = 'failed';
        app.last_error = `${what}: the mail server did not answer.`;
        throw new AdminError(502, `Approval stopped. ${app.last_error}`);
      }
      if (step === 'domain' && !c.domains.has(app.domain)) c.addDomain(app.domain);
      if (step === 'company') {
        const org = c.addCompany({ name: app.company, plan: 'free', planName: 'Free', unitPrice: 0, seats: 1, billed_seats: 0, kra_pin: app.kra_pin, address: app.address, billing_email: app.contact_email });
        this.link(org, [app.domain]);
        app.org = org.id;
      }
      if (step === 'mailbox') {
        const email = `${app.admin_local}@${app.domain}`;
        const account = c.store.userByEmail(email) ?? c.addUser({ email, password: randomBytes(9).toString('base64url'), name: app.admin_name });
        Object.assign(account, { companyAdmin: true, mustChangePassword: true });
        app.admin_email = email;
      }
      if (step === 'invoice' && plan && app.plan !== 'free') {
        const org = c.orgs.get(app.org);
        const unit = this.billing.unitPrice(plan, app.cycle, 0);
        const months = app.cycle === 'monthly' ? 1 : 12;
        Object.assign(org, { plan: app.plan, planName: plan.name, cycle: app.cycle, unitPrice: unit, seats: app.users, billed_seats: app.users });
        const invoice = this.billing.addInvoice(org, { lines: [{ description: `${plan.name} plan, ${app.users} users, ${months === 12 ? '12 months' : '1 month'}`, quantity: app.users * months, unit }] });
        app.invoice_id = invoice.id;
      }
      app.done.push(step);
    }
    Object.assign(app, { status: 'approved', last_error: '', reviewed_at: new Date(this.clock.now()).toISOString(), reviewed_by: actor.email });
    c.log(actor, 'application-approve', app.company, app.org);
    return app.admin_email;
  }
}

export function staffRoutes(s) {
  const c = s.c;
  const staffOnly = (handler) => (ctx) => {
    c.staffOnly(ctx.user);
    return handler(ctx);
  };
  const appOf = (id) => {
    const app = s.applications.get(Number(id));
    if (!app) throw new AdminError(404, 'There is no such application.');
    return app;
  };
  return [
    {
      method: 'GET',
      path: '/applications',
      handler: staffOnly(({ query }) => {
        const status = query.get('status');
        const list = [...s.applications.values()].filter((a) => status === null || a.status === status).sort((a, b) => b.id - a.id);
        return { json: { applications: list.map((a) => s.view(a)) } };
      }),
    },
    { method: 'GET', path: '/applications/:id', handler: staffOnly(({ params }) => ({ json: s.view(appOf(params.id), true) })) },
    {
      method: 'GET',
      path: '/applications/:id/docs/:kind',
      handler: staffOnly(({ params }) => {
        const doc = appOf(params.id).docs.find((d) => d.kind === decodeURIComponent(params.kind));
        if (!doc) throw new AdminError(404, 'There is no such document.');
        return { raw: { type: doc.type || 'application/octet-stream', body: doc.bytes } };
      }),
    },
    {
      method: 'POST',
      path: '/applications/:id/approve',
      handler: staffOnly(({ user, params }) => {
        const app = appOf(params.id);
        if (app.status !== 'pending' && app.status !== 'failed') throw new AdminError(400, 'This application is not waiting for approval.');
        return { json: { adminEmail: s.approve(app, user) } };
      }),
    },
    {
      method: 'POST',
      path: '/applications/:id/reject',
      handler: staffOnly(({ user, body, params }) => {
        const app = appOf(params.id);
        if (app.status !== 'pending') throw new AdminError(400, 'This application is not waiting for review.');
        const reason = text(body?.reason).trim();
        if (!reason) throw new AdminError(400, 'Give the applicant a reason.');
        Object.assign(app, { status: 'rejected', reason, reviewed_at: new Date(s.clock.now()).toISOString(), reviewed_by: user.email });
        c.log(user, 'application-reject', app.company);
        return { json: {} };
      }),
    },
    {
      method: 'POST',
      path: '/orgs',
      handler: staffOnly(({ user, body }) => {
        const name = text(body?.name).trim();
        if (!name) throw new AdminError(400, 'The company needs a name.');
        const plan = text(body?.plan);
        if (!Object.hasOwn(s.billing.settings.plans, plan)) throw new AdminError(400, 'There is no such plan.');
        if (body.cycle !== 'annual' && body.cycle !== 'monthly') throw new AdminError(400, 'Choose yearly or monthly billing.');
        if (typeof body.discountPct !== 'number' || body.discountPct < 0 || body.discountPct > 100) throw new AdminError(400, 'The discount must be between 0 and 100 percent.');
        const domains = Array.isArray(body.domains) ? body.domains : [];
        if (domains.some((d) => typeof d !== 'string' || !DOMAIN.test(d) || d !== d.toLowerCase())) throw new AdminError(400, 'Every domain must be a lower-case domain name.');
        const org = c.addCompany({
          name, plan: 'free', planName: s.billing.settings.plans.free?.name ?? 'Free', cycle: body.cycle, unitPrice: 0, seats: 0, billed_seats: 0,
          billing_email: text(body.billingEmail).trim(), billing_phone: text(body.billingPhone).trim(), kra_pin: text(body.kraPin).trim(),
          address: text(body.address).trim(), discount_pct: body.discountPct, exempt: body.exempt === true, notes: text(body.notes),
        });
        try {
          s.link(org, domains);
        } catch (e) {
          c.orgs.delete(org.id);
          throw e;
        }
        c.log(user, 'company-add', name, org.id);
        return { json: { id: org.id, name: org.name, plan, cycle: body.cycle } };
      }),
    },
    { method: 'GET', path: '/health', handler: staffOnly(() => ({ json: { ...structuredClone(s.health), queue: s.queue.length } })) },
    { method: 'GET', path: '/queue', handler: staffOnly(() => ({ json: { queue: s.queue } })) },
    {
      method: 'DELETE',
      path: '/queue/:id',
      handler: staffOnly(({ user, params }) => {
        const id = decodeURIComponent(params.id);
        const at = s.queue.findIndex((m) => m.id === id);
        if (at < 0) throw new AdminError(404, 'That message is not in the queue any more.');
        s.queue.splice(at, 1);
        c.log(user, 'queue-cancel', id);
        return { json: {} };
      }),
    },
  ];
}
