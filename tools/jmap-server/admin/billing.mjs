// Billing of the administration API: the plan catalog and its settings, invoices, payments and the
// online payment routes (an M-Pesa prompt, a card page, the ERP's payment page).
//
// Payments started online are `pending` until the service's clock reaches their settling time
// (`outcome[method].afterMs` after the start); they then become `outcome[method].status` ('paid' or
// 'failed'). Tests hold the clock and move it on; `settle(id, status)` settles one at once.
// Company administrators see and pay their own company's invoices; everything that sets an amount
// (recording a payment, issuing an invoice, discounts, prices) is for staff only.
import { randomBytes } from 'node:crypto';
import { AdminError } from './errors.mjs';

const FORBIDDEN = 'You are not allowed to do this.';
const DAY = 86400000;
const OWN_DETAILS = { name: 'name', billingEmail: 'billing_email', billingPhone: 'billing_phone', kraPin: 'kra_pin', address: 'address' };
const RECORDED = new Set(['mpesa-paybill', 'bank', 'cash', 'cheque', 'other']);

const text = (value) => (typeof value === 'string' ? value : '');
const cents = (kes) => Math.round((Number(kes) || 0) * 100);
const basis = (pct) => Math.round((Number(pct) || 0) * 100);
function divRound(n, d) {
  const q = Math.floor(Math.abs(n) / d);
  return Math.sign(n || 1) * (2 * (Math.abs(n) - q * d) >= d ? q + 1 : q);
}
// Whole shillings: a price less a discount, an amount with VAT.
export const discounted = (price, pct) => divRound(cents(price) * (10000 - basis(pct)), 1000000);
export const withVat = (amount, rate) => divRound(cents(amount) * (10000 + basis(rate)), 1000000);
const kes = (n) => `KES ${new Intl.NumberFormat('en-KE').format(n)}`;
const escapeHtml = (value) => String(value ?? '').replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

// A Kenyan mobile number as typed (07…, 01…, 254…, +254…, with spaces) in its stored form 254XXXXXXXXX.
export function storedPhone(typed) {
  const digits = text(typed).replace(/[\s-]/g, '').replace(/^\+/, '');
  if (/^0[17]\d{8}$/.test(digits)) return `254${digits.slice(1)}`;
  if (/^254[17]\d{8}$/.test(digits)) return digits;
  return null;
}

export class Billing {
  constructor(c, { clock, audit }) {
    this.c = c;
    this.clock = clock;
    this.audit = audit;
    this.invoices = new Map();
    this.payments = new Map();
    this.seq = 0;
    this.numbers = 0;
    // Which routes are configured on the server (key values are never part of any answer).
    this.providers = { erp: false, mpesa: true, card: true };
    this.outcome = { mpesa: { status: 'paid', afterMs: 20000 }, card: { status: 'paid', afterMs: 60000 }, erp: { status: 'paid', afterMs: 60000 } };
    // The payment pages the service hands out (tests may answer anything here).
    this.cardUrl = (payment) => `https://pay.tarnwick.example/card/${payment.ref}`;
    this.erpUrl = (invoice) => `https://erp.velmoris.example/pay/${invoice.number}`;
    // The printable page of an invoice (tests may answer their own HTML).
    this.printHtml = (invoice) => this.defaultPrint(invoice);
    this.settings = {
      plans: {
        free: { name: 'Free', storageGB: 2, monthly: 0, annual: 0, maxUsers: 3 },
        business: { name: 'Business', storageGB: 30, monthly: 500, annual: 450, maxUsers: 300 },
        enterprise: { name: 'Enterprise', storageGB: 100, monthly: 900, annual: 800, maxUsers: 5000 },
      },
      vatRate: 16, dueDays: 14, graceDays: 7, invoicePrefix: 'PEL-',
      sellerName: 'Tarnwick', sellerLegal: 'Tarnwick Networks Ltd', sellerPin: 'P051234567X',
      sellerAddress: 'P.O. Box 10101-00100, Nairobi', sellerEmail: 'billing@pelora.example', sellerPhone: '0700 000 000',
      paybill: '', bankDetails: '',
    };
  }

