// Email/set create (RFC 8621 section 4.6): a client's new message (a draft, a message to send) from
// its header properties, its body structure and the values and uploaded blobs its parts name. The
// message is written as RFC 5322 text like every other message of the service.
import { encodeWords, formatAddress, leaf, multipart } from '../mime.mjs';
import { refuse, resolveId } from '../standard.mjs';
import { addEmail, utcDate, validKeywords } from './email.mjs';
import { overQuota } from './quota.mjs';

const ADDRESS_PROPERTIES = ['sender', 'from', 'to', 'cc', 'bcc', 'replyTo'];
const SETTABLE = [
  'mailboxIds', 'keywords', 'receivedAt', 'messageId', 'inReplyTo', 'references', ...ADDRESS_PROPERTIES,
  'subject', 'sentAt', 'bodyStructure', 'textBody', 'htmlBody', 'attachments', 'bodyValues',
];
const PART_PROPERTIES = ['partId', 'blobId', 'type', 'charset', 'name', 'disposition', 'cid', 'language', 'location', 'subParts', 'headers'];
// Header fields that have a property of their own (set through it, never as header:).
const OWN_FIELDS = new Set(['from', 'sender', 'to', 'cc', 'bcc', 'reply-to', 'subject', 'date', 'message-id', 'in-reply-to', 'references', 'mime-version']);

function invalid(properties, description) {
  refuse('invalidProperties', description, { properties });
}

// "header:Name:asForm" on create: the field written in that form.
function headerField(property, value) {
  const m = /^header:([\x21-\x39\x3b-\x7e]+)(?::(as[A-Za-z]+))?$/.exec(property);
  if (!m) invalid([property], `Unknown property: ${property}`);
  const [, name, form = 'asRaw'] = m;
  if (OWN_FIELDS.has(name.toLowerCase()) || name.toLowerCase().startsWith('content-')) {
    invalid([property], `${name} cannot be set as a header field.`);
  }
  const ids = (list) => list.map((id) => `<${id}>`).join(' ');
  switch (form) {
    case 'asRaw': if (typeof value === 'string') return { name, value: value.replace(/^ /, '') }; break;
    case 'asText': if (typeof value === 'string') return { name, value: encodeWords(value) }; break;
    case 'asAddresses': if (Array.isArray(value)) return { name, value: value.map(formatAddress).join(', ') }; break;
    case 'asMessageIds': if (Array.isArray(value)) return { name, value: ids(value) }; break;
    case 'asURLs': if (Array.isArray(value)) return { name, value: value.map((u) => `<${u}>`).join(', ') }; break;
    case 'asDate': if (typeof value === 'string') return { name, value: new Date(value).toUTCString().replace(/GMT$/, '+0000') }; break;
    default: break;
  }
  return invalid([property], `${property} has a value of the wrong form.`);
}

function validAddresses(list) {
  return list === null || (Array.isArray(list) && list.every((a) => a && typeof a.email === 'string' && /^[^@\s]+@[^@\s]+$/.test(a.email) &&
    (a.name === undefined || a.name === null || typeof a.name === 'string')));
}

// The part tree from the create object's parts: text parts take their content from bodyValues,
// others from uploaded blobs.
function partTree(ctx, input, bodyValues, path) {
  if (!input || typeof input !== 'object') invalid([path], 'A body part must be an object.');
  const unknown = Object.keys(input).filter((k) => !PART_PROPERTIES.includes(k));
  if (unknown.length) invalid([path], `Unknown body part properties: ${unknown.join(', ')}`);
  const type = String(input.type || (input.subParts ? 'multipart/mixed' : 'text/plain')).toLowerCase();
  if ((input.headers || []).some((h) => /^content-transfer-encoding$/i.test(h.name))) {
    invalid([path], 'Content-Transfer-Encoding is chosen by the server.');
  }
  if (type.startsWith('multipart/')) {
    if (!Array.isArray(input.subParts) || input.subParts.length === 0) invalid([path], 'A multipart needs its parts.');
    return multipart(type.slice(10), input.subParts.map((p, i) => partTree(ctx, p, bodyValues, `${path}/subParts/${i}`)));
  }
  if (input.subParts) invalid([path], 'Only a multipart has parts.');
  if ((input.partId == null) === (input.blobId == null)) invalid([path], 'A body part names either a partId or a blobId.');
  let content;
  if (input.partId != null) {
    if (!type.startsWith('text/')) invalid([path], 'A part given by value must be text.');
    const value = bodyValues[input.partId];
    if (!value || typeof value.value !== 'string') invalid(['bodyValues'], `No body value for the part ${input.partId}.`);
    content = value.value;
  } else {
    const blob = ctx.blobs.get(ctx.account.id, resolveId(ctx, input.blobId));
    if (!blob) refuse('blobNotFound', `The file ${input.blobId} is not (or no longer) on the server.`, { notFound: [input.blobId] });
    content = blob.content;
  }
  return leaf({ type, content, name: input.name ?? null, disposition: input.disposition ?? null, cid: input.cid ?? null });
}

