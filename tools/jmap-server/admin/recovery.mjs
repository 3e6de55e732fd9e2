// Getting back into an account: the forgotten-password link (sent to the account's recovery
// addresses and phone), the reset link an administrator has mailed, the user's own recovery
// addresses and phone (each confirmed by a 6-digit code and the current password), and the admin
// portal's sign-in providers and sign-out.
//
// Reset tokens: 32 random characters, kept only as their SHA-256; a forgotten-password link works
// once, for one hour, an administrator's link for 24 hours. Checking a link spends nothing. What the
// service "sends" is kept in `api.recovery.sent` (the tests read links and codes there); request
// bodies holding a token, a code or a password are kept out of the request log.
import { createHash, randomBytes, randomInt } from 'node:crypto';
import { revokeAppPasswords } from '../capabilities/apppasswords.mjs';
import { AdminError } from './errors.mjs';

const FORGOT_MESSAGE = 'If an account with that address has a recovery address, we have sent it a link to choose a new password.';
const MIN_PASSWORD = 10;
const FORGOT_MINUTES = 60;
const ADMIN_LINK_HOURS = 24;
const CODE_MINUTES = 15;
const MAX_EMAILS = 3;
const MAX_TRIES = 5;
const ADDRESS = /^[^@\s]+@[^@\s]+\.[a-z]{2,}$/i;
const EXPIRED = 'This link has expired. Ask for a new one.';
const USED = 'This link has already been used. Ask for a new one if you still need it.';
const UNKNOWN = 'This link is not valid. Ask for a new one.';

const text = (value) => (typeof value === 'string' ? value : '');
const lower = (value) => text(value).trim().toLowerCase();
const digest = (token) => createHash('sha256').update(token, 'utf8').digest('hex');

// A Kenyan mobile number as 07… or 01…, or null.
export function kenyanMobile(value) {
  const digits = text(value).replace(/[\s-]/g, '').replace(/^\+?254/, '0');
  return /^0[17]\d{8}$/.test(digits) ? digits : null;
}

export class Recovery {
  constructor(api) {
    this.api = api;
    // digest → {accountId, expires, used, kind}
    this.tokens = new Map();
    // What went out: {to, kind: 'reset-link' | 'code' | 'notice', account, token?, code?}
    this.sent = [];
    this.smsEnabled = true;
    // The portal's sign-in page: the providers offered and which site this is.
    this.portal = { providers: ['pelora', 'google', 'zoho'], site: 'company', companySite: 'https://admin.pelora.example' };
    // The account a provider's sign-in signs in (tests and the demo set it); null: the sign-in fails.
    this.ssoAccount = null;
  }

  get now() {
    return this.api.clock.now();
  }

  issue(account, kind, minutes) {
    const token = randomBytes(24).toString('base64url');
    this.tokens.set(digest(token), { accountId: account.id, expires: this.now + minutes * 60000, used: false, kind });
    return token;
  }

  // The account of a token that may still be used; throws the reason it may not.
  check(token, kind) {
    const record = this.tokens.get(digest(text(token)));
    if (!record || record.kind !== kind) throw new AdminError(400, UNKNOWN);
    if (record.used) throw new AdminError(400, USED);
    if (this.now > record.expires) throw new AdminError(400, EXPIRED);
    const account = this.api.store.accounts.get(record.accountId);
    if (!account) throw new AdminError(400, UNKNOWN);
    return { account, record };
  }

  setPassword(token, kind, next) {
    const { account, record } = this.check(token, kind);
    const password = text(next);
    if (password.length < MIN_PASSWORD) throw new AdminError(400, `Use at least ${MIN_PASSWORD} characters.`);
    if (password.trim().toLowerCase() === lower(account.email)) throw new AdminError(400, 'Your password can’t be your email address.');
    record.used = true;
    account.password = password;
    account.mustChangePassword = false;
    revokeAppPasswords(account);
    this.api.endPortalSessions(account);
    this.notify(account, 'Your password was changed with a reset link.');
    return account;
  }

