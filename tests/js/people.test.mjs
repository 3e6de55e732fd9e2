// Contacts: the vCard file against a golden file and read back, names and files, search and order,
// who becomes a contact, the editor's card members, and the section's batches against a fake client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { installPageDom } from '../support/page-dom.mjs';
import {
  cardPatch, checkPerson, chunks, exportName, filterCards, importedKey, mailAddressText, newPeople, readImported, sortCards, toVCard,
  vcardEscape, writeImported,
} from '../../webmail/people.js';

const fixture = (name) => new URL(`../fixtures/contacts/${name}`, import.meta.url);
const CARDS = JSON.parse(readFileSync(fixture('cards.json'), 'utf8'));

// A plain vCard 3.0 reader: unfolds, splits each line at the first colon outside quotes, unescapes.
function readVCards(text) {
  const lines = text.replace(/\r\n[ \t]/g, '').split('\r\n');
  assert.equal(lines.pop(), '', 'the file ends with CR LF');
  const cards = [];
  for (const line of lines) {
    const colon = line.indexOf(':');
    const name = line.slice(0, colon).split(';')[0];
    const raw = line.slice(colon + 1);
    if (name === 'BEGIN') cards.push({});
    else if (name !== 'END' && name !== 'VERSION') {
      const values = raw.split(/(?<!\\);/).map((v) => v.replace(/\\(.)/g, (_, c) => (c === 'n' ? '\n' : c)));
      (cards.at(-1)[name] ??= []).push(name === 'N' ? values : values[0]);
    }
  }
  return cards;
}

test('vCard export matches the golden file', () => {
  assert.equal(toVCard(CARDS), readFileSync(fixture('cards.vcf'), 'utf8'));
  assert.equal(toVCard([]), '');
});

test('the file reads back to the cards, and no name starts a property of its own', () => {
  const read = readVCards(toVCard(CARDS));
  assert.equal(read.length, CARDS.length);
  assert.deepEqual(read.map((c) => Object.keys(c)), [
    ['FN', 'N', 'EMAIL', 'TEL', 'ORG'], ['FN', 'N', 'EMAIL'], ['FN', 'EMAIL'], ['FN', 'N'], ['FN', 'N', 'EMAIL'],
  ]);
  assert.deepEqual(read[0].EMAIL, ['ada@example.org', 'ada@home.example']);
  assert.equal(read[0].ORG[0], 'Analytical Engines, Ltd');
  assert.deepEqual(read[1].N[0], ['', 'Cher', '', '', '']);
  assert.equal(read[4].FN[0], 'Mal\nEMAIL:evil@x.net\nTEL:1\nBCC Smith;\\x', 'line breaks stay inside the value');
  assert.deepEqual(read[4].EMAIL, ['mallory@example.net']);
  const cases = [
    ['a\\b', 'a\\\\b'], ['a,b;c', 'a\\,b\\;c'], ['a\r\nb', 'a\\nb'], ['a\rb', 'a\\nb'], ['a\nb', 'a\\nb'],
    ['a\u0000b\u001b\u007fc\td', 'abcd'],
  ];
  for (const [value, escaped] of cases) assert.equal(vcardEscape(value), escaped, JSON.stringify(value));
});

test('file names and mail address texts', () => {
  const cases = [
    [[{ name: { full: 'Ada Lovelace' } }], 'Ada Lovelace.vcf'],
    [[{ name: { full: '../../etc/<passwd>?' } }], '....etcpasswd.vcf'],
    [[{ name: { full: '***' } }], 'contact.vcf'],
    [[{ emails: { e: { address: 'x@y.org' } } }], 'xy.org.vcf'],
    [[{}], 'contact.vcf'],
    [[{}, {}, {}], 'pelora-contacts-3.vcf'],
  ];
  for (const [cards, name] of cases) assert.equal(exportName(cards), name);
  assert.equal(mailAddressText({ name: { full: 'Doe, "Jane" <x>' }, emails: { e: { address: 'jane@example.org' } } }), 'Doe Jane x <jane@example.org>');
  assert.equal(mailAddressText({ emails: { e: { address: 'jane@example.org' } } }), 'jane@example.org');
});

