// The page's mail client for the hosted service: where the service lives, how every request is made
// and how its failures are sorted, and the JMAP client `Jmap` with everything the screens ask of the
// service: the mail operations, drafts and sending (with a hold that can be called back), uploads
// and downloads, the documents and pictures kept in the account's file storage, the live-update
// stream, and the quota, identities, calendars and contacts. This module imports nothing.

// The hosted service's origin inside the desktop program. The program's build rewrites this one
// literal to the configured origin before it digests the scripts, so it must stay written out whole.
const DESKTOP_SERVER = 'https://mail.pelora.example';

// Inside the desktop program the shell defines `isShell` and `__SHELL__` before any script runs; in
// the hosted web mail every path is asked of the page's own origin.
const inShell = 'isShell' in globalThis || '__SHELL__' in globalThis;

export const SERVER = inShell ? DESKTOP_SERVER : '';

// The service's own mail domain: its addresses may have published pictures.
export const MAIL_DOMAIN = 'pelora.example';

const REQUEST_TIMEOUT = 20000;
const USING = ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail', 'urn:ietf:params:jmap:submission'];
const DEFAULT_MAX_UPLOAD = 50000000;

// The most the client ever puts in one request (objects in one get or set, method calls), whatever
// the session allows; a session naming smaller numbers is followed. Concurrent requests follow the
// session, 4 when it names none.
const MAX_OBJECTS = 500;
const MAX_CALLS = 16;
const DEFAULT_CONCURRENT = 4;
const CORE = 'urn:ietf:params:jmap:core';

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

// The one fetch wrapper of the mail client. The time limit covers the whole answer: `read` takes the
// response and reads what the caller needs of it while the limit still runs, so a body that stops
// half-way fails like a server that never answered. `read` may call the `more` function it is given
// each time a piece of the body arrives, which starts the limit again (a long download that keeps
// moving is never cut). A cancellation by the caller passes through unchanged.
async function request(url, options = {}, read = (response) => response) {
  if (browserOffline()) throw new OfflineError();
  const { signal: callerSignal, ...rest } = options;
  const controller = new AbortController();
  let timedOut = false;
  let timer = null;
  const more = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      timedOut = true;
      controller.abort(new DOMException('The mail server did not answer in time.', 'TimeoutError'));
    }, REQUEST_TIMEOUT);
  };
  more();
  if (callerSignal) {
    if (callerSignal.aborted) controller.abort(callerSignal.reason);
    else callerSignal.addEventListener('abort', () => controller.abort(callerSignal.reason), { once: true });
  }
  const cut = () => (browserOffline() ? new OfflineError() : new OfflineError(UNREACHABLE_TEXT));
  try {
    let response;
    try {
      response = await fetch(url, { ...rest, signal: controller.signal });
    } catch (err) {
      if (callerSignal?.aborted && !timedOut) throw err;
      throw cut();
    }
    try {
      return await read(response, more);
    } catch (err) {
      if (callerSignal?.aborted && !timedOut) throw callerSignal.reason ?? err;
      if (controller.signal.aborted) throw cut();
      throw err;
    }
  } finally {
    clearTimeout(timer);
  }
}

// A whole positive number from the session, at most `most`; else `fallback`.
function limitOf(value, most, fallback = most) {
  return Number.isInteger(value) && value > 0 ? Math.min(value, most) : fallback;
}

// At most `max` tasks at a time; the others wait their turn in order.
class Gate {
  #running = 0;
  #waiting = [];

