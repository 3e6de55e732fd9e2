// The search screen's pure parts: folder order and row labels, the hand-out of rows from several
// accounts, the count, recent searches, proposed smart-folder names, smart folders read from
// foreign documents, and where the Filters panel goes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as s from '../../webmail/search.js';

const at = (minutes) => new Date(Date.UTC(2026, 2, 1, 12, 0) - minutes * 60000).toISOString();
const row = (id, minutes) => ({ id, receivedAt: minutes === null ? null : at(minutes) });

test('folders in order and the folder a row shows', () => {
  const boxes = [
    { id: 'x', name: 'Projects', role: null }, { id: 't', name: 'Bin', role: 'trash' }, { id: 's', name: 'Sent Items', role: 'sent' },
    { id: 'i', name: 'INBOX', role: 'inbox' }, { id: 'a', name: 'Alpha', role: null }, { id: 'ar', name: 'Archive', role: 'archive' },
  ];
  assert.deepEqual(s.folderOrder(boxes).map((m) => m.id), ['i', 's', 'ar', 't', 'x', 'a']);
  const cases = [
    [{ x: true, t: true }, 'Deleted'], [{ x: true, a: true }, 'Projects'], [{ i: true, s: true }, 'Inbox'], [{ gone: true }, ''],
    [{ s: false, x: true }, 'Projects'], [{}, ''],
  ];
  for (const [mailboxIds, name] of cases) assert.equal(s.rowFolder({ mailboxIds }, boxes), name, JSON.stringify(mailboxIds));
  assert.deepEqual(['ann@example.com', 'plain', '', 'a@b@c'].map(s.accountShort), ['ann@', 'plain', '', 'a@']);
});

test('rows of several accounts stay newest first across pages', () => {
  const pick = (result) => ({ out: result.out.map((r) => r.id), kept: result.kept.map((k) => k.map((r) => r.id)) });
  const table = [
    ['every source done: everything, merged',
      [{ rows: [row('a1', 5), row('a2', 50)], more: false }, { rows: [row('b1', 10)], more: false }],
      { out: ['a1', 'b1', 'a2'], kept: [[], []] }],
    ['a source with more: nothing older than its oldest fetched row',
      [{ rows: [row('a1', 5), row('a2', 20)], more: true }, { rows: [row('b1', 10), row('b2', 30), row('b3', 90)], more: false }],
      { out: ['a1', 'b1', 'a2'], kept: [[], ['b2', 'b3']] }],
    ['two sources with more: the later of their oldest rows is the cut',
      [{ rows: [row('a1', 5), row('a2', 60)], more: true }, { rows: [row('b1', 10), row('b2', 30)], more: true }],
      { out: ['a1', 'b1', 'b2'], kept: [['a2'], []] }],
    ['a row at the cut goes out',
      [{ rows: [row('a1', 20)], more: true }, { rows: [row('b1', 20), row('b2', 21)], more: false }],
      { out: ['a1', 'b1'], kept: [[], ['b2']] }],
    ['rows without a time go last and cut nothing',
      [{ rows: [row('a1', 5), row('a0', null)], more: true }, { rows: [row('b1', 50), row('b0', null)], more: false }],
      { out: ['a1', 'b1', 'a0', 'b0'], kept: [[], []] }],
    ['a source with more but nothing fetched cuts nothing',
      [{ rows: [], more: true }, { rows: [row('b1', 50)], more: false }],
      { out: ['b1'], kept: [[], []] }],
  ];
  for (const [name, sources, expected] of table) assert.deepEqual(pick(s.handOut(sources)), expected, name);
});

test('the results count', () => {
  const cases = [
    [{ loading: true, exact: true, total: 5, shown: 0 }, 'Searching…'],
    [{ loading: false, exact: true, total: 1, shown: 1 }, '1 result'],
    [{ loading: false, exact: true, total: 1234, shown: 50 }, '1,234 results'],
    [{ loading: false, exact: true, total: 0, shown: 0 }, '0 results'],
    [{ loading: false, exact: false, total: 3, shown: 2 }, '2+ results'],
    [{ loading: false, exact: false, total: 2, shown: 1 }, '1+ result'],
    [{ loading: false, exact: false, total: 2, shown: 2 }, '2 results'],
  ];
  for (const [input, text] of cases) assert.equal(s.countText(input), text, JSON.stringify(input));
});

test('recent searches: newest first, no repeats, at most ten', () => {
  assert.deepEqual(s.addRecent(['b', 'a', 'c'], ' a '), ['a', 'b', 'c']);
  assert.deepEqual(s.addRecent(null, 'x'), ['x']);
  assert.deepEqual(s.addRecent(['a', 5, null, 'b'], 'c'), ['c', 'a', 'b']);
  const ten = Array.from({ length: 10 }, (_, i) => `q${i}`);
  assert.deepEqual(s.addRecent(ten, 'new'), ['new', ...ten.slice(0, 9)]);
  assert.deepEqual(s.addRecent(ten, 'q9'), ['q9', ...ten.slice(0, 9)]);
});

test('smart-folder names and documents', () => {
  const names = [
    ['from:billing "late fee"', 'billing late fee'],
    ['-from:x has:attachment invoice', '-x attachment invoice'],
    ['is:', 'is:'],
    ['"', '"'],
    ['a'.repeat(50), 'a'.repeat(40)],
    ['10:30 meeting', '10:30 meeting'],
  ];
  for (const [query, name] of names) assert.equal(s.proposedName(query), name, query);
  assert.equal(s.cutName(`  ${'é'.repeat(45)} `), 'é'.repeat(40));
  assert.equal(s.documentName(1767225600000), 'pelora-smartfolders-001767225600000.json');
  assert.match(s.smartId(1767225600000, () => 0.5), /^[0-9a-z]+i{3}$/);

  const inherited = Object.create({ id: 'p', name: 'proto', query: 'x' });
  const cases = [
    [null, null], [{ smartFolders: [] }, null], ['text', null], [[], []],
    [[{ id: 'a', name: 'Bills', query: 'from:billing' }], [{ id: 'a', name: 'Bills', query: 'from:billing' }]],
    [[{ id: 'a', name: 'n'.repeat(41), query: 'q', extra: 1 }], [{ id: 'a', name: 'n'.repeat(40), query: 'q' }]],
    [[inherited, JSON.parse('{"__proto__": {"id": "x"}, "name": "n", "query": "q"}')], []],
    [[{ id: 1, name: 'n', query: 'q' }, { id: 'b', name: '  ', query: 'q' }, { id: 'c', name: 'n', query: ' ' }, [], 'x', null], []],
  ];
  for (const [input, expected] of cases) assert.deepEqual(s.validSmartFolders(input), expected, JSON.stringify(input));
});

test('where the Filters panel goes', () => {
  const form = (left, bottom = 50) => ({ left, bottom });
  const cases = [
    [form(300), 1280, { top: 56, left: 300, width: 720 }],
    [form(700), 1280, { top: 56, left: 700, width: 564 }],
    [form(2), 1000, { top: 56, left: 8, width: 720 }],
    [form(300), 759, { top: 56, left: 8, width: 743 }],
    [form(300.4, 49.6), 760, { top: 56, left: 300, width: 444 }],
  ];
  for (const [rect, width, place] of cases) assert.deepEqual(s.panelPlace(rect, width), place, JSON.stringify([rect, width]));
});