  // An administrator mailed a reset link (the console's reset with e-mailed instructions).
  adminLink(account, to) {
    const token = this.issue(account, 'admin', ADMIN_LINK_HOURS * 60);
    this.sent.push({ to, kind: 'reset-link', account: account.email, token, page: '/staff/reset.html' });
  }

  notify(account, message) {
    for (const to of [account.email, ...(account.recoveryEmails ?? [])]) this.sent.push({ to, kind: 'notice', account: account.email, message });
  }

  options(account) {
    const p = account.recoveryPending;
    const live = p && p.expires > this.now ? p : null;
    return {
      emails: [...(account.recoveryEmails ?? [])],
      phone: account.recoveryPhone || null,
      pending: live ? { kind: live.kind, value: live.value, minutesLeft: Math.max(1, Math.ceil((live.expires - this.now) / 60000)) } : null,
      maxEmails: MAX_EMAILS,
      smsEnabled: this.smsEnabled,
      adminOnly: Boolean(account.adminOnlyReset),
    };
  }
}

function mustKnowPassword(user, current) {
  if (text(current) !== user.password) throw new AdminError(400, 'Your current password is not right.');
}

export function recoveryRoutes() {
  return [
    {
      method: 'POST',
      path: '/forgot/start',
      public: true,
      handler({ api, body }) {
        const email = text(body?.email).trim();
        if (!/^[^@\s]+@[^@\s]+$/.test(email)) throw new AdminError(400, 'Enter the email address of your account.');
        api.forgotRequests.push(email.toLowerCase());
        const account = api.store.userByEmail(email);
        const to = account ? [...(account.recoveryEmails ?? []), ...(account.recoveryPhone ? [account.recoveryPhone] : [])] : [];
        if (account && to.length && !account.adminOnlyReset) {
          const token = api.recovery.issue(account, 'forgot', FORGOT_MINUTES);
          for (const address of to) api.recovery.sent.push({ to: address, kind: 'reset-link', account: account.email, token, page: '/r/' });
        }
        // The same answer whether or not the address exists.
        return { json: { message: FORGOT_MESSAGE } };
      },
    },
    {
      method: 'POST',
      path: '/forgot/check',
      public: true,
      secret: true,
      handler: ({ api, body }) => ({ json: { email: api.recovery.check(body?.token, 'forgot').account.email } }),
    },
    {
      method: 'POST',
      path: '/forgot/reset',
      public: true,
      secret: true,
      handler({ api, body }) {
        api.recovery.setPassword(body?.token, 'forgot', body?.new);
        return { json: {} };
      },
    },
    {
      method: 'POST',
      path: '/reset-link',
      public: true,
      secret: true,
      handler({ api, body }) {
        if (body?.check === true) return { json: { email: api.recovery.check(body?.token, 'admin').account.email } };
        api.recovery.setPassword(body?.token, 'admin', body?.new);
        return { json: {} };
      },
    },
    { method: 'GET', path: '/me/recovery', handler: ({ api, user }) => ({ json: api.recovery.options(user) }) },
    {
      method: 'POST',
      path: '/me/recovery/add',
      secret: true,
      handler({ api, user, body }) {
        mustKnowPassword(user, body?.current);
        const r = api.recovery;
        let value;
        if (body?.kind === 'email') {
          value = lower(body?.value);
          if (!ADDRESS.test(value)) throw new AdminError(400, 'Enter a full email address.');
          if (value === lower(user.email)) throw new AdminError(400, 'Use an address outside this mailbox.');
          if ((user.recoveryEmails ?? []).includes(value)) throw new AdminError(400, 'That address is already a recovery address.');
          if ((user.recoveryEmails ?? []).length >= MAX_EMAILS) throw new AdminError(400, `You can keep at most ${MAX_EMAILS} recovery addresses.`);
        } else if (body?.kind === 'phone') {
          if (!r.smsEnabled) throw new AdminError(400, 'Text messages aren’t available yet.');
          value = kenyanMobile(body?.value);
          if (!value) throw new AdminError(400, 'Enter a Kenyan mobile number, like 0712 345 678.');
        } else throw new AdminError(400, 'Say what to add.');
        const code = String(randomInt(0, 1000000)).padStart(6, '0');
        user.recoveryPending = { kind: body.kind, value, code, expires: r.now + CODE_MINUTES * 60000, tries: 0 };
        r.sent.push({ to: value, kind: 'code', account: user.email, code });
        return { json: r.options(user) };
      },
    },
    {
      method: 'POST',
      path: '/me/recovery/verify',
      secret: true,
      handler({ api, user, body }) {
        const r = api.recovery;
        const p = user.recoveryPending;
        if (!p) throw new AdminError(400, 'There is no code waiting. Add the address again.');
        if (p.expires <= r.now) {
          user.recoveryPending = null;
          throw new AdminError(400, 'That code has expired. Ask for a new one.');
        }
        if (text(body?.code).replace(/\s/g, '') !== p.code) {
          p.tries += 1;
          if (p.tries >= MAX_TRIES) {
            user.recoveryPending = null;
            throw new AdminError(400, 'Too many wrong codes. Ask for a new one.');
          }
          throw new AdminError(400, 'That code is not right.');
        }
        user.recoveryPending = null;
        if (p.kind === 'email') {
          user.recoveryEmails = [...(user.recoveryEmails ?? []), p.value].slice(0, MAX_EMAILS);
          user.recoveryEmail = user.recoveryEmails[0];
        } else user.recoveryPhone = p.value;
        r.notify(user, `A recovery ${p.kind === 'email' ? 'address' : 'phone'} was added: ${p.value}.`);
        return { json: r.options(user) };
      },
    },
    {
      method: 'POST',
      path: '/me/recovery/cancel',
      handler({ api, user }) {
        user.recoveryPending = null;
        return { json: api.recovery.options(user) };
      },
    },
    {
      method: 'POST',
      path: '/me/recovery/remove',
      secret: true,
      handler({ api, user, body }) {
        mustKnowPassword(user, body?.current);
        if (body?.kind === 'email') {
          const value = lower(body?.value);
          if (!(user.recoveryEmails ?? []).includes(value)) throw new AdminError(404, 'That address is not a recovery address.');
          user.recoveryEmails = user.recoveryEmails.filter((e) => e !== value);
          user.recoveryEmail = user.recoveryEmails[0] ?? '';
        } else if (body?.kind === 'phone') user.recoveryPhone = '';
        else throw new AdminError(400, 'Say what to remove.');
        api.recovery.notify(user, 'A recovery option was removed.');
        return { json: api.recovery.options(user) };
      },
    },

    // --- the admin portal's sign-in ---
    { method: 'GET', path: '/auth/providers', public: true, handler: ({ api }) => ({ json: { ...api.recovery.portal } }) },
    {
      method: 'POST',
      path: '/auth/logout',
      public: true,
      handler({ api, user }) {
        if (user) api.endPortalSessions(user);
        return { json: {} };
      },
    },
    {
      // The provider's sign-in, short-cut: the chosen account is signed in at once.
      method: 'GET',
      path: '/auth/:provider/start',
      public: true,
      handler({ api, params }) {
        const r = api.recovery;
        if (!r.portal.providers.includes(params.provider)) return { redirect: '/staff/?error=unavailable' };
        const account = r.ssoAccount ? api.store.userByEmail(r.ssoAccount) : null;
        if (!account) return { redirect: '/staff/?error=failed' };
        if (!(account.superAdmin || account.companyAdmin)) return { redirect: '/staff/?error=not-admin' };
        return { redirect: '/staff/', cookie: api.portalSession(account) };
      },
    },
  ];
}
