// The conversation view: the list of conversations (one row per conversation, paged by conversation,
// actions on every message of it) and the conversation reader (message cards oldest first, the
// user's own on the right, folding, quoted history cut, people and files at the side).
// The pure parts are exported for the tests; nothing here touches the page until `setupThreads`.
import { recipientsBlock, shortName } from './recipients.js';

export const THREADS_KEY = 'pelora.threads';
export const MAX_CALLS = 16;
export const SET_CHUNK = 500;
export const MAX_PER_THREAD = 100;
export const GET_CHUNK = 500;
const ALL_ROWS_MAX = 10000;
const ALL_ROWS_PAGE = 500;

const NEWEST_FIRST = [{ property: 'receivedAt', isAscending: false }];
const LIST_PROPERTIES = ['id', 'threadId', 'mailboxIds', 'keywords', 'from', 'to', 'subject', 'receivedAt', 'preview', 'hasAttachment'];
const MEMBER_PROPERTIES = ['id', 'threadId', 'mailboxIds', 'keywords', 'receivedAt'];
const CARD_PROPERTIES = [
  'id', 'threadId', 'mailboxIds', 'keywords', 'from', 'sender', 'to', 'cc', 'bcc', 'replyTo', 'subject', 'sentAt',
  'receivedAt', 'preview', 'hasAttachment', 'attachments', 'messageId', 'inReplyTo', 'references',
];
const NO_SUBJECT = '(no subject)';

const lower = (text) => String(text ?? '').trim().toLowerCase();
const stamp = (m) => String(m?.receivedAt ?? '');
const oldestFirst = (list) => [...list].sort((a, b) => (stamp(a) < stamp(b) ? -1 : stamp(a) > stamp(b) ? 1 : 0));
const chunk = (list, size) => {
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
};
const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// --- the list side ---

// The messages of a conversation that belong in the view of the open folder, oldest first.
export function visibleMembers(messages, { trashId = null, junkId = null, current = null } = {}) {
  const inBox = (m, id) => Boolean(id && m?.mailboxIds?.[id]);
  const list = (messages ?? []).filter(Boolean);
  const kept = current && (current === trashId || current === junkId)
    ? list.filter((m) => inBox(m, current))
    : list.filter((m) => !inBox(m, trashId) && !inBox(m, junkId));
  return oldestFirst(kept);
}

// The keywords of a conversation: read only when every message is, every other keyword of any.
export function aggregateKeywords(messages) {
  const out = {};
  for (const m of messages ?? []) {
    for (const [key, on] of Object.entries(m?.keywords ?? {})) if (on && key !== '$seen') out[key] = true;
  }
  if ((messages ?? []).length > 0 && messages.every((m) => m?.keywords?.$seen)) out.$seen = true;
  return out;
}

export function threadUnread(messages) {
  return (messages ?? []).some((m) => !m?.keywords?.$seen);
}

const isOwnMessage = (m, own) => (m?.from ?? []).some((a) => own?.has(lower(a?.email)));

// The senders of a conversation, oldest first, each once.
export function participantsLabel(messages, own = new Set()) {
  const taken = new Set();
  const senders = [];
  for (const m of messages ?? []) {
    const first = m?.from?.[0];
    const key = lower(first?.email);
    if (!key || taken.has(key)) continue;
    taken.add(key);
    senders.push(first);
  }
  if (senders.length === 0) return '(unknown)';
  if (senders.length === 1) {
    const [one] = senders;
    if (own.has(lower(one.email))) return 'me';
    return String(one.name ?? '').trim() || String(one.email).trim();
  }
  const names = senders.map((a) => shortName(a, own));
  if (names.length <= 3) return names.join(', ');
  return `${names[0]} … ${names.slice(-2).join(', ')}`;
}

// A thread as the list loads it: every member id, and the newest ones to fetch.
export function capThread(thread, max = MAX_PER_THREAD) {
  const allIds = [...(thread?.emailIds ?? [])];
  return { id: thread?.id, allIds, load: allIds.slice(-max) };
}

// The ids a page fetches: the query's ids, then the members to load, each once.
export function memberIds(queryIds, threads) {
  const out = new Set(queryIds ?? []);
  for (const thread of threads ?? []) for (const id of thread.load ?? []) out.add(id);
  return [...out];
}

function conversationRow(found, members, threadId, extra = {}) {
  const newest = members[members.length - 1];
  return {
    ...newest,
    id: found.id,
    threadId: found.threadId ?? threadId,
    mailboxIds: found.mailboxIds,
    keywords: aggregateKeywords(members),
    hasAttachment: members.some((m) => m.hasAttachment),
    thread: { id: threadId, ids: members.map((m) => m.id), count: members.length, emails: members, ...extra },
  };
}

function membersWithFound(members, found, folder) {
  const visible = visibleMembers(members, folder);
  return visible.some((m) => m.id === found.id) ? visible : oldestFirst([...visible, found]);
}

// The rows of a page, one per query id, newest conversation first.
export function buildRows(page, { folder = {}, own = new Set() } = {}) {
  const emails = page.emails instanceof Map ? page.emails : new Map((page.emails ?? []).map((e) => [e.id, e]));
  const rows = [];
  for (const id of page.ids ?? []) {
    const found = emails.get(id);
    if (!found) continue;
    const threadId = page.threadOf?.get(id) ?? found.threadId;
    const thread = page.threads?.get(threadId);
    const load = thread ? thread.load : [id];
    const members = membersWithFound(load.map((m) => emails.get(m)).filter(Boolean), found, folder);
    if (members.length === 0) continue;
    const unloaded = thread ? Math.max(0, thread.allIds.length - thread.load.length) : 0;
    const row = conversationRow(found, members, threadId, {
      participants: participantsLabel(members, own),
      replied: members.some((m) => isOwnMessage(m, own)),
    });
    row.thread.count += unloaded;
    if (unloaded > 0) Object.assign(row.thread, { allIds: [...thread.allIds], truncated: true });
    rows.push(row);
  }
  return rows;
}

// A change of many messages as Email/set arguments: the updates in calls of at most 500, then the
// destroys likewise.
export function chunkSet({ update = {}, destroy = [] } = {}, size = SET_CHUNK) {
  const calls = chunk(Object.entries(update), size).map((part) => ({ update: Object.fromEntries(part) }));
  for (const part of chunk(destroy, size)) calls.push({ destroy: part });
  return calls;
}

// Rows for "select all": every conversation with all its members.
export function allThreadRows(queryIds, threadOf, threads, emails, { folder = {} } = {}) {
  const byId = emails instanceof Map ? emails : new Map((emails ?? []).map((e) => [e.id, e]));
  const rows = [];
  for (const id of queryIds ?? []) {
    const found = byId.get(id);
    if (!found) continue;
    const threadId = threadOf?.get(id) ?? found.threadId;
    const memberList = (threads?.get(threadId) ?? [id]).map((m) => byId.get(m)).filter(Boolean);
    const members = membersWithFound(memberList, found, folder);
    rows.push({
      id: found.id,
      threadId,
      mailboxIds: found.mailboxIds,
      keywords: aggregateKeywords(members),
      thread: { id: threadId, ids: members.map((m) => m.id), count: members.length, emails: members },
    });
  }
  return rows;
}

