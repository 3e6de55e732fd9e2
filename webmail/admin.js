// The administration side of the hosted service. `adminApi` is the one request function of its
// HTTP and JSON interface under /admin-api: every screen that reads the user's own record, changes a
// password, asks for a recall or runs the administration console goes through it.
import { AuthError, SERVER } from './client.js';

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

// The administration console for administrators of the hosted service. Until it arrives, the Admin
// tab opens nothing.
export function setupAdmin() {
  return {
    show() {},
  };
}

// What the set-up reads of the page context it receives.
setupAdmin.needs = ['mount', 'auth', 'guarded'];
