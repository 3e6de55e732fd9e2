// Email (RFC 8621 section 4): messages with their folders, keywords, header fields and body parts.
import { MAIL } from '../core.mjs';
import { MethodError } from '../errors.mjs';
import { bodyOf, decodeWords, headerText, htmlToText, messageHeaders, parseStructure, partHeaders, writeMessage } from '../mime.mjs';
import { applyPatch, refuse, standardGet, standardSet } from '../standard.mjs';
import { createEmail } from './email-create.mjs';
import { queryEmails } from './email-query.mjs';

const PROPERTIES = [
  'id', 'blobId', 'threadId', 'mailboxIds', 'keywords', 'size', 'receivedAt', 'messageId', 'inReplyTo',
  'references', 'sender', 'from', 'to', 'cc', 'bcc', 'replyTo', 'subject', 'sentAt', 'hasAttachment', 'preview',
  'bodyValues', 'textBody', 'htmlBody', 'attachments', 'headers', 'bodyStructure',
];
const DEFAULT_PROPERTIES = PROPERTIES.filter((p) => p !== 'headers' && p !== 'bodyStructure');
const BODY_PROPERTIES = [
  'partId', 'blobId', 'size', 'headers', 'name', 'type', 'charset', 'disposition', 'cid', 'language', 'location',
  'subParts',
];
const DEFAULT_BODY_PROPERTIES = ['partId', 'blobId', 'size', 'name', 'type', 'charset', 'disposition', 'cid', 'language', 'location'];
const HEADER_FORMS = ['asRaw', 'asText', 'asAddresses', 'asGroupedAddresses', 'asMessageIds', 'asDate', 'asURLs'];
const KEYWORD = /^[\x21-\x7e]+$/;
const FORBIDDEN_KEYWORD_CHARS = /[(){\]%*"\\]/;

export function utcDate(value) {
  return new Date(value).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

function domainOf(address) {
  return address?.email?.split('@')[1] || 'pelora.example';
}

// Adds a message to an account: `spec` gives folders (mailboxIds), keywords, addresses, subject,
// text and/or html, attachments ({name, type, content, cid?}), dates, ids and extra header fields.
export function addEmail(account, blobs, spec) {
  const store = account.store;
  const id = store.id('E');
  const receivedAt = utcDate(spec.receivedAt ?? Date.now());
  const message = {
    from: spec.from ?? [], to: spec.to ?? [], cc: spec.cc ?? [], bcc: spec.bcc ?? [], replyTo: spec.replyTo ?? [],
    subject: spec.subject ?? '',
    sentAt: utcDate(spec.sentAt ?? receivedAt),
    messageId: spec.messageId ? [].concat(spec.messageId) : [`${id.toLowerCase()}.${receivedAt.replace(/\D/g, '')}@${domainOf(spec.from?.[0])}`],
    inReplyTo: spec.inReplyTo ? [].concat(spec.inReplyTo) : null,
    references: spec.references ? [].concat(spec.references) : null,
    extraHeaders: spec.headers ?? [],
  };
  // Trace fields (Received, Authentication-Results, …) stand above the message's own fields.
  const trace = (spec.trace ?? []).map(({ name, value }) => ({ name, value: ` ${value}` }));
  const headers = [...trace, ...messageHeaders(message)];
  // A client's new message brings its own part tree (see email-create.mjs).
  const body = spec.body ?? bodyOf(spec);
  let partNumber = 0;
  const number = (part) => {
    if (part.subParts) {
      part.partId = null;
      part.blobId = null;
      part.size = 0;
      part.subParts.forEach(number);
    } else {
      part.partId = String(++partNumber);
      part.blobId = blobs.put(account.id, part.content, part.type).blobId;
      part.size = part.content.length;
    }
    part.headers = partHeaders(part);
  };
  number(body);
  const raw = writeMessage(headers, body);
  const textBody = [];
  const htmlBody = [];
  const attachments = [];
  parseStructure([body], 'mixed', false, htmlBody, textBody, attachments);
  const text = (parts) => parts.filter((p) => p.type.startsWith('text/'))
    .map((p) => (p.type === 'text/html' ? htmlToText(p.content.toString('utf8')) : p.content.toString('utf8'))).join('\n');
  const bodyText = text(textBody) || text(htmlBody);
  const email = {
    id,
    blobId: blobs.put(account.id, raw, 'message/rfc822').blobId,
    threadId: spec.threadId ?? threadFor(account, message),
    mailboxIds: mailboxIdsOf(account, spec),
    keywords: keywordsOf(spec.keywords),
    size: raw.length,
    receivedAt,
    ...message,
    sender: null,
    from: message.from.length ? message.from : null,
    to: message.to.length ? message.to : null,
    cc: message.cc.length ? message.cc : null,
    bcc: message.bcc.length ? message.bcc : null,
    replyTo: message.replyTo.length ? message.replyTo : null,
    headers,
    bodyStructure: body,
    textBody,
    htmlBody,
    attachments,
    hasAttachment: attachments.some((p) => p.disposition === 'attachment' || !p.cid),
    preview: bodyText.replace(/\s+/g, ' ').trim().slice(0, 256),
    searchText: bodyText.toLowerCase(),
  };
  delete email.extraHeaders;
  account.objects('Email').set(id, email);
  account.changed('Email');
  account.changed('Mailbox');
  account.changed('Thread');
  return email;
}

function mailboxIdsOf(account, spec) {
  if (spec.mailboxIds) return { ...spec.mailboxIds };
  const ids = [].concat(spec.mailbox ?? []);
  if (ids.length === 0) throw new Error('a message needs a folder (mailbox or mailboxIds)');
  return Object.fromEntries(ids.map((m) => [typeof m === 'string' ? m : m.id, true]));
}

function keywordsOf(keywords) {
  if (!keywords) return {};
  if (Array.isArray(keywords)) return Object.fromEntries(keywords.map((k) => [k.toLowerCase(), true]));
  return Object.fromEntries(Object.keys(keywords).map((k) => [k.toLowerCase(), true]));
}

// A reply joins the conversation of the message it answers or refers to.
function threadFor(account, message) {
  const refs = new Set([...(message.inReplyTo || []), ...(message.references || [])]);
  if (refs.size) {
    for (const e of account.objects('Email').values()) {
      if (e.messageId?.some((m) => refs.has(m))) return e.threadId;
    }
  }
  return account.store.id('T');
}

// --- Email/get ---

function partView(part, properties) {
  const out = {};
  for (const p of properties) {
    if (p === 'subParts') {
      if (part.subParts) out.subParts = part.subParts.map((s) => partView(s, properties));
      else out.subParts = null;
    } else if (p === 'headers') out.headers = part.headers.map((h) => ({ ...h }));
    else out[p] = part[p] ?? null;
  }
  return out;
}

function truncate(text, max) {
  if (!max || Buffer.byteLength(text) <= max) return { value: text, isTruncated: false };
  let cut = Buffer.from(text).subarray(0, max).toString('utf8');
  if (cut.endsWith('\uFFFD')) cut = cut.slice(0, -1);
  return { value: cut, isTruncated: true };
}

function bodyValues(email, args) {
  const parts = new Set();
  if (args.fetchTextBodyValues) email.textBody.forEach((p) => parts.add(p));
  if (args.fetchHTMLBodyValues) email.htmlBody.forEach((p) => parts.add(p));
  if (args.fetchAllBodyValues) {
    const walk = (p) => (p.subParts ? p.subParts.forEach(walk) : parts.add(p));
    walk(email.bodyStructure);
  }
  const out = {};
  for (const p of parts) {
    if (!p.type.startsWith('text/')) continue;
    out[p.partId] = { ...truncate(p.content.toString('utf8'), args.maxBodyValueBytes), isEncodingProblem: false };
  }
  return out;
}

// header:{name}[:{form}][:all]
function parseHeaderProperty(property) {
  const m = /^header:([^:]+)(?::(as[A-Za-z]+))?(:all)?$/.exec(property);
  if (!m || (m[2] && !HEADER_FORMS.includes(m[2]))) return null;
  return { name: m[1].toLowerCase(), form: m[2] || 'asRaw', all: Boolean(m[3]) };
}

function splitAddresses(text) {
  const out = [];
  let current = '';
  let quoted = false;
  let angle = false;
  for (const ch of text) {
    if (ch === '"') quoted = !quoted;
    if (!quoted && ch === '<') angle = true;
    if (!quoted && ch === '>') angle = false;
    if (ch === ',' && !quoted && !angle) {
      out.push(current);
      current = '';
    } else current += ch;
  }
  if (current.trim()) out.push(current);
  return out.map((s) => s.trim()).filter(Boolean);
}

// One address of a header field (encoded words are decoded after the field is split).
function parseAddress(text) {
  const m = /^(.*)<([^>]*)>\s*$/.exec(text);
  if (!m) return { name: null, email: text.trim() };
  const name = decodeWords(m[1].trim().replace(/^"(.*)"$/, '$1').replace(/\\(.)/g, '$1'));
  return { name: name || null, email: m[2].trim() };
}

function headerForm(raw, form) {
  const text = headerText(raw);
  const addresses = () => splitAddresses(raw.replace(/\r?\n(?=[ \t])/g, '')).map(parseAddress);
  switch (form) {
    case 'asRaw': return raw;
    case 'asText': return text;
    case 'asAddresses': return addresses();
    case 'asGroupedAddresses': return [{ name: null, addresses: addresses() }];
    case 'asMessageIds': return [...text.matchAll(/<([^>]+)>/g)].map((x) => x[1]);
    case 'asDate': {
      const d = new Date(text);
      return Number.isNaN(d.getTime()) ? null : utcDate(d);
    }
    case 'asURLs': return [...text.matchAll(/<([^>]+)>/g)].map((x) => x[1]);
    default: return null;
  }
}

function headerValue(email, { name, form, all }) {
  const found = email.headers.filter((h) => h.name.toLowerCase() === name);
  if (all) return found.map((h) => headerForm(h.value, form));
  return found.length ? headerForm(found[found.length - 1].value, form) : null;
}

function emailView(email, properties, args) {
  const bodyProperties = args.bodyProperties ?? DEFAULT_BODY_PROPERTIES;
  const out = {};
  for (const p of properties) {
    if (p.startsWith('header:')) out[p] = headerValue(email, parseHeaderProperty(p));
    else if (p === 'bodyValues') out.bodyValues = bodyValues(email, args);
    else if (p === 'textBody' || p === 'htmlBody' || p === 'attachments') out[p] = email[p].map((x) => partView(x, bodyProperties));
    else if (p === 'bodyStructure') out.bodyStructure = partView(email.bodyStructure, [...bodyProperties, 'subParts']);
    else if (p === 'headers') out.headers = email.headers.map((h) => ({ ...h }));
    else out[p] = structuredClone(email[p] ?? null);
  }
  return out;
}

function get(args, ctx) {
  const bodyProperties = args.bodyProperties ?? DEFAULT_BODY_PROPERTIES;
  for (const p of bodyProperties) {
    if (!BODY_PROPERTIES.includes(p)) throw new MethodError('invalidArguments', `Unknown body property: ${p}`);
  }
  if (args.maxBodyValueBytes !== undefined && !(Number.isInteger(args.maxBodyValueBytes) && args.maxBodyValueBytes >= 0)) {
    throw new MethodError('invalidArguments', 'maxBodyValueBytes must be a whole number.');
  }
  return standardGet(ctx, args, {
    type: 'Email',
    properties: (p) => PROPERTIES.includes(p) || Boolean(parseHeaderProperty(p)),
    defaults: DEFAULT_PROPERTIES,
    view: (email, properties) => emailView(email, properties, args),
  });
}

// --- Email/set ---

export function validKeywords(keywords) {
  if (!keywords || typeof keywords !== 'object' || Array.isArray(keywords)) return false;
  return Object.entries(keywords).every(([k, v]) => v === true && k.length <= 255 && KEYWORD.test(k) && !FORBIDDEN_KEYWORD_CHARS.test(k));
}

function set(args, ctx) {
  const { account } = ctx;
  const emails = account.objects('Email');
  const result = standardSet(ctx, args, {
    type: 'Email',
    create: (input) => createEmail(ctx, input),
    update(id, patch) {
      const email = emails.get(id);
      if (!email) refuse('notFound');
      const touched = [...new Set(Object.keys(patch).map((k) => k.split('/')[0]))];
      const immutable = touched.filter((k) => k !== 'keywords' && k !== 'mailboxIds');
      if (immutable.length) refuse('invalidProperties', `Cannot change ${immutable.join(', ')}.`, { properties: immutable });
      const next = applyPatch({ keywords: email.keywords, mailboxIds: email.mailboxIds }, patch);
      if (!validKeywords(next.keywords)) refuse('invalidProperties', 'Invalid keywords.', { properties: ['keywords'] });
      const mailboxes = account.objects('Mailbox');
      const ids = Object.entries(next.mailboxIds || {});
      if (ids.length === 0 || ids.some(([m, v]) => v !== true || !mailboxes.has(m))) {
        refuse('invalidProperties', 'A message must be in at least one existing folder.', { properties: ['mailboxIds'] });
      }
      email.keywords = Object.fromEntries(Object.keys(next.keywords).map((k) => [k.toLowerCase(), true]));
      email.mailboxIds = next.mailboxIds;
      return null;
    },
    destroy(id) {
      if (!emails.has(id)) refuse('notFound');
      emails.delete(id);
    },
  });
  if (result.newState !== result.oldState) {
    account.changed('Mailbox');
    account.changed('Thread');
  }
  return result;
}

export default {
  capability: MAIL,
  methods: {
    'Email/get': get,
    'Email/set': set,
    'Email/query': queryEmails,
  },
};