// --- requests ---

export function threadFilter({ mailboxId, text, keyword, notIn, also } = {}) {
  const condition = {};
  if (mailboxId) condition.inMailbox = mailboxId;
  if (Array.isArray(notIn) && notIn.length > 0) condition.inMailboxOtherThan = notIn;
  if (keyword) condition.hasKeyword = keyword;
  if (text) condition.text = text;
  return also ? { operator: 'AND', conditions: [condition, also] } : condition;
}

const ref = (resultOf, name, path) => ({ resultOf, name, path });
const answer = (responses, tag) => responses.find((r) => r?.[2] === tag)?.[1] ?? {};

// Messages by id in Email/get calls of at most 500 ids, at most 16 calls per request, one request
// after the other. `call(methodCalls)` sends one request and answers its responses.
export async function getChunked(call, accountId, ids, properties) {
  const calls = chunk([...new Set(ids ?? [])], GET_CHUNK)
    .map((part, n) => ['Email/get', { accountId, ids: part, properties }, `e${n}`]);
  const out = [];
  for (const request of chunk(calls, MAX_CALLS)) {
    const responses = await call(request);
    for (const [, , tag] of request) out.push(...(answer(responses, tag).list ?? []));
  }
  return out;
}

// A page of conversations: the collapsed query with its threads in one request, then the members.
export async function queryThreads(call, accountId, { position = 0, limit = 50, ...args } = {}) {
  const responses = await call([
    ['Email/query', {
      accountId, filter: threadFilter(args), sort: NEWEST_FIRST, collapseThreads: true, position, limit, calculateTotal: true,
    }, 'q'],
    ['Email/get', { accountId, '#ids': ref('q', 'Email/query', '/ids'), properties: ['id', 'threadId'] }, 't'],
    ['Thread/get', { accountId, '#ids': ref('t', 'Email/get', '/list/*/threadId') }, 'h'],
  ]);
  const query = answer(responses, 'q');
  const ids = query.ids ?? [];
  const threadOf = new Map((answer(responses, 't').list ?? []).map((e) => [e.id, e.threadId]));
  const threads = new Map((answer(responses, 'h').list ?? []).map((t) => [t.id, capThread(t)]));
  const fetched = await getChunked(call, accountId, memberIds(ids, threads.values()), LIST_PROPERTIES);
  return {
    total: query.total ?? 0, position: query.position ?? position, ids, threadOf, threads,
    emails: new Map(fetched.map((e) => [e.id, e])),
  };
}

// Every conversation of the list (at most 10,000) with all its members, for "select all".
export async function queryAllThreadRows(call, accountId, args = {}, { folder = {} } = {}) {
  const filter = threadFilter(args);
  const queryIds = [];
  const threadOf = new Map();
  let position = 0;
  while (position < ALL_ROWS_MAX) {
    const responses = await call([
      ['Email/query', {
        accountId, filter, sort: NEWEST_FIRST, collapseThreads: true, position, limit: ALL_ROWS_PAGE, calculateTotal: true,
      }, 'q'],
      ['Email/get', { accountId, '#ids': ref('q', 'Email/query', '/ids'), properties: ['id', 'threadId'] }, 't'],
    ]);
    const query = answer(responses, 'q');
    const ids = query.ids ?? [];
    if (ids.length === 0) break;
    queryIds.push(...ids);
    for (const e of answer(responses, 't').list ?? []) threadOf.set(e.id, e.threadId);
    position += ids.length;
    if (typeof query.total === 'number' && position >= query.total) break;
  }
  const kept = queryIds.slice(0, ALL_ROWS_MAX);
  const threadIds = [...new Set(kept.map((id) => threadOf.get(id)).filter(Boolean))];
  const threads = new Map();
  const calls = chunk(threadIds, GET_CHUNK).map((part, n) => ['Thread/get', { accountId, ids: part }, `h${n}`]);
  for (const request of chunk(calls, MAX_CALLS)) {
    const responses = await call(request);
    for (const [, , tag] of request) for (const t of answer(responses, tag).list ?? []) threads.set(t.id, t.emailIds ?? []);
  }
  const all = new Set(kept);
  for (const members of threads.values()) for (const id of members) all.add(id);
  const emails = await getChunked(call, accountId, [...all], MEMBER_PROPERTIES);
  return allThreadRows(kept, threadOf, threads, emails, { folder });
}

// --- the reader side ---

// The cards open at first: the newest, and the first unread message.
export function expandedByDefault(messages) {
  const open = new Set();
  const list = messages ?? [];
  if (list.length > 0) open.add(list.length - 1);
  const unread = list.findIndex((m) => !m?.keywords?.$seen);
  if (unread >= 0) open.add(unread);
  return open;
}

// The order of a conversation's cards: every position, with a long run of folded middle cards
// replaced by one pill standing for them.
export function planCards(count, open = new Set(), showAll = false) {
  let hidden = [];
  if (!showAll && count > 4) {
    for (let i = 1; i <= count - 4; i += 1) if (!open.has(i)) hidden.push(i);
  }
  if (hidden.length < 2) hidden = [];
  const hide = new Set(hidden);
  const plan = [];
  for (let i = 0; i < count; i += 1) {
    if (hide.has(i)) {
      if (i === hidden[0]) plan.push({ kind: 'pill', positions: hidden });
    } else plan.push({ kind: 'card', position: i, open: open.has(i) });
  }
  return plan;
}

// --- quoted history ---

const REF_CHARS = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };

