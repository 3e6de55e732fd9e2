// The page's mail client for the hosted service: where the service lives, how every request is made
// and how its failures are sorted, and the JMAP client `Jmap` with the mail operations the screens
// use. This module imports nothing.

// The hosted service's origin inside the desktop program. The program's build rewrites this one
// literal to the configured origin before it digests the scripts, so it must stay written out whole.
const DESKTOP_SERVER = 'https://mail.pelora.example';

// Inside the desktop program the shell defines `isShell` and `__SHELL__` before any script runs; in
// the hosted web mail every path is asked of the page's own origin.
const inShell = 'isShell' in globalThis || '__SHELL__' in globalThis;

export const SERVER = inShell ? DESKTOP_SERVER : '';

const REQUEST_TIMEOUT = 20000;
const USING = ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail', 'urn:ietf:params:jmap:submission'];
const DEFAULT_MAX_UPLOAD = 50000000;

// The server's limits: objects in one get or set, method calls in one request.
const MAX_OBJECTS = 500;
const MAX_CALLS = 16;

const OFFLINE_TEXT =
  "You're offline. Check your Wi-Fi or mobile data; Pelora Mail will catch up as soon as you're back.";
const UNREACHABLE_TEXT = "We can't reach the mail server right now. Your connection may be weak; we'll keep trying.";
const UNREADABLE_TEXT = 'The mail server sent an answer that could not be read.';

// The server refused the credentials or the session has ended.
export class AuthError extends Error {}
AuthError.prototype.name = 'AuthError';

// The device has no connection or the server could not be reached at all.
export class OfflineError extends Error {
  constructor(message = OFFLINE_TEXT) {
    super(message);
  }
}
OfflineError.prototype.name = 'OfflineError';

function browserOffline() {
  return globalThis.navigator?.onLine === false;
}

// A URL named by the session, rebased onto SERVER: the scheme and authority are cut off as text (never
// parsed and re-serialised, so template braces such as {accountId} stay as they are).
function samePath(url) {
  const rest = String(url).replace(/^[a-z][a-z0-9+.-]*:\/\/[^/]*/i, '');
  return SERVER + (rest === '' ? '/' : rest);
}

// The one fetch wrapper of the mail client. The time limit runs until the status and headers have
// arrived; the body is read without one. A cancellation by the caller passes through unchanged.
async function request(url, options = {}) {
  if (browserOffline()) throw new OfflineError();
  const { signal: callerSignal, ...rest } = options;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort(new DOMException('The mail server did not answer in time.', 'TimeoutError'));
  }, REQUEST_TIMEOUT);
  if (callerSignal) {
    if (callerSignal.aborted) controller.abort(callerSignal.reason);
    else callerSignal.addEventListener('abort', () => controller.abort(callerSignal.reason), { once: true });
  }
  try {
    return await fetch(url, { ...rest, signal: controller.signal });
  } catch (err) {
    if (callerSignal?.aborted && !timedOut) throw err;
    throw browserOffline() ? new OfflineError() : new OfflineError(UNREACHABLE_TEXT);
  } finally {
    clearTimeout(timer);
  }
}

// Reads a JSON answer. A connection lost while the body arrives counts as unreachable; a body that is
// not JSON is a plain error (the server's own text is never shown).
async function readJson(response) {
  let text;
  try {
    text = await response.text();
  } catch {
    throw browserOffline() ? new OfflineError() : new OfflineError(UNREACHABLE_TEXT);
  }
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(UNREADABLE_TEXT);
  }
}

