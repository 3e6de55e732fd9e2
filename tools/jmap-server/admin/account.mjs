// The signed-in user's own routes of the administration API: the record the page reads at sign-in
// (/me), the password change, the company footers that apply to the user and one-click unsubscribe.
import { revokeAppPasswords } from '../capabilities/apppasswords.mjs';
import { AdminError } from './errors.mjs';

const MIN_PASSWORD = 8;

// MeInfo: what the page learns about the signed-in user. Tests set the fields on the account.
// A company administrator's `orgs` is its company; staff and administrators may open the console.
function meOf(account, api) {
  return {
    admin: Boolean(account.admin || account.companyAdmin || account.superAdmin),
    mustChangePassword: Boolean(account.mustChangePassword),
    name: account.displayName || '',
    company: account.company ?? null,
    email: account.email,
    superAdmin: Boolean(account.superAdmin),
    orgs: account.orgs ?? api.console.orgsOf(account),
  };
}

const text = (value) => (typeof value === 'string' ? value : '');

export default [
  { method: 'GET', path: '/me', handler: ({ api, user }) => ({ json: meOf(user, api) }) },

  {
    method: 'POST',
    path: '/password',
    handler({ api, user, body }) {
      const current = text(body?.current);
      const next = text(body?.new);
      // A wrong current password is the user's typing mistake, not refused credentials: never 401.
      if (current !== user.password) throw new AdminError(400, 'Your current password is not right.');
      if (next.length < MIN_PASSWORD) throw new AdminError(400, `The new password needs at least ${MIN_PASSWORD} characters.`);
      if (next === current) throw new AdminError(400, 'The new password must differ from the current one.');
      user.password = next;
      user.mustChangePassword = false;
      // Every device and app password stops working with the old password.
      revokeAppPasswords(user);
      api.endPortalSessions(user);
      return { json: {} };
    },
  },

  { method: 'GET', path: '/me/footers', handler: ({ api, user }) => ({ json: { footers: user.footers ?? api.console.footersFor(user) } }) },

  {
    method: 'POST',
    path: '/unsubscribe',
    handler({ user, body }) {
      const emailId = text(body?.emailId);
      if (!emailId || !user.get('Email', emailId)) throw new AdminError(404, 'That message is no longer there.');
      user.unsubscribed ??= [];
      user.unsubscribed.push(emailId);
      return { json: {} };
    },
  },
];
