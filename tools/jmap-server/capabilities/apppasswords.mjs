// App passwords (x:AppPassword, capability urn:stalwart:jmap), as the hosted service's server keeps
// them: a password made for one program or device that opens this mailbox only (JMAP and the
// administration API) and can be revoked on its own. The secret is shown once, in the answer to the
// create; an account holds at most five; a password change revokes them all.
import { randomBytes } from 'node:crypto';
import { standardGet, standardSet, refuse } from '../standard.mjs';

export const APP_PASSWORDS = 'urn:stalwart:jmap';
export const MAX_APP_PASSWORDS = 5;
const TYPE = 'x:AppPassword';
const PROPERTIES = ['id', 'description', 'createdAt'];

function newSecret() {
  return randomBytes(18).toString('base64url');
}

// UTC date-time without fractions, as the server writes it.
function now() {
  return new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// Adds an app password directly (for tests and seeding). Answers the stored object, secret included.
export function addAppPassword(account, spec) {
  const object = storePassword(account, spec);
  account.changed(TYPE);
  return object;
}

function storePassword(account, { description = 'App password', createdAt = now(), secret = newSecret() } = {}) {
  const object = { id: account.store.id('P'), description, createdAt, secret };
  account.objects(TYPE).set(object.id, object);
  return object;
}

export function appPasswords(account) {
  return [...account.objects(TYPE).values()];
}

// Whether `secret` is one of the account's app passwords.
export function isAppPassword(account, secret) {
  if (typeof secret !== 'string' || secret === '') return false;
  return appPasswords(account).some((p) => p.secret === secret);
}

export function revokeAppPasswords(account) {
  const all = account.objects(TYPE);
  if (all.size === 0) return;
  all.clear();
  account.changed(TYPE);
}

export default {
  capability: APP_PASSWORDS,
  session: () => ({}),
  account: () => ({}),
  methods: {
    'x:AppPassword/get': (args, ctx) => standardGet(ctx, args, {
      type: TYPE,
      properties: PROPERTIES,
      view: (p, properties) => Object.fromEntries(properties.map((name) => [name, p[name]])),
    }),
    'x:AppPassword/set': (args, ctx) => standardSet(ctx, args, {
      type: TYPE,
      create(object) {
        const description = object?.description;
        if (typeof description !== 'string' || description.trim() === '') {
          refuse('invalidProperties', 'An app password needs a description.', { properties: ['description'] });
        }
        const unknown = Object.keys(object).filter((k) => k !== 'description');
        if (unknown.length) refuse('invalidProperties', `These properties cannot be set: ${unknown.join(', ')}`, { properties: unknown });
        if (ctx.account.objects(TYPE).size >= MAX_APP_PASSWORDS) {
          refuse('overQuota', `An account can have at most ${MAX_APP_PASSWORDS} app passwords.`);
        }
        const created = storePassword(ctx.account, { description });
        return { id: created.id, createdAt: created.createdAt, secret: created.secret };
      },
      destroy(id) {
        const all = ctx.account.objects(TYPE);
        if (!all.has(id)) refuse('notFound');
        all.delete(id);
      },
    }),
  },
};
