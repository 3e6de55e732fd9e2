// The administration side of the hosted service. `adminApi` is the one request function of its
// HTTP and JSON interface under /admin-api: every screen that reads the user's own record, changes a
// password, asks for a recall or runs the administration console goes through it.
import { AuthError, Jmap, MAIL_DOMAIN, SERVER } from './client.js';
import { inApp, openExternal, saveBlob, storeBuild } from './native.js';
import { recallSettingCard } from './recall.js';

const UNREACHABLE_TEXT = "We can't reach the server right now. Try again in a moment.";
const SESSION_ENDED_TEXT = 'Your session has ended. Sign in again.';

// One call of the administration API. `auth` is the signed-in account's Basic header, or null on the
// pages that rely on the portal's session cookie (the forgotten-password panel, the portal pages).
// `body` is sent as JSON when given. Answers the parsed JSON object (an empty object when a successful
// answer is not JSON) or, with `raw`, the answer's text. Nothing is retried and there is no time
// limit: the caller decides how much a failure matters.
export async function adminApi(auth, method, path, body, raw = false) {
  const headers = { 'Content-Type': 'application/json' };
  if (auth) headers.Authorization = auth;
  // The service accepts a portal session cookie only together with this header (it forces a
  // preflight on any cross-site attempt).
  else headers['X-Pelora-Admin'] = '1';
  const options = {
    method,
    headers,
    cache: 'no-store',
    // A call with the account's header never carries or keeps cookies; a portal call sends its
    // cookie to its own origin only.
    credentials: auth ? 'omit' : 'same-origin',
  };
  if (body !== undefined && body !== null) options.body = JSON.stringify(body);

  let response;
  let text;
  try {
    response = await fetch(`${SERVER}/admin-api${path}`, options);
    text = await response.text();
  } catch {
    throw new Error(UNREACHABLE_TEXT);
  }
  const ok = response.status >= 200 && response.status <= 299;
  if (raw && ok) return text;

  let answer = {};
  try {
    const parsed = JSON.parse(text);
    if (parsed !== null && typeof parsed === 'object') answer = parsed;
  } catch {
    // An answer that is not JSON (an empty 204, a proxy's HTML page) reads as an empty object.
  }
  const message = typeof answer.error === 'string' && answer.error !== '' ? answer.error : '';
  if (response.status === 401) throw new AuthError(message || SESSION_ENDED_TEXT);
  if (!ok) throw new Error(message || `The server answered ${response.status}.`);
  return answer;
}

// --- the console's pure rules (exported for the tests) ---

// Addresses that are settings of the deployment.
const WEBMAIL_ADDRESS = `https://mail.${MAIL_DOMAIN}`;
const ADMIN_PORTAL = `admin.${MAIL_DOMAIN}`;
const PRODUCT_SITE = `https://www.${MAIL_DOMAIN}`;
const SHARED_PLAN = 'Enterprise';
// The operator's billing address, named when no way to pay is set up.
const BILLING_CONTACT = `billing@${MAIL_DOMAIN}`;
// An M-Pesa prompt is followed for about two minutes.
const PAY_ROUNDS = 24;
const PAY_WAIT_MS = 5000;
// The service's public web site, where companies sign up.
const PUBLIC_SITE_NAME = `www.${MAIL_DOMAIN}`;

