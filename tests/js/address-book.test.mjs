// The address book's learning and ranking.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AddressBook, AUTOMATED, cardName } from '../../webmail/contacts.js';

const SENT = 'sent';
const JUNK = 'junk';
const msg = (box, fields, receivedAt = '2026-01-01T10:00:00Z') => ({ mailboxIds: { [box]: true }, receivedAt, ...fields });

test('machine senders', () => {
  const machines = ['noreply@x.org', 'No-Reply+tag@x.org', 'donotreply@x.org', 'do-not-reply@x.org', 'do-notreply@x.org',
    'mailer-daemon@x.org', 'postmaster@x.org', 'bounce@x.org', 'bounces-123@x.org', 'notification@x.org',
    'notifications.weekly@x.org', 'alert@x.org', 'ALERTS@x.org'];
  const people = ['noreplyman@x.org', 'replies@x.org', 'alerta@x.org', 'ann.noreply@x.org', 'bounce'];
  for (const a of machines) assert.equal(AUTOMATED.test(a), true, a);
  for (const a of people) assert.equal(AUTOMATED.test(a), false, a);
});

test('ranking: saved contacts, then people written to, then people who wrote; ties by recency', () => {
  const book = new AddressBook();
  const wrote = Array.from({ length: 5 }, (_, i) => msg('inbox', { from: [{ name: 'Sam Writer', email: 'sam@x.org' }] }, `2026-01-0${i + 1}T00:00:00Z`));
  const sent = [1, 2].map((d) => msg(SENT, { to: [{ name: 'Sally Sent', email: 'sally@x.org' }] }, `2026-01-0${d}T00:00:00Z`));
  book.learn([...wrote, ...sent, msg(JUNK, { from: [{ email: 'spam@x.org' }] })], SENT, ['me@pelora.example'], JUNK);
  book.loadCards([{ id: 'c1', name: { full: 'Saul Saved' }, emails: { e: { address: 'saul@x.org' } } }]);
  book.add({ name: 'Sara Old', email: 'sara@x.org' }, 6, 1);
  book.add({ name: 'Sara New', email: 'sarah@x.org' }, 6, 2);
  assert.deepEqual(book.suggest('sa').map((e) => [e.email, e.score]),
    [['saul@x.org', 10], ['sally@x.org', 6], ['sarah@x.org', 6], ['sara@x.org', 6], ['sam@x.org', 5]]);
  assert.equal(book.people.has('spam@x.org'), false, 'Junk teaches nothing');
  assert.equal(book.people.get('sam@x.org').last, Date.parse('2026-01-05T00:00:00Z'));
  assert.deepEqual(book.suggest('sa', new Set(['saul@x.org']), 2).map((e) => e.email), ['sally@x.org', 'sarah@x.org']);
});

test('what is never taken: own addresses and their alias, machines, no at sign', () => {
  const book = new AddressBook();
  book.learn([msg('inbox', { from: [{ email: 'me@mail.pelora.example' }, { email: 'no-reply+x@x.org' }, { email: 'nobody' }] })],
    SENT, ['Me@Pelora.Example'], JUNK);
  book.loadCards([{ id: 'c', name: { full: 'Bot' }, emails: { a: { address: 'noreply@x.org' } } }]);
  assert.equal(book.add('ME@pelora.example'), undefined);
  assert.deepEqual([...book.people.keys()], []);
  assert.deepEqual([...book.own], ['me@pelora.example', 'me@mail.pelora.example']);
});

test('matching: address start, a word of the name, the whole name; not the middle of a word', () => {
  const book = new AddressBook();
  book.add({ name: "Mary-Jane O'Hara", email: 'mj@x.org' });
  const rows = [['mj', 1], ['mary', 1], ['jane', 1], ['hara', 1], ['o', 1], ['mary-j', 1], ['ary', 0], ['x.org', 0], [' ', 0]];
  for (const [query, count] of rows) assert.equal(book.suggest(query).length, count, query);
});

test('cards: one entry per address with the card name; names from cards win; loading again adds again', () => {
  const book = new AddressBook();
  book.add({ name: 'Mail Name', email: 'a@x.org' }, 1, 5);
  const cards = [{ id: 'c1', name: { components: [{ kind: 'given', value: 'Ann' }, { kind: 'surname', value: 'Lee' }, { kind: 'x' }] },
    emails: { w: { address: 'a@x.org' }, h: { address: 'ann@home.org' } } }];
  book.loadCards(cards);
  assert.deepEqual(book.people.get('a@x.org'), { name: 'Ann Lee', email: 'a@x.org', score: 11, last: 5, cardId: 'c1' });
  assert.equal(book.people.get('ann@home.org').name, 'Ann Lee');
  book.loadCards([]);
  assert.equal('cardId' in book.people.get('a@x.org'), false);
  book.loadCards(cards);
  assert.equal(book.people.get('a@x.org').score, 21);
  assert.equal(cardName({ name: { full: 'Full', components: [{ value: 'x' }] } }), 'Full');
  assert.equal(cardName({}), '');
});
