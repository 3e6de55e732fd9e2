// EmailSubmission (RFC 8621 section 7): sending a message, with the future release of RFC 4865
// (the HOLDFOR and HOLDUNTIL parameters of the envelope's MAIL FROM) so that a held message can be
// called back until the service's clock passes its send time. A message that goes out lands in the
// service's outbox (written without its Bcc field, with the envelope's recipients) and in the Inbox
// of every recipient who has an account here.
import { SUBMISSION } from '../core.mjs';
import { MethodError } from '../errors.mjs';
import { messageHeaders, writeMessage } from '../mime.mjs';
import { refuse, resolveId, standardGet, standardSet } from '../standard.mjs';
import emailModule, { addEmail } from './email.mjs';
import { deliveryFolders, filterDelivered } from './sieve.mjs';
import { mailboxByRole } from './mailbox.mjs';

const PROPERTIES = ['id', 'identityId', 'emailId', 'threadId', 'envelope', 'sendAt', 'undoStatus', 'deliveryStatus', 'dsnBlobIds', 'mdnBlobIds'];
// The longest hold an account allows unless its `maxDelayedSend` says otherwise (30 days).
const DEFAULT_MAX_DELAYED_SEND = 2592000;
const ADDRESS = /^[^@\s<>]+@[^@\s<>]+\.[^@\s<>]+$/;
const OWN_FIELDS = new Set(['from', 'to', 'cc', 'bcc', 'reply-to', 'subject', 'date', 'message-id', 'in-reply-to', 'references', 'mime-version']);

export function maxDelayedSend(account) {
  return account.maxDelayedSend ?? DEFAULT_MAX_DELAYED_SEND;
}

const lower = (text) => String(text ?? '').toLowerCase();

// An identity may send as its own address; "*@domain" as any address of the domain.
function maySendAs(identity, address) {
  const own = lower(identity.email);
  const wanted = lower(address);
  return own === wanted || (own.startsWith('*@') && wanted.endsWith(own.slice(1)));
}

function unique(addresses) {
  const seen = new Set();
  return addresses.filter((a) => !seen.has(lower(a.email)) && seen.add(lower(a.email)));
}

// Seconds the envelope asks the message to be held (0: none), or null when its parameters are bad.
function holdOf(envelope, now) {
  const params = envelope?.mailFrom?.parameters || {};
  const key = (name) => Object.keys(params).find((k) => k.toUpperCase() === name);
  if (key('HOLDFOR')) {
    const value = params[key('HOLDFOR')];
    return /^\d{1,9}$/.test(String(value)) ? Number(value) : null;
  }
  if (key('HOLDUNTIL')) {
    const until = new Date(params[key('HOLDUNTIL')]).getTime();
    return Number.isNaN(until) ? null : Math.max(0, Math.ceil((until - now) / 1000));
  }
  return 0;
}

function cloneBody(part) {
  return { ...part, content: part.content && Buffer.from(part.content), subParts: part.subParts?.map(cloneBody) };
}

// The message as it was when submitted: later changes to the stored copy do not change what goes.
function snapshot(email) {
  return {
    from: email.from, to: email.to, cc: email.cc, replyTo: email.replyTo, subject: email.subject,
    sentAt: email.sentAt, messageId: email.messageId, inReplyTo: email.inReplyTo, references: email.references,
    extraHeaders: email.headers.filter((h) => !OWN_FIELDS.has(lower(h.name))).map((h) => ({ name: h.name, value: h.value.replace(/^ /, '') })),
    body: cloneBody(email.bodyStructure),
  };
}

// The message as it travels: every header field but Bcc.
function wireText(message) {
  const headers = messageHeaders({ ...message, bcc: [] });
  return writeMessage(headers, message.body);
}