  next() {
    this.seq += 1;
    return this.seq;
  }

  today() {
    return new Date(this.clock.now()).toISOString().slice(0, 10);
  }

  // --- set-up (tests and the demo) ---

  // An invoice of `org`: lines [{description, quantity, unit}] (unit in KES before VAT).
  addInvoice(org, { lines, issued = this.today(), due = null, paid = 0, status = 'open', ...rest }) {
    const items = lines.map((l) => ({ description: l.description, quantity: l.quantity ?? 1, unit: l.unit }));
    const net = items.reduce((s, l) => s + cents(l.unit) * l.quantity, 0) / 100;
    this.numbers += 1;
    const invoice = {
      id: this.next(), org: org.id, number: `${this.settings.invoicePrefix}${String(1000 + this.numbers)}`,
      issued_at: issued, due_at: due ?? new Date(Date.parse(issued) + this.settings.dueDays * DAY).toISOString().slice(0, 10),
      lines: items, total: withVat(net, this.settings.vatRate), paid, status,
      erp_number: '', erp_invoice_id: '', erp_error: '', reminders: 0, ...rest,
    };
    this.invoices.set(invoice.id, invoice);
    this.refresh(org);
    return invoice;
  }

  addPayment(org, { invoice = null, amount, provider, status = 'paid', reference = '', provider_ref = '', at = this.today(), ...rest }) {
    const payment = {
      id: this.next(), ref: randomBytes(6).toString('hex'), org: org.id, invoice: invoice?.id ?? null, amount, provider,
      reference, provider_ref, status, created_at: at, paid_at: status === 'paid' ? at : null, ...rest,
    };
    this.payments.set(payment.id, payment);
    return payment;
  }

  // --- views ---

  invoiceView(i) {
    const { org, reminders, ...rest } = i;
    return {
      ...rest, org_name: this.c.orgs.get(org)?.name ?? '',
      lines: i.lines.map((l) => ({ description: l.description })),
      overdue: i.status === 'open' && i.due_at < this.today(),
    };
  }

  paymentView(p) {
    return {
      id: p.id, paid_at: p.paid_at, created_at: p.created_at, org_name: this.c.orgs.get(p.org)?.name ?? '',
      invoice_number: this.invoices.get(p.invoice)?.number ?? '', provider: p.provider, provider_ref: p.provider_ref,
      reference: p.reference, amount: p.amount, status: p.status,
    };
  }

  catalog() {
    const s = this.settings;
    return {
      plans: Object.entries(s.plans).map(([code, p]) => ({ code, name: p.name, maxUsers: p.maxUsers ?? 0, storageGB: p.storageGB, monthly: p.monthly, annual: p.annual })),
      vatRate: s.vatRate, dueDays: s.dueDays, graceDays: s.graceDays, providers: { ...this.providers }, paybill: s.paybill, bankDetails: s.bankDetails,
    };
  }

  openOf(org) {
    return [...this.invoices.values()].filter((i) => i.org === org.id && i.status === 'open').sort((a, b) => a.id - b.id);
  }

  overdueOf(org) {
    return this.openOf(org).filter((i) => i.due_at < this.today());
  }

  // Keeps a company's figures in step: its balance, and sending switched back on once nothing is overdue.
  refresh(org) {
    const open = this.openOf(org);
    org.balance = open.reduce((s, i) => s + cents(i.total) - cents(i.paid), 0) / 100;
    if (org.status === 'limited' && org.pausedForDebt && !open.some((i) => i.due_at < this.today())) {
      org.status = 'active';
      org.pausedForDebt = false;
    }
  }