// The sections, in the order of the side column; the last four are for the operator's staff only.
// Icons: line drawings on a 24-unit grid.
export const SECTIONS = [
  { id: 'overview', label: 'Overview', icon: ['M4 4h7v7H4z', 'M13 4h7v7h-7z', 'M4 13h7v7H4z', 'M13 13h7v7h-7z'] },
  { id: 'users', label: 'Users', icon: ['M9 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M3 20a6 6 0 0 1 12 0', 'M16 5a3 3 0 0 1 0 6', 'M18 14.5a6 6 0 0 1 3 5.5'] },
  { id: 'groups', label: 'Group addresses', icon: ['M4 5h16v11H9l-5 4z', 'M8 9h8', 'M8 12h5'] },
  { id: 'shared', label: 'Shared mailboxes', icon: ['M3 6h18v13H3z', 'M3 7l9 6 9-6', 'M8 3v4', 'M16 3v4'] },
  { id: 'domains', label: 'Domains', icon: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M3 12h18', 'M12 3a14 14 0 0 1 0 18', 'M12 3a14 14 0 0 0 0 18'] },
  { id: 'footer', label: 'Company footer', icon: ['M6 3h12v18H6z', 'M6 16h12', 'M9 18.5h6'] },
  { id: 'admins', label: 'Administrators', icon: ['M12 3l8 3v6c0 4.5-3.4 8.3-8 9-4.6-.7-8-4.5-8-9V6z', 'M9 12l2 2 4-4'] },
  { id: 'billing', label: 'Billing', icon: ['M3 6h18v12H3z', 'M3 10h18', 'M7 15h4'] },
  { id: 'activity', label: 'Activity log', icon: ['M3 12h4l3-7 4 14 3-7h4'] },
  { id: 'applications', label: 'Applications', staff: true, icon: ['M6 3h9l4 4v14H6z', 'M15 3v4h4', 'M9 14l2 2 4-4'] },
  { id: 'companies', label: 'Companies', staff: true, icon: ['M4 21V5l8-2v18', 'M12 9h8v12', 'M7 8h2', 'M7 12h2', 'M7 16h2', 'M15 13h2', 'M15 17h2', 'M3 21h18'] },
  { id: 'settings', label: 'Billing settings', staff: true, icon: ['M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z'] },
  { id: 'system', label: 'Mail system', staff: true, icon: ['M4 4h16v7H4z', 'M4 13h16v7H4z', 'M8 7.5h.01', 'M8 16.5h.01'] },
];

// The sections a caller sees: staff all of them, everybody else the first nine.
export function sectionsFor(me) {
  return SECTIONS.filter((s) => !s.staff || Boolean(me?.superAdmin)).map((s) => s.id);
}

const numberText = (n) => new Intl.NumberFormat('en-KE').format(n);

export function KES(n) {
  const value = Number(n);
  return `KES ${numberText(Number.isFinite(value) ? value : 0)}`;
}

// A date string of at most ten characters is a day, read at local midnight.
function dateOf(s) {
  const value = String(s);
  const date = value.length <= 10 ? new Date(`${value}T00:00:00`) : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function day(s) {
  if (s === null || s === undefined || s === '') return '';
  const date = dateOf(s);
  return date ? new Intl.DateTimeFormat('en-KE', { day: 'numeric', month: 'short', year: 'numeric' }).format(date) : '';
}

export function when(s) {
  if (s === null || s === undefined || s === '') return '';
  const date = dateOf(s);
  return date ? new Intl.DateTimeFormat('en-KE', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }).format(date) : '';
}

export function storage(mb) {
  const value = Number(mb) || 0;
  return value >= 1000 ? `${(value / 1000).toFixed(1)} GB` : `${Math.round(value)} MB`;
}

export const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// One path segment, percent-encoded: an id or name holding "/", "?" or ".." never retargets a request.
export const seg = (value) => encodeURIComponent(String(value));

// `?org=<id>` for staff with a company chosen, else nothing.
export function orgQuery(me, org) {
  return me?.superAdmin && org ? `?org=${seg(org)}` : '';
}

export function auditPath(orgQ, search) {
  const q = String(search ?? '').trim();
  if (!q) return `/audit${orgQ}`;
  return `/audit${orgQ}${orgQ ? '&' : '?'}q=${encodeURIComponent(q)}`;
}

// The typed confirmation counts when the trimmed answer equals the word, ignoring case.
export function typedMatches(answer, word) {
  return String(answer ?? '').trim().toLowerCase() === String(word ?? '').trim().toLowerCase();
}

// Member lists: split at line breaks and commas; comma lists: at commas only. Pieces trimmed, blanks
// dropped.
export const splitMembers = (value) => String(value ?? '').split(/[\n\r,]+/).map((v) => v.trim()).filter(Boolean);
export const splitCommas = (value) => String(value ?? '').split(',').map((v) => v.trim()).filter(Boolean);

// A CSV cell: quoted, inner quotes doubled; a cell a spreadsheet would run as a formula gets a
// leading apostrophe.
export function csvCell(value) {
  let text = String(value ?? '');
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return `"${text.replace(/"/g, '""')}"`;
}

export function usersCsv(users) {
  const head = ['email', 'name', 'domain', 'storage_mb', 'quota_gb', 'aliases', 'status'];
  const rows = users.map((u) => [u.email, u.name, u.domain, u.usedMB ?? 0, u.quotaGB || '', (u.aliases ?? []).join(' '), u.suspended ? 'suspended' : 'active']);
  return [head, ...rows].map((row) => row.map(csvCell).join(',')).join('\n');
}

// Users shown for a search text and a domain filter ('' is every domain).
export function userMatches(user, search, domain) {
  if (domain && user.domain !== domain) return false;
  const q = String(search ?? '').trim().toLowerCase();
  return !q || String(user.email ?? '').toLowerCase().includes(q) || String(user.name ?? '').toLowerCase().includes(q);
}

// A user's badges, in order: [text, kind].
export function userBadges(user) {
  const badges = [];
  if (user.admin) badges.push(['Tarnwick admin', 'brand']);
  if (user.companyAdmin) badges.push(['Company admin', 'brand']);
  if (user.suspended) badges.push(['Suspended', 'danger']);
  if (user.sendBlocked) badges.push(['Sending paused', 'danger']);
  if (user.mustChangePassword) badges.push(['Must change password', 'warn']);
  if (user.clientsBlocked) badges.push(['Webmail & app only', '']);
  if (!user.suspended && !user.sendBlocked && !user.mustChangePassword) badges.push(['Active', 'ok']);
  return badges;
}

// The Manage menu of a user's row: item ids in order.
export function manageItems(user, me) {
  const items = ['edit', 'reset', user.suspended ? 'unsuspend' : 'suspend'];
  if (!user.admin) items.push(user.companyAdmin ? 'revoke' : 'grant');
  if (String(user.email).toLowerCase() !== String(me?.email ?? '').toLowerCase()) items.push('delete');
  return items;
}

// The body of a password reset from the form's values.
export function resetBody({ how, to, remember, clearRecovery }) {
  const body = how === 'email' ? { sendTo: String(to ?? '').trim(), remember: Boolean(remember) } : {};
  if (clearRecovery) body.clearRecovery = true;
  return body;
}

export function editBody({ name, quotaGB, aliases, recoveryEmails, recoveryPhone }) {
  const quota = String(quotaGB ?? '').trim();
  return {
    name: String(name ?? '').trim(),
    quotaGB: quota === '' ? null : quota,
    recoveryEmails: splitCommas(recoveryEmails),
    recoveryPhone: String(recoveryPhone ?? '').trim(),
    aliases: splitCommas(aliases),
  };
}

// The Overview's alerts: [text, kind, section].
export function overviewAlerts(ov) {
  const alerts = [];
  const overdue = Number(ov?.billing?.overdue) || 0;
  if (overdue > 0) alerts.push([`${overdue} overdue ${overdue === 1 ? 'invoice' : 'invoices'}. Pay in Billing to keep sending.`, 'danger', 'billing']);
  if (ov?.org?.status === 'limited') alerts.push(['Sending is paused because of an overdue invoice. Users can still receive mail.', 'danger', 'billing']);
  const must = Number(ov?.mustChange) || 0;
  if (must > 0) alerts.push([must === 1 ? '1 user has not chosen their own password yet.' : `${must} users have not chosen their own password yet.`, 'warn', 'users']);
  const suspended = Number(ov?.suspended) || 0;
  if (suspended > 0) alerts.push([suspended === 1 ? '1 user is suspended.' : `${suspended} users are suspended.`, 'warn', 'users']);
  const unassigned = ov?.unassignedDomains ?? [];
  if (unassigned.length > 0) alerts.push([`Domains not linked to a company (not billed): ${unassigned.join(', ')}`, 'warn', 'companies']);
  return alerts;
}

// Bar heights in percent for a monthly series.
export function barHeights(series) {
  const top = Math.max(1, ...series.map((s) => Number(s.amount) || 0));
  return series.map((s) => Math.max(4, Math.round((100 * (Number(s.amount) || 0)) / top)));
}

// The "DNS records" tile: [value, note, kind].
export function dnsTile(records, checked) {
  const total = records.length;
  if (!checked) return [`${total} to create`, 'Press "Check DNS now" after adding them', ''];
  const found = records.filter((r) => r.ok === true).length;
  return [`${found} of ${total} found`, '', found === total ? 'ok' : 'warn'];
}

export function dnsStatus(ok, checked) {
  if (ok === true) return ['Found', 'ok'];
  if (ok === false) return ['Missing', 'danger'];
  return [checked ? 'Unknown' : 'Not checked', ''];
}

export const SOCIAL = [['facebook', 'Facebook'], ['linkedin', 'LinkedIn'], ['instagram', 'Instagram'], ['x', 'X'], ['tiktok', 'TikTok'], ['youtube', 'YouTube']];

// The footer request body from the footer card's values.
export function footerInput(values) {
  return {
    text: String(values.text ?? ''),
    html: String(values.html ?? ''),
    utm: String(values.utm ?? '').trim(),
    social: Object.fromEntries(SOCIAL.map(([key]) => [key, String(values[key] ?? '').trim()])),
    enabled: Boolean(values.enabled),
    outside: Boolean(values.outside),
    inside: Boolean(values.inside),
    oncePerThread: Boolean(values.oncePerThread),
  };
}

// The state note above the footer fields.
export function footerState(f) {
  if (f?.saved) return f.updatedBy ? `Last saved by ${f.updatedBy}${f.updatedAt ? `, ${when(f.updatedAt)}` : ''}.` : '';
  return f?.template
    ? 'A ready-made footer for this domain is filled in below. It is not switched on until you save it.'
    : 'No footer yet for this domain.';
}

// The preview frame's document: no scripts (the frame is sandboxed and its policy allows none), the
// service's footer HTML under a stand-in for the message.
export function previewDocument(html) {
  return '<!doctype html><html><head><meta charset="utf-8">'
    + '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'; img-src https: data:">'
    + '<style>body{margin:12px;font-family:Arial,Helvetica,sans-serif;color:#1a1f36;background:#fff}</style>'
    + `</head><body>…message text<br><br>${String(html ?? '')}</body></html>`;
}

// The sign-in text copied with temporary passwords.
export function passwordDetails(rows) {
  const blocks = rows.map((r) => `Email: ${r.email}\nTemporary password: ${r.tempPassword}`);
  return `${blocks.join('\n\n')}\n\nSign in at ${WEBMAIL_ADDRESS}. You will be asked to choose your own password.`;
}

// The password part of a Basic header, or '' when it cannot be read.
export function headerPassword(header) {
  const m = /^Basic\s+(\S+)$/i.exec(String(header ?? ''));
  if (!m) return '';
  try {
    const bytes = Uint8Array.from(atob(m[1]), (c) => c.charCodeAt(0));
    const text = new TextDecoder().decode(bytes);
    const colon = text.indexOf(':');
    return colon < 0 ? '' : text.slice(colon + 1);
  } catch {
    return '';
  }
}

// --- billing: money in whole minor units ---

// Amounts in KES (numbers, possibly with cents) as whole cents, and percentages as hundredths of a
// percent: the arithmetic below then runs on integers, where halves round the same on every engine.
export const toCents = (kes) => Math.round((Number(kes) || 0) * 100);
const toBasis = (pct) => Math.round((Number(pct) || 0) * 100);

// numerator ÷ denominator (integers, denominator above 0), halves rounded away from zero.
export function divRound(numerator, denominator) {
  const sign = numerator < 0 ? -1 : 1;
  const n = Math.abs(numerator);
  const q = Math.floor(n / denominator);
  return sign * (2 * (n - q * denominator) >= denominator ? q + 1 : q);
}

// Whole shillings of a price after a discount in percent.
export const discounted = (price, pct) => divRound(toCents(price) * (10000 - toBasis(pct)), 1000000);

// Whole shillings of an amount with VAT in percent added.
export const withVat = (amount, vatRate) => divRound(toCents(amount) * (10000 + toBasis(vatRate)), 1000000);

// The plan-change estimate for a plan code and cycle ('annual' or 'monthly') against the catalog and
// the company: {text, unit, period, gross}, the figures absent on the free plan.
export function planEstimate(catalog, code, cycle, org) {
  const seats = Number(org?.seats) || 0;
  const plan = (catalog?.plans ?? []).find((p) => p.code === code);
  if (!plan || plan.code === 'free') {
    return { text: seats > 3 ? `Free allows up to 3 users; you have ${seats}.` : 'Free: no charge.' };
  }
  const yearly = cycle === 'annual';
  const unit = discounted(yearly ? plan.annual : plan.monthly, org?.discount_pct ?? 0);
  const period = unit * seats * (yearly ? 12 : 1);
  const vatRate = Number(catalog.vatRate) || 0;
  const gross = withVat(period, vatRate);
  const text = `${seats} users × ${KES(unit)} × ${yearly ? '12 months' : '1 month'} = ${KES(period)} + ${vatRate}% VAT (${KES(gross)}) per ${yearly ? 'year' : 'month'}. Upgrades during a period are charged pro rata.`;
  return { text, unit, period, gross };
}

// What is still owed on an invoice, and over the open ones.
export const dueCents = (inv) => toCents(inv?.total) - toCents(inv?.paid);
export const dueOf = (inv) => dueCents(inv) / 100;
export const openInvoices = (invoices) => (invoices ?? []).filter((i) => i.status === 'open');
export const openBalance = (invoices) => openInvoices(invoices).reduce((sum, i) => sum + dueCents(i), 0) / 100;

// The cost of a month at the company's price: nothing on the free plan.
export function monthlyEstimate(org) {
  if (!org || org.plan === 'free') return 0;
  return (toCents(org.unitPrice) * (Number(org.seats) || 0)) / 100;
}

// The invoice table's status: [text, kind].
export function invoiceState(inv) {
  if (inv.status === 'paid') return ['Paid', 'ok'];
  if (inv.status === 'void') return ['Void', ''];
  return inv.overdue ? [`Overdue · ${KES(dueOf(inv))}`, 'danger'] : [`Due · ${KES(dueOf(inv))}`, 'warn'];
}

// The staff's ERP cell: [text, kind] (kind 'danger' for the error badge).
export function erpCell(inv) {
  if (inv.erp_error) return ['ERP error', 'danger'];
  if (inv.erp_number) return [inv.erp_number, null];
  if (inv.erp_invoice_id) return ['linked', null];
  return ['–', null];
}

export const METHODS = [['mpesa-paybill', 'M-Pesa paybill'], ['bank', 'Bank transfer'], ['cash', 'Cash'], ['cheque', 'Cheque'], ['other', 'Other']];
const METHOD_SHOWN = { mpesa: 'M-Pesa', card: 'Card', 'mpesa-paybill': 'M-Pesa paybill', bank: 'Bank', cash: 'Cash', cheque: 'Cheque' };
export const methodLabel = (provider) => (Object.hasOwn(METHOD_SHOWN, provider) ? METHOD_SHOWN[provider] : String(provider ?? ''));

export function paymentState(status) {
  if (status === 'paid') return ['Received', 'ok'];
  if (status === 'pending') return ['Waiting', 'warn'];
  return ['Failed', 'danger'];
}

// A billing phone stored with its three-digit country code, in the local form.
export function localPhone(stored) {
  const value = String(stored ?? '');
  return value ? `0${value.slice(3)}` : '';
}

// A payment page's address when it may be followed: an https address, nothing else.
export function paymentUrl(url) {
  const value = typeof url === 'string' ? url.trim() : '';
  if (!/^https:\/\//i.test(value)) return null;
  try {
    return new URL(value).protocol === 'https:' ? value : null;
  } catch {
    return null;
  }
}

// The lines of the "How to pay" note.
export function howToPay(catalog, contact) {
  const last = `Invoices are due ${catalog?.dueDays ?? 0} days after issue. ${catalog?.graceDays ?? 0} days after the due date, sending pauses until the invoice is paid.`;
  const p = catalog?.providers ?? {};
  if (p.erp) return ['Press Pay on an invoice to pay online by M-Pesa or Paybill. The invoice is marked paid within minutes.', last];
  const lines = [];
  if (catalog?.paybill) lines.push(`M-Pesa Paybill ${catalog.paybill}, account: your invoice number.`);
  if (catalog?.bankDetails) lines.push(`Bank: ${catalog.bankDetails}`);
  if (p.mpesa) lines.push('Or press Pay on an invoice to get an M-Pesa prompt on your phone.');
  if (p.card) lines.push('Cards (Visa, Mastercard) are accepted online.');
  if (!lines.length) lines.push(`Contact Tarnwick for payment details: ${contact}.`);
  return [...lines, last];
}

// The note of the pay form when no online route is on.
export function offlinePayNote(catalog, number) {
  const parts = [];
  if (catalog?.paybill) parts.push(`M-Pesa Paybill ${catalog.paybill}, account ${number}.`);
  if (catalog?.bankDetails) parts.push(`Bank: ${catalog.bankDetails}, reference ${number}.`);
  parts.push('Online payment is not switched on yet. Once your payment arrives Tarnwick marks the invoice paid.');
  return parts.join(' ');
}

// The online payment choices: [value, label, description].
export function payChoices(catalog) {
  const p = catalog?.providers ?? {};
  const choices = [];
  if (p.mpesa) choices.push(['mpesa', 'M-Pesa', 'We send a payment prompt to the phone']);
  if (p.card) choices.push(['card', 'Card', 'Visa or Mastercard, on a secure payment page']);
  return choices;
}

// A plan as a choice of the plan form.
export function planChoice(plan) {
  if (plan.code === 'free') return [plan.code, plan.name, `Up to ${plan.maxUsers} users · ${plan.storageGB} GB each`];
  return [plan.code, plan.name, `${KES(plan.annual)} yearly or ${KES(plan.monthly)} monthly per user · ${plan.storageGB} GB each`];
}

// The four tiles of a company's billing page: [label, value, note, kind].
export function billingTiles(org, plan, invoices, vatRate) {
  const free = org.plan === 'free';
  const balance = openBalance(invoices);
  const overdue = openInvoices(invoices).some((i) => i.overdue);
  const cycleNote = org.cycle === 'monthly' ? 'billed monthly' : 'billed yearly';
  return [
    ['Plan', plan?.name ?? org.planName ?? org.plan ?? '', free ? `Up to ${plan?.maxUsers ?? 3} users` : `${KES(org.unitPrice)} per user / month, ${cycleNote}`],
    ['Users', String(org.seats ?? 0), free ? '' : `${org.billed_seats ?? 0} billed this period`],
    ['Estimated cost', free ? 'Free' : `${KES(monthlyEstimate(org))} / month`, free ? '' : `+ ${vatRate ?? 0}% VAT`],
    ['Balance due', KES(balance), overdue ? 'Overdue' : (org.period_end && !free ? `Renews ${day(org.period_end)}` : ''), overdue ? 'danger' : (balance > 0 ? 'warn' : 'ok')],
  ];
}

// The printable invoice, from the service's HTML parsed inertly (DOMParser): no scripts, frames,
// plug-ins, forms, base or meta elements, handlers or addresses other than http(s) (images also
// data:), under a policy that allows no script and no connection. Shown in a sandboxed frame.
const INVOICE_DROP = 'script, iframe, frame, frameset, object, embed, applet, base, meta, link, form, noscript, template, portal';
const URL_ATTRIBUTES = ['href', 'src', 'action', 'formaction', 'srcset', 'poster', 'background', 'xlink:href', 'ping', 'data', 'codebase', 'cite', 'longdesc', 'lowsrc', 'dynsrc'];
export const INVOICE_POLICY = "default-src 'none'; style-src 'unsafe-inline'; img-src data: https:; font-src data:";

export function invoiceDocument(doc) {
  for (const node of [...doc.querySelectorAll(INVOICE_DROP)]) node.remove();
  for (const el of [...doc.querySelectorAll('*')]) {
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on')) el.removeAttribute(attr.name);
      else if (URL_ATTRIBUTES.includes(name)) {
        const value = attr.value.trim().replace(/[\u0000-\u0020]/g, '');
        const image = name === 'src' && el.localName === 'img' && /^data:image\/(png|jpeg|gif|webp);/i.test(value);
        if (name === 'srcset' || !(/^https?:/i.test(value) || image)) el.removeAttribute(attr.name);
      }
    }
  }
  const policy = doc.createElement('meta');
  policy.setAttribute('http-equiv', 'Content-Security-Policy');
  policy.setAttribute('content', INVOICE_POLICY);
  doc.head.prepend(policy);
  return `<!doctype html>${doc.documentElement.outerHTML}`;
}

// --- staff sections ---

// Application statuses: [status, badge, kind, filter label]; 'all' is no filter.
export const APP_STATUSES = [
  ['pending', 'Waiting for review', 'warn', 'Pending'],
  ['approved', 'Approved', 'ok', 'Approved'],
  ['rejected', 'Rejected', 'danger', 'Rejected'],
  ['failed', 'Approval stopped', 'danger', 'Stopped'],
  ['all', '', '', 'All'],
];

export function appBadge(status) {
  const known = APP_STATUSES.find(([s]) => s === status && s !== 'all');
  return known ? [known[1], known[2]] : [String(status ?? ''), ''];
}

export const applicationsPath = (filter) => (filter === 'all' ? '/applications' : `/applications?status=${encodeURIComponent(filter)}`);

// A document's size: whole kilobytes, at least 1.
export const docSize = (bytes) => `${numberText(Math.max(1, Math.round((Number(bytes) || 0) / 1024)))} KB`;

// The document types shown inline (in the viewer): PDF and common pictures. Everything else is only
// saved, as plain bytes.
const INLINE_TYPES = ['application/pdf', 'image/png', 'image/jpeg', 'image/gif', 'image/webp'];
export function inlineType(type) {
  const base = String(type ?? '').split(';')[0].trim().toLowerCase();
  return INLINE_TYPES.includes(base) ? base : null;
}

// The review dialog's label and value pairs, in order.
export function reviewRows(app) {
  const users = Number(app.users) || 0;
  const rows = [
    ['Reference', app.reference],
    ['Company', app.company],
    ['Domain', app.domain],
    ['KRA PIN', app.kra_pin],
    ['Address', app.address || '—'],
    ['Plan', `${app.planName} · ${users} ${users === 1 ? 'user' : 'users'} · ${app.cycle === 'monthly' ? 'monthly' : 'yearly'}`],
    ['Administrator', `${app.admin_name} · will get ${app.admin_local}@${app.domain}`],
    ['Contact', `${app.contact_email} · ${app.contact_phone}`],
    ['Applied', when(app.created_at)],
  ];
  if (app.reviewed_at) rows.push(['Reviewed', `${when(app.reviewed_at)} by ${app.reviewed_by ?? ''}`]);
  if (app.reason) rows.push(['Reason given', app.reason]);
  if (app.last_error) rows.push(['Stopped at', app.last_error]);
  if (app.admin_email) rows.push(['Set up', `${app.admin_email}${app.invoice_id ? ' · first invoice issued' : ''}`]);
  return rows;
}

// The company form's body; `adding` also sends the plan and the billing cycle.
export function companyBody(v, adding) {
  const body = {
    name: String(v.name ?? '').trim(),
    domains: String(v.domains ?? '').split(',').map((d) => d.trim().toLowerCase()).filter(Boolean),
  };
  if (adding) Object.assign(body, { plan: v.plan, cycle: v.cycle });
  const discount = String(v.discountPct ?? '').trim();
  return Object.assign(body, {
    billingEmail: String(v.billingEmail ?? '').trim(), billingPhone: String(v.billingPhone ?? '').trim(),
    kraPin: String(v.kraPin ?? '').trim(), address: String(v.address ?? '').trim(),
    discountPct: discount === '' ? 0 : Number(discount), exempt: Boolean(v.exempt), notes: String(v.notes ?? ''),
  });
}

// Domains a company may take: those of no company, and when editing its own.
export function freeDomains(domains, org) {
  const own = new Set((org?.domains ?? []).map((d) => String(d).toLowerCase()));
  return domains.filter((d) => !d.org || own.has(String(d.domain).toLowerCase())).map((d) => d.domain);
}

// The companies table's badges: [text, kind].
export function companyBadges(org) {
  const badges = [org.status === 'limited' ? ['Sending paused', 'danger'] : ['Active', 'ok']];
  if (org.exempt) badges.push(['Exempt', '']);
  if (Number(org.discount_pct)) badges.push([`${org.discount_pct}% off`, '']);
  return badges;
}

export const SETTINGS_TEXTS = [
  ['sellerName', 'Trading name'], ['sellerLegal', 'Legal name'], ['sellerPin', 'KRA PIN'], ['invoicePrefix', 'Invoice number prefix'],
  ['sellerAddress', 'Address'], ['sellerEmail', 'Billing email'], ['sellerPhone', 'Phone'], ['paybill', 'M-Pesa paybill number'],
];

// The settings to save: the plans as received with the typed prices, the rules as numbers, the texts
// trimmed; never the payment routes.
export function settingsBody(settings, typed) {
  const plans = structuredClone(settings.plans ?? {});
  for (const [code, plan] of Object.entries(plans)) {
    plan.monthly = Number(typed.prices?.[code]?.monthly);
    plan.annual = Number(typed.prices?.[code]?.annual);
  }
  const body = { plans, vatRate: Number(typed.vatRate), dueDays: Number(typed.dueDays), graceDays: Number(typed.graceDays) };
  for (const [key] of [...SETTINGS_TEXTS, ['bankDetails']]) body[key] = String(typed[key] ?? '').trim();
  return body;
}

// The Mail system tiles: [label, value, note, kind].
export function systemTiles(health) {
  const days = health?.tlsDaysLeft;
  const known = days !== null && days !== undefined;
  const disk = health?.disk;
  return [
    ['Mail server', health?.stalwart ? 'Running' : 'Not answering', '', health?.stalwart ? 'ok' : 'danger'],
    ['Outgoing queue', health?.queue ?? '—', 'messages waiting', ''],
    ['Certificate', known ? `${days} days` : '—', 'until it renews', known && days < 14 ? 'danger' : 'ok'],
    ['Disk', disk ? `${disk.usedPct}% used` : '—', disk ? `${disk.freeGB} GB free` : '', disk?.usedPct > 85 ? 'warn' : 'ok'],
  ];
}

export const queueTo = (to) => (Array.isArray(to) ? to.join(', ') : String(to ?? ''));

// --- the console ---

const SVG_NS = 'http://www.w3.org/2000/svg';

function h(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (value === true) node.setAttribute(key, '');
    else node.setAttribute(key, String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function lineIcon(paths, size = 18) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  const attrs = { viewBox: '0 0 24 24', width: size, height: size, fill: 'none', stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', focusable: 'false' };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, String(v));
  for (const d of paths) {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

export function btn(label, onclick, kind = 'ghost') {
  return h('button', { type: 'button', class: `btn btn-${kind}`, onclick }, label);
}

export function badge(text, kind = '') {
  return h('span', { class: `cn-badge${kind ? ` ${kind}` : ''}` }, text);
}

// A table of `columns` ({label, key | render, num}); with no rows the `empty` text.
export function table(columns, rows, empty = 'Nothing here yet.') {
  if (!rows.length) return h('p', { class: 'cn-empty' }, empty);
  const head = h('tr', {}, columns.map((c) => h('th', { scope: 'col', class: c.num ? 'num' : null }, c.label)));
  const body = rows.map((row) => h('tr', {}, columns.map((c) => {
    const value = c.render ? c.render(row) : row[c.key];
    return h('td', { 'data-label': c.label, class: c.num ? 'num' : null }, value ?? '');
  })));
  return h('div', { class: 'cn-table-wrap' }, h('table', { class: 'cn-table' }, h('thead', {}, head), h('tbody', {}, body)));
}

export function tiles(items) {
  return h('div', { class: 'cn-tiles' }, items.filter(Boolean).map(([label, value, note, kind]) => h('div', { class: `cn-tile${kind ? ` ${kind}` : ''}` },
    h('span', { class: 'cn-tile-label' }, label), h('strong', { class: 'cn-tile-value' }, value ?? ''), note ? h('span', { class: 'cn-tile-note' }, note) : null)));
}

function pageHead(title, sub, actions = []) {
  return h('div', { class: 'cn-head' },
    h('div', {}, h('h2', {}, title), sub ? h('p', { class: 'cn-sub' }, sub) : null),
    actions.length ? h('div', { class: 'cn-actions' }, actions) : null);
}

const who = (first, ...rest) => h('div', { class: 'cn-who' }, h('strong', {}, first), rest.filter(Boolean).map((line) => h('span', {}, line)));

export function setupAdmin({ mount, auth, guarded, toast, copyText, hub, renewAuth, leave, deviceSignIn }) {
  const call = (method, path, body, raw) => adminApi(auth(), method, path, body, raw);
  const st = { me: null, view: 'overview', org: '', orgs: [], plans: null, domainDetail: null, footerDomain: '', appStatus: 'pending' };

  const side = h('nav', { class: 'cn-side', 'aria-label': 'Console sections' });
  const main = h('div', { class: 'cn-main' });
  const root = h('section', { id: 'admin', class: 'console', 'aria-label': 'Administration', hidden: true }, side, main);
  mount.append(root);
  const dialog = h('dialog', { class: 'cn-dialog', 'aria-label': 'Administration' });
  document.body.append(dialog);
  // The dialog's current settle function: Cancel, Escape and closing resolve it with null.
  let settle = null;
  // The page's toast moves into the open modal dialog to stay visible; it goes back to the page
  // before the dialog's content is replaced, so that it is never thrown away with it.
  const fillDialog = (...content) => {
    const box = dialog.querySelector('#toast');
    if (box) document.body.append(box);
    dialog.replaceChildren(...content);
  };
  const closeDialog = (result) => {
    const done = settle;
    settle = null;
    if (dialog.open) dialog.close();
    fillDialog();
    done?.(result);
  };
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    closeDialog(null);
  });

  const staff = () => Boolean(st.me?.superAdmin);
  const orgQ = () => orgQuery(st.me, st.org);
  const currentOrg = () => (staff() ? st.orgs.find((o) => String(o.id) === String(st.org)) ?? null : st.orgs[0] ?? null);
  const plans = async () => {
    st.plans ??= await call('GET', '/billing/plans');
    return st.plans;
  };
  async function domainsInView() {
    const answer = await call('GET', '/domains');
    const all = Array.isArray(answer.domains) ? answer.domains : [];
    const org = currentOrg();
    if (!org) return all;
    const own = new Set((org.domains ?? []).map((d) => String(d).toLowerCase()));
    return all.filter((d) => own.has(String(d.domain).toLowerCase()));
  }

  // --- form dialog ---

  function field(f, inputs) {
    const id = `cnf-${f.name}`;
    const hint = f.hint ? h('small', { class: 'cn-hint' }, f.hint) : null;
    if (f.type === 'note') {
      const note = h('p', { class: f.class ?? 'cn-intro' }, f.label);
      if (f.name) inputs[f.name] = note;
      return note;
    }
    if (f.type === 'checkbox') {
      const input = h('input', { type: 'checkbox', id, name: f.name });
      input.checked = Boolean(f.value);
      inputs[f.name] = input;
      return h('label', { class: 'cn-check' }, input, h('span', {}, f.label));
    }
    if (f.type === 'radio') {
      const group = h('div', { class: 'cn-radios' }, f.options.map(([value, label, description]) => {
        const input = h('input', { type: 'radio', name: `cnf-${f.name}`, value });
        input.checked = value === f.value;
        input.addEventListener('change', () => f.onchange?.(value, inputs));
        return h('label', { class: 'cn-radio' }, input, h('span', {}, h('strong', {}, label), description ? h('small', {}, description) : null));
      }));
      inputs[f.name] = group;
      return h('fieldset', { class: 'cn-field' }, h('legend', {}, f.label), group, hint);
    }
    let input;
    if (f.type === 'select') {
      input = h('select', { id, name: f.name, required: f.required }, f.options.map(([value, label]) => h('option', { value }, label)));
      if (f.value !== undefined) input.value = f.value;
    } else if (f.type === 'textarea') {
      input = h('textarea', { id, name: f.name, rows: f.rows ?? 4, placeholder: f.placeholder, required: f.required, spellcheck: 'false' });
      input.value = f.value ?? '';
    } else {
      input = h('input', { id, name: f.name, type: f.type ?? 'text', placeholder: f.placeholder, required: f.required, step: f.step, min: f.min, autocomplete: 'off' });
      input.value = f.value ?? '';
    }
    if (f.oninput) input.addEventListener('input', () => f.oninput(input.value, inputs));
    inputs[f.name] = input;
    return h('div', { class: 'cn-field' }, h('label', { for: id }, f.label), input, hint);
  }

  function form({ title, intro, fields = [], submit = 'Save', danger = false, onSubmit }) {
    if (settle) closeDialog(null);
    const inputs = {};
    const error = h('p', { class: 'error', role: 'alert', hidden: true });
    const save = h('button', { type: 'submit', class: `btn ${danger ? 'btn-danger' : 'btn-primary'}` }, submit);
    const cancel = h('button', { type: 'button', class: 'btn btn-ghost', onclick: () => closeDialog(null) }, 'Cancel');
    const body = h('form', { class: 'cn-form', novalidate: false },
      h('h2', {}, title), intro ? h('p', { class: 'cn-intro' }, intro) : null,
      fields.map((f) => field(f, inputs)), error, h('div', { class: 'cn-actions cn-form-foot' }, save, cancel));
    const values = () => Object.fromEntries(fields.filter((f) => f.type !== 'note').map((f) => {
      const input = inputs[f.name];
      if (f.type === 'checkbox') return [f.name, input.checked];
      if (f.type === 'radio') return [f.name, input.querySelector('input:checked')?.value ?? ''];
      return [f.name, input.value];
    }));
    const result = new Promise((resolve) => { settle = resolve; });
    body.addEventListener('submit', async (e) => {
      e.preventDefault();
      save.disabled = true;
      error.hidden = true;
      try {
        const v = values();
        const answer = onSubmit ? await onSubmit(v) : v;
        closeDialog(answer ?? true);
      } catch (failure) {
        error.textContent = failure?.message || 'Something went wrong.';
        error.hidden = false;
      } finally {
        save.disabled = false;
      }
    });
    fillDialog(body);
    dialog.showModal();
    body.querySelector('input:not([type="checkbox"]):not([type="radio"]), select, textarea')?.focus();
    return result;
  }

  function confirmTyped(title, text, word, submit = 'Delete') {
    return form({
      title, intro: text, danger: true, submit,
      fields: [{ name: 'word', label: `Type ${word} to confirm`, required: true }],
      onSubmit: ({ word: typed }) => {
        if (!typedMatches(typed, word)) throw new Error(`Type ${word} exactly.`);
        return true;
      },
    }).then((r) => r === true);
  }

  // Temporary passwords: shown once; "Done" leaves none of them in the page.
  function passwordDialog(title, rows, days) {
    if (settle) closeDialog(null);
    const done = btn('Done', () => closeDialog(true));
    const copy = btn('Copy details', async () => {
      toast((await copyText(passwordDetails(rows))) ? 'Copied' : 'Copy failed: select the text instead');
    }, 'primary');
    fillDialog(h('div', { class: 'cn-form' },
      h('h2', {}, title),
      h('p', { class: 'cn-intro' }, `Give these details to each person. Temporary passwords are shown only once and stop working after ${days} days.`),
      h('dl', { class: 'adm-secret' }, rows.map((r) => [h('dt', {}, r.email), h('dd', { class: 'mono' }, r.tempPassword)])),
      h('div', { class: 'cn-actions cn-form-foot' }, copy, done)));
    const result = new Promise((resolve) => { settle = resolve; });
    dialog.showModal();
    copy.focus();
    return result;
  }

  // Runs one request from a menu or button; a failure shows as a toast and nothing is redrawn.
  async function act(path, body, message, method = 'POST') {
    const ok = await guarded(async () => {
      await call(method, path, body);
      return true;
    });
    if (!ok) return;
    toast(message);
    redraw();
  }

  // --- the frame ---

  function drawSide() {
    const head = h('div', { class: 'cn-side-head' });
    if (staff()) {
      const picker = h('select', { class: 'cn-org', 'aria-label': 'Company' },
        h('option', { value: '' }, 'All companies'), st.orgs.map((o) => h('option', { value: String(o.id) }, o.name)));
      picker.value = st.org;
      picker.addEventListener('change', () => {
        st.org = picker.value;
        st.domainDetail = null;
        redraw();
      });
      head.append(h('span', { class: 'cn-org-label' }, 'Viewing'), picker);
    } else if (st.orgs[0]) {
      head.append(h('strong', {}, st.orgs[0].name), h('span', { class: 'cn-org-label' }, 'Company administrator'));
    }
    const allowed = new Set(sectionsFor(st.me));
    const navs = h('div', { class: 'cn-navs' }, SECTIONS.filter((s) => allowed.has(s.id)).map((s) => h('button', {
      type: 'button', class: `cn-nav${s.id === st.view ? ' on' : ''}`, 'data-section': s.id,
      'aria-current': s.id === st.view ? 'page' : null, onclick: () => switchTo(s.id),
    }, lineIcon(s.icon), h('span', {}, s.label))));
    const product = h('p', { class: 'cn-product' }, 'Pelora Mail for business · ', h('a', { href: PRODUCT_SITE, target: '_blank', rel: 'noopener noreferrer' }, 'pelora.example'));
    side.replaceChildren(head, navs, product);
    navs.querySelector('.on')?.scrollIntoView?.({ block: 'nearest', inline: 'center' });
  }

  let drawing = 0;
  async function redraw() {
    const mine = ++drawing;
    drawSide();
    main.replaceChildren(h('p', { class: 'cn-loading' }, 'Loading…'));
    const loader = LOADERS[st.view] ?? LOADERS.overview;
    const content = await guarded(() => loader());
    // A section chosen meanwhile draws itself; late answers are dropped.
    if (content && mine === drawing) main.replaceChildren(...[content].flat());
  }

  function switchTo(id) {
    st.view = id;
    if (id !== 'domains') st.domainDetail = null;
    redraw();
  }

  // --- Overview ---

  async function overview() {
    const ov = await call('GET', `/overview${orgQ()}`);
    const org = currentOrg();
    const allCompanies = staff() && !st.org;
    const title = org?.name ?? ov.org?.name ?? (allCompanies ? 'All companies' : 'Overview');
    const domains = ov.domains ?? [];
    const sub = allCompanies ? 'Tarnwick staff view of every company on Pelora Mail.' : `Domains: ${domains.length ? domains.join(', ') : 'none yet'}`;
    const out = [pageHead(title, sub)];
    const alerts = overviewAlerts(ov);
    if (alerts.length) {
      out.push(h('ul', { class: 'cn-alerts' }, alerts.map(([text, kind, to]) => h('li', { class: kind }, h('span', {}, text), btn('Open', () => switchTo(to))))));
    }
    const billing = ov.billing;
    out.push(tiles([
      ['Users', String(ov.users ?? 0), ov.org ? `${ov.org.billed_seats ?? 0} billed` : ''],
      ['Storage used', `${ov.usedGB ?? 0} GB`],
      ['Domains', String(domains.length)],
      billing && ['Plan', billing.plan ?? '', billing.unitPrice ? `${KES(billing.unitPrice)} per user / month` : 'Free'],
      billing && ['Balance due', KES(billing.balance), billing.nextRenewal ? `Renews ${day(billing.nextRenewal)}` : '', Number(billing.balance) ? 'warn' : ''],
    ]));
    const rev = ov.revenue;
    if (rev) {
      out.push(h('h3', { class: 'cn-h3' }, 'Business'), tiles([
        ['Monthly recurring revenue', KES(rev.mrr), `${rev.paying ?? 0} paying of ${rev.orgs ?? 0} companies`],
        ['Outstanding', KES(rev.outstanding), '', Number(rev.outstanding) ? 'warn' : ''],
        ['Overdue', KES(rev.overdue), '', Number(rev.overdue) ? 'danger' : ''],
        ['Paid this month', KES(rev.paidThisMonth)],
        ['Sending paused', String(rev.limited ?? 0), 'companies', Number(rev.limited) ? 'danger' : ''],
      ]));
      const series = rev.series ?? [];
      if (series.length) {
        const heights = barHeights(series);
        out.push(h('div', { class: 'cn-bars', role: 'img', 'aria-label': 'Payments received per month' }, series.map((s, i) => {
          const bar = h('span', { class: 'cn-bar', title: `${s.month}: ${KES(s.amount)}` });
          bar.style.setProperty('height', `${heights[i]}%`);
          return h('div', { class: 'cn-bar-col' }, bar, h('small', {}, String(s.month).slice(5, 7)));
        })));
      }
      const health = ov.health ?? {};
      out.push(h('h3', { class: 'cn-h3' }, 'Mail system'), tiles([
        ['Mail server', health.stalwart ? 'Running' : 'Not answering', '', health.stalwart ? 'ok' : 'danger'],
        ['Outgoing queue', health.queue ?? '—', 'messages waiting', Number(health.queue) > 50 ? 'warn' : ''],
        ['Certificate', health.tlsDaysLeft !== null && health.tlsDaysLeft !== undefined ? `${health.tlsDaysLeft} days` : '—', 'until renewal', health.tlsDaysLeft !== null && health.tlsDaysLeft !== undefined && health.tlsDaysLeft < 14 ? 'danger' : ''],
        ['Disk', health.disk ? `${health.disk.usedPct}% used` : '—', health.disk ? `${health.disk.freeGB} GB free` : '', health.disk?.usedPct > 85 ? 'warn' : ''],
      ]));
    }
    if (ov.org) out.push(recallSettingCard(call, orgQ(), toast));
    out.push(h('h3', { class: 'cn-h3' }, 'Recent activity'), activityTable(ov.events ?? [], 'No activity yet.'));
    return out;
  }

  function activityTable(events, empty, withIp = false) {
    const columns = [
      { label: 'When', render: (e) => when(e.at) },
      { label: 'Who', render: (e) => h('span', { class: 'cn-wrap' }, e.actor ?? '') },
      { label: 'What', render: (e) => String(e.action ?? '').replace(/-/g, ' ') },
      { label: 'Target', render: (e) => h('span', { class: 'cn-wrap' }, e.target ?? '') },
    ];
    if (withIp) columns.push({ label: 'From', key: 'ip' });
    return table(columns, events, empty);
  }

  // --- Users ---

  async function usersInView() {
    const [answer, domains] = await Promise.all([call('GET', '/users'), domainsInView()]);
    const names = new Set(domains.map((d) => d.domain));
    return { users: (answer.users ?? []).filter((u) => names.has(u.domain)), domains };
  }

  function download(name, text, type) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    const link = h('a', { href: url, download: name, hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  async function users() {
    const { users: list, domains } = await usersInView();
    const search = h('input', { type: 'search', class: 'cn-search', placeholder: 'Search by name or address', 'aria-label': 'Search by name or address' });
    const filter = h('select', { class: 'cn-filter', 'aria-label': 'Domain', hidden: domains.length < 2 },
      h('option', { value: '' }, 'All domains'), domains.map((d) => h('option', { value: d.domain }, d.domain)));
    const holder = h('div', {});
    const draw = () => holder.replaceChildren(table([
      { label: 'User', render: (u) => who(u.name || u.local, u.email, u.aliases?.length ? `Also ${u.aliases.join(', ')}` : null) },
      { label: 'Storage', render: usage },
      { label: 'Status', render: (u) => h('span', { class: 'cn-badges' }, userBadges(u).map(([t, k]) => badge(t, k))) },
      { label: '', render: (u) => manageMenu(u, domains) },
    ], list.filter((u) => userMatches(u, search.value, filter.value)), 'No users match.'));
    search.addEventListener('input', draw);
    filter.addEventListener('change', draw);
    draw();
    return [
      pageHead('Users', list.length === 1 ? '1 mailbox' : `${list.length} mailboxes`, [
        btn('Export CSV', () => download('pelora-users.csv', usersCsv(list), 'text/csv')),
        btn('Import CSV', () => importUsers(domains)),
        btn('Add user', () => addUser(domains), 'primary'),
      ]),
      h('div', { class: 'cn-tools' }, search, filter),
      holder,
    ];
  }

  function usage(u) {
    const used = storage(u.usedMB);
    if (!u.quotaGB) return h('div', { class: 'cn-usage' }, used);
    const bar = h('span', {});
    bar.style.setProperty('width', `${Math.min(100, Math.round((100 * (Number(u.usedMB) || 0)) / (u.quotaGB * 1000)))}%`);
    return h('div', { class: 'cn-usage' }, `${used} of ${u.quotaGB} GB`, h('span', { class: 'cn-meter' }, bar));
  }

  function manageMenu(u) {
    const menu = h('details', { class: 'cn-menu' });
    const item = (label, run, danger = false) => h('button', {
      type: 'button', role: 'menuitem', class: danger ? 'danger' : null,
      onclick: () => {
        menu.open = false;
        run();
      },
    }, label);
    const uid = seg(u.id);
    const items = {
      edit: () => item('Edit', () => editUser(u)),
      reset: () => item('Reset password', () => resetPassword(u)),
      suspend: () => item('Suspend sign-in', () => act(`/users/${uid}/suspend`, {}, `${u.email} is suspended`)),
      unsuspend: () => item('Unsuspend', () => act(`/users/${uid}/unsuspend`, {}, `${u.email} can sign in again`)),
      grant: () => item('Make company admin', () => act(`/users/${uid}/company-admin`, { on: true }, `${u.email} is now a company admin`)),
      revoke: () => item('Remove admin rights', () => act(`/users/${uid}/company-admin`, { on: false }, 'Admin rights removed')),
      delete: () => item('Delete…', () => deleteUser(u), true),
    };
    menu.append(h('summary', { class: 'btn btn-ghost', 'aria-label': `Manage ${u.email}` }, 'Manage'),
      h('div', { class: 'cn-menu-items', role: 'menu' }, manageItems(u, st.me).map((id) => items[id]())));
    return h('div', { class: 'cn-row-actions' }, menu);
  }

  const domainChoice = (domains) => ({ name: 'domain', label: 'Domain', type: 'select', options: domains.map((d) => [d.domain, `@${d.domain}`]), value: domains[0]?.domain });

  async function addUser(domains) {
    const [catalog] = await Promise.all([guarded(plans)]);
    const org = currentOrg();
    const plan = org ? (catalog?.plans ?? []).find((p) => p.code === org.plan) : null;
    let made = null;
    await form({
      title: 'Add a user', submit: 'Create user',
      fields: [
        { name: 'local', label: 'Address (before the @)', required: true, placeholder: 'amina' },
        domainChoice(domains),
        { name: 'name', label: 'Full name', placeholder: 'Amina Otieno' },
        { name: 'quotaGB', label: 'Storage (GB)', type: 'number', step: 0.5, min: 0, value: plan ? String(plan.storageGB) : '', hint: plan ? `${plan.name} includes ${plan.storageGB} GB per user.` : 'Blank means no limit.' },
        { name: 'recovery', label: 'Recovery email (optional)', type: 'email', placeholder: 'their personal email, for password resets' },
      ],
      onSubmit: async (v) => {
        const quota = v.quotaGB.trim();
        made = await call('POST', '/users', { local: v.local.trim(), domain: v.domain, name: v.name.trim(), quotaGB: quota === '' ? null : quota });
        const recovery = v.recovery.trim();
        if (recovery) {
          const all = await call('GET', '/users');
          const user = (all.users ?? []).find((u) => u.email === made.email);
          if (user) await call('PATCH', `/users/${seg(user.id)}`, { recoveryEmail: recovery });
        }
        return true;
      },
    });
    if (!made) return;
    await passwordDialog(`${made.email} is ready`, [{ email: made.email, tempPassword: made.tempPassword }], made.expiresInDays);
    made = null;
    redraw();
  }

  async function importUsers(domains) {
    const names = domains.map((d) => d.domain);
    let answer = null;
    await form({
      title: 'Import users from CSV', submit: 'Import',
      intro: `One user per line with a header row: email,name (and optional quotagb). Addresses must be on ${names.length ? names.join(', ') : 'your domains'}.`,
      fields: [{ name: 'csv', label: 'CSV', type: 'textarea', rows: 10, required: true, value: 'email,name\n' }],
      onSubmit: async (v) => {
        answer = await call('POST', '/users/import', { csv: v.csv });
        return true;
      },
    });
    if (!answer) return;
    const results = answer.results ?? [];
    const failed = results.filter((r) => r.error);
    const made = results.filter((r) => r.tempPassword);
    const days = answer.expiresInDays;
    answer = null;
    if (failed.length) toast(`${failed.length} ${failed.length === 1 ? 'row' : 'rows'} skipped: ${failed.map((r) => `${r.email || '?'} (${r.error})`).join('; ')}`);
    if (made.length) await passwordDialog(`${made.length} ${made.length === 1 ? 'user' : 'users'} created`, made, days);
    redraw();
  }

  async function editUser(u) {
    const saved = await form({
      title: `Edit ${u.email}`,
      fields: [
        { name: 'name', label: 'Full name', value: u.name ?? '' },
        { name: 'quotaGB', label: 'Storage (GB)', type: 'number', step: 0.5, min: 0, value: u.quotaGB ? String(u.quotaGB) : '', hint: 'Blank means no limit.' },
        { name: 'aliases', label: 'Other addresses (aliases)', value: (u.aliases ?? []).join(', '), placeholder: `sales@${u.domain}, info@${u.domain}`, hint: 'Mail to these addresses arrives in this mailbox.' },
        { name: 'recoveryEmails', label: 'Recovery emails', value: (u.recoveryEmails?.length ? u.recoveryEmails : [u.recoveryEmail].filter(Boolean)).join(', '), placeholder: 'name@gmail.com, name@yahoo.com', hint: 'Up to 3, outside this mailbox, separated by commas. Forgot password? sends a one-time link to each.' },
        { name: 'recoveryPhone', label: 'Recovery phone', type: 'tel', value: u.recoveryPhone ?? '', placeholder: '07XX XXX XXX', hint: 'Gets the reset link by SMS.' },
      ],
      onSubmit: (v) => call('PATCH', `/users/${seg(u.id)}`, editBody(v)),
    });
    if (!saved) return;
    toast('Saved');
    redraw();
  }

  async function resetPassword(u) {
    const options = [...(u.recoveryEmails?.length ? u.recoveryEmails : [u.recoveryEmail].filter(Boolean)), u.recoveryPhone].filter(Boolean);
    let answer = null;
    await form({
      title: `Reset password for ${u.email}`, submit: 'Reset password',
      intro: `The user is signed out on every device straight away. Recovery options: ${options.length ? options.join(', ') : 'none'}.`,
      fields: [
        { name: 'how', label: 'How should they get the new password?', type: 'radio', value: u.recoveryEmail ? 'email' : 'show', options: [['email', 'Email reset instructions', 'A one-time link to their personal address'], ['show', 'Show me a temporary password', 'You pass it on yourself']] },
        { name: 'to', label: 'Send to', type: 'email', value: u.recoveryEmail ?? '', placeholder: 'their personal email' },
        { name: 'remember', label: 'Keep this as their recovery email', type: 'checkbox', value: true },
        { name: 'clearRecovery', label: 'Also remove all their recovery emails and phone (after a break-in)', type: 'checkbox', value: false },
      ],
      onSubmit: async (v) => {
        if (v.how === 'email' && !v.to.trim()) throw new Error('Enter the address to send the instructions to.');
        answer = await call('POST', `/users/${seg(u.id)}/reset`, resetBody(v));
        return true;
      },
    });
    if (!answer) return;
    const got = answer;
    answer = null;
    if (got.sentTo) toast(`Reset instructions sent to ${got.sentTo}. The link works for ${got.linkHours} hours.`);
    else await passwordDialog('Password reset', [{ email: got.email, tempPassword: got.tempPassword }], got.expiresInDays);
    redraw();
  }

  async function deleteUser(u) {
    if (!(await confirmTyped(`Delete ${u.email}?`, 'All of its mail, contacts and calendars are deleted. This cannot be undone.', u.email))) return;
    act(`/users/${seg(u.id)}`, { confirm: u.email }, `${u.email} deleted`, 'DELETE');
  }

  // --- Administrators ---

  async function admins() {
    const { users: list } = await usersInView();
    const holders = list.filter((u) => u.companyAdmin || u.admin);
    const candidates = list.filter((u) => !u.companyAdmin && !u.admin);
    const add = async () => {
      if (!candidates.length) {
        toast('Every user is already an administrator.');
        return;
      }
      const ok = await form({
        title: 'Add an administrator', submit: 'Give admin rights',
        fields: [{ name: 'user', label: 'User', type: 'select', options: candidates.map((u) => [String(u.id), `${u.name || u.local} <${u.email}>`]), value: String(candidates[0].id) }],
        onSubmit: (v) => call('POST', `/users/${seg(v.user)}/company-admin`, { on: true }),
      });
      if (!ok) return;
      toast('Administrator added');
      redraw();
    };
    const out = [
      pageHead('Administrators', `Company administrators manage users, groups, domains and billing for their company. They sign in at ${ADMIN_PORTAL}.`, [btn('Add administrator', add, 'primary')]),
      table([
        { label: 'Administrator', render: (u) => who(u.name || u.local, u.email) },
        { label: 'Role', render: (u) => badge(u.admin ? 'Tarnwick admin' : 'Company admin', 'brand') },
        {
          label: '',
          render: (u) => (u.admin || u.email.toLowerCase() === String(st.me?.email).toLowerCase() ? null
            : h('div', { class: 'cn-row-actions' }, btn('Remove admin rights', () => act(`/users/${seg(u.id)}/company-admin`, { on: false }, 'Admin rights removed'), 'danger'))),
        },
      ], holders, 'No company administrators yet.'),
    ];
    if (staff() && !st.org) {
      const answer = await call('GET', '/admins');
      out.push(h('h3', { class: 'cn-h3' }, 'Tarnwick staff (all companies)'), h('p', {}, (answer.fullAdmins ?? []).join(', ')));
    }
    return out;
  }

  // --- Activity log ---

  async function activity() {
    const search = h('input', { type: 'search', class: 'cn-search', placeholder: 'Search the log (address, action…)', 'aria-label': 'Search the log' });
    const holder = h('div', {});
    const load = async () => {
      const answer = await call('GET', auditPath(orgQ(), search.value));
      holder.replaceChildren(activityTable(answer.events ?? [], 'Nothing found.', true));
    };
    await load();
    let timer = null;
    search.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(() => guarded(load), 300);
    });
    return [pageHead('Activity log', 'Every change made in this console: who did it, when and from where.'), h('div', { class: 'cn-tools' }, search), holder];
  }

  // --- Group addresses and shared mailboxes ---

  async function groups() {
    const [answer, domains] = await Promise.all([call('GET', '/lists'), domainsInView()]);
    const names = new Set(domains.map((d) => d.domain));
    const lists = (answer.lists ?? []).filter((l) => names.has(l.domain));
    const edit = async (item) => {
      const ok = await form({
        title: item ? `Edit ${item.email}` : 'Add a group address', submit: item ? 'Save' : 'Create group',
        fields: [
          ...(item ? [] : [{ name: 'local', label: 'Address (before the @)', required: true, placeholder: 'team' }, domainChoice(domains)]),
          { name: 'description', label: 'Description', value: item?.description ?? '', placeholder: 'Everyone in sales' },
          { name: 'members', label: 'Members', type: 'textarea', value: (item?.members ?? []).join('\n'), hint: 'One address per line. Outside addresses are allowed.' },
        ],
        onSubmit: (v) => (item
          ? call('PATCH', `/lists/${seg(item.id)}`, { description: v.description.trim(), members: splitMembers(v.members) })
          : call('POST', '/lists', { description: v.description.trim(), members: splitMembers(v.members), local: v.local.trim(), domain: v.domain })),
      });
      if (!ok) return;
      toast('Saved');
      redraw();
    };
    const remove = async (item) => {
      if (await confirmTyped(`Delete ${item.email}?`, 'Mail sent to it will bounce.', item.email)) act(`/lists/${seg(item.id)}`, {}, 'Deleted', 'DELETE');
    };
    return [
      pageHead('Group addresses', 'One address that delivers to several people, like team@ or sales@.', [btn('Add group', () => edit(null), 'primary')]),
      table([
        { label: 'Address', render: (l) => who(l.email, l.description) },
        { label: 'Members', render: (l) => h('span', { class: 'cn-wrap' }, l.members?.length ? l.members.join(', ') : 'No members yet') },
        { label: '', render: (l) => h('div', { class: 'cn-row-actions' }, btn('Edit', () => edit(l)), btn('Delete', () => remove(l), 'danger')) },
      ], lists, 'No group addresses yet.'),
    ];
  }

  async function shared() {
    const [answer, domains] = await Promise.all([call('GET', '/shared'), domainsInView()]);
    const names = new Set(domains.map((d) => d.domain));
    const boxes = (answer.shared ?? []).filter((l) => names.has(l.domain));
    const edit = async (item) => {
      const ok = await form({
        title: item ? `Edit ${item.email}` : 'Add a shared mailbox', submit: item ? 'Save' : 'Create',
        fields: [
          ...(item ? [] : [{ name: 'local', label: 'Address (before the @)', required: true, placeholder: 'info' }, domainChoice(domains)]),
          { name: 'name', label: 'Display name', value: item?.name ?? '', placeholder: 'Info desk' },
          { name: 'members', label: 'People with access', type: 'textarea', value: (item?.members ?? []).join('\n'), hint: 'One of your users per line.' },
        ],
        onSubmit: (v) => (item
          ? call('PATCH', `/shared/${seg(item.id)}`, { name: v.name.trim(), members: splitMembers(v.members) })
          : call('POST', '/shared', { name: v.name.trim(), members: splitMembers(v.members), local: v.local.trim(), domain: v.domain })),
      });
      if (!ok) return;
      toast('Saved');
      redraw();
    };
    const remove = async (item) => {
      if (await confirmTyped(`Delete ${item.email}?`, 'Its mail is deleted.', item.email)) act(`/shared/${seg(item.id)}`, { confirm: item.email }, 'Deleted', 'DELETE');
    };
    return [
      pageHead('Shared mailboxes', `A mailbox several people read and answer from, like info@ or support@. Shared mailboxes are included in the ${SHARED_PLAN} plan.`, [btn('Add shared mailbox', () => edit(null), 'primary')]),
      table([
        { label: 'Mailbox', render: (s) => who(s.name || s.email, s.email) },
        { label: 'People with access', render: (s) => h('span', { class: 'cn-wrap' }, s.members?.length ? s.members.join(', ') : 'Nobody yet') },
        { label: 'Storage', render: (s) => storage(s.usedMB), num: true },
        { label: '', render: (s) => h('div', { class: 'cn-row-actions' }, btn('Edit', () => edit(s)), btn('Delete', () => remove(s), 'danger')) },
      ], boxes, 'No shared mailboxes yet.'),
    ];
  }

  // --- Domains ---

  async function domainsSection() {
    if (st.domainDetail) return domainPage(st.domainDetail, false);
    const list = await domainsInView();
    const open = (name) => {
      st.domainDetail = name;
      redraw();
    };
    const columns = [
      { label: 'Domain', render: (d) => h('button', { type: 'button', class: 'cn-link', onclick: () => open(d.domain) }, d.domain) },
      staff() && { label: 'Company', render: (d) => (d.org ? d.org.name : badge('Not linked', 'warn')) },
      { label: 'Users', key: 'users', num: true },
      { label: 'Shared', key: 'shared', num: true },
      { label: 'Storage', render: (d) => storage(d.usedMB), num: true },
      { label: 'Status', render: (d) => (d.enabled ? badge('Active', 'ok') : badge('Off', 'danger')) },
      { label: '', render: (d) => h('div', { class: 'cn-row-actions' }, btn('Set up & DNS', () => open(d.domain))) },
    ].filter(Boolean);
    return [
      pageHead('Domains', 'Mail domains and the DNS records they need.', [btn('Add domain', addDomain, 'primary')]),
      table(columns, list, 'No domains yet.'),
    ];
  }

  async function addDomain() {
    let added = null;
    await form({
      title: 'Add a domain', submit: 'Add domain',
      intro: 'Add a domain you own. We then show the DNS records to create at your registrar.',
      fields: [
        { name: 'domain', label: 'Domain', required: true, placeholder: 'yourcompany.co.ke' },
        staff() && { name: 'org', label: 'Company', type: 'select', options: [['', 'Not linked yet'], ...st.orgs.map((o) => [String(o.id), o.name])], value: st.org },
      ].filter(Boolean),
      onSubmit: async (v) => {
        const body = { domain: v.domain.trim() };
        if (staff() && v.org) body.org = Number(v.org);
        added = await call('POST', '/domains', body);
        return true;
      },
    });
    if (!added) return;
    if (staff()) {
      const answer = await guarded(() => call('GET', '/orgs'));
      if (answer?.orgs) st.orgs = answer.orgs;
    }
    toast('Domain added. Now create the DNS records below.');
    st.domainDetail = added.domain;
    added = null;
    redraw();
  }

  function copyButton(value) {
    return h('button', {
      type: 'button', class: 'cn-copy',
      onclick: async () => toast((await copyText(value)) ? 'Copied' : 'Copy failed'),
    }, 'Copy');
  }

  async function domainPage(name, check) {
    const detail = await call('GET', `/domains/${seg(name)}${check ? '?check=1' : ''}`);
    const records = detail.records ?? [];
    const back = h('button', {
      type: 'button', class: 'cn-link cn-crumbs',
      onclick: () => {
        st.domainDetail = null;
        redraw();
      },
    }, '← All domains');
    const runCheck = async () => {
      const content = await guarded(() => domainPage(name, true));
      if (content) main.replaceChildren(...content);
      else main.replaceChildren();
    };
    const actions = [btn(check ? 'Check again' : 'Check DNS now', runCheck), btn('Settings', () => domainSettings(name, detail))];
    if (staff()) actions.push(btn('Remove…', () => removeDomain(name), 'danger'));
    const [dnsValue, dnsNote, dnsKind] = dnsTile(records, check);
    const sub = detail.org ? `Company: ${detail.org.name} · added ${day(detail.createdAt)}` : `Added ${day(detail.createdAt)}`;
    return [
      back,
      pageHead(name, sub, actions),
      tiles([
        ['Status', detail.enabled ? 'Active' : 'Switched off', '', detail.enabled ? 'ok' : 'danger'],
        ['DNS records', dnsValue, dnsNote, dnsKind],
        ['Catch-all', detail.catchAll || 'Off', 'Mail to unknown addresses'],
        ['Domain aliases', detail.aliases?.length ? detail.aliases.join(', ') : 'None'],
      ]),
      h('div', { class: 'cn-note' }, h('p', {}, 'Create these records where your domain is registered. Mail starts arriving once the MX record is in place; the SPF, DKIM and DMARC records make sure mail you send reaches inboxes instead of spam.')),
      h('h3', { class: 'cn-h3' }, 'DNS records to create at your domain registrar'),
      table([
        { label: 'Type', key: 'type' },
        { label: 'Name', render: (r) => h('span', {}, h('span', { class: 'cn-mono cn-wrap' }, r.name), copyButton(r.name)) },
        { label: 'Value', render: (r) => h('span', {}, h('span', { class: 'cn-mono cn-wrap' }, r.value), copyButton(r.value)) },
        { label: 'For', key: 'purpose' },
        { label: 'Status', render: (r) => badge(...dnsStatus(r.ok, check)) },
      ], records),
    ];
  }

  async function domainSettings(name, detail) {
    const ok = await form({
      title: `Settings for ${name}`,
      fields: [
        { name: 'catchAll', label: 'Catch-all address', value: detail.catchAll ?? '', placeholder: `inbox@${name}`, hint: 'Mail to addresses that do not exist goes here. Blank turns it off.' },
        { name: 'subAddressing', label: `Allow plus-addresses (sales+offers@${name})`, type: 'checkbox', value: detail.subAddressing },
        { name: 'aliases', label: 'Domain aliases', value: (detail.aliases ?? []).join(', '), placeholder: 'yourcompany.com', hint: 'Other domains whose mail arrives in the same mailboxes.' },
        staff() && { name: 'enabled', label: 'Domain switched on', type: 'checkbox', value: detail.enabled },
      ].filter(Boolean),
      onSubmit: (v) => {
        const body = { catchAll: v.catchAll.trim(), subAddressing: v.subAddressing, aliases: splitCommas(v.aliases) };
        if (staff()) body.enabled = v.enabled;
        return call('PATCH', `/domains/${seg(name)}`, body);
      },
    });
    if (!ok) return;
    toast('Saved');
    redraw();
  }

  async function removeDomain(name) {
    if (!(await confirmTyped(`Remove ${name}?`, 'The domain must have no mailboxes left.', name, 'Remove'))) return;
    const done = await guarded(async () => {
      await call('DELETE', `/domains/${seg(name)}`, { confirm: name });
      return true;
    });
    if (!done) return;
    toast('Domain removed');
    st.domainDetail = null;
    redraw();
  }

  // --- Company footer ---

  async function footerSection() {
    const answer = await call('GET', '/footers');
    const all = answer.footers && typeof answer.footers === 'object' ? answer.footers : {};
    const org = currentOrg();
    let offered = Object.keys(all);
    if (staff() && org) offered = offered.filter((d) => (org.domains ?? []).includes(d));
    const head = pageHead('Company footer', 'Set once per domain. It is added under the signature on every email from the domain, from the webmail, the apps, Outlook and phones. Staff can’t remove it.');
    if (!offered.length) return [head, h('p', { class: 'cn-empty' }, 'No domains yet. Add one under Domains first.')];
    if (!offered.includes(st.footerDomain)) st.footerDomain = offered[0];
    const domain = st.footerDomain;
    const f = all[domain] ?? {};
    const maxText = Number(answer.maxText) || 2000;
    const maxHtml = Number(answer.maxHtml) || 51200;

    const choice = h('select', { id: 'cn-footer-domain', class: 'cn-filter' }, offered.map((d) => h('option', { value: d }, d)));
    choice.value = domain;
    choice.addEventListener('change', () => {
      st.footerDomain = choice.value;
      redraw();
    });
    const check = (name, label, value) => {
      const input = h('input', { type: 'checkbox', id: `cnf-${name}` });
      input.checked = Boolean(value);
      return [input, h('label', { class: 'cn-check' }, input, h('span', {}, label))];
    };
    const area = (name, rows, value, extra = {}) => {
      const input = h('textarea', { id: `cnf-${name}`, rows, ...extra });
      input.value = value ?? '';
      return input;
    };
    const [enabled, enabledRow] = check('enabled', 'Add this footer to outgoing email', f.enabled);
    const textArea = area('text', 6, f.text, { maxlength: maxText });
    const htmlArea = area('html', 8, f.html, { spellcheck: 'false', placeholder: '<table>…</table>' });
    const utm = h('input', { id: 'cnf-utm', type: 'text', placeholder: 'utm_source=email&utm_medium=footer' });
    utm.value = f.utm ?? '';
    const social = Object.fromEntries(SOCIAL.map(([key]) => {
      const input = h('input', { id: `cnf-${key}`, type: 'url', placeholder: 'https://' });
      input.value = f.social?.[key] ?? '';
      return [key, input];
    }));
    const [outside, outsideRow] = check('outside', 'Outside recipients', f.outside);
    const [inside, insideRow] = check('inside', 'Also inside the company', f.inside);
    const [once, onceRow] = check('oncePerThread', 'Only once per thread', f.oncePerThread);
    const preview = h('iframe', { class: 'cn-footer-preview', title: 'Footer preview', sandbox: '', referrerpolicy: 'no-referrer' });
    const size = h('p', { class: 'cn-hint' });
    const error = h('p', { class: 'error', role: 'alert', hidden: true });
    const values = () => footerInput({
      text: textArea.value, html: htmlArea.value, utm: utm.value, enabled: enabled.checked, outside: outside.checked,
      inside: inside.checked, oncePerThread: once.checked, ...Object.fromEntries(Object.entries(social).map(([k, i]) => [k, i.value])),
    });
    const path = (suffix = '') => `/footers/${seg(domain)}${suffix}`;
    const showPreview = async () => {
      const input = values();
      if (!input.text.trim() && !input.html.trim()) {
        preview.removeAttribute('srcdoc');
        size.textContent = '';
        return;
      }
      const got = await call('POST', path('/preview'), { ...input, enabled: false });
      preview.srcdoc = previewDocument(got.html);
      size.textContent = `HTML footer ${(Number(got.bytes) / 1000).toFixed(1)} KB of ${Math.round(maxHtml / 1000)} KB.`;
    };
    // A footer button: disabled while its request runs; a failure shows in the error line.
    const run = (button, work) => async () => {
      button.disabled = true;
      error.hidden = true;
      try {
        await work();
      } catch (failure) {
        if (failure instanceof AuthError) guarded(() => { throw failure; });
        else {
          error.textContent = failure?.message || 'Something went wrong.';
          error.hidden = false;
        }
      } finally {
        button.disabled = false;
      }
    };
    const saveButton = h('button', { type: 'button', class: 'btn btn-primary' }, 'Save footer');
    const testButton = h('button', { type: 'button', class: 'btn btn-ghost' }, 'Send me a test');
    const previewButton = h('button', { type: 'button', class: 'btn btn-ghost' }, 'Preview');
    saveButton.addEventListener('click', run(saveButton, async () => {
      await call('PUT', path(), values());
      toast('Footer saved');
      redraw();
    }));
    testButton.addEventListener('click', run(testButton, async () => {
      const got = await call('POST', path('/test'), values());
      toast(`Test sent to ${got.sentTo}`);
    }));
    previewButton.addEventListener('click', run(previewButton, showPreview));
    const fieldBox = (label, input, note) => h('div', { class: 'cn-field' }, h('label', { for: input.id }, label), input, note ? h('small', { class: 'cn-hint' }, note) : null);
    const htmlOpen = Boolean(f.html);
    const socialOpen = SOCIAL.some(([key]) => f.social?.[key]);
    await guarded(showPreview);
    return [
      head,
      h('div', { class: 'cn-card cn-footer' },
        h('div', { class: 'cn-field' }, h('label', { for: 'cn-footer-domain' }, 'Domain'), choice),
        h('p', { class: 'cn-intro' }, footerState(f)),
        h('div', { class: 'cn-checks' }, enabledRow),
        fieldBox('Footer text', textArea, 'Plain text. Used as is in the plain-text version of every email, and as the footer when there is no HTML version.'),
        h('details', { class: 'cn-details', open: htmlOpen }, h('summary', {}, 'HTML version (optional)'),
          fieldBox('Footer HTML', htmlArea, 'Email-safe HTML: tables, links, https images, b, span, br with inline styles. Links may be https, mailto or tel only. Anything else is removed when you save.'),
          fieldBox('Link tag (optional)', utm, 'Added to every https link so you can see which buttons people use.')),
        h('details', { class: 'cn-details', open: socialOpen }, h('summary', {}, 'Follow us links (optional)'),
          h('p', { class: 'cn-hint' }, 'Only the networks you fill in are shown. Leave them all empty and there is no "Follow us" row. Put {{social}} in the text or HTML to choose where the row goes.'),
          h('div', { class: 'cn-grid2' }, SOCIAL.map(([key, label]) => fieldBox(label, social[key])))),
        h('div', { class: 'cn-checks' }, outsideRow, insideRow, onceRow),
        h('h3', { class: 'cn-h3' }, 'Preview of what recipients see'),
        preview, size, error,
        h('div', { class: 'cn-actions' }, saveButton, testButton, previewButton)),
    ];
  }

  // --- Billing ---

  // An invoice's printable page: the service's HTML cleaned (`invoiceDocument`) and shown in a frame
  // that runs no script and has no access to the console.
  async function openPrint(id, number = '') {
    const html = await guarded(() => call('GET', `/billing/invoices/${seg(id)}/print`, undefined, true));
    if (typeof html !== 'string') return;
    const frame = h('iframe', { class: 'cn-invoice', sandbox: '', referrerpolicy: 'no-referrer', title: number ? `Invoice ${number}` : 'Invoice' });
    frame.srcdoc = invoiceDocument(new DOMParser().parseFromString(html, 'text/html'));
    if (settle) closeDialog(null);
    const done = btn('Close', () => closeDialog(true), 'primary');
    fillDialog(h('div', { class: 'cn-form cn-invoice-view' }, h('h2', {}, number ? `Invoice ${number}` : 'Invoice'), frame, h('div', { class: 'cn-actions cn-form-foot' }, done)));
    const result = new Promise((resolve) => { settle = resolve; });
    dialog.showModal();
    done.focus();
    return result;
  }

  // Goes to a payment page: only an https address, and in the desktop program through the system's
  // browser (the program's window stays on its own pages).
  function followPayment(url) {
    const safe = paymentUrl(url);
    if (!safe) return false;
    if (inApp) openExternal(safe);
    else globalThis.location.assign(safe);
    return true;
  }

  async function reloadCompanies() {
    const answer = await call('GET', '/orgs');
    st.orgs = Array.isArray(answer.orgs) ? answer.orgs : [];
  }

  async function billing() {
    const org = currentOrg();
    if (staff() && !st.org) return billingAll();
    if (!org) return [pageHead('Billing'), h('p', { class: 'cn-empty' }, 'Your account is not linked to a company yet. Contact Tarnwick to set up billing.')];
    const [catalog, fresh, inv, pay, store] = await Promise.all([
      plans(), call('GET', `/orgs/${seg(org.id)}`), call('GET', `/billing/invoices${orgQ()}`), call('GET', `/billing/payments${orgQ()}`), storeBuild,
    ]);
    const company = { ...org, ...fresh };
    const invoices = Array.isArray(inv.invoices) ? inv.invoices : [];
    const payments = Array.isArray(pay.payments) ? pay.payments : [];
    const plan = (catalog.plans ?? []).find((p) => p.code === company.plan);
    const limited = company.status === 'limited';
    const actions = [];
    if (staff()) actions.push(btn('Record payment', () => recordPayment(company, invoices)), btn('Issue invoice', () => issueInvoice(company)));
    if (!store) actions.push(btn('Change plan', () => changePlan(company, catalog), 'primary'));
    const out = [pageHead('Billing', `${company.name}${limited ? ' · sending paused until the overdue invoice is paid' : ''}`, actions)];
    out.push(tiles(billingTiles(company, plan, invoices, catalog.vatRate)));
    if (limited) out.push(h('ul', { class: 'cn-alerts' }, h('li', { class: 'danger' }, h('span', {}, 'Sending is paused for every user. Paying the overdue invoice switches it back on within minutes.'))));
    out.push(h('h3', { class: 'cn-h3' }, 'Invoices'), invoiceTable(invoices, catalog, store, false));
    out.push(h('h3', { class: 'cn-h3' }, 'Payments'), paymentTable(payments));
    out.push(h('h3', { class: 'cn-h3' }, 'Billing details'), billingDetails(company));
    out.push(store
      ? h('div', { class: 'cn-note' }, h('p', {}, 'Plans and payments are managed outside this app. For help, contact Tarnwick support.'))
      : payNote(catalog));
    if (staff()) out.push(h('h3', { class: 'cn-h3' }, 'Tarnwick controls'), staffControls(company));
    return out;
  }

  async function billingAll() {
    const [catalog, inv, pay, rev, store] = await Promise.all([
      plans(), call('GET', '/billing/invoices'), call('GET', '/billing/payments'), call('GET', '/billing/revenue'), storeBuild,
    ]);
    const run = btn('Run billing now', async () => {
      const got = await guarded(() => call('POST', '/billing/run'));
      if (!got) return;
      const n = Array.isArray(got.events) ? got.events.length : 0;
      toast(`Billing run done: ${plural(n, 'event', 'events')}`);
      redraw();
    }, 'primary');
    return [
      pageHead('Billing · all companies', 'Pick a company under "Viewing" to change its plan, record payments or issue invoices.', [run]),
      tiles([
        ['Monthly recurring revenue', KES(rev.mrr)],
        ['Outstanding', KES(rev.outstanding), '', Number(rev.outstanding) ? 'warn' : ''],
        ['Overdue', KES(rev.overdue), '', Number(rev.overdue) ? 'danger' : ''],
        ['Paid this month', KES(rev.paidThisMonth)],
      ]),
      h('h3', { class: 'cn-h3' }, 'Invoices'), invoiceTable(Array.isArray(inv.invoices) ? inv.invoices : [], catalog, store, true),
      h('h3', { class: 'cn-h3' }, 'Payments'), paymentTable(Array.isArray(pay.payments) ? pay.payments : []),
      payNote(catalog),
    ];
  }

  function payNote(catalog) {
    return h('div', { class: 'cn-note' }, h('p', {}, h('strong', {}, 'How to pay')), howToPay(catalog, BILLING_CONTACT).map((line) => h('p', {}, line)));
  }

  function invoiceTable(invoices, catalog, store, all) {
    const columns = [
      { label: 'Invoice', render: (i) => h('button', { type: 'button', class: 'cn-link', onclick: () => openPrint(i.id, i.number) }, i.number ?? '') },
      all && { label: 'Company', render: (i) => h('span', { class: 'cn-wrap' }, i.org_name ?? '') },
      { label: 'Issued', render: (i) => day(i.issued_at) },
      { label: 'Due', render: (i) => day(i.due_at) },
      { label: 'For', render: (i) => h('span', { class: 'cn-wrap' }, i.lines?.[0]?.description ?? '') },
      { label: 'Total', num: true, render: (i) => KES(i.total) },
      staff() && { label: 'ERP', render: (i) => { const [text, kind] = erpCell(i); return kind ? badge(text, kind) : text; } },
      { label: 'Status', render: (i) => { const [text, kind] = invoiceState(i); return badge(text, kind); } },
      { label: '', render: (i) => invoiceActions(i, catalog, store) },
    ].filter(Boolean);
    return table(columns, invoices, 'No invoices yet.');
  }

  function invoiceActions(inv, catalog, store) {
    const open = inv.status === 'open';
    const buttons = [btn('View', () => openPrint(inv.id, inv.number))];
    if (open && !store) buttons.push(btn('Pay', () => payInvoice(inv), 'primary'));
    if (open && staff()) {
      buttons.push(btn('Remind', () => act(`/billing/invoices/${seg(inv.id)}/remind`, {}, 'Reminder sent')));
      if (!toCents(inv.paid)) buttons.push(btn('Void', () => voidInvoice(inv), 'danger'));
    }
    return h('div', { class: 'cn-row-actions' }, buttons);
  }

  function paymentTable(payments) {
    return table([
      { label: 'Date', render: (p) => day(p.paid_at || p.created_at) },
      { label: 'Company', render: (p) => h('span', { class: 'cn-wrap' }, p.org_name ?? '') },
      { label: 'Invoice', key: 'invoice_number' },
      { label: 'Method', render: (p) => methodLabel(p.provider) },
      { label: 'Reference', render: (p) => h('span', { class: 'cn-mono' }, p.provider_ref || p.reference || '') },
      { label: 'Amount', num: true, render: (p) => KES(p.amount) },
      { label: 'Status', render: (p) => { const [text, kind] = paymentState(p.status); return badge(text, kind); } },
    ], payments, 'No payments yet.');
  }

  function billingDetails(org) {
    const input = (name, label, value, placeholder, type = 'text') => {
      const el = h('input', { id: `cn-bill-${name}`, name, type, placeholder, autocomplete: 'off' });
      el.value = value ?? '';
      return [name, h('div', { class: 'cn-field' }, h('label', { for: el.id }, label), el), el];
    };
    const rows = [
      input('name', 'Company name', org.name),
      input('kraPin', 'KRA PIN', org.kra_pin, 'P051234567X'),
      input('billingEmail', 'Billing email', org.billing_email, 'accounts@yourcompany.co.ke', 'email'),
      input('billingPhone', 'M-Pesa / phone', org.billing_phone, '07XX XXX XXX', 'tel'),
      input('address', 'Postal address', org.address, 'P.O. Box 12345-00100, Nairobi'),
    ];
    const save = btn('Save billing details', async () => {
      const body = Object.fromEntries(rows.map(([name, , el]) => [name, el.value]));
      const ok = await guarded(async () => {
        await call('PATCH', `/orgs/${seg(org.id)}`, { name: body.name, billingEmail: body.billingEmail, billingPhone: body.billingPhone, kraPin: body.kraPin, address: body.address });
        return true;
      });
      if (!ok) return;
      toast('Billing details saved');
      if (staff()) await guarded(reloadCompanies);
      redraw();
    }, 'primary');
    return h('div', { class: 'cn-card' }, h('div', { class: 'cn-grid2' }, rows.map(([, box]) => box), h('div', { class: 'cn-actions cn-span' }, save)));
  }

  async function changePlan(org, catalog) {
    const list = catalog.plans ?? [];
    const estimate = (inputs) => {
      const code = inputs.plan.querySelector('input:checked')?.value;
      const cycle = inputs.cycle.querySelector('input:checked')?.value;
      inputs.estimate.textContent = planEstimate(catalog, code, cycle, org).text;
    };
    let answer = null;
    const done = await form({
      title: `Change plan for ${org.name}`, submit: 'Change plan',
      fields: [
        { name: 'plan', label: 'Plan', type: 'radio', options: list.map(planChoice), value: org.plan, onchange: (v, inputs) => estimate(inputs) },
        { name: 'cycle', label: 'Billing', type: 'radio', options: [['annual', 'Yearly', 'Save about 20%'], ['monthly', 'Monthly', '']], value: org.cycle === 'monthly' ? 'monthly' : 'annual', onchange: (v, inputs) => estimate(inputs) },
        { name: 'estimate', type: 'note', class: 'cn-estimate', label: planEstimate(catalog, org.plan, org.cycle === 'monthly' ? 'monthly' : 'annual', org).text },
      ],
      onSubmit: async (v) => {
        answer = await call('POST', `/orgs/${seg(org.id)}/plan`, { plan: v.plan, cycle: v.cycle });
        return true;
      },
    });
    if (!done || !answer) return;
    toast(answer.invoiceId ? 'Plan changed. An invoice has been issued.' : 'Plan changed');
    await guarded(async () => {
      if (staff()) await reloadCompanies();
      else {
        const me = await call('GET', '/me');
        st.me = me;
        st.orgs = Array.isArray(me.orgs) ? me.orgs : [];
      }
    });
    redraw();
  }

  async function payInvoice(inv) {
    const catalog = await guarded(plans);
    if (!catalog) return;
    const due = dueOf(inv);
    const path = `/billing/invoices/${seg(inv.id)}/pay`;
    const unopened = 'Could not open the payment page. Try again shortly.';
    if (catalog.providers?.erp) {
      try {
        const answer = await call('POST', path, { method: 'erp' });
        if (!followPayment(answer.url)) toast(unopened);
      } catch (failure) {
        if (failure instanceof AuthError) guarded(() => { throw failure; });
        else toast(failure?.message || 'Could not open the payment page.');
      }
      return;
    }
    const choices = payChoices(catalog);
    if (!choices.length) {
      await form({ title: `Pay ${inv.number} (${KES(due)})`, submit: 'OK', fields: [{ name: 'note', type: 'note', label: offlinePayNote(catalog, inv.number) }] });
      return;
    }
    const org = currentOrg();
    let answer = null;
    await form({
      title: `Pay ${inv.number}`, intro: `Amount due: ${KES(due)}`, submit: 'Pay now',
      fields: [
        { name: 'method', label: 'Pay with', type: 'radio', options: choices, value: choices[0][0] },
        { name: 'phone', label: 'M-Pesa phone number', type: 'tel', value: localPhone(org?.billing_phone), placeholder: '07XX XXX XXX' },
      ],
      onSubmit: async (v) => {
        answer = await call('POST', path, { method: v.method, phone: v.phone });
        return true;
      },
    });
    if (!answer) return;
    if (answer.url !== undefined && answer.url !== null) {
      if (!followPayment(answer.url)) toast(unopened);
      return;
    }
    toast(answer.message || 'Check your phone and enter your M-Pesa PIN.');
    pollPayment(answer.paymentId);
  }

  // Asks after an M-Pesa prompt every five seconds, up to 24 times, then shows Billing again (also
  // when another section was chosen meanwhile). A failed request counts as no answer.
  async function pollPayment(id) {
    for (let round = 0; round < PAY_ROUNDS; round += 1) {
      await new Promise((resolve) => { setTimeout(resolve, PAY_WAIT_MS); });
      let status = null;
      try {
        status = (await call('GET', `/billing/payments/${seg(id)}`)).status;
      } catch {
        status = null;
      }
      if (status === 'paid') {
        toast('Payment received. Thank you!');
        break;
      }
      if (status === 'failed') {
        toast('The M-Pesa payment did not go through.');
        break;
      }
    }
    switchTo('billing');
  }

  async function voidInvoice(inv) {
    const done = await form({
      title: `Void ${inv.number}?`, submit: 'Void invoice', danger: true,
      fields: [{ name: 'reason', label: 'Reason', required: true }],
      onSubmit: (v) => call('POST', `/billing/invoices/${seg(inv.id)}/void`, { reason: v.reason }),
    });
    if (!done) return;
    const mirrored = inv.erp_number || inv.erp_invoice_id;
    toast(mirrored ? `Invoice voided. Also cancel ${inv.erp_number || 'it'} in Velmoris.` : 'Invoice voided');
    redraw();
  }

  async function recordPayment(org, invoices) {
    const open = openInvoices(invoices);
    const done = await form({
      title: `Record a payment from ${org.name}`, submit: 'Record payment',
      fields: [
        { name: 'invoice', label: 'Invoice', type: 'select', options: [['', 'Oldest open invoices first'], ...open.map((i) => [String(i.id), `${i.number} · ${KES(dueOf(i))} due`])], value: open[0] ? String(open[0].id) : '' },
        { name: 'amount', label: 'Amount received (KES)', type: 'number', min: 1, step: 'any', required: true, value: open[0] ? String(dueOf(open[0])) : '' },
        { name: 'method', label: 'Paid by', type: 'select', options: METHODS, value: 'mpesa-paybill' },
        { name: 'reference', label: 'Reference', placeholder: 'M-Pesa code or bank reference' },
      ],
      onSubmit: (v) => call('POST', `/orgs/${seg(org.id)}/payments`, {
        invoiceId: v.invoice ? Number(v.invoice) : null, amount: Number(v.amount), method: v.method, reference: v.reference,
      }),
    });
    if (!done) return;
    toast('Payment recorded');
    redraw();
  }

  async function issueInvoice(org) {
    const done = await form({
      title: `Issue an invoice to ${org.name}`, intro: 'VAT is added on top.', submit: 'Issue invoice',
      fields: [
        { name: 'description', label: 'Description', required: true, placeholder: 'Mail migration from Google Workspace' },
        { name: 'quantity', label: 'Quantity', type: 'number', min: 1, value: '1' },
        { name: 'unit', label: 'Price each (KES, before VAT)', type: 'number', min: 1, step: 'any', required: true },
      ],
      onSubmit: (v) => call('POST', `/orgs/${seg(org.id)}/invoice`, { description: v.description, quantity: Number(v.quantity), unit: Number(v.unit) }),
    });
    if (!done) return;
    toast('Invoice issued');
    redraw();
  }

  function staffControls(org) {
    const path = `/orgs/${seg(org.id)}`;
    const limited = org.status === 'limited';
    const discount = async () => {
      const done = await form({
        title: 'Discount', fields: [{ name: 'pct', label: 'Discount on the plan price (%)', type: 'number', min: 0, step: 'any', value: String(org.discount_pct ?? 0) }],
        onSubmit: (v) => call('PATCH', path, { discountPct: Number(v.pct) }),
      });
      if (!done) return;
      toast('Saved');
      redraw();
    };
    const notes = async () => {
      const done = await form({
        title: `Notes on ${org.name}`, fields: [{ name: 'notes', label: 'Internal notes (staff only)', type: 'textarea', value: org.notes ?? '' }],
        onSubmit: (v) => call('PATCH', path, { notes: v.notes }),
      });
      if (done) toast('Saved');
    };
    return h('div', { class: 'cn-actions' },
      btn(org.exempt ? 'Remove exemption' : 'Exempt from the unpaid rule', () => act(path, { exempt: !org.exempt }, 'Saved', 'PATCH')),
      limited ? btn('Allow sending now', () => act(`${path}/sending`, { limited: false }, 'Done'), 'primary')
        : btn('Pause sending now', () => act(`${path}/sending`, { limited: true }, 'Done'), 'danger'),
      btn(`Discount: ${org.discount_pct ?? 0}%`, discount),
      btn('Notes', notes));
  }

  // --- Applications ---

  async function applications() {
    const filter = st.appStatus;
    const got = await call('GET', applicationsPath(filter));
    const list = Array.isArray(got.applications) ? got.applications : [];
    const filters = APP_STATUSES.map(([status, , , label]) => btn(label, () => {
      st.appStatus = status;
      redraw();
    }, status === filter ? 'primary' : 'ghost'));
    const pending = filter === 'pending';
    return [
      pageHead('Applications', pending ? `${list.length} waiting for review` : `Sign-ups from ${PUBLIC_SITE_NAME}`, filters),
      table([
        { label: 'Applied', render: (a) => when(a.created_at) },
        { label: 'Company', render: (a) => h('button', { type: 'button', class: 'cn-link', onclick: () => review(a.id) }, a.company ?? '') },
        { label: 'Domain', render: (a) => h('span', { class: 'cn-wrap' }, a.domain ?? '') },
        { label: 'Plan', render: (a) => `${a.planName ?? ''} · ${a.users ?? 0}` },
        { label: 'Contact', render: (a) => h('span', { class: 'cn-wrap' }, `${a.admin_name ?? ''}, ${a.contact_phone ?? ''}`) },
        { label: 'Status', render: (a) => badge(...appBadge(a.status)) },
        { label: '', render: (a) => h('div', { class: 'cn-row-actions' }, btn('Review', () => review(a.id))) },
      ], list, pending ? `No applications waiting. New sign-ups from ${PUBLIC_SITE_NAME} appear here.` : 'Nothing here.'),
    ];
  }

  async function review(id) {
    const app = await guarded(() => call('GET', `/applications/${seg(id)}`));
    if (!app) return;
    if (settle) closeDialog(null);
    const docs = Array.isArray(app.docs) ? app.docs : [];
    const status = app.status;
    const buttons = [];
    if (status === 'pending' || status === 'failed') {
      buttons.push(btn(status === 'failed' ? 'Try approving again' : 'Approve', () => approve(app), 'primary'));
    }
    if (status === 'pending') buttons.push(btn('Reject', () => reject(app), 'danger'));
    buttons.push(btn('Close', () => closeDialog(null)));
    fillDialog(h('div', { class: 'cn-form' },
      h('h2', {}, app.company ?? ''),
      h('div', { class: 'cn-badges' }, badge(...appBadge(status))),
      h('dl', { class: 'adm-secret' }, reviewRows(app).map(([label, value]) => [h('dt', {}, label), h('dd', {}, value ?? '')])),
      h('h3', { class: 'cn-h3' }, 'Documents'),
      docs.length ? h('ul', { class: 'cn-docs' }, docs.map((d) => h('li', {},
        btn(`Open ${d.label ?? d.kind}`, () => openDocument(app, d)),
        h('small', {}, ` ${d.name ?? ''} · ${docSize(d.size)}`)))) : h('p', { class: 'cn-hint' }, 'No documents.'),
      status === 'pending' || status === 'failed'
        ? h('p', { class: 'cn-note' }, 'Approving creates the domain, the company, the administrator mailbox and, for a paid plan, the first invoice, then emails the applicant their sign-in details and DNS records.')
        : null,
      h('div', { class: 'cn-actions cn-form-foot' }, buttons)));
    const result = new Promise((resolve) => { settle = resolve; });
    dialog.showModal();
    buttons[0].focus();
    return result;
  }

  // A document's bytes, with the console's own authentication; PDF and pictures open in the viewer
  // (as the type of the allowed list), anything else is only saved, as plain bytes.
  async function openDocument(app, doc) {
    const header = auth();
    let response;
    try {
      response = await fetch(`${SERVER}/admin-api/applications/${seg(app.id)}/docs/${seg(doc.kind)}`, {
        cache: 'no-store', credentials: header ? 'omit' : 'same-origin',
        headers: header ? { Authorization: header } : { 'X-Pelora-Admin': '1' },
      });
    } catch {
      toast(UNREACHABLE_TEXT);
      return;
    }
    if (response.status === 401) {
      guarded(() => { throw new AuthError(SESSION_ENDED_TEXT); });
      return;
    }
    if (!response.ok) {
      toast(`Could not open the document (${response.status}).`);
      return;
    }
    const bytes = await response.arrayBuffer();
    const name = String(doc.name || doc.kind || 'document');
    const type = inlineType(doc.type);
    if (!type) {
      await guarded(() => saveBlob(new Blob([bytes], { type: 'application/octet-stream' }), name));
      return;
    }
    const blob = new Blob([bytes], { type });
    await guarded(async () => {
      const viewer = await import('./viewer.js');
      const item = { blobId: `application-${app.id}-${doc.kind}`, name, type, size: blob.size };
      await viewer.openViewer({
        jmap: () => ({ getBlob: async () => blob }),
        download: () => guarded(() => saveBlob(blob, name)),
        guarded,
      }, [item]);
    });
  }

  async function approve(app) {
    closeDialog(null);
    const got = await guarded(() => call('POST', `/applications/${seg(app.id)}/approve`));
    if (!got) return;
    toast(`${app.company} approved: ${got.adminEmail ?? ''}`);
    await guarded(async () => {
      await reloadCompanies();
      drawSide();
    });
    redraw();
  }

  async function reject(app) {
    const done = await form({
      title: `Reject ${app.company}`, submit: 'Reject and email the applicant', danger: true,
      intro: 'The applicant gets this reason by email and can apply again.',
      fields: [{ name: 'reason', label: 'Reason', type: 'textarea', required: true, placeholder: 'For example: the KRA PIN certificate is not readable. Please upload a clear copy.' }],
      onSubmit: (v) => call('POST', `/applications/${seg(app.id)}/reject`, { reason: v.reason }),
    });
    if (!done) return;
    toast('Application rejected');
    redraw();
  }

  // --- Companies ---

  async function companies() {
    const [answer, catalog] = await Promise.all([call('GET', '/orgs'), plans()]);
    st.orgs = Array.isArray(answer.orgs) ? answer.orgs : [];
    drawSide();
    const n = st.orgs.length;
    const choose = (org, view) => {
      st.org = String(org.id);
      st.domainDetail = null;
      switchTo(view);
    };
    return [
      pageHead('Companies', `${n} ${n === 1 ? 'company' : 'companies'} on Pelora Mail`, [btn('Add company', () => companyForm(null, catalog), 'primary')]),
      table([
        { label: 'Company', render: (o) => h('button', { type: 'button', class: 'cn-link', onclick: () => choose(o, 'overview') }, o.name ?? '') },
        { label: 'Domains', render: (o) => h('span', { class: 'cn-wrap' }, o.domains?.length ? o.domains.join(', ') : '—') },
        { label: 'Plan', render: (o) => `${o.planName ?? ''}${o.plan === 'free' ? '' : (o.cycle === 'monthly' ? ' · monthly' : ' · yearly')}` },
        { label: 'Users', num: true, render: (o) => String(o.seats ?? 0) },
        { label: 'Balance', num: true, render: (o) => KES(o.balance) },
        { label: 'Status', render: (o) => h('span', { class: 'cn-badges' }, companyBadges(o).map(([t, k]) => badge(t, k))) },
        { label: '', render: (o) => h('div', { class: 'cn-row-actions' }, btn('Open', () => choose(o, 'billing')), btn('Edit', () => companyForm(o, catalog))) },
      ], st.orgs, 'No companies yet. Add one, then link its domains.'),
    ];
  }

  async function companyForm(org, catalog) {
    const answer = await guarded(() => call('GET', '/domains'));
    if (!answer) return;
    const free = freeDomains(Array.isArray(answer.domains) ? answer.domains : [], org);
    const adding = !org;
    const fields = [
      { name: 'name', label: 'Company name', required: true, value: org?.name ?? '' },
      { name: 'domains', label: 'Domains (comma separated)', value: (org?.domains ?? []).join(', '), hint: free.length ? `Available: ${free.join(', ')}` : 'Add the domain under Domains first.' },
      adding && { name: 'plan', label: 'Plan', type: 'select', options: (catalog.plans ?? []).map((p) => [p.code, p.name]), value: 'free' },
      adding && { name: 'cycle', label: 'Billing', type: 'select', options: [['annual', 'Yearly'], ['monthly', 'Monthly']], value: 'annual' },
      { name: 'billingEmail', label: 'Billing email', type: 'email', value: org?.billing_email ?? '' },
      { name: 'billingPhone', label: 'Phone', type: 'tel', value: org?.billing_phone ?? '' },
      { name: 'kraPin', label: 'KRA PIN', value: org?.kra_pin ?? '' },
      { name: 'address', label: 'Address', value: org?.address ?? '' },
      { name: 'discountPct', label: 'Discount (%)', type: 'number', min: 0, step: 'any', value: org?.discount_pct ? String(org.discount_pct) : '' },
      { name: 'exempt', label: 'Exempt from the unpaid-invoice rule (internal or partner accounts)', type: 'checkbox', value: Boolean(org?.exempt) },
      { name: 'notes', label: 'Internal notes', type: 'textarea', rows: 3, value: org?.notes ?? '' },
    ].filter(Boolean);
    let made = null;
    const done = await form({
      title: adding ? 'Add a company' : `Edit ${org.name}`, submit: adding ? 'Add company' : 'Save', fields,
      onSubmit: async (v) => {
        const body = companyBody(v, adding);
        if (adding) made = await call('POST', '/orgs', body);
        else await call('PATCH', `/orgs/${seg(org.id)}`, body);
        return true;
      },
    });
    if (!done) return;
    if (adding && made) {
      toast(`${made.name} added`);
      if (made.plan && made.plan !== 'free') {
        try {
          await call('POST', `/orgs/${seg(made.id)}/plan`, { plan: made.plan, cycle: made.cycle });
        } catch (failure) {
          if (failure instanceof AuthError) guarded(() => { throw failure; });
          else toast(failure?.message || 'Something went wrong.');
        }
      }
    } else toast('Saved');
    redraw();
  }

  // --- Billing settings ---

  async function settingsSection() {
    const settings = await call('GET', '/billing/settings');
    const number = (name, value, label) => {
      const input = h('input', { type: 'number', min: 0, step: 'any', id: `cn-set-${name}`, name, 'aria-label': label });
      input.value = value ?? '';
      return input;
    };
    const text = (name, value, area = false) => {
      const input = area ? h('textarea', { id: `cn-set-${name}`, name, rows: 2 }) : h('input', { id: `cn-set-${name}`, name, type: 'text', autocomplete: 'off' });
      input.value = value ?? '';
      return input;
    };
    const box = (label, input, span = false) => h('div', { class: `cn-field${span ? ' cn-span' : ''}` }, h('label', { for: input.id }, label), input);
    const planEntries = Object.entries(settings.plans ?? {});
    const prices = Object.fromEntries(planEntries.map(([code, p]) => [code, {
      monthly: number(`${code}-monthly`, p.monthly, `${p.name}: monthly billing`),
      annual: number(`${code}-annual`, p.annual, `${p.name}: yearly billing (per month)`),
    }]));
    const rules = { vatRate: number('vatRate', settings.vatRate), dueDays: number('dueDays', settings.dueDays), graceDays: number('graceDays', settings.graceDays) };
    const texts = Object.fromEntries(SETTINGS_TEXTS.map(([key]) => [key, text(key, settings[key])]));
    const bank = text('bankDetails', settings.bankDetails, true);
    const save = btn('Save settings', async () => {
      const typed = {
        prices: Object.fromEntries(Object.entries(prices).map(([code, p]) => [code, { monthly: p.monthly.value, annual: p.annual.value }])),
        ...Object.fromEntries(Object.entries(rules).map(([k, i]) => [k, i.value])),
        ...Object.fromEntries(Object.entries(texts).map(([k, i]) => [k, i.value])),
        bankDetails: bank.value,
      };
      const ok = await guarded(async () => {
        await call('PUT', '/billing/settings', settingsBody(settings, typed));
        return true;
      });
      if (!ok) return;
      st.plans = null;
      toast('Billing settings saved');
    }, 'primary');
    const p = settings.providers ?? {};
    const route = (label, on, note) => [label, on ? 'On' : 'Off', note, on ? 'ok' : 'warn'];
    return [
      pageHead('Billing settings', 'Applies to every company. Changes affect invoices issued from now on.', [save]),
      h('h3', { class: 'cn-h3' }, 'Prices (KES per user per month, before VAT)'),
      table([
        { label: 'Plan', render: ([, plan]) => plan.name ?? '' },
        { label: 'Storage', render: ([, plan]) => `${plan.storageGB ?? 0} GB` },
        { label: 'Monthly billing', render: ([code]) => prices[code].monthly },
        { label: 'Yearly billing (per month)', render: ([code]) => prices[code].annual },
      ], planEntries),
      h('h3', { class: 'cn-h3' }, 'Rules'),
      h('div', { class: 'cn-grid3' }, box('VAT %', rules.vatRate), box('Days until an invoice is due', rules.dueDays), box('Grace days before sending pauses', rules.graceDays)),
      h('h3', { class: 'cn-h3' }, 'On the invoice'),
      h('div', { class: 'cn-grid2' }, SETTINGS_TEXTS.map(([key, label]) => box(label, texts[key])), box('Bank details', bank, true)),
      h('h3', { class: 'cn-h3' }, 'Online payments'),
      tiles([
        p.erp ? ['Velmoris ERP', 'On', 'Invoices mirrored; customers pay on the ERP page', 'ok'] : route('Velmoris ERP', false, 'Needs ERP_API_KEY + ERP_ITEM_ID'),
        route('M-Pesa (STK push)', p.mpesa === true, p.mpesa === true ? '' : 'Needs Daraja keys'),
        route('Cards (Paystack)', p.card === true, p.card === true ? '' : 'Needs a Paystack key'),
        ['Manual recording', 'On', 'Staff record paybill and bank payments', 'ok'],
      ]),
      h('p', { class: 'cn-hint' }, 'The payment keys (MPESA_* and PAYSTACK_SECRET_KEY) live in a file on the server and are never shown here.'),
    ];
  }

  // --- Mail system ---

  async function system() {
    const [health, got] = await Promise.all([call('GET', '/health'), call('GET', '/queue')]);
    const queue = Array.isArray(got.queue) ? got.queue : [];
    const cancel = async (m) => {
      if (!(await confirmTyped('Cancel this message?', 'It will not be delivered.', 'cancel', 'Cancel message'))) return;
      act(`/queue/${seg(m.id)}`, {}, 'Removed from the queue', 'DELETE');
    };
    return [
      pageHead('Mail system', 'Server health and the outgoing mail queue.'),
      tiles(systemTiles(health).map(([label, value, note, kind]) => [label, String(value), note, kind])),
      h('h3', { class: 'cn-h3' }, 'Outgoing queue'),
      table([
        { label: 'From', render: (m) => h('span', { class: 'cn-wrap' }, m.from ?? '') },
        { label: 'To', render: (m) => h('span', { class: 'cn-wrap' }, queueTo(m.to)) },
        { label: 'Queued', render: (m) => when(m.created) },
        { label: '', render: (m) => h('div', { class: 'cn-row-actions' }, btn('Cancel', () => cancel(m), 'danger')) },
      ], queue, 'The queue is empty: every message has been delivered or handed on.'),
    ];
  }

  const LOADERS = {
    overview, users, groups, shared, domains: domainsSection, footer: footerSection, admins, activity,
    billing, applications, companies, settings: settingsSection, system,
  };

  async function show() {
    root.hidden = false;
    const me = await guarded(async () => {
      const got = await call('GET', '/me');
      const orgs = got.superAdmin ? (await call('GET', '/orgs')).orgs : got.orgs;
      return { got, orgs };
    });
    if (!me) return st.me;
    st.me = me.got;
    st.orgs = Array.isArray(me.orgs) ? me.orgs : [];
    if (!sectionsFor(st.me).includes(st.view)) st.view = 'overview';
    redraw();
    return st.me;
  }

  function reset() {
    Object.assign(st, { me: null, orgs: [], plans: null, domainDetail: null, view: 'overview', org: '' });
    side.replaceChildren();
    main.replaceChildren();
  }

  const password = setupPassword({ auth, guarded, toast, hub, renewAuth, leave, deviceSignIn, call });

  // `changePassword` opens the password dialog, not forced (the account menu's "Change password").
  return { show, reset, changePassword: () => password?.open(false) };
}

// What the set-up reads of the page context it receives.
setupAdmin.needs = ['mount', 'auth', 'guarded', 'toast', 'copyText', 'hub', 'renewAuth', 'leave', 'deviceSignIn'];

// --- the Admin tab and the password dialog ---

// After a hosted account opens: the Admin tab for administrators, and the forced password dialog for
// a user whose password an administrator set. Any failure of /me leaves both alone, silently.
function setupPassword({ auth, guarded, toast, hub, renewAuth, leave, deviceSignIn, call }) {
  const $ = (id) => document.getElementById(id);
  const dialog = $('pw-dialog');
  if (!dialog) return;
  let forced = false;
  let askCurrent = true;

  function open(force) {
    forced = force;
    // A remembered sign-in holds a device password, never the account's: then ask for the
    // temporary password instead.
    askCurrent = !force || deviceSignIn();
    $('pw-title').textContent = force ? 'Choose a new password' : 'Change password';
    $('pw-intro').hidden = !force;
    $('pw-current-row').hidden = !askCurrent;
    $('pw-current').required = askCurrent;
    $('pw-cancel').hidden = force;
    $('pw-signout').hidden = !force;
    clear();
    $('pw-error').hidden = true;
    if (!dialog.open) dialog.showModal();
    (askCurrent && !force ? $('pw-current') : (askCurrent ? $('pw-current') : $('pw-new'))).focus();
  }

  function clear() {
    for (const id of ['pw-current', 'pw-new', 'pw-repeat']) $(id).value = '';
  }

  function close() {
    clear();
    forced = false;
    if (dialog.open) dialog.close();
  }

  dialog.addEventListener('cancel', (e) => {
    if (forced) e.preventDefault();
    else clear();
  });
  $('pw-cancel')?.addEventListener('click', close);
  $('pw-signout')?.addEventListener('click', () => leave());
  $('pw-form')?.addEventListener('submit', async (e) => {
    e.preventDefault();
    const error = $('pw-error');
    error.hidden = true;
    if ($('pw-new').value !== $('pw-repeat').value) {
      error.textContent = 'The two new passwords are different.';
      error.hidden = false;
      return;
    }
    const save = $('pw-save');
    save.disabled = true;
    const next = $('pw-new').value;
    const current = askCurrent ? $('pw-current').value : headerPassword(auth());
    try {
      await adminApi(auth(), 'POST', '/password', { current, new: next });
      const user = /^Basic\s+(\S+)$/i.exec(auth() ?? '');
      const name = user ? new TextDecoder().decode(Uint8Array.from(atob(user[1]), (c) => c.charCodeAt(0))).split(':')[0] : '';
      close();
      await renewAuth(Jmap.basic(name, next));
      toast('Password changed');
    } catch (failure) {
      if (failure instanceof AuthError) {
        close();
        guarded(() => { throw failure; });
      } else {
        error.textContent = failure?.message || 'Something went wrong.';
        error.hidden = false;
      }
    } finally {
      save.disabled = false;
      if (!dialog.open) clear();
    }
  });

  hub.on('account-started', async (client) => {
    if (!client || client.external) return;
    const tab = $('admin-tab');
    if (tab) tab.hidden = true;
    let me;
    try {
      me = await call('GET', '/me');
    } catch {
      return;
    }
    if (tab) tab.hidden = me?.admin !== true;
    if (me?.mustChangePassword === true) open(true);
  });
  return { open };
}