test('search and order', () => {
  const cards = [
    { id: 'z', name: { full: 'Zoë Adams' }, emails: { e: { address: 'zoe@example.org' } } },
    { id: 'e', name: { full: 'Émile Zola' }, phones: { p: { number: '+33 1 23 45' } } },
    { id: 'b', emails: { e: { address: 'bob@example.org' } }, organizations: { o: { name: 'Acme Tools' } } },
    { id: 'a', name: { full: 'adam smith' } },
  ];
  assert.deepEqual(sortCards(cards).map((c) => c.id), ['a', 'b', 'e', 'z'], 'case and accents ignored; the address stands in for a name');
  const found = (q) => filterCards(cards, q).map((c) => c.id);
  assert.deepEqual(found(' ZOE '), ['z']);
  assert.deepEqual(found('23 45'), ['e'], 'digits find phone numbers');
  assert.deepEqual(found('acme'), ['b']);
  assert.deepEqual(found('example.org'), ['z', 'b']);
  assert.deepEqual(found(''), ['z', 'e', 'b', 'a']);
});

test('who becomes a contact', () => {
  const candidates = [
    { name: 'Ann', email: ' Ann@Example.org ' },
    { name: 'Ann again', email: 'ann@example.org' },
    { name: 'Known', email: 'KNOWN@example.org' },
    { name: 'Robot', email: 'No-Reply@service.example' },
    { name: 'Post', email: 'POSTMASTER@example.org' },
    { name: 'Me', email: 'me@pelora.example' },
    { name: '', email: 'not-an-address' },
    { name: '', email: 'bare@example.org' },
  ];
  assert.deepEqual(newPeople(candidates, ['known@example.org'], ['me@pelora.example']), [
    { name: 'Ann', email: 'Ann@Example.org' }, { name: '', email: 'bare@example.org' },
  ]);
  assert.deepEqual(chunks(Array.from({ length: 450 }), 200).map((c) => c.length), [200, 200, 50]);
  assert.deepEqual(chunks(Array.from({ length: 1200 }), 500).map((c) => c.length), [500, 500, 200]);
  assert.deepEqual(chunks([], 200), []);
});

test('the editor changes the first entry and keeps what other apps added', () => {
  const card = {
    id: 'k', name: { full: 'Old' },
    emails: { home: { address: 'a@example.org', label: 'home' }, work: { address: 'b@example.org' } },
    phones: { p9: { number: '1' } },
    notes: { n1: { note: 'x' } },
  };
  const form = { name: ' New ', email: 'c@example.org', phone: '', org: 'Acme', notes: '' };
  assert.deepEqual(cardPatch(card, form), {
    name: { full: 'New' },
    emails: { home: { address: 'c@example.org', label: 'home' }, work: { address: 'b@example.org' } },
    phones: null,
    organizations: { o1: { name: 'Acme' } },
    notes: null,
  });
  assert.deepEqual(cardPatch(card, { ...form, email: '' }).emails, { work: { address: 'b@example.org' } });
  assert.deepEqual(cardPatch(null, { name: '', email: 'x@y.org' }), {
    name: null, emails: { e1: { address: 'x@y.org' } }, phones: null, organizations: null, notes: null,
  });
  const cards = [card, { id: 'm', emails: { e: { address: 'taken@example.org' } } }];
  const cases = [
    [{ name: ' ', email: ' ' }, 'Add a name or an email address.'],
    [{ email: 'a b@example.org' }, "That email address doesn't look right."],
    [{ email: 'a@b@example.org' }, "That email address doesn't look right."],
    [{ email: 'a@localhost' }, "That email address doesn't look right."],
    [{ email: 'Taken@Example.org' }, 'Taken@Example.org is already saved as taken@example.org.'],
    [{ email: 'b@example.org' }, '', 'its own second address'],
    [{ email: 'a@example.org' }, '', 'the card being edited holds it'],
    [{ name: 'Only a name' }, ''],
  ];
  for (const [form2, error] of cases) assert.equal(checkPerson(form2, cards, 'k'), error, JSON.stringify(form2));
});

