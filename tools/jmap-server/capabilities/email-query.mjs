// Email/query (RFC 8621 section 4.4): filters, sorting, thread collapsing and paging, with the habits
// of the hosted service's server: word-based text search, and a `limit` of 0 taken as no limit.
import { MethodError } from '../errors.mjs';

// Results of one query are capped at this many ids when the client names no smaller limit.
const MAX_RESULTS = 5000;
const THE_SORT = { property: 'receivedAt', isAscending: false };

// Words of a text, lower-cased, with common English endings cut so that "meetings" finds "meeting".
function words(text) {
  return (String(text ?? '').toLowerCase().match(/[\p{L}\p{N}]+/gu) || []).map(stem);
}

function stem(word) {
  let w = word;
  if (w.length > 3 && w.endsWith('s') && !w.endsWith('ss')) w = w.slice(0, -1);
  if (w.length > 5 && w.endsWith('ing')) w = w.slice(0, -3);
  else if (w.length > 4 && w.endsWith('ed')) w = w.slice(0, -2);
  return w;
}

function addressText(list) {
  return (list || []).map((a) => `${a.name ?? ''} ${a.email ?? ''}`).join(' ');
}

// Every word of the query in one field.
function allWordsIn(query, fields) {
  const wanted = words(query);
  if (wanted.length === 0) return true;
  return fields.some((field) => {
    const have = new Set(words(field));
    return wanted.every((w) => have.has(w));
  });
}

function addressMatches(list, query) {
  const q = String(query).toLowerCase();
  return (list || []).some((a) => `${a.name ?? ''} <${a.email ?? ''}>`.toLowerCase().includes(q));
}

const CONDITIONS = {
  inMailbox: (e, v) => Boolean(e.mailboxIds[v]),
  inMailboxOtherThan: (e, v) => Object.keys(e.mailboxIds).some((m) => !v.includes(m)),
  before: (e, v) => e.receivedAt < normalDate(v),
  after: (e, v) => e.receivedAt >= normalDate(v),
  minSize: (e, v) => e.size >= v,
  maxSize: (e, v) => e.size < v,
  hasKeyword: (e, v) => Boolean(e.keywords[String(v).toLowerCase()]),
  notKeyword: (e, v) => !e.keywords[String(v).toLowerCase()],
  allInThreadHaveKeyword: (e, v, q) => q.thread(e).every((x) => x.keywords[String(v).toLowerCase()]),
  someInThreadHaveKeyword: (e, v, q) => q.thread(e).some((x) => x.keywords[String(v).toLowerCase()]),
  noneInThreadHaveKeyword: (e, v, q) => !q.thread(e).some((x) => x.keywords[String(v).toLowerCase()]),
  hasAttachment: (e, v) => e.hasAttachment === v,
  text: (e, v) => allWordsIn(v, [addressText(e.from), addressText(e.to), addressText(e.cc), addressText(e.bcc),
    e.subject, e.searchText, e.attachments.map((a) => a.name ?? '').join(' ')]),
  from: (e, v) => addressMatches(e.from, v),
  to: (e, v) => addressMatches(e.to, v),
  cc: (e, v) => addressMatches(e.cc, v),
  bcc: (e, v) => addressMatches(e.bcc, v),
  subject: (e, v) => allWordsIn(v, [e.subject]),
  body: (e, v) => allWordsIn(v, [e.searchText]),
  header: (e, v) => e.headers.some((h) => h.name.toLowerCase() === String(v[0]).toLowerCase() &&
    (v.length < 2 || h.value.toLowerCase().includes(String(v[1]).toLowerCase()))),
};

// The value each condition takes (RFC 8621 section 4.4.1; dates are RFC 8620 UTCDate, sizes
// UnsignedInt): a value of another type makes the filter invalid rather than matching nothing.
const UTC_DATE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/;
const isString = (v) => typeof v === 'string';
const isDate = (v) => isString(v) && UTC_DATE.test(v) && !Number.isNaN(Date.parse(v));
const isSize = (v) => Number.isSafeInteger(v) && v >= 0;
const VALUE_CHECKS = {
  inMailbox: isString,
  inMailboxOtherThan: (v) => Array.isArray(v) && v.every(isString),
  before: isDate,
  after: isDate,
  minSize: isSize,
  maxSize: isSize,
  hasKeyword: isString,
  notKeyword: isString,
  allInThreadHaveKeyword: isString,
  someInThreadHaveKeyword: isString,
  noneInThreadHaveKeyword: isString,
  hasAttachment: (v) => typeof v === 'boolean',
  text: isString,
  from: isString,
  to: isString,
  cc: isString,
  bcc: isString,
  subject: isString,
  body: isString,
  header: (v) => Array.isArray(v) && v.length >= 1 && v.length <= 2 && v.every(isString),
};

