// Identity (RFC 8621 section 6): the addresses an account may send from. Like the hosted service's
// server, an account lists its address a second time at the mail host ("mail." before the domain).
import { SUBMISSION } from '../core.mjs';
import { applyPatch, refuse, standardGet, standardSet } from '../standard.mjs';

const PROPERTIES = ['id', 'name', 'email', 'replyTo', 'bcc', 'textSignature', 'htmlSignature', 'mayDelete'];
// What a client may change of an identity (its address is fixed once made).
const CHANGEABLE = ['name', 'replyTo', 'bcc', 'textSignature', 'htmlSignature'];

export function addIdentity(account, { email, name = '', replyTo = null, bcc = null, textSignature = '', htmlSignature = '' }) {
  const identity = { id: account.store.id('I'), name, email, replyTo, bcc, textSignature, htmlSignature, mayDelete: false };
  account.objects('Identity').set(identity.id, identity);
  account.changed('Identity');
  return identity;
}

// The identities a new account starts with: its address at the mail host, then its own address.
export function defaultIdentities(account, name) {
  const [local, domain] = account.email.split('@');
  addIdentity(account, { email: `${local}@mail.${domain}`, name });
  addIdentity(account, { email: account.email, name });
}

function validIdentity(identity) {
  const bad = [];
  for (const p of ['name', 'textSignature', 'htmlSignature']) if (typeof identity[p] !== 'string') bad.push(p);
  for (const p of ['replyTo', 'bcc']) {
    const list = identity[p];
    if (list !== null && !(Array.isArray(list) && list.every((a) => typeof a?.email === 'string'))) bad.push(p);
  }
  if (bad.length) refuse('invalidProperties', `Invalid ${bad.join(', ')}.`, { properties: bad });
}

// Identity/set: new identities only for the account's own address or its address at the mail host;
// changes to the name, reply-to, bcc and signatures; the account's own identities cannot be removed.
function set(args, ctx) {
  const { account } = ctx;
  const all = account.objects('Identity');
  const own = (email) => {
    const [local, domain] = account.email.toLowerCase().split('@');
    return [`${local}@${domain}`, `${local}@mail.${domain}`].includes(String(email).toLowerCase());
  };
  return standardSet(ctx, args, {
    type: 'Identity',
    create(input) {
      const unknown = Object.keys(input).filter((k) => k !== 'email' && !CHANGEABLE.includes(k));
      if (unknown.length) refuse('invalidProperties', `Cannot set ${unknown.join(', ')}.`, { properties: unknown });
      if (!own(input.email)) refuse('forbiddenFrom', `This account may not send as ${input.email}.`);
      const identity = { name: '', replyTo: null, bcc: null, textSignature: '', htmlSignature: '', ...input };
      validIdentity(identity);
      const made = addIdentity(account, identity);
      made.mayDelete = true;
      return { id: made.id, mayDelete: true };
    },
    update(id, patch) {
      const current = all.get(id);
      if (!current) refuse('notFound');
      const touched = [...new Set(Object.keys(patch).map((k) => k.split('/')[0]))];
      const fixed = touched.filter((k) => !CHANGEABLE.includes(k));
      if (fixed.length) refuse('invalidProperties', `Cannot change ${fixed.join(', ')}.`, { properties: fixed });
      const next = applyPatch(current, patch);
      validIdentity(next);
      all.set(id, next);
      return null;
    },
    destroy(id) {
      const current = all.get(id);
      if (!current) refuse('notFound');
      if (!current.mayDelete) refuse('forbidden', 'This identity cannot be removed.');
      all.delete(id);
    },
  });
}

export default {
  capability: SUBMISSION,
  methods: {
    'Identity/get': (args, ctx) => standardGet(ctx, args, {
      type: 'Identity',
      properties: PROPERTIES,
      view: (identity, properties) => Object.fromEntries(properties.map((p) => [p, structuredClone(identity[p])])),
    }),
    'Identity/set': set,
  },
};