// The visible text of markup: style blocks and tags removed, references as one character each,
// white space collapsed.
function markupText(markup) {
  return String(markup ?? '')
    .replace(/<style\b[\s\S]*?<\/style\s*>/gi, ' ')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/gi, ' ')
    .replace(/&(#x?[0-9a-f]+|[a-z]+);/gi, (m, name) => (REF_CHARS[name.toLowerCase()] ?? 'x'))
    .replace(/\s+/g, ' ')
    .trim();
}

// The end of the element opened at `start`: nested opening and closing tags of the name counted.
function elementEnd(markup, start, name) {
  const pattern = new RegExp(`<(/?)${name}\\b[^>]*>`, 'gi');
  pattern.lastIndex = start;
  let depth = 0;
  for (let m = pattern.exec(markup); m; m = pattern.exec(markup)) {
    depth += m[1] ? -1 : 1;
    if (depth === 0) return m.index + m[0].length;
  }
  return markup.length;
}

const ATTRIBUTION = new RegExp(
  '^(?:\\s*<(?:div|p|span)\\b[^>]*>)*\\s*(?:On|Am|Le|El|Op|Il)\\b'
  + '(?:[^<]|<\\/?(?:a|span|b|br)\\b[^>]*>){0,500}?'
  + '(?:wrote|schrieb|a écrit|escribió|schreef|ha scritto):?'
  + '(?:\\s|<\\/(?:div|p|span)\\s*>|<br\\s*\\/?>)*$',
  'i',
);

// The start of an attribution line ("On … wrote:") ending right before `start`, else `start`.
function attributionStart(markup, start) {
  const from = Math.max(0, start - 700);
  const window = markup.slice(from, start);
  for (let i = 0; i < window.length; i += 1) {
    if (!'<OALEI'.includes(window[i])) continue;
    if (ATTRIBUTION.test(window.slice(i))) return from + i;
  }
  return start;
}

const OUTLOOK_BORDER = /border-top:/i;
const OUTLOOK_COLOUR = /#(e1e1e1|b5c4df)/i;

function findMarkers(markup) {
  const found = [];
  const block = (by, re, name, attribution) => {
    const m = re.exec(markup);
    if (!m) return;
    const end = elementEnd(markup, m.index, name);
    if (markupText(markup.slice(end))) return;
    found.push({ by, start: attribution ? attributionStart(markup, m.index) : m.index });
  };
  block('gmail', /<div\b[^>]*\bclass\s*=\s*["']?[^"'>]*\bgmail_quote\b/i, 'div', false);
  block('apple', /<blockquote\b[^>]*\btype\s*=\s*["']?cite\b/i, 'blockquote', true);
  const web = /<(?:div|hr)\b[^>]*\bid\s*=\s*["']?(?:divRplyFwdMsg|appendonsend|stopSpelling)\b/i.exec(markup);
  if (web) found.push({ by: 'outlook-web', start: web.index });
  const divs = /<div\b[^>]*\bstyle\s*=\s*("[^"]*"|'[^']*')[^>]*>/gi;
  for (let m = divs.exec(markup); m; m = divs.exec(markup)) {
    const style = m[1];
    if (!OUTLOOK_BORDER.test(style) || !/solid/i.test(style) || !OUTLOOK_COLOUR.test(style)) continue;
    if (/^(?:\s*<[^>]+>)*\s*(?:<b\b[^>]*>)?\s*From:/i.test(markup.slice(m.index + m[0].length))) {
      found.push({ by: 'outlook-desktop', start: m.index });
    }
    break;
  }
  const original = /(^|<br\s*\/?>|\n|>)\s*-{3,}\s*Original Message\s*-{3,}/i.exec(markup);
  if (original) found.push({ by: 'original-message', start: original.index + original[1].length });
  block('blockquote', /<blockquote\b/i, 'blockquote', true);
  const text = plainQuoteStart(markup);
  if (text !== null) found.push({ by: 'text', start: text });
  return found;
}

// Plain text shown preformatted: the trailing lines that begin with an escaped ">", with an
// "On … wrote:" line and a blank line before them.
function plainQuoteStart(markup) {
  const tail = /\s*(?:<\/pre>)?\s*$/i.exec(markup);
  const body = markup.slice(0, tail.index);
  const lines = body.split('\n');
  let first = lines.length;
  while (first > 0 && /^\s*(?:<pre\b[^>]*>)?\s*&gt;/i.test(lines[first - 1])) first -= 1;
  if (first === lines.length) return null;
  let start = first;
  let blank = start;
  if (blank > 0 && lines[blank - 1].trim() === '') blank -= 1;
  if (blank > 0 && /^.{0,30}\bOn\b.{0,400}wrote:\s*$/i.test(lines[blank - 1])) start = blank - 1;
  return lines.slice(0, start).reduce((n, line) => n + line.length + 1, 0);
}

// Splits a message's markup into what was written and the quoted history at its end.
export function splitQuoted(markup) {
  const html = String(markup ?? '');
  const none = { main: html, quoted: '', hasQuote: false, by: null };
  const markers = findMarkers(html);
  if (markers.length === 0) return none;
  const best = markers.reduce((a, b) => (b.start < a.start ? b : a));
  let main = html.slice(0, best.start);
  const quoted = html.slice(best.start);
  if (!markupText(main) || !markupText(quoted)) return none;
  const opened = (main.match(/<pre\b/gi) ?? []).length;
  const closed = (main.match(/<\/pre\s*>/gi) ?? []).length;
  if (opened > closed) main += '</pre>';
  return { main, quoted, hasQuote: true, by: best.by };
}

// --- people, files, dates, places ---

const addressKey = (a) => lower(a?.email);

// Everyone in a conversation: senders first, the user's own addresses last among equals.
export function threadPeople(messages, own = new Set()) {
  const byKey = new Map();
  for (const m of messages ?? []) {
    const lists = [[m?.from, true], [m?.to, false], [m?.cc, false]];
    for (const [list, sending] of lists) {
      for (const a of list ?? []) {
        const key = addressKey(a);
        if (!key) continue;
        const name = String(a?.name ?? '').trim();
        const known = byKey.get(key);
        if (known) {
          if (!known.name && name) known.name = name;
          known.sender ||= sending;
        } else {
          byKey.set(key, { email: String(a.email).trim(), name, sender: sending, own: own.has(key) });
        }
      }
    }
  }
  const people = [...byKey.values()];
  const rank = (p) => (p.sender ? 0 : 2) + (p.own ? 1 : 0);
  return people
    .map((p, order) => ({ p, order }))
    .sort((a, b) => rank(a.p) - rank(b.p) || a.order - b.order)
    .map(({ p }) => ({ ...p, label: p.own ? 'You' : p.name || p.email }));
}

const inlinePicture = (a) => Boolean(a?.cid) && /^image\//i.test(a?.type ?? '') && lower(a?.disposition) !== 'attachment';

// The files of a conversation, newest message first, each once.
export function threadFiles(messages) {
  const seen = new Set();
  const files = [];
  for (const m of [...(messages ?? [])].reverse()) {
    for (const a of m?.attachments ?? []) {
      if (inlinePicture(a)) continue;
      const blobKey = a.blobId ? `b:${a.blobId}` : `n:${a.name}|${a.size}`;
      const messageKey = m.messageId?.length ? `m:${m.messageId.join(' ')}|${a.name}|${a.size}|${a.type}` : null;
      if (seen.has(blobKey) || (messageKey && seen.has(messageKey))) continue;
      seen.add(blobKey);
      if (messageKey) seen.add(messageKey);
      files.push({ ...a, emailId: m.id });
    }
  }
  return files;
}

const dayStart = (date) => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();

// The words of a day separator.
export function dayLabel(when, now = new Date()) {
  const date = new Date(when);
  if (Number.isNaN(date.getTime())) return '';
  const today = dayStart(now);
  const day = dayStart(date);
  if (day === today) return 'Today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  if (day === yesterday) return 'Yesterday';
  const options = { weekday: 'short', day: 'numeric', month: 'short' };
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return date.toLocaleDateString('en-GB', options).replace(/,/g, '');
}

// The date on a card.
export function cardDate(when, now = new Date()) {
  const date = new Date(when);
  if (Number.isNaN(date.getTime())) return '';
  const time = date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  const days = Math.round((dayStart(now) - dayStart(date)) / 86400000);
  if (days === 0) return `Today ${time}`;
  if (days > 0 && days <= 6) return `${date.toLocaleDateString([], { weekday: 'short' })} ${time}`;
  const options = { day: 'numeric', month: 'short' };
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return date.toLocaleDateString([], options);
}

// The classes of a card's wrapper.
export function bubbleClasses(message, own = new Set(), { open = false, latest = false } = {}) {
  return ['th-msg', isOwnMessage(message, own) ? 'mine' : 'theirs', open ? 'is-open' : 'is-folded', ...(open && latest ? ['is-latest'] : [])];
}

const ARCHIVE_MISSING = 'This account has no Archive folder.';
const PICK_FOLDER = 'Pick a folder.';

// The change an action on a whole conversation makes: { update } or { destroy, forever: true }.
export function threadPatch(action, messages, { roles = {}, current = null, target = null } = {}) {
  const list = messages ?? [];
  const keyword = { read: ['$seen', true], unread: ['$seen', null], star: ['$flagged', true], unstar: ['$flagged', null] }[action];
  if (keyword) {
    return { update: Object.fromEntries(list.map((m) => [m.id, { [`keywords/${keyword[0]}`]: keyword[1] }])) };
  }
  if (action === 'archive' || action === 'move') {
    const to = action === 'archive' ? roles.archive : target;
    if (!to) throw new Error(action === 'archive' ? ARCHIVE_MISSING : PICK_FOLDER);
    const kept = new Set([roles.sent, roles.drafts, roles.trash].filter(Boolean));
    const update = {};
    for (const m of list) {
      const boxes = Object.keys(m.mailboxIds ?? {}).filter((id) => m.mailboxIds[id]);
      const leave = (current ? boxes.filter((id) => id === current) : boxes.filter((id) => !kept.has(id))).filter((id) => id !== to);
      if (leave.length === 0) continue;
      const patch = { [`mailboxIds/${to}`]: true };
      for (const id of leave) patch[`mailboxIds/${id}`] = null;
      update[m.id] = patch;
    }
    return { update };
  }
  if (action === 'delete') {
    if (!roles.trash) return { destroy: list.map((m) => m.id), forever: true };
    if (current && current === roles.trash) return { destroy: list.filter((m) => m.mailboxIds?.[roles.trash]).map((m) => m.id), forever: true };
    const update = {};
    for (const m of list) if (!m.mailboxIds?.[roles.trash]) update[m.id] = { mailboxIds: { [roles.trash]: true } };
    return { update };
  }
  throw new Error(`Unknown action: ${action}`);
}

// --- icons ---

const SVG = 'http://www.w3.org/2000/svg';
const ICON_PATHS = {
  archive: ['M3 4h18v4H3z', 'M5 8v12h14V8', 'M10 12h4'],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6', 'M14 11v6'],
  star: ['M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2-5.6-2.9-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z'],
  folder: ['M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'],
  mail: ['M3 5h18v14H3z', 'M3 6l9 7 9-7'],
  mailopen: ['M3 10l9-6 9 6v10H3z', 'M3 10l9 6 9-6'],
  reply: ['M9 14L4 9l5-5', 'M4 9h11a5 5 0 0 1 5 5v6'],
  replyall: ['M8 14L3 9l5-5', 'M12 14L7 9l5-5', 'M7 9h9a5 5 0 0 1 5 5v6'],
  forward: ['M15 14l5-5-5-5', 'M20 9H9a5 5 0 0 0-5 5v6'],
  back: ['M15 18l-6-6 6-6'],
  attach: ['M20 11l-8.5 8.5a5 5 0 0 1-7-7L13 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L14 7'],
  edit: ['M4 20h4L19 9l-4-4L4 16z', 'M13 7l4 4'],
};

// A line icon of the reader on a 24-unit grid; a pressed star is filled.
export function svgIcon(name, size = 18, filled = false) {
  const svg = document.createElementNS(SVG, 'svg');
  const attrs = {
    viewBox: '0 0 24 24', width: size, height: size, fill: filled ? 'currentColor' : 'none', stroke: 'currentColor',
    'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', focusable: 'false',
  };
  for (const [key, value] of Object.entries(attrs)) svg.setAttribute(key, String(value));
  for (const d of ICON_PATHS[name] ?? ICON_PATHS.folder) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

// --- the page ---

const TOASTS = {
  read: 'Marked as read', unread: 'Marked as unread', star: 'Starred', unstar: 'Star removed',
  archive: 'Conversation archived', move: 'Conversation moved',
};

export function setupThreads(ctx) {
  const { state, guarded } = ctx;
  const store = () => globalThis.localStorage;
  const client = () => state.jmap;
  const box = (role) => ctx.mailboxByRole(role)?.id ?? null;
  const own = () => ctx.ownAddresses?.() ?? new Set();
  const folder = () => ({ trashId: box('trash'), junkId: box('junk'), current: state.current ?? null });
  const call = (jmap) => (methodCalls) => jmap.call(methodCalls);
  const pane = () => document.getElementById('thread-body');
  const el = (tag, props = {}, ...children) => {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (value === null || value === undefined || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, String(value));
    }
    for (const child of children.flat()) if (child !== null && child !== undefined && child !== false) node.append(child instanceof Node ? child : String(child));
    return node;
  };

  // The reader's state.
  let view = null;
  let objectUrls = [];
  let pendingReopen = null;
  let openSeq = 0;

  function enabled() {
    try {
      return store()?.getItem(THREADS_KEY) !== 'off';
    } catch {
      return true;
    }
  }

  function setEnabled(on) {
    try {
      store()?.setItem(THREADS_KEY, on ? 'on' : 'off');
    } catch {
      // Kept for this page only.
    }
  }

  function active() {
    const jmap = client();
    return enabled() && Boolean(jmap) && !jmap.external && !(state.current && state.current === box('drafts'));
  }

  async function listPage(args) {
    const jmap = client();
    const page = await queryThreads(call(jmap), jmap.accountId, args);
    let rows = buildRows(page, { folder: folder(), own: own() });
    if ((args.position ?? 0) > 0) {
      // New mail between pages moves conversations down: one already shown is not shown again.
      const shown = new Set(state.emails.map((r) => r.thread?.id ?? r.threadId).filter(Boolean));
      rows = rows.filter((r) => !shown.has(r.thread.id));
    }
    if (view) {
      const again = rows.find((r) => r.thread.id === view.row.thread?.id);
      if (again && again.thread.ids.join() !== view.messages.map((m) => m.id).join()) pendingReopen = again;
    }
    return { total: page.total, position: page.position, emails: rows };
  }

  function fromCell(row) {
    const t = row.thread;
    const count = t?.count ?? 1;
    const cell = el('span', { class: count > 1 ? 'th-from' : null }, el('span', { class: 'th-people' }, t?.participants ?? ''));
    if (count > 1) {
      const label = `${count} messages`;
      cell.append(el('span', { class: 'th-count', title: label, 'aria-label': label }, String(count)));
      if (t.replied) {
        const mark = el('span', { class: 'th-replied', title: 'You replied', 'aria-label': 'You replied', role: 'img' }, svgIcon('reply', 14));
        cell.append(mark);
      }
    }
    return cell;
  }

  const idsFor = (row) => row?.thread?.ids ?? [row.id];

  // The members of truncated conversations that were not loaded.
  async function fullMembers(row) {
    const t = row.thread;
    if (!t?.truncated) return t?.emails ?? [row];
    const jmap = client();
    const loaded = new Set(t.emails.map((m) => m.id));
    const missing = t.allIds.filter((id) => !loaded.has(id));
    const more = await getChunked(call(jmap), jmap.accountId, missing, MEMBER_PROPERTIES);
    return visibleMembers([...t.emails, ...more], folder());
  }

  async function expand(rows) {
    const out = [];
    for (const row of rows ?? []) {
      if (!row.thread?.truncated) {
        out.push(row);
        continue;
      }
      const emails = await fullMembers(row);
      out.push({ ...row, thread: { ...row.thread, emails, ids: emails.map((m) => m.id), truncated: false } });
    }
    return out;
  }

  // The same, in place: the page's own rows take every member.
  async function complete(rows) {
    const done = await expand(rows);
    done.forEach((row, i) => {
      if (row !== rows[i]) rows[i].thread = row.thread;
    });
    return rows;
  }

  async function allRows(args) {
    const jmap = client();
    return queryAllThreadRows(call(jmap), jmap.accountId, args, { folder: folder() });
  }

  // --- the reader ---

  const rowFor = (id) => state.emails.find((r) => r.id === id) ?? null;
  const isOpen = (id) => Boolean(view && !pane()?.hidden && (view.row.id === id || view.messages.some((m) => m.id === id)));
  const currentEmail = () => (view && !pane()?.hidden ? view.messages[view.messages.length - 1] ?? null : null);

  function releaseUrls() {
    for (const url of objectUrls) URL.revokeObjectURL(url);
    objectUrls = [];
  }

  function close() {
    openSeq += 1;
    releaseUrls();
    document.querySelector('.th-move-menu')?.remove();
    const node = pane();
    if (node) {
      node.hidden = true;
      node.replaceChildren();
    }
    view = null;
    markActive();
  }

  function reset() {
    close();
    const empty = document.getElementById('reader-empty');
    if (empty) empty.hidden = false;
    document.getElementById('app')?.classList.remove('show-reader');
  }

  function markActive() {
    const list = document.getElementById('messages');
    if (!list) return;
    for (const li of list.querySelectorAll('li[data-id]')) {
      const on = Boolean(view) && li.getAttribute('data-id') === view.row.id;
      if (on) li.classList.add('active');
      else if (!state.open || state.open.id !== li.getAttribute('data-id')) li.classList.remove('active');
    }
  }

  ctx.hub?.on?.('list-drawn', () => {
    // A conversation whose row left the list (moved or deleted from the list) is no longer shown.
    const tid = view?.row.thread?.id;
    if (tid && active() && !state.search && !state.emails.some((r) => (r.thread?.id ?? r.threadId) === tid)) {
      reset();
      return;
    }
    markActive();
    const again = pendingReopen;
    pendingReopen = null;
    if (again && view && again.thread.id === view.row.thread?.id) open(again, { keepOpen: true });
  });

  async function open(row, { keepOpen = false } = {}) {
    const seq = ++openSeq;
    const jmap = client();
    if (!jmap || !row) return;
    await guarded(async () => {
      const got = await getChunked(call(jmap), jmap.accountId, idsFor(row), CARD_PROPERTIES);
      if (seq !== openSeq || client() !== jmap) return;
      const messages = visibleMembers(got, folder());
      if (messages.length === 0) {
        ctx.reloadList?.();
        return;
      }
      const same = view && view.row.thread?.id && view.row.thread.id === row.thread?.id;
      const before = same ? view : null;
      if (!before) releaseUrls();
      const openIds = new Set([...expandedByDefault(messages)].map((i) => messages[i].id));
      if (keepOpen && before) for (const id of before.openIds) openIds.add(id);
      view = {
        row,
        messages,
        openIds,
        full: before?.full ?? new Map(),
        showAll: before?.showAll ?? false,
        quotes: before?.quotes ?? new Set(),
        pictures: before?.pictures ?? new Set(),
      };
      state.open = null;
      document.getElementById('reader-empty').hidden = true;
      document.getElementById('reader-body').hidden = true;
      pane().hidden = false;
      document.getElementById('app')?.classList.add('show-reader');
      markActive();
      draw();
      const unread = messages.filter((m) => !m.keywords?.$seen).map((m) => m.id);
      if (unread.length > 0) {
        await jmap.setKeyword(unread, '$seen', true);
        if (client() !== jmap) return;
        touch(unread, '$seen', true);
        if (view?.row === row) draw();
        ctx.renderList();
        Promise.resolve().then(() => ctx.loadMailboxes()).catch(() => {});
      }
    });
  }

  // Every copy the page holds of these messages takes the keyword change; rows recount theirs.
  function touch(ids, keyword, on) {
    const set = new Set(ids);
    const apply = (m) => {
      if (!m || !set.has(m.id)) return;
      m.keywords = { ...(m.keywords ?? {}) };
      if (on) m.keywords[keyword] = true;
      else delete m.keywords[keyword];
    };
    for (const m of view?.messages ?? []) apply(m);
    for (const row of state.emails) {
      if (!row.thread) {
        apply(row);
        continue;
      }
      for (const m of row.thread.emails ?? []) apply(m);
      if (row.thread.emails?.some((m) => set.has(m.id))) row.keywords = aggregateKeywords(row.thread.emails);
    }
    if (view && !state.emails.includes(view.row) && view.row.thread) view.row.keywords = aggregateKeywords(view.messages);
  }

  function roles() {
    return Object.fromEntries(['inbox', 'sent', 'drafts', 'trash', 'junk', 'archive'].map((r) => [r, box(r)]));
  }

  async function sendPatch(patch) {
    const jmap = client();
    let last;
    for (const args of chunkSet(patch)) last = await jmap.one('Email/set', args);
    return last;
  }

  function removeRow(row) {
    state.emails = state.emails.filter((r) => r !== row && r.id !== row.id);
    state.selected?.delete?.(row.id);
  }

  async function act(action, { target = null } = {}) {
    const shown = view;
    if (!shown) return;
    await guarded(async () => {
      const row = shown.row;
      let messages = shown.messages;
      if (row.thread?.truncated) messages = await fullMembers(row);
      let roleIds = roles();
      if (action === 'archive' && !roleIds.archive && !client().external && ctx.archiveFolder) {
        const made = await ctx.archiveFolder();
        roleIds = { ...roleIds, archive: made?.id ?? made ?? null };
      }
      const patch = threadPatch(action, messages, { roles: roleIds, current: state.current ?? null, target });
      if (patch.forever) {
        if (patch.destroy.length === 0) {
          ctx.toast('Nothing here to delete');
          return;
        }
        const n = patch.destroy.length;
        if (!ctx.ask(n === 1 ? 'Delete this message forever?' : `Delete these ${n} messages forever?`)) return;
      } else if ((action === 'archive' || action === 'move' || action === 'delete') && Object.keys(patch.update).length === 0) {
        ctx.toast('Nothing to move');
        return;
      }
      await sendPatch(patch);
      if (TOASTS[action]) ctx.toast(TOASTS[action]);
      else ctx.toast(patch.forever ? 'Deleted forever' : 'Conversation moved to Trash');
      if (['read', 'unread', 'star', 'unstar'].includes(action)) {
        const [keyword, on] = { read: ['$seen', true], unread: ['$seen', false], star: ['$flagged', true], unstar: ['$flagged', false] }[action];
        touch(messages.map((m) => m.id), keyword, on);
        if (action === 'unread') reset();
        else if (view === shown) draw();
        ctx.renderList();
      } else {
        removeRow(row);
        reset();
        ctx.renderList();
      }
      Promise.resolve().then(() => ctx.loadMailboxes()).catch(() => {});
    });
  }

  async function deleteOne(message) {
    const shown = view;
    await guarded(async () => {
      const trash = box('trash');
      const inTrashView = Boolean(trash && state.current === trash);
      if (inTrashView && !message.mailboxIds?.[trash]) {
        ctx.toast('This message isn’t in Trash');
        return;
      }
      const patch = threadPatch('delete', [message], { roles: roles(), current: state.current ?? null });
      if (patch.forever && !ctx.ask('Delete this message forever?')) return;
      await client().one('Email/set', patch.forever ? { destroy: patch.destroy } : { update: patch.update });
      ctx.toast(patch.forever ? 'Deleted' : 'Moved to Trash');
      if (view !== shown) return;
      const row = shown.row;
      const left = shown.messages.filter((m) => m.id !== message.id);
      if (left.length === 0) {
        removeRow(row);
        reset();
        ctx.renderList();
      } else if (row.thread) {
        row.thread.emails = (row.thread.emails ?? []).filter((m) => m.id !== message.id);
        row.thread.ids = row.thread.ids.filter((id) => id !== message.id);
        row.thread.count = Math.max(1, row.thread.count - 1);
        if (row.id === message.id) row.id = left[left.length - 1].id;
        shown.openIds.delete(message.id);
        await open(row, { keepOpen: true });
      }
      Promise.resolve().then(() => ctx.loadMailboxes()).catch(() => {});
      ctx.reloadList?.();
    });
  }

  // The full message of a card, fetched once per opening.
  function fullMessage(message) {
    if (!view.full.has(message.id)) {
      const got = client().getEmail(message.id).then((full) => {
        if (!full) throw new Error('This message is no longer on the server.');
        return full;
      });
      got.catch(() => view?.full.delete(message.id));
      view.full.set(message.id, got);
    }
    return view.full.get(message.id);
  }

  // --- drawing ---

  const nameOf = (a) => String(a?.name ?? '').trim() || String(a?.email ?? '').trim();
  const isDraft = (m) => Boolean(m.keywords?.$draft);

  function avatar(address, text) {
    const node = el('span', { class: 'avatar th-avatar', 'aria-hidden': 'true' });
    ctx.showAvatar?.(node, null, text);
    ctx.senderAvatar?.(address)?.then?.((url) => {
      if (url && node.isConnected) ctx.showAvatar(node, url, text);
    }).catch?.(() => {});
    return node;
  }

  function toolButton(tool, label, iconName, { text = null, danger = false, pressed = null, filled = false, onclick } = {}) {
    const classes = ['btn', 'th-btn', text ? null : 'th-icon', danger ? 'th-danger danger' : null].filter(Boolean).join(' ');
    return el('button', {
      type: 'button', class: classes, 'data-tool': tool, title: label, 'aria-label': label,
      'aria-pressed': pressed === null ? null : String(pressed), onclick,
    }, svgIcon(iconName, 18, filled), text ? el('span', {}, text) : null);
  }

  function toolbar() {
    const current = state.current ?? null;
    const starred = view.messages.some((m) => m.keywords?.$flagged);
    const unread = threadUnread(view.messages);
    const inTrash = Boolean(current && current === box('trash'));
    const inArchive = Boolean(current && current === box('archive'));
    const back = el('button', { type: 'button', class: 'btn th-btn th-icon only-narrow', title: 'Back', 'aria-label': 'Back', onclick: () => document.getElementById('app')?.classList.remove('show-reader') }, svgIcon('back', 18));
    const move = toolButton('folder', 'Move', 'folder', { text: 'Move' });
    move.setAttribute('aria-haspopup', 'menu');
    move.setAttribute('aria-expanded', 'false');
    move.addEventListener('click', (event) => {
      event.stopPropagation();
      moveMenu(move);
    });
    return el('div', { class: 'reader-tools th-tools' },
      back,
      el('span', { class: 'th-spacer' }),
      inArchive ? null : toolButton('archive', 'Archive conversation (e)', 'archive', { onclick: () => act('archive') }),
      toolButton('trash', inTrash ? 'Delete conversation forever (#)' : 'Delete conversation (#)', 'trash', { danger: true, onclick: () => act('delete') }),
      move,
      toolButton('star', starred ? 'Starred' : 'Star', 'star', { text: starred ? 'Starred' : 'Star', pressed: starred, filled: starred, onclick: () => act(starred ? 'unstar' : 'star') }),
      unread
        ? toolButton('mailopen', 'Mark read', 'mailopen', { text: 'Mark read', onclick: () => act('read') })
        : toolButton('mail', 'Mark unread', 'mail', { text: 'Mark unread', onclick: () => act('unread') }));
  }

  function moveMenu(button) {
    const old = document.querySelector('.th-move-menu');
    if (old) {
      old.remove();
      return;
    }
    const skip = new Set([state.current, box('drafts'), box('sent')].filter(Boolean));
    const boxes = (ctx.sortedMailboxes?.() ?? state.mailboxes ?? []).filter((b) => !skip.has(b.id));
    const menu = el('div', { class: 'menu th-move-menu', role: 'menu', 'aria-label': 'Move conversation to' });
    const shut = (refocus) => {
      menu.remove();
      button.setAttribute('aria-expanded', 'false');
      document.removeEventListener('click', outside, true);
      document.removeEventListener('keydown', onKey, true);
      if (refocus) button.focus();
    };
    const outside = (event) => {
      if (!menu.contains(event.target)) shut(false);
    };
    const onKey = (event) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      event.preventDefault();
      shut(true);
    };
    for (const b of boxes) {
      menu.append(el('button', {
        type: 'button', role: 'menuitem',
        onclick: () => {
          shut(false);
          act('move', { target: b.id });
        },
      }, svgIcon('folder', 18), el('span', {}, b.name)));
    }
    pane().append(menu);
    button.setAttribute('aria-expanded', 'true');
    document.addEventListener('click', outside, true);
    document.addEventListener('keydown', onKey, true);
    menu.querySelector('button')?.focus();
  }

  function subjectLine(people, files) {
    const { messages, row } = view;
    const newest = messages[messages.length - 1];
    const subject = newest?.subject || messages[0]?.subject || NO_SUBJECT;
    const count = Math.max(messages.length, row.thread?.count ?? 0);
    const chips = ctx.labels?.chips?.(row.keywords);
    const link = (text, onclick) => el('button', { type: 'button', class: 'th-link', onclick }, text);
    const sub = el('div', { class: 'th-sub' },
      chips ?? null,
      el('span', {}, plural(count, 'message', 'messages')), el('span', { 'aria-hidden': 'true' }, '·'),
      el('span', {}, plural(people.length, 'person', 'people')),
      files.length ? [el('span', { 'aria-hidden': 'true' }, '·'), el('span', {}, plural(files.length, 'attachment', 'attachments'))] : null,
      link('Expand all', () => {
        view.openIds = new Set(view.messages.map((m) => m.id));
        view.showAll = true;
        draw();
      }),
      link('Collapse all', () => {
        view.openIds = new Set([newest.id]);
        view.showAll = false;
        draw();
      }));
    return [el('h1', { class: 'th-subject' }, subject), sub];
  }

  function senderName(m, mine) {
    if (mine) return 'You';
    return nameOf(m.from?.[0]) || '(unknown)';
  }

  function spokenSender(m, mine) {
    if (mine) return 'you';
    return nameOf(m.from?.[0]) || 'unknown';
  }

  function foldedCard(m, mine) {
    const date = cardDate(m.receivedAt);
    return el('button', {
      type: 'button',
      class: `th-card th-folded${m.keywords?.$seen ? '' : ' unread'}`,
      'aria-label': `Message from ${spokenSender(m, mine)}, ${date}. Open`,
      onclick: () => {
        view.openIds.add(m.id);
        draw();
      },
    },
    el('span', { class: 'th-name' }, m.keywords?.$seen ? null : el('span', { class: 'th-dot', 'aria-hidden': 'true' }, '● '), senderName(m, mine)),
    isDraft(m) ? el('span', { class: 'th-tag' }, 'Draft') : null,
    el('span', { class: 'th-snippet' }, m.preview ?? ''),
    m.hasAttachment ? el('span', { class: 'th-clip', title: 'Has attachments' }, svgIcon('attach', 16)) : null,
    el('span', { class: 'th-date' }, date));
  }

  function openCard(m, mine, latest) {
    const from = m.from?.[0];
    const named = String(from?.name ?? '').trim();
    const who = el('div', { class: 'th-who' },
      el('button', {
        type: 'button', class: 'th-collapse', title: 'Fold this message',
        onclick: () => {
          view.openIds.delete(m.id);
          draw();
        },
      }, el('strong', { class: 'th-sender' }, senderName(m, mine),
        mine && !isDraft(m) ? el('span', { class: 'th-tag' }, 'You') : null,
        isDraft(m) ? el('span', { class: 'th-tag' }, 'Draft') : null),
      (named || mine) && from?.email ? el('span', { class: 'th-addr' }, `<${from.email}>`) : null));
    const sender = m.sender?.[0];
    if (sender?.email && lower(sender.email) !== lower(from?.email)) {
      who.append(el('div', { class: 'th-via' }, `via ${sender.name ? `${sender.name} <${sender.email}>` : sender.email}`));
    }
    who.append(el('div', { class: 'th-rcp-row' },
      recipientsBlock(m, { own: own(), date: m.receivedAt }),
      el('span', { class: 'th-date' }, cardDate(m.receivedAt))));
    const actions = el('div', { class: 'th-actions' });
    const withFull = (fn) => () => guarded(async () => fn(await fullMessage(m)));
    if (isDraft(m)) {
      actions.append(toolButton('edit', 'Edit draft', 'edit', { text: 'Edit draft', onclick: () => ctx.openEmail(m.id, { direct: true }) }));
    } else {
      actions.append(
        toolButton('reply', 'Reply', 'reply', { text: 'Reply', onclick: withFull((full) => ctx.reply(false, full)) }),
        toolButton('replyall', 'Reply all', 'replyall', { text: 'Reply all', onclick: withFull((full) => ctx.reply(true, full)) }),
        toolButton('forward', 'Forward', 'forward', { text: 'Forward', onclick: withFull((full) => ctx.forward(full)) }),
      );
    }
    actions.append(toolButton('trash', 'Delete this message', 'trash', { danger: true, onclick: () => deleteOne(m) }));
    if (!client()?.external && ctx.showOriginal) {
      const more = ctx.showOriginal(m);
      if (more) actions.append(more);
    }
    const body = el('div', { class: 'th-body' });
    const card = el('article', {
      class: `th-card th-open${latest ? ' th-latest' : ''}`,
      'aria-label': `Message from ${spokenSender(m, mine)}`,
    }, el('div', { class: 'th-head' }, who), actions, body);
    fillBody(body, m);
    return card;
  }

  async function fillBody(body, m) {
    const shown = view;
    const seq = openSeq;
    let full;
    try {
      full = await fullMessage(m);
    } catch (error) {
      if (view === shown) body.replaceChildren(el('p', { class: 'error' }, error?.message || 'This message could not be loaded.'));
      return;
    }
    if (view !== shown || seq !== openSeq || !body.isConnected) return;
    const urls = [];
    let split = null;
    const showQuote = shown.quotes.has(m.id);
    const showImages = shown.pictures.has(m.id);
    const made = await ctx.messageDoc(full, {
      showImages,
      urls,
      transform: (html) => {
        split = splitQuoted(html);
        return showQuote ? html : split.main;
      },
    });
    if (view !== shown || seq !== openSeq || !body.isConnected) {
      for (const url of urls) URL.revokeObjectURL(url);
      return;
    }
    objectUrls.push(...urls);
    const parts = [];
    if (made.hasRemote && !showImages) {
      parts.push(el('div', { class: 'images-bar' }, 'Remote images are hidden to protect your privacy. ',
        el('button', {
          type: 'button', class: 'btn btn-ghost',
          onclick: () => {
            shown.pictures.add(m.id);
            draw();
          },
        }, 'Show images')));
    }
    const frame = el('iframe', {
      class: 'msg-frame th-frame',
      title: `Message from ${nameOf(m.from?.[0]) || 'unknown'}`,
      sandbox: 'allow-same-origin allow-popups allow-popups-to-escape-sandbox',
    });
    parts.push(frame);
    if (split?.hasQuote) {
      parts.push(el('button', {
        type: 'button', class: 'th-quoted', 'aria-expanded': String(showQuote),
        onclick: () => {
          if (showQuote) shown.quotes.delete(m.id);
          else shown.quotes.add(m.id);
          draw();
        },
      }, showQuote ? '··· Hide quoted text' : '··· Show quoted text'));
    }
    const files = (full.attachments ?? []).filter((a) => !(a.cid && made.shownCids?.has(String(a.cid).replace(/^<|>$/g, '').toLowerCase())));
    if (files.length) {
      parts.push(el('ul', { class: 'attachments th-files' }, files.map((a) => attachmentCard(a, files))));
    }
    body.replaceChildren(...parts);
    ctx.mountFrame(frame, made.doc, { rest: made.rest });
  }

  function typeBadge(a) {
    const ext = /\.([a-z0-9]{1,5})$/i.exec(String(a?.name ?? ''));
    const text = ext ? ext[1] : String(a?.type ?? '').split('/')[1] || 'FILE';
    return text.slice(0, 4).toUpperCase();
  }

  const kb = (size) => `${Math.max(1, Math.round((Number(size) || 0) / 1000))} KB`;

  function attachmentCard(a, all) {
    const name = a.name || 'attachment';
    const card = el('li', { class: 'att-card' },
      el('span', { class: 'att-type', 'aria-hidden': 'true' }, typeBadge(a)),
      el('span', { class: 'att-name' }, name),
      el('span', { class: 'att-size' }, kb(a.size)),
      el('button', { type: 'button', class: 'att-btn', 'aria-label': `Download ${name}`, onclick: () => ctx.download(a) }, 'Download'));
    ctx.preview?.decorate?.(card, a, all);
    return card;
  }

  function sidePanel(people, files) {
    const side = el('aside', { class: 'th-side', 'aria-label': 'In this conversation' },
      el('h2', { class: 'th-side-head' }, 'In this conversation'),
      el('ul', { class: 'th-people-list' }, people.map((p) => el('li', { class: 'th-person' },
        avatar(p.email, p.label),
        el('span', { class: 'th-person-text' }, el('strong', {}, p.label), el('span', { class: 'th-person-addr' }, p.email))))));
    if (files.length) {
      side.append(el('h2', { class: 'th-side-head' }, 'Files in this conversation'),
        el('ul', { class: 'th-file-list' }, files.map((f) => {
          const name = f.name || 'attachment';
          const viewable = Boolean(ctx.preview?.canPreview?.(f));
          const chip = el('button', {
            type: 'button', class: 'att-chip th-file', title: viewable ? `Preview ${name}` : `Download ${name}`,
            onclick: () => (viewable ? ctx.preview.open(f, files.filter((x) => ctx.preview.canPreview(x))) : ctx.download(f)),
          }, svgIcon('attach', 16), el('span', { class: 'att-name' }, name), el('span', { class: 'att-size' }, ` · ${kb(f.size)}`));
          ctx.preview?.chipThumb?.(chip, f);
          return el('li', {}, chip);
        })));
    }
    return side;
  }

  function replyBar() {
    const newest = view.messages[view.messages.length - 1];
    const from = newest?.from?.[0];
    let text = 'Reply to this conversation…';
    if (from?.email) text = own().has(lower(from.email)) ? 'Reply to yourself…' : `Reply to ${nameOf(from)}…`;
    return el('button', {
      type: 'button', class: 'th-replybar',
      onclick: () => guarded(async () => ctx.reply(false, await fullMessage(newest))),
    }, svgIcon('reply', 18), el('span', {}, text));
  }

  function draw() {
    if (!view) return;
    const node = pane();
    const scroller = node.closest('.reader') ?? node;
    const top = scroller.scrollTop;
    releaseUrls();
    const { messages } = view;
    const mine = own();
    const people = threadPeople(messages, mine);
    const files = threadFiles(messages);
    const openPositions = new Set(messages.map((m, i) => (view.openIds.has(m.id) ? i : -1)).filter((i) => i >= 0));
    const plan = planCards(messages.length, openPositions, view.showAll);
    const cards = el('div', { class: 'th-cards' });
    let lastDay = null;
    for (const item of plan) {
      if (item.kind === 'pill') {
        const n = item.positions.length;
        cards.append(el('button', {
          type: 'button', class: 'th-more',
          onclick: () => {
            view.showAll = true;
            draw();
          },
        }, `Show ${n} earlier message${n === 1 ? '' : 's'}`));
        continue;
      }
      const m = messages[item.position];
      const day = m.receivedAt ? new Date(m.receivedAt).toDateString() : '';
      if (day && day !== lastDay) {
        cards.append(el('div', { class: 'th-day', role: 'separator' }, dayLabel(m.receivedAt)));
        lastDay = day;
      }
      const isMine = isOwnMessage(m, mine);
      const latest = item.position === messages.length - 1;
      const wrap = el('div', { class: bubbleClasses(m, mine, { open: item.open, latest }).join(' '), 'data-id': m.id },
        avatar(m.from?.[0]?.email, isMine ? 'You' : nameOf(m.from?.[0])),
        item.open ? openCard(m, isMine, latest) : foldedCard(m, isMine));
      cards.append(wrap);
    }
    node.replaceChildren(
      toolbar(),
      el('div', { class: 'th-layout' },
        el('div', { class: 'th-main' }, ...subjectLine(people, files), cards, replyBar()),
        sidePanel(people, files)),
    );
    scroller.scrollTop = top;
  }

  return {
    active,
    enabled,
    setEnabled,
    listPage,
    fromCell,
    idsFor,
    expand,
    complete,
    allRows,
    open,
    close,
    reset,
    isOpen,
    rowFor,
    currentEmail,
  };
}

// What the set-up reads of the page context it receives.
setupThreads.needs = [
  'state', 'guarded', 'renderList', 'loadMailboxes', 'mailboxByRole', 'openEmail', 'download', 'preview',
  'labels', 'reloadList', 'showOriginal', 'ownAddresses', 'senderAvatar', 'showAvatar', 'reply', 'forward',
  'messageDoc', 'mountFrame', 'archiveFolder', 'toast', 'ask', 'hub',
];