// The body from textBody/htmlBody/attachments when no bodyStructure is given.
function structureOf(input) {
  const text = input.textBody?.[0];
  const html = input.htmlBody?.[0];
  let body = text && html ? { type: 'multipart/alternative', subParts: [text, html] } : text || html;
  const files = input.attachments || [];
  if (files.length) body = { type: 'multipart/mixed', subParts: body ? [body, ...files] : files };
  return body || { type: 'text/plain', partId: '__empty' };
}

function sizeOf(part) {
  return part.subParts ? part.subParts.reduce((n, p) => n + sizeOf(p), 0) : part.content.length;
}

export function createEmail(ctx, input) {
  const { account } = ctx;
  const headers = [];
  for (const key of Object.keys(input)) {
    if (key.startsWith('header:')) headers.push(headerField(key, input[key]));
    else if (!SETTABLE.includes(key)) invalid([key], `${key} cannot be set.`);
  }
  const mailboxIds = Object.fromEntries(Object.entries(input.mailboxIds || {}).map(([k, v]) => [resolveId(ctx, k), v]));
  const mailboxes = account.objects('Mailbox');
  if (Object.keys(mailboxIds).length === 0 || Object.entries(mailboxIds).some(([m, v]) => v !== true || !mailboxes.has(m))) {
    invalid(['mailboxIds'], 'A message must be in at least one existing folder.');
  }
  if (input.keywords !== undefined && !validKeywords(input.keywords)) invalid(['keywords'], 'Invalid keywords.');
  for (const p of ADDRESS_PROPERTIES) {
    if (input[p] !== undefined && !validAddresses(input[p])) invalid([p], `${p} holds an address that is not valid.`);
  }
  if (input.bodyStructure && (input.textBody || input.htmlBody || input.attachments)) {
    invalid(['bodyStructure'], 'Give either bodyStructure or textBody, htmlBody and attachments.');
  }
  const bodyValues = { __empty: { value: '' }, ...(input.bodyValues || {}) };
  for (const [id, v] of Object.entries(input.bodyValues || {})) {
    if (v?.isTruncated || v?.isEncodingProblem) invalid([`bodyValues/${id}`], 'A body value must be whole.');
  }
  const body = partTree(ctx, input.bodyStructure || structureOf(input), bodyValues, input.bodyStructure ? 'bodyStructure' : 'textBody');
  if (overQuota(account, sizeOf(body))) refuse('overQuota', 'The mailbox is full.');
  const now = ctx.clock.now();
  const email = addEmail(account, ctx.blobs, {
    mailboxIds,
    keywords: input.keywords || {},
    from: input.from ?? undefined,
    to: input.to ?? undefined,
    cc: input.cc ?? undefined,
    bcc: input.bcc ?? undefined,
    replyTo: input.replyTo ?? undefined,
    subject: input.subject ?? '',
    sentAt: input.sentAt ?? now,
    receivedAt: input.receivedAt ? utcDate(input.receivedAt) : now,
    messageId: input.messageId ?? undefined,
    inReplyTo: input.inReplyTo ?? undefined,
    references: input.references ?? undefined,
    headers,
    body,
  });
  return { id: email.id, blobId: email.blobId, threadId: email.threadId, size: email.size };
}
