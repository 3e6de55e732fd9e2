// HTTP Basic credentials (RFC 7617), read as UTF-8, and who they sign in.
import { isAppPassword } from './capabilities/apppasswords.mjs';

export function basicCredentials(header) {
  const m = /^Basic\s+([A-Za-z0-9+/=]+)\s*$/i.exec(header || '');
  if (!m) return null;
  const text = Buffer.from(m[1], 'base64').toString('utf8');
  const colon = text.indexOf(':');
  if (colon < 0) return null;
  return { user: text.slice(0, colon), password: text.slice(colon + 1) };
}

// The account that the credentials open: its own password, or one of its app passwords. Null when
// they open none.
export function authenticate(store, credentials) {
  if (!credentials) return null;
  const account = store.userByEmail(credentials.user);
  if (!account) return null;
  if (account.password === credentials.password || isAppPassword(account, credentials.password)) return account;
  return null;
}
