// The pure address helpers behind the chip fields, Reply all and the recipient summary.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  splitRaw, parseOne, splitAddressList, parseAddresses, isValidEmail, formatAddress, isCompleteToken,
  ownAddressSet, ownSet, replyAllRecipients, shortName, fullAddress, showsBcc, recipientSummary, recipientRows,
} from '../../webmail/recipients.js';

test('splitting typed lists: quotes and angle brackets protect separators; the last piece is kept', () => {
  const rows = [
    ['a@x.org, b@y.org', ['a@x.org', ' b@y.org']],
    ['a@x.org;b@y.org\nc@z.org\r\n', ['a@x.org', 'b@y.org', 'c@z.org', '', '']],
    ['"Doe, Jane" <jane@x.org>, bo', ['"Doe, Jane" <jane@x.org>', ' bo']],
    ['"a \\" , b" <q@x.org>', ['"a \\" , b" <q@x.org>']],
    ['<odd,one@x.org>', ['<odd,one@x.org>']],
    ['', ['']],
  ];
  for (const [text, pieces] of rows) assert.deepEqual(splitRaw(text), pieces, text);
  assert.deepEqual(splitAddressList('a@x.org b@y.org, "Jo Q" <jo@x.org> ,, Just Name'),
    ['a@x.org', 'b@y.org', '"Jo Q" <jo@x.org>', 'Just Name']);
});

test('parsing one address', () => {
  const rows = [
    ['"Doe, Jane" <jane@x.org>', { name: 'Doe, Jane', email: 'jane@x.org' }],
    ['Jane Doe <  jane@x.org >', { name: 'Jane Doe', email: 'jane@x.org' }],
    ['"say \\"hi\\"" <h@x.org>', { name: 'say "hi"', email: 'h@x.org' }],
    ['<solo@x.org>', { email: 'solo@x.org' }],
    ['MAILTO:bare@x.org', { email: 'bare@x.org' }],
    ['Mail <mailto:kept@x.org>', { name: 'Mail', email: 'mailto:kept@x.org' }],
    ['  plain@x.org ', { email: 'plain@x.org' }],
  ];
  for (const [piece, address] of rows) assert.deepEqual(parseOne(piece), address, piece);
  assert.deepEqual(parseAddresses('"Doe, Jane" <jane@x.org>; bo@x.org'), [{ name: 'Doe, Jane', email: 'jane@x.org' }, { email: 'bo@x.org' }]);
});

test('the address check', () => {
  const valid = ['a@b.co', 'first.last+tag@sub.example.org', 'ü@bücher.de', 'x@example.xn--p1ai', 'x@EXAMPLE.XN--P1AI',
    'x@1-2.example', `${'l'.repeat(64)}@x.org`];
  const invalid = ['', 'plain', 'a@b', 'a@b.c', 'a..b@x.org', '.a@x.org', 'a.@x.org', 'a b@x.org', 'a@-x.org', 'a@x-.org',
    'a@x..org', 'a@x.12', 'a(b)@x.org', 'a,b@x.org', `${'l'.repeat(65)}@x.org`, `a@${'d'.repeat(64)}.org`,
    `a@${'d.'.repeat(130)}org`, 'a@x.xn--', 'a@x.o_rg'];
  for (const a of valid) assert.equal(isValidEmail(a), true, a);
  for (const a of invalid) assert.equal(isValidEmail(a), false, a);
});

test('formatting parses back to the same address', () => {
  const rows = [
    [{ email: 'a@x.org' }, 'a@x.org'],
    [{ name: 'Jane Doe', email: 'j@x.org' }, 'Jane Doe <j@x.org>'],
    [{ name: 'Doe, Jane', email: 'j@x.org' }, '"Doe, Jane" <j@x.org>'],
    [{ name: 'say "hi" \\ <x>', email: 'h@x.org' }, '"say \\"hi\\" \\\\ <x>" <h@x.org>'],
    [{}, ''],
  ];
  for (const [address, text] of rows) {
    assert.equal(formatAddress(address), text);
    if (address.email) assert.deepEqual(parseAddresses(text), [address], text);
  }
});

test('complete tokens: what a space finishes', () => {
  const rows = [
    ['a@x.org', true], ['  a@x.org  ', true], ['Jane', false], ['@x.org', false], ['a@', false],
    ['Jane <j@x.org>', true], ['"Doe, J" <j@x.org>', true], ['"Doe <j@x.org>', false], ['Jane <>', false], ['a@x.org b', false],
  ];
  for (const [text, complete] of rows) assert.equal(isCompleteToken(text), complete, text);
});

