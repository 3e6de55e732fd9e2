// The hosted service's administration API under /admin-api: JSON in and out, failures as
// {error: text for the user}. Route modules (account.mjs, and more as the console grows) register
// their routes here; this module signs callers in and dispatches.
//
// Who the caller is:
//   - Authorization: Basic with the account's password or one of its app passwords. A refused header
//     is the only thing answered 401 ("your credentials are refused"; the page signs out on it).
//   - Or, for the portal pages, the session cookie `pelora_portal`, accepted only together with the
//     header X-Pelora-Admin: 1 (which a cross-site form cannot send without a preflight).
// A cookie sent together with a Basic header is recorded as a violation: the client never sends one.
import { authenticate, basicCredentials } from '../auth.mjs';
import accountRoutes from './account.mjs';
import { Console, consoleRoutes } from './console.mjs';
import { Billing, billingRoutes } from './billing.mjs';
import { Staff, staffRoutes } from './staff.mjs';
import { Clock } from '../clock.mjs';
import { AdminError } from './errors.mjs';
import { recallRoutes } from './recall.mjs';
import { Recovery, recoveryRoutes } from './recovery.mjs';

const ROUTE_MODULES = [accountRoutes];
const PORTAL_COOKIE = 'pelora_portal';
const SESSION_ENDED = 'Your session has ended. Sign in again.';

// "/users/:id" → a pattern whose named groups are the parameters.
function compile(path) {
  const source = path.split('/').map((part) => (part.startsWith(':')
    ? `(?<${part.slice(1)}>[^/]+)`
    : part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))).join('/');
  return new RegExp(`^${source}$`);
}

function cookieValue(header, name) {
  for (const part of String(header || '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return null;
}

export class AdminApi {
  constructor({ store, audit, clock = new Clock(), blobs }) {
    this.store = store;
    this.audit = audit;
    this.clock = clock;
    this.blobs = blobs;
    this.routes = [];
    this.portal = new Map();
    // Addresses for which a forgotten-password link was asked, in order.
    this.forgotRequests = [];
    for (const module of ROUTE_MODULES) this.register(module);
    // Companies, domains, users and the rest of what the administration console manages.
    this.console = new Console(store);
    this.register(consoleRoutes(this.console));
    // Plans, invoices and payments, on the service's clock.
    this.billing = new Billing(this.console, { clock, audit });
    this.register(billingRoutes(this.billing));
    this.console.billing = this.billing;
    // The operator's own sections: applications, companies, the mail system.
    this.staff = new Staff(this.console, this.billing, { clock });
    this.register(staffRoutes(this.staff));
    this.console.staffHealth = () => ({ ...structuredClone(this.staff.health), queue: this.staff.queue.length });
    // Forgotten passwords, reset links, recovery addresses and the portal's sign-in.
    this.recovery = new Recovery(this);
    this.console.onResetLink = (account, to) => this.recovery.adminLink(account, to);
    this.register(recoveryRoutes());
    // Message recall; every recall done, in order: {by, emailId, removed, correctionTo}.
    this.recalls = [];
    this.register(recallRoutes());
  }

  // routes: [{ method, path, public?, handler(ctx) → {status?, json?} }]; a public route needs no
  // signed-in caller.
  register(routes) {
    for (const route of routes) this.routes.push({ ...route, pattern: compile(route.path) });
  }

  // A portal session for an account, as the portal's sign-in would make it: the cookie's value.
  portalSession(account) {
    const token = `ps${this.portal.size + 1}-${Math.random().toString(36).slice(2)}`;
    this.portal.set(token, account.id);
    return { name: PORTAL_COOKIE, value: token };
  }

  endPortalSessions(account) {
    for (const [token, id] of this.portal) if (id === account.id) this.portal.delete(token);
  }

  // One request (the path below /admin-api). Answers {status, headers, body}.
  async handle({ method, path, search = '', headers, body, entry }) {
    entry.adminHeader = headers['x-pelora-admin'] ?? null;
    entry.bodyText = body.length ? body.toString('utf8') : null;
    try {
      let user = this.caller(headers, entry);
      const matching = this.routes.map((r) => ({ route: r, m: r.pattern.exec(path) })).filter((x) => x.m);
      if (matching.length === 0) throw new AdminError(404, 'There is nothing at this address.');
      const found = matching.find((x) => x.route.method === method);
      if (!found) throw new AdminError(405, `${method} is not allowed here.`);
      // A public route (the portal's sign-in page) serves a caller whose session has ended as anonymous.
      if (user === undefined && found.route.public && !headers.authorization) user = null;
      if (user === undefined) throw new AdminError(401, SESSION_ENDED);
      if (!user && !found.route.public) throw new AdminError(401, 'Sign in first.');
      let json;
      // A body with a token, code or password stays out of the log once read.
      const bodyText = entry.bodyText;
      if (found.route.secret && bodyText !== null) entry.bodyText = '(withheld)';
      if (entry.bodyText !== null) {
        try {
          json = JSON.parse(bodyText);
        } catch {
          throw new AdminError(400, 'The request is not JSON.');
        }
      }
      const result = await found.route.handler({
        api: this, store: this.store, user, body: json, params: { ...found.m.groups },
        query: new URLSearchParams(search), method,
      }) ?? {};
      if (result.redirect) {
        const headers = { Location: result.redirect };
        if (result.cookie) headers['Set-Cookie'] = `${result.cookie.name}=${result.cookie.value}; Path=/; HttpOnly; SameSite=Lax`;
        return { status: 302, headers, body: '' };
      }
      const status = result.status ?? 200;
      if (status === 204) return { status, headers: {}, body: '' };
      // Raw answers (a printable page, a document's bytes), never cached.
      if (result.raw) return { status, headers: { 'Content-Type': result.raw.type, 'Cache-Control': 'no-store' }, body: result.raw.body };
      return this.json(status, result.json ?? {});
    } catch (e) {
      if (!(e instanceof AdminError)) throw e;
      return this.json(e.status, { error: e.message });
    }
  }

  // The signed-in caller: an account, null when the caller is anonymous, undefined when its
  // credentials are refused.
  caller(headers, entry) {
    const cookie = cookieValue(headers.cookie, PORTAL_COOKIE);
    if (headers.authorization) {
      if (headers.cookie) this.audit.violation(`a cookie was sent with a Basic call of ${entry.method} ${entry.path}`);
      const account = authenticate(this.store, basicCredentials(headers.authorization));
      if (account) entry.account = account.id;
      return account ?? undefined;
    }
    if (cookie === null || headers['x-pelora-admin'] !== '1') return null;
    const id = this.portal.get(cookie);
    if (!id) return undefined;
    entry.account = id;
    entry.portal = true;
    return this.store.accounts.get(id) ?? undefined;
  }

  json(status, value) {
    return { status, headers: { 'Content-Type': 'application/json; charset=utf-8' }, body: JSON.stringify(value) };
  }
}