test('the imported set keeps the last 5000, survives an unreadable value, and its key names no account', async () => {
  const data = new Map();
  const storage = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, v) };
  const key = await importedKey('Ann@Pelora.example');
  assert.equal(key, `pelora.contacts.imported.${createHash('sha256').update('ann@pelora.example').digest('hex')}`);
  assert.equal(key, await importedKey('ann@pelora.example'), 'one key whatever the case');
  assert.notEqual(key, await importedKey('bob@pelora.example'));
  writeImported(storage, key, new Set(Array.from({ length: 5003 }, (_, i) => `p${i}@x.org`)));
  const kept = readImported(storage, key);
  assert.equal(kept.size, 5000);
  assert.equal(kept.has('p2@x.org'), false);
  assert.equal(kept.has('p5002@x.org'), true);
  data.set('pelora.contacts.imported.bob', '{broken');
  assert.equal(readImported(storage, 'pelora.contacts.imported.bob').size, 0);
  assert.equal(readImported(storage, null).size, 0);
  writeImported({ setItem() { throw new Error('private mode'); } }, key, new Set(['a']));
});

// The section against a fake client that records its calls.
test('the section saves recipients in batches of 200 and deletes in batches of 500', async () => {
  installPageDom();
  const { setupPeople } = await import('../../webmail/people.js');
  const { AddressBook } = await import('../../webmail/contacts.js');
  const cards = [];
  const calls = [];
  let next = 0;
  const client = {
    username: 'me@pelora.example',
    has: (c) => c === 'urn:ietf:params:jmap:contacts',
    addressBooks: async () => [{ id: 'B2' }, { id: 'B1', isDefault: true }],
    contacts: async () => { calls.push('get'); return cards.map((c) => ({ ...c })); },
    setContacts: async ({ create, destroy }) => {
      calls.push(create ? `create ${Object.keys(create).length}` : `destroy ${destroy.length}`);
      for (const card of Object.values(create ?? {})) cards.push({ id: `c${next++}`, ...card });
      for (const id of destroy ?? []) cards.splice(cards.findIndex((c) => c.id === id), 1);
      return {};
    },
  };
  let book = new AddressBook();
  book.learn([], null, ['me@pelora.example']);
  const people = setupPeople({
    jmap: () => client, guarded: (fn) => fn(), ask: () => true, book: () => book, compose: () => {}, saveFile: async () => true,
    store: () => globalThis.localStorage,
  });
  const recipients = Array.from({ length: 450 }, (_, i) => ({ name: `P ${i}`, email: `p${i}@example.org` }));
  await people.saveRecipients([...recipients, { email: 'me@pelora.example' }, { email: 'noreply@example.org' }]);
  assert.deepEqual(calls, ['create 200', 'create 200', 'create 50', 'get']);
  assert.deepEqual(Object.keys(cards[0].addressBookIds), ['B1'], 'the default address book');
  assert.deepEqual(cards[0].name, { full: 'P 0' });
  calls.length = 0;
  await people.saveRecipients(recipients.slice(0, 10));
  assert.deepEqual(calls, [], 'people already saved are not asked for again');

  for (let i = 450; i < 1200; i += 1) cards.push({ id: `x${i}`, name: { full: `X ${i}` } });
  people.reset();
  await people.show();
  calls.length = 0;
  document.getElementById('people-list').querySelector('button.person').dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  document.getElementById('ps-all').click();
  assert.equal(document.getElementById('ps-count').textContent, '1200 selected');
  document.getElementById('ps-delete').click();
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(calls, ['destroy 500', 'destroy 500', 'destroy 200', 'get']);
  assert.equal(cards.length, 0);

  // Sign-in import (a new sign-in, a new address book): once per device, and a contact deleted is
  // not brought back by it.
  book = new AddressBook();
  book.add({ name: 'Recent', email: 'recent@example.org' });
  calls.length = 0;
  await people.sync();
  assert.deepEqual(calls, ['get', 'create 1', 'get']);
  cards.length = 0;
  calls.length = 0;
  await people.sync();
  assert.deepEqual(calls, ['get']);
  assert.deepEqual(JSON.parse(localStorage.getItem(await importedKey('me@pelora.example'))), ['recent@example.org']);
});