  async run(max, task) {
    if (this.#running >= max) await new Promise((resolve) => this.#waiting.push(resolve));
    this.#running += 1;
    try {
      return await task();
    } finally {
      this.#running -= 1;
      this.#waiting.shift()?.();
    }
  }
}

// The request-level problems of RFC 7807 a JMAP server answers (RFC 8620 section 3.6.1), as sentences.
const LIMIT_WORDS = {
  maxSizeRequest: 'the size of one request',
  maxCallsInRequest: 'the number of actions in one request',
  maxConcurrentRequests: 'the number of requests at the same time',
  maxObjectsInGet: 'the number of items read at once',
  maxObjectsInSet: 'the number of items changed at once',
};

function problemText(problem, status) {
  const type = typeof problem?.type === 'string' ? problem.type : '';
  if (type === 'urn:ietf:params:jmap:error:limit') {
    const limit = typeof problem.limit === 'string' ? problem.limit : '';
    const what = LIMIT_WORDS[limit] ?? (limit ? `"${limit}"` : 'what one request may hold');
    return `The mail server refused the request: it goes over the server's limit on ${what}.`;
  }
  if (type === 'urn:ietf:params:jmap:error:unknownCapability') {
    return 'The mail server does not offer a service this needs.';
  }
  if (type === 'urn:ietf:params:jmap:error:notJSON' || type === 'urn:ietf:params:jmap:error:notRequest') {
    return 'The mail server could not read the request.';
  }
  return `The mail server answered ${status}.`;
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

// A response's body as a binary object, piece by piece, telling `more` of every piece.
async function readBlob(response, more) {
  const kind = response.headers.get('Content-Type') ?? '';
  if (!response.body?.getReader) return response.blob();
  const reader = response.body.getReader();
  const pieces = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return new Blob(pieces, { type: kind });
    pieces.push(value);
    more();
  }
}

// The method responses of an answer, when it is a JMAP response to these calls: well-formed triples,
// each naming one of the calls sent, and every call answered (a call may add responses of its own,
// such as the implicit Email/set of a submission). Anything else could not be read.
function answerTo(methodCalls, answer) {
  const responses = answer?.methodResponses;
  const sent = new Set(methodCalls.map((call) => call[2]));
  const wellFormed = Array.isArray(responses) && responses.every((r) => Array.isArray(r) && r.length === 3 &&
    typeof r[0] === 'string' && r[1] !== null && typeof r[1] === 'object' && sent.has(r[2]));
  if (!wellFormed) throw new Error(UNREADABLE_TEXT);
  const answered = new Set(responses.map((r) => r[2]));
  if ([...sent].some((id) => !answered.has(id))) throw new Error(UNREADABLE_TEXT);
  return responses;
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

// --- messages to save and send ---

const SUBMISSION = 'urn:ietf:params:jmap:submission';
// How often a send is tried while the account's messages keep changing under it.
const SEND_ATTEMPTS = 3;

// A message of the compose dialog as a JMAP Email create object, filed in Drafts. The body has only
// the levels it needs: text; alternative [text, html]; alternative [text, related [html, pictures]];
// and any of these inside mixed [body, attachments].
function buildEmail(fields) {
  const identity = fields.identity || {};
  const email = {
    mailboxIds: { [fields.draftsId]: true },
    keywords: { $draft: true, $seen: true },
    from: [{ name: identity.name || '', email: identity.email }],
    to: fields.to || [],
    subject: fields.subject || '',
    bodyValues: { text: { value: fields.text ?? '' } },
  };
  let body = { partId: 'text', type: 'text/plain' };
  if (fields.html) {
    email.bodyValues.html = { value: `<!doctype html><html><body>${fields.html}</body></html>` };
    let html = { partId: 'html', type: 'text/html' };
    const inline = fields.inline || [];
    if (inline.length > 0) {
      html = {
        type: 'multipart/related',
        subParts: [html, ...inline.map((p) => ({ blobId: p.blobId, type: p.type, name: p.name, cid: p.cid, disposition: 'inline' }))],
      };
    }
    body = { type: 'multipart/alternative', subParts: [body, html] };
  }
  const files = fields.attachments || [];
  if (files.length > 0) {
    body = {
      type: 'multipart/mixed',
      subParts: [body, ...files.map((f) => ({ blobId: f.blobId, type: f.type, name: f.name, disposition: 'attachment' }))],
    };
  }
  email.bodyStructure = body;
  if (fields.cc?.length) email.cc = fields.cc;
  if (fields.bcc?.length) email.bcc = fields.bcc;
  if (fields.inReplyTo?.length) email.inReplyTo = fields.inReplyTo;
  if (fields.references?.length) email.references = fields.references;
  if (fields.messageId?.length) email.messageId = fields.messageId;
  return email;
}

// A Message-ID of our own for a message about to be sent (without its angle brackets): by it the
// message can be found again when the answer to sending it was lost.
export function newMessageId(address) {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  const token = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  const domain = String(address ?? '').split('@')[1] || 'pelora.invalid';
  return `${token}@${domain}`;
}

// Copies of one message in Drafts that a save finds and replaces (more would be another message's).
const DRAFT_COPIES = 50;

const HTML_END = '</body></html>';

// Appends a company footer to an Email create object (in place). The footer's HTML goes in as it is:
// plain concatenation, so no character sequence in it acts as a replacement pattern. The header
// tells the service's outgoing hook that the footer is there already.
export function addCompanyFooter(email, footer) {
  const text = email.bodyValues?.text;
  if (text) text.value = String(text.value ?? '').trimEnd() + String(footer?.text ?? '');
  const html = email.bodyValues?.html;
  if (html && typeof html.value === 'string' && html.value.endsWith(HTML_END)) {
    html.value = html.value.slice(0, -HTML_END.length) + String(footer?.html ?? '') + HTML_END;
  }
  email['header:X-Pelora-Footer:asText'] = '1';
  return email;
}

// --- files ---

const FILES = ['urn:ietf:params:jmap:filenode'];
const AVATAR_NAME = 'pelora-avatar.png';
const LOGO_NAME = 'pelora-signature-logo-';
const NOTES_PREFIX = 'pelora-notes-';
const LABELS_PREFIX = 'pelora-labels-';

// Sizes in upload messages: one decimal below 10 MB, none from there on.
function megabytes(bytes) {
  const mb = bytes / 1000000;
  return `${bytes < 10000000 ? mb.toFixed(1) : Math.round(mb)} MB`;
}

// An account document's name: the time padded to 15 digits, so names sort in time order as text.
function documentName(prefix, ms) {
  return `${prefix}${String(ms).padStart(15, '0')}.json`;
}

// The answer to an upload: the server's record of the blob, or the failure in words.
function uploadAnswer(status, text, name) {
  if (status === 401) throw new AuthError('Your session has ended. Sign in again.');
  if (status === 413) throw new Error(`${name || 'This file'} is too large to attach.`);
  if (status === 429) {
    throw new Error(`${name || 'The file'} didn't upload: you've attached a lot in the last hour. Please try again a little later.`);
  }
  let answer = null;
  try {
    answer = JSON.parse(text);
  } catch {
    // Judged below: an answer without a blob id.
  }
  if (status < 200 || status > 299 || !answer?.blobId) {
    throw new Error(`${name || 'The file'} didn't upload (the server answered ${status || 'nothing'}). Please try again.`);
  }
  return answer;
}

function uploadCancelled() {
  return new DOMException('Upload cancelled.', 'AbortError');
}

// --- the live-update stream ---

const STREAM_TYPES = 'Email,Mailbox,CalendarEvent';
const FIRST_PAUSE = 2000;
const LONGEST_PAUSE = 60000;
// Two and a half ping intervals: a stream this long without a byte is taken for dead.
const WATCHDOG = 150000;

// The name and data of one event block of a text/event-stream.
function eventOf(block) {
  let name = null;
  const data = [];
  for (const line of block.split('\n')) {
    if (name === null && line.startsWith('event:')) name = line.slice(6).trim();
    else if (line.startsWith('data:')) data.push(line.slice(5).trim());
  }
  return { name: name ?? 'message', data: data.join('\n') };
}

function canStream() {
  return typeof ReadableStream === 'function' && typeof TextDecoder === 'function' &&
    typeof Response === 'function' && 'body' in Response.prototype;
}

// --- other services ---

const QUOTA = ['urn:ietf:params:jmap:quota'];
const CALENDARS = ['urn:ietf:params:jmap:calendars'];
const CONTACTS = ['urn:ietf:params:jmap:contacts'];
const EVENT_PROPERTIES = [
  'id', 'baseEventId', 'calendarIds', 'title', 'description', 'locations', 'start', 'duration', 'timeZone',
  'showWithoutTime', 'utcStart', 'utcEnd', 'recurrenceRule', 'recurrenceId', 'keywords', 'alerts', 'status',
];
// The series' fields an occurrence may lack (the title too, so that an occurrence without one shows
// its series' title).
const SERIES_PROPERTIES = ['id', 'title', 'showWithoutTime', 'recurrenceRule', 'keywords', 'alerts', 'locations', 'description'];
const CARD_PROPERTIES = ['id', 'addressBookIds', 'name', 'emails', 'phones', 'organizations', 'notes', 'updated'];
const EVENTS_LIMIT = 1000;
const CONTACTS_LIMIT = 5000;

// A date as a UTC date-time without fractions of a second.
function utcSeconds(date) {
  return new Date(date).toISOString().replace(/\.\d+Z$/, 'Z');
}

// An occurrence completed from its series: the series' fields, with the occurrence's own laid over.
function withSeries(occurrence, series) {
  const out = { ...series };
  for (const [key, value] of Object.entries(occurrence)) {
    if (value !== null && value !== undefined) out[key] = value;
  }
  out.showWithoutTime = series.showWithoutTime === true;
  out.repeats = Boolean(series.recurrenceRule);
  return out;
}

export class Jmap {
  // Names of the files the front end keeps in the account's storage.
  static AVATAR_NAME = AVATAR_NAME;
  static LOGO_NAME = LOGO_NAME;
  static NOTES_PREFIX = NOTES_PREFIX;
  static LABELS_PREFIX = LABELS_PREFIX;

  // `signal` ends the client: once it is aborted, nothing more is sent with it (requests under way
  // are cancelled, new ones fail with its reason, the live-update stream stops).
  constructor(authHeader, { signal = null } = {}) {
    this.auth = authHeader;
    this.signal = signal;
    this.gate = new Gate();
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

  // The same sign-in and session without the ending signal: for the few steps that must finish after
  // the account was closed (revoking a device password made while the user signed out).
  detached() {
    const copy = new Jmap(this.auth);
    Object.assign(copy, { session: this.session, accountId: this.accountId, apiUrl: this.apiUrl });
    Object.assign(copy, { downloadUrl: this.downloadUrl, uploadUrl: this.uploadUrl });
    return copy;
  }

  // What one request may hold and how many may run at once, from the session, never above 16 calls
  // and 500 objects.
  get limits() {
    const core = this.session?.capabilities?.[CORE] ?? {};
    return {
      maxCallsInRequest: limitOf(core.maxCallsInRequest, MAX_CALLS),
      maxObjectsInGet: limitOf(core.maxObjectsInGet, MAX_OBJECTS),
      maxObjectsInSet: limitOf(core.maxObjectsInSet, MAX_OBJECTS),
      maxConcurrentRequests: limitOf(core.maxConcurrentRequests, Infinity, DEFAULT_CONCURRENT),
    };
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
    const session = await request(`${SERVER}/jmap/session`, {
      headers: { Authorization: this.auth },
      credentials: 'omit',
      signal: this.signal,
    }, (response) => {
      if (response.status === 401 || response.status === 403) throw new AuthError('Wrong email address or password.');
      if (!response.ok) throw new Error(`The mail server answered ${response.status}.`);
      return readJson(response);
    });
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
    const { maxCallsInRequest } = this.limits;
    if (methodCalls.length > maxCallsInRequest) {
      // Independent calls only (a back-reference cannot cross requests): split, one after another.
      const out = [];
      for (const part of chunks(methodCalls, maxCallsInRequest)) out.push(...await this.call(part, extra));
      return out;
    }
    const responses = await this.#post(methodCalls, extra);
    const failed = responses.find((r) => Array.isArray(r) && r[0] === 'error');
    if (failed) {
      const error = failed[1] || {};
      throw new Error(error.description || error.type || 'Mail server error');
    }
    return responses;
  }

  // Sends method calls and answers every response as it came, method errors included (sending needs
  // to see what was created although a later call failed).
  // At most the server's number of these requests run at once; the others wait their turn.
  async #post(methodCalls, extra = []) {
    return this.gate.run(this.limits.maxConcurrentRequests, async () => {
      const answer = await request(this.apiUrl, {
        method: 'POST',
        headers: { Authorization: this.auth, 'Content-Type': 'application/json' },
        credentials: 'omit',
        body: JSON.stringify({ using: [...USING, ...extra], methodCalls }),
        signal: this.signal,
      }, async (response) => {
        if (response.status === 401) throw new AuthError('Your session has ended. Sign in again.');
        if (!response.ok) {
          let problem = null;
          try {
            problem = JSON.parse(await response.text());
          } catch {
            // No problem document: the status alone.
          }
          throw new Error(problemText(problem, response.status));
        }
        return readJson(response);
      });
      return answerTo(methodCalls, answer);
    });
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
    const queryCall = ['Email/query', { accountId, filter, sort: NEWEST_FIRST, position, limit, calculateTotal: true }, 'q'];
    if (limit > this.limits.maxObjectsInGet) {
      // More rows than one get may hold: the ids first, then the rows in gets within the limit.
      const [[, query]] = await this.call([queryCall]);
      const emails = await this.#getMany('Email/get', query.ids || [], { properties: ROW_PROPERTIES });
      return { total: query.total ?? 0, position: query.position, emails };
    }
    const responses = await this.call([
      queryCall,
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
          accountId, filter, sort: NEWEST_FIRST, position, limit: Math.min(LIST_ALL_PAGE, this.limits.maxObjectsInGet),
          calculateTotal: true,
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

  async recentAddresses(wanted = 500) {
    const accountId = this.accountId;
    const limit = Math.min(wanted, this.limits.maxObjectsInGet);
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
    return this.#getMany('Email/get', ids, { properties: ['id', 'from', 'subject'] });
  }

  async threadEmails(threadId) {
    const thread = await this.one('Thread/get', { ids: [threadId] });
    const ids = thread.list?.[0]?.emailIds || [];
    const emails = await this.#getMany('Email/get', ids, { properties: CONVERSATION_PROPERTIES, ...BODY_VALUES });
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
    for (const batch of chunks(ids, this.limits.maxObjectsInSet)) {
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
    for (const batch of chunks(ids, this.limits.maxObjectsInSet)) await this.one('Email/set', { destroy: batch });
  }

  // Removes a keyword from every message of the account, 500 at a time.
  async clearKeyword(keyword) {
    const most = this.limits.maxObjectsInSet;
    for (;;) {
      const query = await this.one('Email/query', { filter: { hasKeyword: keyword }, limit: most });
      const ids = query.ids || [];
      if (ids.length === 0) return;
      await this.one('Email/set', {
        update: Object.fromEntries(ids.map((id) => [id, { [`keywords/${keyword}`]: null }])),
      });
      if (ids.length < most) return;
    }
  }

  // --- drafts and sending ---

  buildEmail(fields) {
    return buildEmail(fields);
  }

  // A draft cannot be changed in place: each save creates the new copy and removes what it replaces
  // in the same request, so a crash of the page never leaves both. The copies of one message being
  // written carry its Message-ID (`messageId`): the copies in Drafts that carry it are looked up in
  // that request and destroyed with the create, which also takes away a copy whose answer was lost.
  // The replaced draft is named as well, for a draft that came without that Message-ID.
  async saveDraft(fields, replaceId) {
    const accountId = this.accountId;
    const key = fields.messageId?.[0];
    const save = { accountId, create: { draft: buildEmail(fields) } };
    const calls = [];
    if (key) {
      const filter = { operator: 'AND', conditions: [{ inMailbox: fields.draftsId }, { hasKeyword: '$draft' }, { header: ['Message-ID', key] }] };
      calls.push(['Email/query', { accountId, filter, limit: DRAFT_COPIES }, 'q']);
      save['#destroy'] = { resultOf: 'q', name: 'Email/query', path: '/ids' };
    } else if (replaceId) save.destroy = [replaceId];
    calls.push(['Email/set', save, 's']);
    if (key && replaceId) calls.push(['Email/set', { accountId, destroy: [replaceId] }, 'r']);
    const responses = await this.call(calls);
    const result = responses.find((r) => r[2] === 's')?.[1];
    const id = result?.created?.draft?.id;
    if (!id) throw new Error(result?.notCreated?.draft?.description || 'Could not save the draft.');
    return id;
  }

  async deleteDraft(id) {
    if (!id) return;
    await this.one('Email/set', { destroy: [id] });
  }

  // The hold asked for, in whole seconds, within what the server allows (none when it allows none).
  #hold(seconds) {
    const asked = Math.round(Number(seconds) || 0);
    if (asked <= 0) return 0;
    const max = this.session?.accounts?.[this.accountId]?.accountCapabilities?.[SUBMISSION]?.maxDelayedSend;
    return typeof max === 'number' && max >= 0 ? Math.min(asked, Math.floor(max)) : asked;
  }

  // Creates the message and submits it in one request; the server moves it from Drafts to Sent once
  // the submission is accepted. Answers the receipt by which a held message can be called back, with
  // the hold the server was asked for.
  // The request names the folder state it expects (read just before), so that it can only work once:
  // sent again by the browser itself after a connection was lost (browsers may resend a request
  // whose answer never began), it finds the state changed and does nothing. Then, and whenever the
  // state changed for another reason, the message is looked up by its Message-ID: found sent, that is
  // the answer; else it goes again with the new state.
  async send(fields) {
    const accountId = this.accountId;
    const messageId = fields.messageId || newMessageId(fields.identity?.email);
    const email = buildEmail(fields);
    email.messageId = [messageId];
    if (fields.footer) addCompanyFooter(email, fields.footer);
    const onSent = { 'keywords/$draft': null, [`mailboxIds/${fields.draftsId}`]: null };
    if (fields.sentId) onSent[`mailboxIds/${fields.sentId}`] = true;
    const submission = { identityId: fields.identity?.id, emailId: '#draft' };
    const hold = this.#hold(fields.holdSeconds);
    if (hold > 0) {
      submission.envelope = {
        mailFrom: { email: fields.identity?.email, parameters: { HOLDFOR: String(hold) } },
        rcptTo: [...(fields.to || []), ...(fields.cc || []), ...(fields.bcc || [])].map((a) => ({ email: a.email })),
      };
    }
    let receipt = null;
    for (let attempt = 1; !receipt; attempt += 1) {
      const { state } = await this.one('Email/get', { ids: [] });
      const responses = await this.#post([
        ['Email/set', { accountId, ifInState: state, create: { draft: email } }, 'c'],
        ['EmailSubmission/set', { accountId, create: { send: submission }, onSuccessUpdateEmail: { '#send': onSent } }, 's'],
      ]);
      const [createdName, created] = responses.find((r) => r[2] === 'c') || [];
      if (createdName === 'error' && created?.type === 'stateMismatch') {
        const outcome = await this.sendOutcome(messageId);
        if (outcome.state === 'sent' || outcome.state === 'held') {
          // The hold left by the device's clock, never more than was asked.
          const left = outcome.state === 'held' ? Math.min(hold, Math.max(0, Math.ceil((outcome.until - Date.now()) / 1000))) : 0;
          receipt = { submissionId: outcome.submissionId, emailId: outcome.emailId, holdSeconds: left };
          break;
        }
        await this.#destroyQuietly(outcome.emailIds ?? []);
        if (attempt < SEND_ATTEMPTS) continue;
      }
      const emailId = createdName === 'Email/set' ? created?.created?.draft?.id : undefined;
      if (!emailId) {
        const error = createdName === 'error' ? created : created?.notCreated?.draft;
        throw new Error(error?.description || 'Could not save the message.');
      }
      const [submittedName, submitted] = responses.find((r) => r[2] === 's') || [];
      const submissionId = submittedName === 'EmailSubmission/set' ? submitted?.created?.send?.id : undefined;
      if (!submissionId) {
        // The copy made for sending goes again, so that no duplicate is left in Drafts; the next
        // listing shows it if that fails, and the refusal below is what the user needs to know.
        await this.#destroyQuietly([emailId]);
        const error = submittedName === 'error' ? submitted : submitted?.notCreated?.send;
        throw new Error(error?.description || 'The server refused to send the message.');
      }
      receipt = { submissionId, emailId, holdSeconds: hold };
    }
    // The sent message is what matters; a leftover draft can be deleted by hand.
    if (fields.replaceDraftId) await this.#destroyQuietly([fields.replaceDraftId]);
    return receipt;
  }

  async #destroyQuietly(ids) {
    if (ids.length === 0) return;
    try {
      await this.one('Email/set', { destroy: ids });
    } catch {
      // Failures are ignored: what is left shows in the next listing.
    }
  }

  // What became of a message sent with this Message-ID whose answer was lost: `sent` or `held` (with
  // its submission, and for a held one the end of its hold), `unsent` when the message was made but
  // never submitted (`emailIds`: those copies), `none` when the service never had it.
  async sendOutcome(messageId) {
    const accountId = this.accountId;
    const copies = await this.call([
      ['Email/query', { accountId, filter: { header: ['Message-ID', messageId] }, limit: 50 }, 'q'],
      ['Email/get', { accountId, '#ids': { resultOf: 'q', name: 'Email/query', path: '/ids' }, properties: ['messageId'] }, 'g'],
    ]);
    const emailIds = (copies.find((r) => r[2] === 'g')?.[1]?.list ?? []).filter((e) => e.messageId?.includes(messageId)).map((e) => e.id);
    if (emailIds.length === 0) return { state: 'none' };
    const responses = await this.call([
      ['EmailSubmission/query', { accountId, filter: { emailIds } }, 'q'],
      ['EmailSubmission/get', {
        accountId, '#ids': { resultOf: 'q', name: 'EmailSubmission/query', path: '/ids' }, properties: ['emailId', 'undoStatus', 'sendAt'],
      }, 'g'],
    ]);
    const submissions = responses.find((r) => r[2] === 'g')?.[1]?.list ?? [];
    const live = submissions.find((x) => x.undoStatus === 'final') ?? submissions.find((x) => x.undoStatus === 'pending');
    if (!live) return { state: 'unsent', emailIds };
    const receipt = { submissionId: live.id, emailId: live.emailId };
    if (live.undoStatus === 'final') return { state: 'sent', ...receipt };
    return { state: 'held', ...receipt, until: Date.parse(live.sendAt) };
  }

  // Calls a held message back into Drafts. False when it has gone already.
  async cancelSend({ submissionId, emailId }, draftsId, sentId) {
    const result = await this.one('EmailSubmission/set', { update: { [submissionId]: { undoStatus: 'canceled' } } });
    if (result.notUpdated?.[submissionId] || !result.updated || !Object.hasOwn(result.updated, submissionId)) return false;
    const patch = { 'keywords/$draft': true, [`mailboxIds/${draftsId}`]: true };
    if (sentId) patch[`mailboxIds/${sentId}`] = null;
    await this.one('Email/set', { update: { [emailId]: patch } });
    return true;
  }

  // --- uploads and downloads ---

  // Sends a file's bytes; no time limit. Inside the desktop program (another origin than the
  // service's) through the browser's request object, which reports progress and sends no cookie to
  // another origin. In the web mail (the service's own origin) that object would send the origin's
  // cookies, so fetch sends it without any: progress is then reported only once, at the end.
  upload(file, { onProgress, signal } = {}) {
    const name = file?.name || '';
    const size = file?.size ?? 0;
    if (size > this.maxUpload) {
      return Promise.reject(new Error(`${name || 'This file'} is ${megabytes(size)}. The largest file you can attach is ` +
        `${megabytes(this.maxUpload)}. Try a smaller file or share a link instead.`));
    }
    if (browserOffline()) return Promise.reject(new OfflineError());
    // The caller's cancel and the client's end both stop the upload.
    const signals = [signal, this.signal].filter(Boolean);
    if (signals.some((s) => s.aborted)) return Promise.reject(uploadCancelled());
    const url = this.uploadUrl.replace('{accountId}', () => encodeURIComponent(this.accountId));
    const headers = { Authorization: this.auth, 'Content-Type': file.type || 'application/octet-stream' };
    const dropped = () => (browserOffline() ? new OfflineError()
      : new Error(`${name || 'The file'} didn't finish uploading; the connection dropped. Please try again.`));
    if (SERVER === '') return this.#uploadWithoutCookies(url, file, headers, { name, onProgress, signals, dropped });
    return new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      const cancel = () => xhr.abort();
      const settle = (action, value) => {
        for (const s of signals) s.removeEventListener('abort', cancel);
        action(value);
      };
      xhr.open('POST', url);
      xhr.withCredentials = false;
      for (const [key, value] of Object.entries(headers)) xhr.setRequestHeader(key, value);
      if (onProgress) {
        xhr.upload.onprogress = (e) => {
          if (e.lengthComputable && e.total > 0) onProgress(e.loaded / e.total);
        };
      }
      xhr.onload = () => {
        try {
          settle(resolve, uploadAnswer(xhr.status, xhr.responseText, name));
        } catch (error) {
          settle(reject, error);
        }
      };
      xhr.onerror = () => settle(reject, dropped());
      xhr.onabort = () => settle(reject, uploadCancelled());
      for (const s of signals) s.addEventListener('abort', cancel, { once: true });
      xhr.send(file);
    });
  }