function normalDate(value) {
  return new Date(value).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

const OPERATORS = new Set(['AND', 'OR', 'NOT']);

function compileFilter(filter) {
  if (filter === null || filter === undefined) return () => true;
  if (typeof filter !== 'object' || Array.isArray(filter)) throw new MethodError('invalidArguments', 'The filter is not an object.');
  if (Object.hasOwn(filter, 'operator')) {
    const extra = Object.keys(filter).filter((k) => k !== 'operator' && k !== 'conditions');
    if (extra.length) throw new MethodError('invalidArguments', `A filter operator has no ${extra.join(', ')}.`);
    if (!OPERATORS.has(filter.operator)) throw new MethodError('unsupportedFilter', `Unknown operator: ${filter.operator}`);
    if (!Array.isArray(filter.conditions)) throw new MethodError('invalidArguments', 'A filter operator needs a list of conditions.');
    const parts = filter.conditions.map(compileFilter);
    switch (filter.operator) {
      case 'AND': return (e, q) => parts.every((p) => p(e, q));
      case 'OR': return (e, q) => parts.some((p) => p(e, q));
      default: return (e, q) => !parts.some((p) => p(e, q));
    }
  }
  const tests = Object.entries(filter).map(([key, value]) => {
    const condition = Object.hasOwn(CONDITIONS, key) ? CONDITIONS[key] : null;
    if (!condition) throw new MethodError('unsupportedFilter', `Unsupported filter condition: ${key}`);
    if (!VALUE_CHECKS[key](value)) throw new MethodError('invalidArguments', `Not a valid value for ${key}: ${JSON.stringify(value)}`);
    return (e, q) => condition(e, value, q);
  });
  return (e, q) => tests.every((t) => t(e, q));
}

const SORT_KEYS = {
  receivedAt: (e) => e.receivedAt,
  sentAt: (e) => e.sentAt,
  size: (e) => e.size,
  subject: (e) => (e.subject || '').toLowerCase().replace(/^((re|fwd?|aw|wg):\s*)+/i, ''),
  from: (e) => (e.from?.[0]?.name || e.from?.[0]?.email || '').toLowerCase(),
  to: (e) => (e.to?.[0]?.name || e.to?.[0]?.email || '').toLowerCase(),
};

const idNumber = (e) => Number(e.id.replace(/\D/g, ''));

function comparator(sort) {
  const keys = (sort || []).map((s) => {
    const key = SORT_KEYS[s?.property];
    if (!key) throw new MethodError('unsupportedSort', `Unsupported sort: ${s?.property}`);
    return { key, sign: s.isAscending === false ? -1 : 1 };
  });
  return (a, b) => {
    for (const { key, sign } of keys) {
      const x = key(a);
      const y = key(b);
      if (x < y) return -sign;
      if (x > y) return sign;
    }
    return idNumber(a) - idNumber(b);
  };
}

function checkHabits(args, ctx) {
  const sort = args.sort;
  if (sort && !(sort.length === 1 && sort[0].property === THE_SORT.property && sort[0].isAscending === THE_SORT.isAscending)) {
    ctx.violation(`Email/query sorted by ${JSON.stringify(sort)} (lists are sorted newest first by receivedAt)`);
  }
  if (args.limit === 0) ctx.violation('Email/query with limit 0 (the server answers every id)');
}

export function queryEmails(args, ctx) {
  const { account } = ctx;
  checkHabits(args, ctx);
  const { position = 0, anchor = null, anchorOffset = 0, limit, calculateTotal = false, collapseThreads = false } = args;
  if (!Number.isInteger(position)) throw new MethodError('invalidArguments', 'position must be a whole number.');
  if (limit !== undefined && limit !== null && !(Number.isInteger(limit) && limit >= 0)) {
    throw new MethodError('invalidArguments', 'limit must be a whole number of at least 0.');
  }
  const all = [...account.objects('Email').values()];
  const threads = new Map();
  for (const e of all) {
    if (!threads.has(e.threadId)) threads.set(e.threadId, []);
    threads.get(e.threadId).push(e);
  }
  const q = { thread: (e) => threads.get(e.threadId) };
  const matches = compileFilter(args.filter);
  let found = all.filter((e) => matches(e, q)).sort(comparator(args.sort));
  if (collapseThreads) {
    const seen = new Set();
    found = found.filter((e) => !seen.has(e.threadId) && seen.add(e.threadId));
  }
  let start = position < 0 ? Math.max(0, found.length + position) : position;
  if (anchor !== null) {
    const at = found.findIndex((e) => e.id === anchor);
    if (at < 0) throw new MethodError('anchorNotFound');
    start = Math.max(0, at + anchorOffset);
  }
  // The hosted service's server takes a limit of 0 as "no limit" and answers every id.
  let cap = limit === undefined || limit === null || limit === 0 ? Infinity : limit;
  let capped = null;
  if (cap > MAX_RESULTS && limit !== 0) {
    if (found.length - start > MAX_RESULTS) capped = MAX_RESULTS;
    cap = MAX_RESULTS;
  }
  const ids = found.slice(start, start + cap).map((e) => e.id);
  const out = {
    accountId: account.id,
    queryState: account.state('Email'),
    canCalculateChanges: false,
    position: Math.min(start, found.length),
    ids,
  };
  if (calculateTotal) out.total = found.length;
  if (capped !== null) out.limit = capped;
  return out;
}
