// Address books and contact cards (JMAP Contacts, capability urn:ietf:params:jmap:contacts; cards are
// JSContact objects, RFC 9553). Every account has a default address book.
import { MethodError } from '../errors.mjs';
import { utcText } from '../calendar-time.mjs';
import { applyPatch, refuse, standardGet, standardSet } from '../standard.mjs';

export const CONTACTS = 'urn:ietf:params:jmap:contacts';

const BOOK_PROPERTIES = ['id', 'name', 'description', 'sortOrder', 'isDefault', 'isSubscribed', 'myRights'];
const CARD_PROPERTIES = [
  '@type', 'version', 'id', 'uid', 'addressBookIds', 'kind', 'name', 'nicknames', 'emails', 'phones', 'organizations', 'titles',
  'addresses', 'onlineServices', 'notes', 'anniversaries', 'media', 'created', 'updated', 'prodId', 'language',
];
const SETTABLE = CARD_PROPERTIES.filter((p) => !['id', 'created', 'updated'].includes(p));
const MAPS = ['nicknames', 'emails', 'phones', 'organizations', 'titles', 'addresses', 'onlineServices', 'notes', 'anniversaries', 'media'];
const RIGHTS = { mayRead: true, mayWrite: true, mayShare: false, mayDelete: true };
const FILTERS = ['inAddressBook', 'uid', 'kind', 'email', 'name', 'text'];

export function addAddressBook(account, { name, isDefault = false }) {
  if (!isDefault) booksOf(account);
  const book = { id: account.store.id('K'), name, description: null, sortOrder: 0, isDefault, isSubscribed: true };
  account.objects('AddressBook').set(book.id, book);
  account.changed('AddressBook');
  return book;
}

function booksOf(account) {
  const all = account.objects('AddressBook');
  if (all.size === 0) addAddressBook(account, { name: 'Contacts', isDefault: true });
  return all;
}

export function defaultAddressBook(account) {
  const all = [...booksOf(account).values()];
  return all.find((b) => b.isDefault) || all[0];
}

// A card made without a client (seeding).
export function addContact(account, spec, at = Date.now()) {
  const id = account.store.id('P');
  const card = {
    '@type': 'Card', version: '1.0', uid: `urn:uuid:${id.toLowerCase()}-${at}`, kind: 'individual',
    addressBookIds: { [defaultAddressBook(account).id]: true }, ...spec, id, created: utcText(at), updated: utcText(at),
  };
  account.objects('ContactCard').set(id, card);
  account.changed('ContactCard');
  return card;
}

function validCard(account, card) {
  const bad = [];
  const books = booksOf(account);
  const ids = Object.entries(card.addressBookIds || {});
  if (ids.length === 0 || ids.some(([b, v]) => v !== true || !books.has(b))) bad.push('addressBookIds');
  if (card['@type'] !== 'Card') bad.push('@type');
  if (card.name !== undefined && card.name !== null && typeof card.name !== 'object') bad.push('name');
  for (const p of MAPS) {
    const map = card[p];
    if (map !== undefined && map !== null && (typeof map !== 'object' || Array.isArray(map) || Object.values(map).some((v) => !v || typeof v !== 'object'))) bad.push(p);
  }
  for (const email of Object.values(card.emails || {})) {
    if (typeof email.address !== 'string' || !email.address.includes('@')) bad.push('emails');
  }
  if (bad.length) refuse('invalidProperties', `Invalid ${[...new Set(bad)].join(', ')}.`, { properties: [...new Set(bad)] });
}

const fullName = (card) => card.name?.full || (card.name?.components || []).map((c) => c.value).join(' ');
const addresses = (card) => Object.values(card.emails || {}).map((e) => String(e.address).toLowerCase());

function query(args, ctx) {
  const { account } = ctx;
  const filter = args.filter || {};
  const unknown = Object.keys(filter).filter((k) => !FILTERS.includes(k));
  if (unknown.length) throw new MethodError('unsupportedFilter', `Unsupported filter condition: ${unknown.join(', ')}`);
  if (args.sort?.length) throw new MethodError('unsupportedSort', 'Cards are listed in the order they were made.');
  const has = (text, part) => String(text).toLowerCase().includes(String(part).toLowerCase());
  const found = [...account.objects('ContactCard').values()].filter((c) => (
    (!filter.inAddressBook || c.addressBookIds[filter.inAddressBook]) &&
    (!filter.uid || c.uid === filter.uid) &&
    (!filter.kind || c.kind === filter.kind) &&
    (!filter.email || addresses(c).some((a) => has(a, filter.email))) &&
    (!filter.name || has(fullName(c), filter.name)) &&
    (!filter.text || has(`${fullName(c)} ${addresses(c).join(' ')}`, filter.text))));
  const position = args.position ?? 0;
  const limit = args.limit ?? null;
  const ids = found.slice(position, limit === null ? undefined : position + limit).map((c) => c.id);
  const out = { accountId: account.id, queryState: account.state('ContactCard'), canCalculateChanges: false, position, ids };
  if (args.calculateTotal) out.total = found.length;
  return out;
}

function set(args, ctx) {
  const { account, clock } = ctx;
  const all = account.objects('ContactCard');
  return standardSet(ctx, args, {
    type: 'ContactCard',
    create(input) {
      const unknown = Object.keys(input).filter((k) => !SETTABLE.includes(k));
      if (unknown.length) refuse('invalidProperties', `Cannot set ${unknown.join(', ')}.`, { properties: unknown });
      const id = account.store.id('P');
      const now = utcText(clock.now());
      const card = { '@type': 'Card', version: '1.0', uid: `urn:uuid:${id.toLowerCase()}-${clock.now()}`, kind: 'individual', ...input, id, created: now, updated: now };
      validCard(account, card);
      all.set(id, card);
      return { id, uid: card.uid, created: now, updated: now };
    },
    update(id, patch) {
      const current = all.get(id);
      if (!current) refuse('notFound');
      const touched = [...new Set(Object.keys(patch).map((k) => k.split('/')[0]))];
      const fixed = touched.filter((k) => !SETTABLE.includes(k) || k === 'uid');
      if (fixed.length) refuse('invalidProperties', `Cannot change ${fixed.join(', ')}.`, { properties: fixed });
      const next = applyPatch(current, patch);
      validCard(account, next);
      next.updated = utcText(clock.now());
      all.set(id, next);
      return { updated: next.updated };
    },
    destroy(id) {
      if (!all.has(id)) refuse('notFound', 'There is no such contact.');
      all.delete(id);
    },
  });
}

export default {
  capability: CONTACTS,
  session: () => ({}),
  account: () => ({ maxAddressBooksPerCard: 10, mayCreateAddressBook: false }),
  methods: {
    'AddressBook/get': (args, ctx) => standardGet(ctx, args, {
      type: 'AddressBook',
      objects: booksOf(ctx.account),
      properties: BOOK_PROPERTIES,
      view: (b, properties) => Object.fromEntries(properties.map((p) => [p, p === 'myRights' ? { ...RIGHTS } : structuredClone(b[p] ?? null)])),
    }),
    'ContactCard/get': (args, ctx) => standardGet(ctx, args, {
      type: 'ContactCard',
      properties: CARD_PROPERTIES,
      view: (c, properties) => Object.fromEntries(properties.map((p) => [p, structuredClone(c[p] ?? null)])),
    }),
    'ContactCard/query': query,
    'ContactCard/set': set,
  },
};