  async #uploadWithoutCookies(url, file, headers, { name, onProgress, signals, dropped }) {
    const controller = new AbortController();
    const cancel = () => controller.abort();
    for (const s of signals) s.addEventListener('abort', cancel, { once: true });
    try {
      let response;
      let text;
      try {
        response = await fetch(url, { method: 'POST', headers, body: file, credentials: 'omit', signal: controller.signal });
        text = await response.text();
      } catch {
        throw controller.signal.aborted ? uploadCancelled() : dropped();
      }
      const answer = uploadAnswer(response.status, text, name);
      onProgress?.(1);
      return answer;
    } finally {
      for (const s of signals) s.removeEventListener('abort', cancel);
    }
  }

  // The download URL of a blob; each placeholder of the session's template is filled once.
  blobUrl(blobId, name, type) {
    const values = { accountId: this.accountId, blobId, name: name || 'file', type: type || 'application/octet-stream' };
    let url = this.downloadUrl;
    for (const [key, value] of Object.entries(values)) url = url.replace(`{${key}}`, () => encodeURIComponent(value));
    return url;
  }

  // A download may take long; it fails only when no piece of it arrives for the request time limit.
  async getBlob(blobId, name, type) {
    const blob = await request(this.blobUrl(blobId, name, type), {
      headers: { Authorization: this.auth }, credentials: 'omit', signal: this.signal,
    }, async (response, more) => {
      if (!response.ok) throw new Error(`Download failed (${response.status}).`);
      try {
        return await readBlob(response, more);
      } catch {
        throw browserOffline() ? new OfflineError() : new OfflineError(UNREACHABLE_TEXT);
      }
    });
    return new File([blob], name || 'file', { type: type || blob.type || 'application/octet-stream' });
  }

  // An object URL of a blob (a plain link cannot carry the Authorization header); the caller revokes it.
  async fetchBlob(blobId, name, type) {
    return URL.createObjectURL(await this.getBlob(blobId, name, type));
  }

  // --- files in the account's storage ---

  async #fileNodes() {
    const result = await this.one('FileNode/get', { ids: null, properties: ['name', 'blobId'] }, FILES);
    return result.list || [];
  }

  // The documents with a name prefix, newest first.
  async #documents(prefix) {
    const nodes = (await this.#fileNodes()).filter((n) => typeof n.name === 'string' && n.name.startsWith(prefix));
    return nodes.sort((a, b) => (a.name < b.name ? 1 : a.name > b.name ? -1 : 0));
  }

  // The value under `key` of the newest document, or the empty value when there is none or it has
  // the wrong shape. A document that is not JSON fails the read.
  async #readDocument(prefix, key, isShape, empty) {
    const [newest] = await this.#documents(prefix);
    if (!newest) return empty();
    const file = await this.getBlob(newest.blobId, newest.name, 'application/json');
    let document;
    try {
      document = JSON.parse(await file.text());
    } catch {
      throw new Error(`The saved file ${newest.name} could not be read.`);
    }
    const value = document?.[key];
    return isShape(value) ? value : empty();
  }

  // Writes a new document and only then removes the older ones, so a failed save loses nothing.
  async #writeDocument(prefix, key, value, failure) {
    const older = await this.#documents(prefix);
    const name = documentName(prefix, Date.now());
    const file = new File([JSON.stringify({ version: 1, [key]: value })], name, { type: 'application/json' });
    const uploaded = await this.upload(file);
    const result = await this.one('FileNode/set', {
      create: { doc: { name, blobId: uploaded.blobId, type: 'application/json', parentId: null } },
    }, FILES);
    if (!result.created?.doc?.id) throw new Error(failure);
    if (older.length > 0) {
      try {
        await this.one('FileNode/set', { destroy: older.map((n) => n.id) }, FILES);
      } catch {
        // The next save removes them; readers take the newest anyway.
      }
    }
  }

  notes() {
    return this.#readDocument(NOTES_PREFIX, 'notes', Array.isArray, () => []);
  }

  notesFiles() {
    return this.#documents(NOTES_PREFIX);
  }

  saveNotes(notes) {
    return this.#writeDocument(NOTES_PREFIX, 'notes', notes, 'The server could not save your notes.');
  }

  labels() {
    return this.#readDocument(LABELS_PREFIX, 'labels', Array.isArray, () => []);
  }

  labelFiles() {
    return this.#documents(LABELS_PREFIX);
  }

  saveLabels(labels) {
    return this.#writeDocument(LABELS_PREFIX, 'labels', labels, 'The server could not save your labels.');
  }

  async avatarFiles() {
    return (await this.#fileNodes()).filter((n) => n.name === AVATAR_NAME);
  }

  async avatar() {
    return (await this.avatarFiles())[0]?.blobId ?? null;
  }

  // Replaces the profile picture. The old one goes first: there is only ever one file of that name.
  async setAvatar(blob) {
    const old = await this.avatarFiles();
    if (old.length > 0) await this.one('FileNode/set', { destroy: old.map((n) => n.id) }, FILES);
    if (!blob) return null;
    const uploaded = await this.upload(blob);
    const result = await this.one('FileNode/set', {
      create: { avatar: { name: AVATAR_NAME, blobId: uploaded.blobId, type: 'image/png', parentId: null } },
    }, FILES);
    if (!result.created?.avatar?.id) throw new Error('The server could not store the picture.');
    return uploaded.blobId;
  }

  async storeLogo(file) {
    const uploaded = await this.upload(file);
    const result = await this.one('FileNode/set', {
      create: { logo: { name: `${LOGO_NAME}${Date.now()}.png`, blobId: uploaded.blobId, type: 'image/png', parentId: null } },
    }, FILES);
    const id = result.created?.logo?.id;
    if (!id) throw new Error('The server could not store the logo.');
    const stored = await this.one('FileNode/get', { ids: [id], properties: ['blobId', 'size'] }, FILES);
    const node = stored.list?.[0] || {};
    return { blobId: node.blobId ?? uploaded.blobId, type: 'image/png', size: node.size ?? uploaded.size };
  }

  // Removes the logo files no signature names any more.
  async pruneLogos(keepBlobIds) {
    const keep = new Set(keepBlobIds);
    const unused = (await this.#fileNodes()).filter((n) => typeof n.name === 'string' && n.name.startsWith(LOGO_NAME) && !keep.has(n.blobId));
    if (unused.length === 0) return;
    await this.one('FileNode/set', { destroy: unused.map((n) => n.id) }, FILES);
  }

  // --- live updates ---

  // Keeps the account's event stream open and reports which kinds of object changed, reconnecting
  // after a growing pause whenever the stream fails, ends or falls silent. Answers the stop function.
  watch({ onChange, onStatus } = {}) {
    const template = this.session?.eventSourceUrl;
    if (!template || !canStream()) return () => {};
    const url = samePath(template).replace('{types}', STREAM_TYPES).replace('{closeafter}', 'no').replace('{ping}', '60');
    let stopped = false;
    let controller = null;
    let watchdog = null;
    let pauseTimer = null;
    let wake = null;
    let pause = FIRST_PAUSE;
    // Callbacks run apart from the stream's reading, so a failing one cannot break the stream.
    const report = (fn, value) => {
      if (fn) queueMicrotask(() => { if (!stopped) fn(value); });
    };
    const onBlock = (block) => {
      const { name, data } = eventOf(block);
      if (name !== 'state' || data === '') return;
      let change;
      try {
        change = JSON.parse(data);
      } catch {
        return;
      }
      const changed = change?.changed?.[this.accountId];
      if (changed && typeof changed === 'object') report(onChange, Object.keys(changed));
    };
    const read = async (body) => {
      const reader = body.getReader();
      const decoder = new TextDecoder();
      const arm = () => {
        clearTimeout(watchdog);
        watchdog = setTimeout(() => controller.abort(), WATCHDOG);
      };
      arm();
      let buffer = '';
      let carry = '';
      let any = false;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return any;
        any ||= value.length > 0;
        arm();
        // One streaming decoder: a character cut between chunks is joined again. Line ends may be
        // CRLF or CR too; a CR at the end of a chunk waits for a possible LF.
        let text = carry + decoder.decode(value, { stream: true });
        carry = text.endsWith('\r') ? '\r' : '';
        if (carry) text = text.slice(0, -1);
        buffer += text.replace(/\r\n?/g, '\n');
        let cut;
        while ((cut = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, cut);
          buffer = buffer.slice(cut + 2);
          onBlock(block);
        }
      }
    };
    const run = async () => {
      while (!stopped) {
        controller = new AbortController();
        try {
          const response = await fetch(url, {
            headers: { Authorization: this.auth, Accept: 'text/event-stream' },
            credentials: 'omit',
            cache: 'no-store',
            signal: controller.signal,
          });
          // A 204 (which some browsers hand over with an empty body object) or any answer that
          // declares an empty body is a failed connection, not a stream.
          const empty = response.status === 204 || response.status === 205 || response.headers.get('Content-Length') === '0';
          if (response.ok && response.body && !empty) {
            report(onStatus, true);
            const before = pause;
            pause = FIRST_PAUSE;
            // A stream that ends without a single byte was no stream either: the pause keeps growing.
            if (!(await read(response.body))) pause = before;
          } else {
            response.body?.cancel().catch(() => {});
          }
        } catch {
          // Network failures, a silent stream cut by the watchdog, a stop: all end this connection.
        }
        clearTimeout(watchdog);
        if (stopped) return;
        report(onStatus, false);
        await new Promise((resolve) => {
          wake = resolve;
          pauseTimer = setTimeout(resolve, pause);
        });
        pause = Math.min(pause * 2, LONGEST_PAUSE);
      }
    };
    const stop = () => {
      stopped = true;
      controller?.abort();
      clearTimeout(watchdog);
      clearTimeout(pauseTimer);
      wake?.();
    };
    if (this.signal?.aborted) return () => {};
    this.signal?.addEventListener('abort', stop, { once: true });
    run();
    return stop;
  }

  // --- quota, identities, calendars, contacts ---

  async quota() {
    const result = await this.one('Quota/get', { ids: null }, QUOTA);
    const list = result.list || [];
    const quota = list.find((q) => q.resourceType === 'octets') || list[0];
    if (!quota) return null;
    return { used: quota.used || 0, limit: quota.hardLimit ? quota.hardLimit : null };
  }

  async updateIdentity(id, patch) {
    const result = await this.one('Identity/set', { update: { [id]: patch } });
    const refused = result.notUpdated?.[id];
    if (refused) throw new Error(refused.description || 'The server did not save the change.');
  }

  async calendars() {
    const result = await this.one('Calendar/get', { ids: null, properties: ['id', 'name', 'color', 'isDefault', 'myRights'] }, CALENDARS);
    return result.list || [];
  }

  // The events and tasks overlapping a span. Expanded, each occurrence of a recurring event comes
  // on its own and is completed from its series (occurrences lack some of the series' fields).
  async events(from, to, { expand = true } = {}) {
    const query = await this.one('CalendarEvent/query', {
      filter: { after: utcSeconds(from), before: utcSeconds(to) },
      expandRecurrences: expand,
      sort: [{ property: 'start', isAscending: true }],
      limit: EVENTS_LIMIT,
    }, CALENDARS);
    const list = await this.#getMany('CalendarEvent/get', query.ids || [], { properties: EVENT_PROPERTIES }, CALENDARS);
    if (!expand) return list;
    const baseIds = [...new Set(list.map((e) => e.baseEventId).filter(Boolean))];
    if (baseIds.length === 0) return list;
    const series = await this.#getMany('CalendarEvent/get', baseIds, { properties: SERIES_PROPERTIES }, CALENDARS);
    const byId = new Map(series.map((s) => [s.id, s]));
    return list.map((e) => (e.baseEventId && byId.has(e.baseEventId) ? withSeries(e, byId.get(e.baseEventId)) : e));
  }

  async getEvent(id) {
    const result = await this.one('CalendarEvent/get', { ids: [id] }, CALENDARS);
    return result.list?.[0];
  }

  async saveEvent(id, event) {
    if (id) {
      const result = await this.one('CalendarEvent/set', { update: { [id]: event } }, CALENDARS);
      const refused = result.notUpdated?.[id];
      if (refused) throw new Error(refused.description || 'The calendar did not save this.');
      return id;
    }
    const result = await this.one('CalendarEvent/set', { create: { e: event } }, CALENDARS);
    const created = result.created?.e?.id;
    if (!created) throw new Error(result.notCreated?.e?.description || 'The calendar did not save this.');
    return created;
  }

  async deleteEvent(id) {
    const result = await this.one('CalendarEvent/set', { destroy: [id] }, CALENDARS);
    const refused = result.notDestroyed?.[id];
    if (refused) throw new Error(refused.description || 'The calendar did not delete this.');
  }

  async addressBooks() {
    const result = await this.one('AddressBook/get', { ids: null, properties: ['id', 'name', 'isDefault'] }, CONTACTS);
    return result.list || [];
  }

  async contacts() {
    const query = await this.one('ContactCard/query', { limit: CONTACTS_LIMIT }, CONTACTS);
    return this.#getMany('ContactCard/get', query.ids || [], { properties: CARD_PROPERTIES }, CONTACTS);
  }

  async setContacts({ create, update, destroy } = {}) {
    const args = {};
    if (create) args.create = create;
    if (update) args.update = update;
    if (destroy) args.destroy = destroy;
    const result = await this.one('ContactCard/set', args, CONTACTS);
    const refused = [result.notCreated, result.notUpdated, result.notDestroyed].flatMap((m) => Object.values(m || {}))[0];
    if (refused) throw new Error(refused.description || 'The address book did not save this.');
    return result;
  }

  // Objects by id in gets of at most 500 ids, at most 16 gets to a request, in the order asked for.
  async #getMany(method, ids, args, extra = []) {
    const accountId = this.accountId;
    const out = [];
    const { maxObjectsInGet, maxCallsInRequest } = this.limits;
    for (const group of chunks(chunks(ids || [], maxObjectsInGet), maxCallsInRequest)) {
      const calls = group.map((batch, i) => [method, { ...args, accountId, ids: batch }, `g${i}`]);
      const responses = await this.call(calls, extra);
      for (const [, result] of responses) out.push(...(result.list || []));
    }
    return inOrder(out, ids);
  }
}