  // Puts `amount` on an invoice, or on the oldest open invoices first.
  apply(org, amount, invoice) {
    let left = cents(amount);
    for (const i of invoice ? [invoice] : this.openOf(org)) {
      if (left <= 0) break;
      const take = Math.min(left, cents(i.total) - cents(i.paid));
      i.paid = (cents(i.paid) + take) / 100;
      left -= take;
      if (cents(i.paid) >= cents(i.total)) i.status = 'paid';
    }
    this.refresh(org);
  }

  settle(id, status) {
    const p = this.payments.get(Number(id));
    if (!p || p.status !== 'pending') return;
    p.status = status;
    if (status !== 'paid') return;
    p.paid_at = this.today();
    p.provider_ref ||= p.provider === 'card' ? `PSK_${p.ref.slice(0, 8)}` : `Q${p.ref.slice(0, 9).toUpperCase()}`;
    const org = this.c.orgs.get(p.org);
    const invoice = this.invoices.get(p.invoice);
    // Money for an invoice paid meanwhile stays a credit; it is not spread over other invoices.
    if (org && invoice?.status === 'open') this.apply(org, p.amount, invoice);
  }

  startPayment(org, invoice, method, fields = {}) {
    const due = (cents(invoice.total) - cents(invoice.paid)) / 100;
    const payment = this.addPayment(org, { invoice, amount: due, provider: method, status: 'pending', ...fields });
    const { status, afterMs } = this.outcome[method] ?? { status: 'paid', afterMs: 60000 };
    this.clock.at(this.clock.now() + afterMs, () => this.settle(payment.id, status));
    return payment;
  }

  unitPrice(plan, cycle, pct) {
    return discounted(cycle === 'monthly' ? plan.monthly : plan.annual, pct);
  }

  defaultPrint(i) {
    const org = this.c.orgs.get(i.org) ?? {};
    const s = this.settings;
    const rows = i.lines.map((l) => `<tr><td>${escapeHtml(l.description)}</td><td>${l.quantity}</td><td>${kes(l.unit)}</td><td>${kes(divRound(cents(l.unit) * l.quantity, 100))}</td></tr>`).join('');
    const net = i.lines.reduce((sum, l) => sum + cents(l.unit) * l.quantity, 0) / 100;
    return `<!doctype html><html><head><title>Invoice ${escapeHtml(i.number)}</title><style>
body{font:14px/1.5 Arial,Helvetica,sans-serif;color:#1a1f36;margin:32px}table{width:100%;border-collapse:collapse}
td,th{padding:6px 8px;border-bottom:1px solid #dde;text-align:left}h1{font-size:22px}.muted{color:#667}
</style></head><body>
<h1>${escapeHtml(s.sellerName)} · Invoice ${escapeHtml(i.number)}</h1>
<p class="muted">${escapeHtml(s.sellerLegal)} · KRA PIN ${escapeHtml(s.sellerPin)} · ${escapeHtml(s.sellerAddress)}</p>
<p><strong>Bill to:</strong> ${escapeHtml(org.name)}<br>${escapeHtml(org.address ?? '')}<br>KRA PIN ${escapeHtml(org.kra_pin ?? '')}</p>
<p>Issued ${escapeHtml(i.issued_at)} · Due ${escapeHtml(i.due_at)}</p>
<table><tr><th>Item</th><th>Qty</th><th>Price</th><th>Amount</th></tr>${rows}</table>
<p>Net ${kes(net)} · VAT ${s.vatRate}% · <strong>Total ${kes(i.total)}</strong> · Paid ${kes(i.paid)}</p>
</body></html>`;
  }
}

