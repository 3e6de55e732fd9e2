// Identity (RFC 8621 section 6): the addresses an account may send from. Like the hosted service's
// server, an account lists its address a second time at the mail host ("mail." before the domain).
import { SUBMISSION } from '../core.mjs';
import { standardGet } from '../standard.mjs';

const PROPERTIES = ['id', 'name', 'email', 'replyTo', 'bcc', 'textSignature', 'htmlSignature', 'mayDelete'];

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

export default {
  capability: SUBMISSION,
  session: () => ({}),
  account: () => ({ maxDelayedSend: 2592000, submissionExtensions: {} }),
  methods: {
    'Identity/get': (args, ctx) => standardGet(ctx, args, {
      type: 'Identity',
      properties: PROPERTIES,
      view: (identity, properties) => Object.fromEntries(properties.map((p) => [p, structuredClone(identity[p])])),
    }),
  },
};