test('own addresses with host aliases', () => {
  assert.deepEqual([...ownAddressSet(['Me@Pelora.Example', 'you@mail.pelora.example', ''])],
    ['me@pelora.example', 'me@mail.pelora.example', 'you@mail.pelora.example', 'you@pelora.example']);
  assert.deepEqual([...ownSet([' A@x.org ', '', null])], ['a@x.org']);
});

const ME = { name: 'Me', email: 'me@pelora.example' };
const own = ownAddressSet([ME.email]);
const person = (name, email) => ({ name, email });

test('Reply all', () => {
  const ann = person('Ann', 'ann@x.org');
  const bob = person('Bob', 'bob@x.org');
  const cy = person('Cy', 'cy@x.org');
  const rows = [
    ['a message the user sent to two, copied to one',
      { from: [ME], to: [ann, bob], cc: [cy] }, { to: [ann, bob], cc: [cy] }],
    ['the sender also in Cc is kept once, in To',
      { from: [ann], to: [ME, bob], cc: [{ email: 'ANN@x.org' }] }, { to: [ann], cc: [bob] }],
    ['Reply-To wins over From; the host alias of the user counts as own',
      { from: [ann], replyTo: [cy], to: [{ email: 'me@mail.pelora.example' }], cc: [] }, { to: [cy], cc: [] }],
    ['empty addresses are left out',
      { from: [{ email: ' ' }, bob], to: [{ name: 'x', email: '' }] }, { to: [bob], cc: [] }],
  ];
  for (const [what, email, expected] of rows) assert.deepEqual(replyAllRecipients(email, own), expected, what);
});

test('short and full names', () => {
  const rows = [
    [ME, 'me'], [person('"Jane Doe"', 'j@x.org'), 'Jane'], [person('Doe, Jane', 'j@x.org'), 'Jane'],
    [person('Doe,', 'j@x.org'), 'Doe'], [person('j@x.org', 'j@x.org'), 'j'], [{ email: 'solo@x.org' }, 'solo'], [{}, '(unknown)'],
  ];
  for (const [address, name] of rows) assert.equal(shortName(address, own), name, JSON.stringify(address));
  assert.equal(fullAddress(ME, own, true), 'me <me@pelora.example>');
  assert.equal(fullAddress(ME, own), 'Me <me@pelora.example>');
  assert.equal(fullAddress({ email: 'a@x.org' }, own), 'a@x.org');
});

test('the summary: distinct recipients, own first, Bcc only on own messages', () => {
  const others = ['ann', 'bob', 'cy', 'dee', 'eve'].map((n) => person(n[0].toUpperCase() + n.slice(1), `${n}@x.org`));
  const six = { from: [others[0]], to: [others[0], others[1], ME], cc: [others[2], others[3], { email: 'BOB@x.org' }], bcc: [others[4]] };
  assert.deepEqual(recipientSummary(six, own), { text: 'to me, Ann, Bob +2', names: ['me', 'Ann', 'Bob'], more: 2, total: 5, count: 5 });
  const sent = { ...six, from: [ME] };
  assert.equal(showsBcc(sent, own), true);
  assert.equal(showsBcc(six, own), false);
  assert.equal(recipientSummary(sent, own).text, 'to me, Ann, Bob +3');
  assert.deepEqual(recipientSummary({ from: [ME] }, own, 3, { empty: 'nobody' }), { text: 'nobody', names: [], more: 0, total: 0, count: 0 });
  assert.equal(recipientSummary({ to: [] }, own).text, '');
});

test('the rows of the expanded panel', () => {
  const ann = person('Ann', 'ann@x.org');
  const email = { from: [ann], to: [ME], cc: [], bcc: [person('Hid', 'h@x.org')], replyTo: [ann] };
  assert.deepEqual(recipientRows(email, own, 'Mon 1 Jan'), [
    { label: 'From', lines: ['Ann <ann@x.org>'] },
    { label: 'To', lines: ['me <me@pelora.example>'] },
    { label: 'Date', lines: ['Mon 1 Jan'] },
  ]);
  const mine = { from: [ME], to: [ann], bcc: [person('Hid', 'h@x.org')], replyTo: [person('List', 'list@x.org')] };
  assert.deepEqual(recipientRows(mine, own).map((r) => r.label), ['From', 'To', 'Bcc', 'Reply to']);
  assert.deepEqual(recipientRows(mine, own)[0].lines, ['Me <me@pelora.example>']);
});