function deliver(services, account, record) {
  if (record.undoStatus !== 'pending') return;
  const { store, blobs, outbox, clock } = services;
  record.undoStatus = 'final';
  // The service adds the sender's company footer as the message goes out.
  services.footers?.(account, record.message);
  record.deliveryStatus = Object.fromEntries(record.envelope.rcptTo.map((r) => [r.email, {
    smtpReply: '250 2.1.5 Message accepted for delivery', delivered: 'yes', displayed: 'unknown',
  }]));
  outbox.push({
    accountId: account.id, submissionId: record.id, emailId: record.emailId, envelope: structuredClone(record.envelope),
    raw: wireText(record.message), sentAt: new Date(clock.now()).toISOString(),
  });
  const delivered = new Set();
  for (const { email } of record.envelope.rcptTo) {
    // A user's address at the mail host reaches the same mailbox.
    const recipient = store.userByEmail(email) || store.userByEmail(email.replace(/@mail\./i, '@'));
    const inbox = recipient && mailboxByRole(recipient, 'inbox');
    if (!inbox || delivered.has(recipient)) continue;
    delivered.add(recipient);
    const { extraHeaders, body, ...fields } = record.message;
    const arrived = addEmail(recipient, blobs, {
      ...fields, bcc: [], headers: extraHeaders, body: cloneBody(body), mailbox: inbox, receivedAt: clock.now(), keywords: {},
    });
    filterDelivered(recipient, arrived, { blobs, outbox, now: clock.now(), mailboxes: deliveryFolders(recipient) });
  }
  account.changed('EmailSubmission');
}

