// Mailbox (RFC 8621 section 2): folders with roles and their message and thread counts.
import { MAIL } from '../core.mjs';
import { MethodError } from '../errors.mjs';
import { applyPatch, refuse, standardGet, standardSet } from '../standard.mjs';

const PROPERTIES = [
  'id', 'name', 'parentId', 'role', 'sortOrder', 'totalEmails', 'unreadEmails', 'totalThreads', 'unreadThreads',
  'myRights', 'isSubscribed',
];
const ROLES = ['all', 'archive', 'drafts', 'flagged', 'important', 'inbox', 'junk', 'sent', 'subscribed', 'trash'];
const SETTABLE = ['name', 'parentId', 'role', 'sortOrder', 'isSubscribed'];
const ALL_RIGHTS = {
  mayReadItems: true, mayAddItems: true, mayRemoveItems: true, maySetSeen: true, maySetKeywords: true,
  mayCreateChild: true, mayRename: true, mayDelete: true, maySubmit: true,
};

export function addMailbox(account, { name, role = null, parentId = null, sortOrder = 0, isSubscribed = true }) {
  const mailbox = { id: account.store.id('M'), name, parentId, role, sortOrder, isSubscribed };
  account.objects('Mailbox').set(mailbox.id, mailbox);
  account.changed('Mailbox');
  return mailbox;
}

export function mailboxByRole(account, role) {
  for (const m of account.objects('Mailbox').values()) if (m.role === role) return m;
  return null;
}

const unread = (email) => !email.keywords.$seen && !email.keywords.$draft;

// Every mailbox's counts in one pass over the account's messages.
function countAll(account) {
  const counts = new Map();
  const trash = mailboxByRole(account, 'trash')?.id;
  const threadUnread = new Map();
  for (const e of account.objects('Email').values()) {
    if (unread(e) && !e.mailboxIds[trash]) threadUnread.set(e.threadId, true);
  }
  for (const e of account.objects('Email').values()) {
    for (const id of Object.keys(e.mailboxIds)) {
      if (!counts.has(id)) counts.set(id, { total: 0, unread: 0, threads: new Set(), unreadThreads: new Set() });
      const c = counts.get(id);
      c.total += 1;
      if (unread(e)) c.unread += 1;
      c.threads.add(e.threadId);
      if (threadUnread.get(e.threadId) || (id === trash && unread(e))) c.unreadThreads.add(e.threadId);
    }
  }
  return counts;
}

function view(mailbox, properties, counts) {
  const c = counts.get(mailbox.id) || { total: 0, unread: 0, threads: new Set(), unreadThreads: new Set() };
  const full = {
    ...mailbox,
    totalEmails: c.total,
    unreadEmails: c.unread,
    totalThreads: c.threads.size,
    unreadThreads: c.unreadThreads.size,
    myRights: { ...ALL_RIGHTS },
  };
  return Object.fromEntries(properties.map((p) => [p, full[p]]));
}

function validate(account, mailbox, selfId = null) {
  const all = account.objects('Mailbox');
  const bad = [];
  if (typeof mailbox.name !== 'string' || mailbox.name.trim() === '' || mailbox.name.length > 255) bad.push('name');
  if (mailbox.parentId !== null && (!all.has(mailbox.parentId) || mailbox.parentId === selfId)) bad.push('parentId');
  if (mailbox.role !== null && (!ROLES.includes(mailbox.role) ||
      [...all.values()].some((m) => m.role === mailbox.role && m.id !== selfId))) bad.push('role');
  if (typeof mailbox.sortOrder !== 'number' || mailbox.sortOrder < 0) bad.push('sortOrder');
  if (bad.length) refuse('invalidProperties', `Invalid ${bad.join(', ')}.`, { properties: bad });
  const sibling = [...all.values()].find((m) => m.id !== selfId && m.parentId === mailbox.parentId &&
    m.name.toLowerCase() === mailbox.name.toLowerCase());
  if (sibling) refuse('alreadyExists', `A folder named "${mailbox.name}" exists already.`, { existingId: sibling.id });
}

function set(args, ctx) {
  const { account } = ctx;
  const all = account.objects('Mailbox');
  const result = standardSet(ctx, args, {
    type: 'Mailbox',
    create(input) {
      const unknown = Object.keys(input).filter((k) => !SETTABLE.includes(k));
      if (unknown.length) refuse('invalidProperties', `Cannot set ${unknown.join(', ')}.`, { properties: unknown });
      const mailbox = { name: input.name, parentId: input.parentId ?? null, role: input.role ?? null,
        sortOrder: input.sortOrder ?? 0, isSubscribed: input.isSubscribed ?? true };
      validate(account, mailbox);
      const created = addMailbox(account, mailbox);
      return { id: created.id, totalEmails: 0, unreadEmails: 0, totalThreads: 0, unreadThreads: 0, myRights: { ...ALL_RIGHTS } };
    },
    update(id, patch) {
      const current = all.get(id);
      if (!current) refuse('notFound');
      const unknown = Object.keys(patch).map((k) => k.split('/')[0]).filter((k) => !SETTABLE.includes(k));
      if (unknown.length) refuse('invalidProperties', `Cannot change ${unknown.join(', ')}.`, { properties: unknown });
      const next = applyPatch(current, patch);
      validate(account, next, id);
      all.set(id, next);
      return null;
    },
    destroy(id) {
      if (!all.has(id)) refuse('notFound');
      if ([...all.values()].some((m) => m.parentId === id)) refuse('mailboxHasChild');
      const emails = account.objects('Email');
      const inside = [...emails.values()].filter((e) => e.mailboxIds[id]);
      if (inside.length && !args.onDestroyRemoveEmails) refuse('mailboxHasEmail');
      for (const e of inside) {
        delete e.mailboxIds[id];
        if (Object.keys(e.mailboxIds).length === 0) emails.delete(e.id);
      }
      all.delete(id);
      if (inside.length) account.changed('Email');
    },
  });
  return result;
}

export default {
  capability: MAIL,
  account: () => ({
    maxMailboxesPerEmail: null,
    maxMailboxDepth: 10,
    maxSizeMailboxName: 255,
    maxSizeAttachmentsPerEmail: 50000000,
    emailQuerySortOptions: ['receivedAt', 'sentAt', 'size', 'from', 'to', 'subject'],
    mayCreateTopLevelMailbox: true,
  }),
  methods: {
    'Mailbox/get': (args, ctx) => {
      const counts = countAll(ctx.account);
      return standardGet(ctx, args, { type: 'Mailbox', properties: PROPERTIES, view: (m, p) => view(m, p, counts) });
    },
    'Mailbox/set': (args, ctx) => {
      if (args.onDestroyRemoveEmails !== undefined && typeof args.onDestroyRemoveEmails !== 'boolean') {
        throw new MethodError('invalidArguments', 'onDestroyRemoveEmails must be true or false.');
      }
      return set(args, ctx);
    },
  },
};