function chunks(list, size) {
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// A get's list in the order of the ids asked for (a server may answer in any order).
function inOrder(list, ids) {
  const byId = new Map((list || []).map((item) => [item.id, item]));
  return (ids || []).map((id) => byId.get(id)).filter(Boolean);
}

const NEWEST_FIRST = [{ property: 'receivedAt', isAscending: false }];
const MAILBOX_PROPERTIES = ['id', 'name', 'parentId', 'role', 'sortOrder', 'totalEmails', 'unreadEmails'];
const ROW_PROPERTIES = [
  'id', 'threadId', 'mailboxIds', 'keywords', 'from', 'to', 'subject', 'receivedAt', 'preview', 'hasAttachment',
];
const MESSAGE_PROPERTIES = [
  'id', 'threadId', 'mailboxIds', 'keywords', 'from', 'to', 'cc', 'bcc', 'replyTo', 'subject', 'sentAt',
  'receivedAt', 'messageId', 'inReplyTo', 'references', 'htmlBody', 'textBody', 'attachments', 'bodyValues',
  'hasAttachment',
];
const CONVERSATION_PROPERTIES = [
  'id', 'threadId', 'mailboxIds', 'keywords', 'from', 'to', 'cc', 'bcc', 'subject', 'sentAt', 'receivedAt',
  'htmlBody', 'textBody', 'attachments', 'bodyValues',
];
const BODY_VALUES = { fetchHTMLBodyValues: true, fetchTextBodyValues: true, maxBodyValueBytes: 2000000 };
const LIST_ALL_PAGE = 500;
const UNREAD_IDS_LIMIT = 200;

// The filter of a message list: folder, other folders left out, keyword and text, and the inbox
// tabs' extra condition joined with AND.
function listFilter({ mailboxId, text, keyword, notIn, also } = {}) {
  const condition = {};
  if (mailboxId) condition.inMailbox = mailboxId;
  if (Array.isArray(notIn) && notIn.length > 0) condition.inMailboxOtherThan = notIn;
  if (keyword) condition.hasKeyword = keyword;
  if (text) condition.text = text;
  return also ? { operator: 'AND', conditions: [condition, also] } : condition;
}

function resultOf(callId, name, path) {
  return { resultOf: callId, name, path };
}

export class Jmap {
  constructor(authHeader) {
    this.auth = authHeader;
    this.session = null;
    this.accountId = null;
    this.apiUrl = null;
    this.downloadUrl = null;
    this.uploadUrl = null;
  }

  // The Basic header for a typed address and password: Base64 of the UTF-8 bytes.
  static basic(user, password) {
    const bytes = new TextEncoder().encode(`${user}:${password}`);
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    return `Basic ${btoa(binary)}`;
  }

  get username() {
    return this.session?.username ?? '';
  }

  get maxUpload() {
    const max = this.session?.capabilities?.['urn:ietf:params:jmap:core']?.maxSizeUpload;
    return typeof max === 'number' && max > 0 ? max : DEFAULT_MAX_UPLOAD;
  }

  has(capability) {
    const capabilities = this.session?.accounts?.[this.accountId]?.accountCapabilities;
    return Boolean(capabilities) && Object.hasOwn(capabilities, capability);
  }

  async connect() {
    const response = await request(`${SERVER}/jmap/session`, {
      headers: { Authorization: this.auth },
      credentials: 'omit',
    });
    if (response.status === 401 || response.status === 403) throw new AuthError('Wrong email address or password.');
    if (!response.ok) throw new Error(`The mail server answered ${response.status}.`);
    const session = await readJson(response);
    const accountId = session?.primaryAccounts?.['urn:ietf:params:jmap:mail'];
    if (!accountId) throw new Error('This account has no mailbox.');
    this.session = session;
    this.accountId = accountId;
    this.apiUrl = samePath(session.apiUrl);
    this.downloadUrl = samePath(session.downloadUrl);
    this.uploadUrl = samePath(session.uploadUrl);
    return session;
  }

  async call(methodCalls, extra = []) {
    const response = await request(this.apiUrl, {
      method: 'POST',
      headers: { Authorization: this.auth, 'Content-Type': 'application/json' },
      credentials: 'omit',
      body: JSON.stringify({ using: [...USING, ...extra], methodCalls }),
    });
    if (response.status === 401) throw new AuthError('Your session has ended. Sign in again.');
    if (!response.ok) throw new Error(`The mail server answered ${response.status}.`);
    const answer = await readJson(response);
    const responses = Array.isArray(answer?.methodResponses) ? answer.methodResponses : [];
    const failed = responses.find((r) => Array.isArray(r) && r[0] === 'error');
    if (failed) {
      const error = failed[1] || {};
      throw new Error(error.description || error.type || 'Mail server error');
    }
    return responses;
  }

  async one(name, args, extra) {
    const responses = await this.call([[name, { ...args, accountId: this.accountId }, '0']], extra);
    return responses[0]?.[1];
  }

  // --- folders ---

  async mailboxes() {
    const result = await this.one('Mailbox/get', { ids: null, properties: MAILBOX_PROPERTIES });
    return result.list;
  }

  // The folder list with the Starred and unread counts (and the caller's extra calls) in one request.
  async mailboxesWithCounts(notIn = [], extra = []) {
    const accountId = this.accountId;
    const count = (condition) => ({
      accountId,
      filter: Array.isArray(notIn) && notIn.length > 0 ? { ...condition, inMailboxOtherThan: notIn } : condition,
      calculateTotal: true,
      limit: 1,
    });
    const responses = await this.call([
      ['Mailbox/get', { accountId, ids: null, properties: MAILBOX_PROPERTIES }, 'm'],
      ['Email/query', count({ hasKeyword: '$flagged' }), 's'],
      ['Email/query', count({ notKeyword: '$seen' }), 'u'],
      ...extra,
    ]);
    return {
      mailboxes: responses[0][1].list,
      starred: responses[1][1].total ?? 0,
      allUnread: responses[2][1].total ?? 0,
      extra: responses.slice(3),
    };
  }

  async createMailbox(name, role = null) {
    const mailbox = { name, parentId: null };
    if (role) mailbox.role = role;
    const result = await this.one('Mailbox/set', { create: { n: mailbox } });
    const id = result.created?.n?.id;
    if (id) return id;
    throw new Error(result.notCreated?.n?.description || `The folder "${name}" could not be created.`);
  }

  // --- lists ---

  async listEmails({ mailboxId, text, keyword, notIn, also, position = 0, limit = 50 } = {}) {
    const accountId = this.accountId;
    const filter = listFilter({ mailboxId, text, keyword, notIn, also });
    const responses = await this.call([
      ['Email/query', { accountId, filter, sort: NEWEST_FIRST, position, limit, calculateTotal: true }, 'q'],
      ['Email/get', { accountId, '#ids': resultOf('q', 'Email/query', '/ids'), properties: ROW_PROPERTIES }, 'g'],
    ]);
    const query = responses[0][1];
    return { total: query.total ?? 0, position: query.position, emails: inOrder(responses[1][1].list, query.ids) };
  }

  // Every message the list's filter matches (id, folders, keywords), newest first, at most `max`.
  async listAll({ mailboxId, text, keyword, notIn, also, max = 10000 } = {}) {
    const accountId = this.accountId;
    const filter = listFilter({ mailboxId, text, keyword, notIn, also });
    const rows = [];
    let position = 0;
    while (position < max) {
      const responses = await this.call([
        ['Email/query', {
          accountId, filter, sort: NEWEST_FIRST, position, limit: LIST_ALL_PAGE, calculateTotal: true,
        }, 'q'],
        ['Email/get', {
          accountId, '#ids': resultOf('q', 'Email/query', '/ids'), properties: ['id', 'mailboxIds', 'keywords'],
        }, 'g'],
      ]);
      const query = responses[0][1];
      const ids = query.ids || [];
      if (ids.length === 0) break;
      rows.push(...inOrder(responses[1][1].list, ids));
      position += ids.length;
      if (typeof query.total === 'number' && position >= query.total) break;
    }
    return rows.slice(0, max);
  }

  async unreadIds(mailboxId) {
    const result = await this.one('Email/query', {
      filter: { inMailbox: mailboxId, notKeyword: '$seen' },
      sort: NEWEST_FIRST,
      limit: UNREAD_IDS_LIMIT,
    });
    return result.ids || [];
  }

  async recentAddresses(limit = 500) {
    const accountId = this.accountId;
    const responses = await this.call([
      ['Email/query', { accountId, sort: NEWEST_FIRST, limit }, 'q'],
      ['Email/get', {
        accountId,
        '#ids': resultOf('q', 'Email/query', '/ids'),
        properties: ['from', 'to', 'cc', 'bcc', 'mailboxIds', 'receivedAt'],
      }, 'g'],
    ]);
    return inOrder(responses[1][1].list, responses[0][1].ids);
  }

  // --- messages ---

  async getEmail(id) {
    const result = await this.one('Email/get', { ids: [id], properties: MESSAGE_PROPERTIES, ...BODY_VALUES });
    return result.list?.[0];
  }

  async summaries(ids) {
    return this.#getMany(ids, { properties: ['id', 'from', 'subject'] });
  }

  async threadEmails(threadId) {
    const thread = await this.one('Thread/get', { ids: [threadId] });
    const ids = thread.list?.[0]?.emailIds || [];
    const emails = await this.#getMany(ids, { properties: CONVERSATION_PROPERTIES, ...BODY_VALUES });
    const date = (e) => e.receivedAt || '';
    return emails.sort((a, b) => (date(a) < date(b) ? -1 : date(a) > date(b) ? 1 : 0));
  }

  async threadSize(threadId) {
    if (!threadId) return 1;
    const thread = await this.one('Thread/get', { ids: [threadId] });
    return thread.list?.[0]?.emailIds?.length || 1;
  }

  async identities() {
    const result = await this.one('Identity/get', { ids: null });
    const list = result.list || [];
    const lower = (text) => String(text ?? '').toLowerCase();
    const addresses = new Set(list.map((identity) => lower(identity.email)));
    // The server lists each address again at its mail host ("mail." in front of the domain).
    const hostTwin = (identity) => {
      const email = lower(identity.email);
      const at = email.lastIndexOf('@');
      if (at < 0) return false;
      const domain = email.slice(at + 1);
      return domain.startsWith('mail.') && addresses.has(`${email.slice(0, at)}@${domain.slice(5)}`);
    };
    const kept = list.filter((identity) => !hostTwin(identity));
    const me = lower(this.username);
    return [...kept.filter((i) => lower(i.email) === me), ...kept.filter((i) => lower(i.email) !== me)];
  }

  // --- changes ---

  // Updates messages in batches of 500, one request after another; answers the last Email/set
  // response. Refusals of single messages are not reported: the next listing shows what changed.
  async setMany(ids, patchOf) {
    let last;
    for (const batch of chunks(ids, MAX_OBJECTS)) {
      last = await this.one('Email/set', { update: Object.fromEntries(batch.map((id) => [id, patchOf(id)])) });
    }
    return last;
  }

  async setKeyword(ids, keyword, on) {
    await this.setMany(ids, () => ({ [`keywords/${keyword}`]: on ? true : null }));
  }

  async move(ids, fromMailboxId, toMailboxId) {
    await this.setMany(ids, () => ({ [`mailboxIds/${fromMailboxId}`]: null, [`mailboxIds/${toMailboxId}`]: true }));
  }

  // A move into or out of Junk, which teaches the server's spam filter; the keywords tell other
  // programs the same.
  async reportJunk(ids, fromMailboxId, toMailboxId, spam) {
    await this.setMany(ids, () => ({
      [`mailboxIds/${fromMailboxId}`]: null,
      [`mailboxIds/${toMailboxId}`]: true,
      'keywords/$junk': spam ? true : null,
      'keywords/$notjunk': spam ? null : true,
    }));
  }

  async destroy(ids) {
    for (const batch of chunks(ids, MAX_OBJECTS)) await this.one('Email/set', { destroy: batch });
  }

  // Removes a keyword from every message of the account, 500 at a time.
  async clearKeyword(keyword) {
    for (;;) {
      const query = await this.one('Email/query', { filter: { hasKeyword: keyword }, limit: MAX_OBJECTS });
      const ids = query.ids || [];
      if (ids.length === 0) return;
      await this.one('Email/set', {
        update: Object.fromEntries(ids.map((id) => [id, { [`keywords/${keyword}`]: null }])),
      });
      if (ids.length < MAX_OBJECTS) return;
    }
  }

  // Messages by id in gets of at most 500 ids, at most 16 gets to a request, in the order asked for.
  async #getMany(ids, args) {
    const accountId = this.accountId;
    const out = [];
    for (const group of chunks(chunks(ids || [], MAX_OBJECTS), MAX_CALLS)) {
      const calls = group.map((batch, i) => ['Email/get', { ...args, accountId, ids: batch }, `g${i}`]);
      const responses = await this.call(calls);
      for (const [, result] of responses) out.push(...(result.list || []));
    }
    return inOrder(out, ids);
  }
}