function create(ctx, input) {
  const { account, clock } = ctx;
  const unknown = Object.keys(input).filter((k) => !['identityId', 'emailId', 'envelope'].includes(k));
  if (unknown.length) refuse('invalidProperties', `Cannot set ${unknown.join(', ')}.`, { properties: unknown });
  const identity = account.get('Identity', input.identityId);
  if (!identity) refuse('invalidProperties', 'No such identity.', { properties: ['identityId'] });
  const email = account.get('Email', resolveId(ctx, input.emailId));
  if (!email) refuse('invalidProperties', 'No such message.', { properties: ['emailId'] });
  const from = email.from || [];
  if (from.length !== 1 || !maySendAs(identity, from[0].email)) {
    refuse('forbiddenFrom', `This identity may not send as ${from.map((a) => a.email).join(', ') || 'nobody'}.`);
  }
  let envelope = input.envelope ?? null;
  if (envelope === null) {
    envelope = {
      mailFrom: { email: identity.email.startsWith('*@') ? from[0].email : identity.email, parameters: null },
      rcptTo: unique([...(email.to || []), ...(email.cc || []), ...(email.bcc || [])]).map((a) => ({ email: a.email, parameters: null })),
    };
  } else if (!envelope.mailFrom || typeof envelope.mailFrom.email !== 'string' || !Array.isArray(envelope.rcptTo)) {
    refuse('invalidProperties', 'The envelope needs mailFrom and rcptTo.', { properties: ['envelope'] });
  } else if (!maySendAs(identity, envelope.mailFrom.email)) {
    refuse('forbiddenMailFrom', `This identity may not send from ${envelope.mailFrom.email}.`);
  }
  if (envelope.rcptTo.length === 0) refuse('noRecipients', 'The message has no recipients.');
  const bad = envelope.rcptTo.filter((r) => !ADDRESS.test(String(r?.email))).map((r) => String(r?.email));
  if (bad.length) refuse('invalidRecipients', `Not valid addresses: ${bad.join(', ')}`, { invalidRecipients: bad });
  const hold = holdOf(envelope, clock.now());
  if (hold === null) refuse('invalidProperties', 'The hold is not a number of seconds.', { properties: ['envelope'] });
  const max = maxDelayedSend(account);
  if (hold > max) refuse('invalidProperties', `The message cannot be held that long (at most ${max} seconds).`, { properties: ['envelope'] });

  const record = {
    id: account.store.id('S'),
    identityId: identity.id,
    emailId: email.id,
    threadId: email.threadId,
    envelope: structuredClone(envelope),
    sendAt: new Date(clock.now() + hold * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z'),
    undoStatus: 'pending',
    deliveryStatus: null,
    dsnBlobIds: [],
    mdnBlobIds: [],
    message: snapshot(email),
  };
  account.objects('EmailSubmission').set(record.id, record);
  const services = { store: ctx.store, blobs: ctx.blobs, outbox: ctx.outbox, clock, footers: ctx.footers };
  if (hold === 0) deliver(services, account, record);
  else record.cancelRelease = clock.at(clock.now() + hold * 1000, () => deliver(services, account, record));
  return { id: record.id, threadId: record.threadId, sendAt: record.sendAt, undoStatus: record.undoStatus };
}

function cancel(ctx, id, patch) {
  const record = ctx.account.get('EmailSubmission', id);
  if (!record) refuse('notFound');
  const keys = Object.keys(patch);
  if (keys.length !== 1 || keys[0] !== 'undoStatus' || patch.undoStatus !== 'canceled') {
    refuse('invalidProperties', 'Only undoStatus can be changed, to "canceled".', { properties: keys });
  }
  ctx.clock.runDue();
  if (record.undoStatus !== 'pending') refuse('cannotUnsend', 'The message has been sent already.');
  record.undoStatus = 'canceled';
  record.cancelRelease?.();
  return null;
}

function set(args, ctx) {
  const { account } = ctx;
  for (const key of ['onSuccessUpdateEmail', 'onSuccessDestroyEmail']) {
    if (args[key] != null && (typeof args[key] !== 'object' || (key === 'onSuccessDestroyEmail') !== Array.isArray(args[key]))) {
      throw new MethodError('invalidArguments', `${key} has the wrong form.`);
    }
  }
  const submissions = account.objects('EmailSubmission');
  // The message of every submission this call may name, before any is destroyed.
  const emailIds = new Map([...submissions.values()].map((r) => [r.id, r.emailId]));
  const result = standardSet(ctx, args, {
    type: 'EmailSubmission',
    create: (input) => {
      const created = create(ctx, input);
      emailIds.set(created.id, submissions.get(created.id).emailId);
      return created;
    },
    update: (id, patch) => cancel(ctx, id, patch),
    destroy(id) {
      const record = submissions.get(id);
      if (!record) refuse('notFound');
      record.cancelRelease?.();
      submissions.delete(id);
    },
  });
  // Follow-up changes to the submitted messages, for the submissions this call created, changed or
  // removed ("#creationId" names one created in this call).
  const succeeded = (ref) => (ref.startsWith('#')
    ? result.created?.[ref.slice(1)]?.id
    : (result.updated && ref in result.updated) || result.destroyed?.includes(ref) ? ref : null);
  const updates = {};
  for (const [ref, patch] of Object.entries(args.onSuccessUpdateEmail || {})) {
    const id = succeeded(ref);
    if (id && emailIds.get(id)) updates[emailIds.get(id)] = patch;
  }
  const destroys = (args.onSuccessDestroyEmail || []).map(succeeded).filter(Boolean).map((id) => emailIds.get(id)).filter(Boolean);
  if (Object.keys(updates).length || destroys.length) {
    const follow = { accountId: account.id };
    if (Object.keys(updates).length) follow.update = updates;
    if (destroys.length) follow.destroy = destroys;
    ctx.also('Email/set', emailModule.methods['Email/set'](follow, { ...ctx, methodName: 'Email/set' }));
  }
  return result;
}

// EmailSubmission/query: by message, identity, thread or undo status, in the order they were made.
const QUERY_FILTERS = ['identityIds', 'emailIds', 'threadIds', 'undoStatus'];

function query(args, ctx) {
  const { account } = ctx;
  ctx.clock.runDue();
  const filter = args.filter || {};
  const unknown = Object.keys(filter).filter((k) => !QUERY_FILTERS.includes(k));
  if (unknown.length) throw new MethodError('unsupportedFilter', `Unsupported filter condition: ${unknown.join(', ')}`);
  if (args.sort?.length) throw new MethodError('unsupportedSort', 'Submissions are listed in the order they were made.');
  const among = (list, value) => !Array.isArray(list) || list.includes(value);
  const found = [...account.objects('EmailSubmission').values()].filter((r) => among(filter.identityIds, r.identityId) &&
    among(filter.emailIds, r.emailId) && among(filter.threadIds, r.threadId) && (!filter.undoStatus || r.undoStatus === filter.undoStatus));
  const position = args.position ?? 0;
  const limit = args.limit ?? null;
  const ids = found.slice(position, limit === null ? undefined : position + limit).map((r) => r.id);
  const out = { accountId: account.id, queryState: account.state('EmailSubmission'), canCalculateChanges: false, position, ids };
  if (args.calculateTotal) out.total = found.length;
  return out;
}

export default {
  capability: SUBMISSION,
  session: () => ({}),
  account: (account) => {
    const max = maxDelayedSend(account);
    return { maxDelayedSend: max, submissionExtensions: max > 0 ? { FUTURERELEASE: [String(max)] } : {} };
  },
  methods: {
    'EmailSubmission/get': (args, ctx) => {
      ctx.clock.runDue();
      return standardGet(ctx, args, {
        type: 'EmailSubmission',
        properties: PROPERTIES,
        view: (record, properties) => Object.fromEntries(properties.map((p) => [p, structuredClone(record[p] ?? null)])),
      });
    },
    'EmailSubmission/set': set,
    'EmailSubmission/query': query,
  },
};