export function billingRoutes(b) {
  const c = b.c;
  const scoped = (handler) => (ctx) => handler({ ...ctx, scope: c.scope(ctx.user, ctx.query) });
  // The companies a caller's invoices and payments come from: one, or every one for staff.
  const inScope = (scope, orgId) => scope.org ? scope.org.id === orgId : scope.staff;
  const orgFor = (user, id) => {
    const org = c.orgs.get(Number(id));
    if (user.superAdmin) {
      if (!org) throw new AdminError(404, 'There is no such company.');
      return org;
    }
    const own = c.orgsOf(user)[0];
    if (!user.companyAdmin || !own || !org || own.id !== org.id) throw new AdminError(403, FORBIDDEN);
    return org;
  };
  const invoiceFor = (user, id) => {
    const invoice = b.invoices.get(Number(id));
    if (!invoice) throw new AdminError(404, 'There is no such invoice.');
    if (!user.superAdmin) orgFor(user, invoice.org);
    return invoice;
  };
  const staffOnly = (handler) => (ctx) => {
    c.staffOnly(ctx.user);
    return handler(ctx);
  };
  const planOf = (code) => (Object.hasOwn(b.settings.plans, code) ? b.settings.plans[code] : null);
  const seatsOf = (org) => Number(org.seats) || 0;

  return [
    { method: 'GET', path: '/billing/plans', handler: scoped(() => ({ json: b.catalog() })) },
    { method: 'GET', path: '/orgs/:id', handler: ({ user, params }) => ({ json: orgFor(user, params.id) }) },
    {
      method: 'PATCH',
      path: '/orgs/:id',
      handler: ({ user, body, params }) => {
        const org = orgFor(user, params.id);
        const keys = Object.keys(body ?? {});
        const staffKeys = ['exempt', 'discountPct', 'notes', 'domains'];
        if (!user.superAdmin && keys.some((k) => !Object.hasOwn(OWN_DETAILS, k))) throw new AdminError(403, FORBIDDEN);
        if (keys.some((k) => !Object.hasOwn(OWN_DETAILS, k) && !staffKeys.includes(k))) throw new AdminError(400, 'Unknown company field.');
        if ('name' in body && !text(body.name).trim()) throw new AdminError(400, 'The company needs a name.');
        if ('billingPhone' in body && text(body.billingPhone).trim() && !storedPhone(body.billingPhone)) throw new AdminError(400, 'The phone must be a Kenyan mobile number, for example 0712 345 678.');
        if ('discountPct' in body && (typeof body.discountPct !== 'number' || body.discountPct < 0 || body.discountPct > 100)) throw new AdminError(400, 'The discount must be between 0 and 100 percent.');
        for (const [key, field] of Object.entries(OWN_DETAILS)) {
          if (!(key in body)) continue;
          org[field] = key === 'billingPhone' ? (storedPhone(body[key]) ?? '') : text(body[key]).trim();
        }
        if ('exempt' in body) org.exempt = body.exempt === true;
        if ('discountPct' in body) {
          org.discount_pct = body.discountPct;
          const plan = planOf(org.plan);
          if (plan && org.plan !== 'free') org.unitPrice = b.unitPrice(plan, org.cycle, org.discount_pct);
        }
        if ('notes' in body) org.notes = text(body.notes);
        if ('domains' in body) c.linkDomains?.(org, body.domains);
        c.log(user, 'company-update', org.name, org.id);
        return { json: {} };
      },
    },
    {
      method: 'POST',
      path: '/orgs/:id/plan',
      handler: ({ user, body, params }) => {
        const org = orgFor(user, params.id);
        const plan = planOf(text(body?.plan));
        const cycle = body?.cycle;
        if (!plan) throw new AdminError(400, 'There is no such plan.');
        if (cycle !== 'annual' && cycle !== 'monthly') throw new AdminError(400, 'Choose yearly or monthly billing.');
        const seats = seatsOf(org);
        if (plan.maxUsers && seats > plan.maxUsers) throw new AdminError(400, `${plan.name} allows up to ${plan.maxUsers} users; you have ${seats}.`);
        const code = body.plan;
        const unit = code === 'free' ? 0 : b.unitPrice(plan, cycle, org.discount_pct);
        const months = cycle === 'annual' ? 12 : 1;
        let invoice = null;
        const today = b.today();
        if (code !== 'free') {
          const start = Date.parse(today);
          const ends = org.plan !== 'free' && org.period_end ? Date.parse(org.period_end) : null;
          if (ends === null || ends <= start || org.cycle !== cycle) {
            // A new period starts now and is billed in full.
            const end = new Date(start);
            end.setUTCMonth(end.getUTCMonth() + months);
            org.period_end = end.toISOString().slice(0, 10);
            invoice = b.addInvoice(org, { lines: [{ description: `${plan.name} plan, ${seats} users, ${months === 12 ? '12 months' : '1 month'}`, quantity: seats * months, unit }] });
          } else if (unit > (Number(org.unitPrice) || 0)) {
            // An upgrade within a period: the difference for the days left.
            const total = months === 12 ? 365 : 30;
            const left = Math.min(total, Math.round((ends - start) / DAY));
            const amount = divRound(cents(unit - (Number(org.unitPrice) || 0)) * seats * months * left, total * 100);
            if (amount > 0) invoice = b.addInvoice(org, { lines: [{ description: `Upgrade to ${plan.name}, ${left} days pro rata`, quantity: 1, unit: amount }] });
          }
          org.billed_seats = seats;
        } else {
          org.period_end = null;
          org.billed_seats = 0;
        }
        Object.assign(org, { plan: code, planName: plan.name, cycle, unitPrice: unit });
        c.log(user, 'plan-change', `${org.name}: ${plan.name}`, org.id);
        return { json: invoice ? { invoiceId: invoice.id } : {} };
      },
    },
    {
      method: 'GET',
      path: '/billing/invoices',
      handler: scoped(({ scope }) => ({ json: { invoices: [...b.invoices.values()].filter((i) => inScope(scope, i.org)).sort((x, y) => y.id - x.id).map((i) => b.invoiceView(i)) } })),
    },
    {
      method: 'GET',
      path: '/billing/payments',
      handler: scoped(({ scope }) => ({ json: { payments: [...b.payments.values()].filter((p) => inScope(scope, p.org)).sort((x, y) => y.id - x.id).map((p) => b.paymentView(p)) } })),
    },
    {
      method: 'GET',
      path: '/billing/payments/:id',
      handler: ({ user, params }) => {
        const p = b.payments.get(Number(params.id));
        if (!p) throw new AdminError(404, 'There is no such payment.');
        if (!user.superAdmin) orgFor(user, p.org);
        return { json: { status: p.status } };
      },
    },
    {
      method: 'GET',
      path: '/billing/invoices/:id/print',
      handler: ({ user, params }) => ({ raw: { type: 'text/html; charset=utf-8', body: b.printHtml(invoiceFor(user, params.id)) } }),
    },
    {
      method: 'POST',
      path: '/billing/invoices/:id/pay',
      handler: ({ user, body, params }) => {
        const invoice = invoiceFor(user, params.id);
        const org = c.orgs.get(invoice.org);
        if (body && 'amount' in body) b.audit.violation('a payment request carried an amount: the service decides what is due');
        if (invoice.status !== 'open') throw new AdminError(400, 'This invoice is not open.');
        const method = body?.method;
        if (method === 'erp') {
          if (!b.providers.erp) throw new AdminError(400, 'Paying through the ERP is not switched on.');
          b.startPayment(org, invoice, 'erp', { provider: 'mpesa-paybill' });
          return { json: { url: b.erpUrl(invoice) } };
        }
        if (method === 'mpesa') {
          if (!b.providers.mpesa) throw new AdminError(400, 'M-Pesa payments are not switched on.');
          const phone = storedPhone(body.phone);
          if (!phone) throw new AdminError(400, 'Enter the M-Pesa phone number, for example 0712 345 678.');
          const payment = b.startPayment(org, invoice, 'mpesa', { phone });
          return { json: { message: `We sent a payment prompt to 0${phone.slice(3)}. Enter your M-Pesa PIN to pay ${kes(payment.amount)}.`, paymentId: payment.id } };
        }
        if (method === 'card') {
          if (!b.providers.card) throw new AdminError(400, 'Card payments are not switched on.');
          const payment = b.startPayment(org, invoice, 'card');
          return { json: { url: b.cardUrl(payment) } };
        }
        throw new AdminError(400, 'Choose how to pay.');
      },
    },
    {
      method: 'POST',
      path: '/orgs/:id/payments',
      handler: staffOnly(({ user, body, params }) => {
        const org = orgFor(user, params.id);
        const amount = body?.amount;
        if (typeof amount !== 'number' || !(amount > 0)) throw new AdminError(400, 'The amount must be a number above 0.');
        if (!RECORDED.has(body?.method)) throw new AdminError(400, 'Choose how it was paid.');
        let invoice = null;
        if (body.invoiceId !== null && body.invoiceId !== undefined) {
          invoice = typeof body.invoiceId === 'number' ? b.invoices.get(body.invoiceId) : null;
          if (!invoice || invoice.org !== org.id) throw new AdminError(400, 'There is no such invoice for this company.');
        }
        b.addPayment(org, { invoice: invoice ?? b.openOf(org)[0] ?? null, amount, provider: body.method, reference: text(body.reference).trim() });
        b.apply(org, amount, invoice);
        c.log(user, 'payment-record', `${org.name}: ${kes(amount)}`, org.id);
        return { json: {} };
      }),
    },
    {
      method: 'POST',
      path: '/orgs/:id/invoice',
      handler: staffOnly(({ user, body, params }) => {
        const org = orgFor(user, params.id);
        const description = text(body?.description).trim();
        if (!description) throw new AdminError(400, 'Describe what the invoice is for.');
        if (!Number.isInteger(body?.quantity) || body.quantity < 1) throw new AdminError(400, 'The quantity must be a whole number of at least 1.');
        if (typeof body?.unit !== 'number' || !(body.unit >= 1)) throw new AdminError(400, 'The price must be at least KES 1.');
        const invoice = b.addInvoice(org, { lines: [{ description, quantity: body.quantity, unit: body.unit }] });
        c.log(user, 'invoice-issue', invoice.number, org.id);
        return { json: {} };
      }),
    },
    {
      method: 'POST',
      path: '/billing/invoices/:id/remind',
      handler: staffOnly(({ user, params }) => {
        const invoice = invoiceFor(user, params.id);
        if (invoice.status !== 'open') throw new AdminError(400, 'This invoice is not open.');
        invoice.reminders += 1;
        c.log(user, 'invoice-remind', invoice.number, invoice.org);
        return { json: {} };
      }),
    },
    {
      method: 'POST',
      path: '/billing/invoices/:id/void',
      handler: staffOnly(({ user, body, params }) => {
        const invoice = invoiceFor(user, params.id);
        if (!text(body?.reason).trim()) throw new AdminError(400, 'Give a reason.');
        if (invoice.status !== 'open' || cents(invoice.paid) > 0) throw new AdminError(400, 'Only an open invoice with nothing paid can be voided.');
        invoice.status = 'void';
        invoice.void_reason = text(body.reason).trim();
        b.refresh(c.orgs.get(invoice.org));
        c.log(user, 'invoice-void', invoice.number, invoice.org);
        return { json: {} };
      }),
    },
    {
      method: 'POST',
      path: '/orgs/:id/sending',
      handler: staffOnly(({ user, body, params }) => {
        const org = orgFor(user, params.id);
        if (typeof body?.limited !== 'boolean') throw new AdminError(400, 'Say whether sending is limited.');
        org.status = body.limited ? 'limited' : 'active';
        org.pausedForDebt = false;
        c.log(user, body.limited ? 'sending-pause' : 'sending-allow', org.name, org.id);
        return { json: {} };
      }),
    },
    {
      method: 'GET',
      path: '/billing/revenue',
      handler: staffOnly(() => {
        const month = b.today().slice(0, 7);
        const open = [...b.invoices.values()].filter((i) => i.status === 'open');
        const due = (list) => list.reduce((s, i) => s + cents(i.total) - cents(i.paid), 0) / 100;
        return {
          json: {
            mrr: [...c.orgs.values()].filter((o) => o.plan !== 'free').reduce((s, o) => s + cents(o.unitPrice) * seatsOf(o), 0) / 100,
            outstanding: due(open),
            overdue: due(open.filter((i) => i.due_at < b.today())),
            paidThisMonth: [...b.payments.values()].filter((p) => p.status === 'paid' && String(p.paid_at).startsWith(month)).reduce((s, p) => s + cents(p.amount), 0) / 100,
          },
        };
      }),
    },
    {
      method: 'POST',
      path: '/billing/run',
      handler: staffOnly(({ user }) => {
        const events = [];
        const today = b.today();
        for (const org of c.orgs.values()) {
          if (org.plan !== 'free' && org.period_end && org.period_end <= today) {
            const plan = planOf(org.plan);
            const months = org.cycle === 'monthly' ? 1 : 12;
            const end = new Date(Date.parse(org.period_end));
            end.setUTCMonth(end.getUTCMonth() + months);
            org.period_end = end.toISOString().slice(0, 10);
            org.billed_seats = seatsOf(org);
            const invoice = b.addInvoice(org, { lines: [{ description: `${plan?.name ?? org.planName} plan renewal, ${seatsOf(org)} users`, quantity: seatsOf(org) * months, unit: org.unitPrice }] });
            events.push({ org: org.name, action: 'renewal-invoice', invoice: invoice.number });
          }
          const graceEnd = new Date(Date.parse(today) - b.settings.graceDays * DAY).toISOString().slice(0, 10);
          const late = b.openOf(org).some((i) => i.due_at < graceEnd);
          if (late && !org.exempt && org.status !== 'limited') {
            org.status = 'limited';
            org.pausedForDebt = true;
            events.push({ org: org.name, action: 'sending-paused' });
          }
          b.refresh(org);
        }
        c.log(user, 'billing-run', `${events.length} events`);
        return { json: { events } };
      }),
    },
    { method: 'GET', path: '/billing/settings', handler: staffOnly(() => ({ json: { ...structuredClone(b.settings), providers: { ...b.providers } } })) },
    {
      method: 'PUT',
      path: '/billing/settings',
      handler: staffOnly(({ user, body }) => {
        if (body && 'providers' in body) b.audit.violation('the billing settings were sent back with the payment routes');
        const plans = body?.plans;
        if (!plans || typeof plans !== 'object' || Array.isArray(plans)) throw new AdminError(400, 'The plans are missing.');
        for (const [code, plan] of Object.entries(plans)) {
          if (!Object.hasOwn(b.settings.plans, code)) throw new AdminError(400, `There is no plan ${code}.`);
          for (const key of ['monthly', 'annual']) {
            if (typeof plan?.[key] !== 'number' || plan[key] < 0) throw new AdminError(400, `The ${key} price of ${code} must be a number of at least 0.`);
          }
        }
        for (const key of ['vatRate', 'dueDays', 'graceDays']) {
          if (typeof body[key] !== 'number' || body[key] < 0) throw new AdminError(400, `${key} must be a number of at least 0.`);
        }
        const strings = ['invoicePrefix', 'sellerName', 'sellerLegal', 'sellerPin', 'sellerAddress', 'sellerEmail', 'sellerPhone', 'paybill', 'bankDetails'];
        b.settings = { ...b.settings, plans: structuredClone(plans), vatRate: body.vatRate, dueDays: body.dueDays, graceDays: body.graceDays, ...Object.fromEntries(strings.map((k) => [k, text(body[k])])) };
        c.log(user, 'billing-settings', 'prices and invoice rules');
        return { json: {} };
      }),
    },
  ];
}
