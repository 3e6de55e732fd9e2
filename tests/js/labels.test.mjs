// The label rules: names, colours, ids, keywords and what a labels document may bring in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LABEL_COLORS, carries, cleanName, defaultColor, keywordOf, makeLabel, newLabelId, readLabels, safeColor,
} from '../../webmail/labels.js';

test('names are trimmed and cut to 40 characters', () => {
  assert.equal(cleanName('  Work  '), 'Work');
  assert.equal(cleanName('x'.repeat(45)), 'x'.repeat(40));
  assert.equal(cleanName('   '), '');
  assert.equal(cleanName(`${'é'.repeat(39)}😀😀`), `${'é'.repeat(39)}😀`);
});

test('making labels', () => {
  const fixed = { now: 1700000000000, random: () => 0.5 };
  const empty = makeLabel([], '   ', null, fixed);
  assert.deepEqual(empty, { label: null, list: null });
  const first = makeLabel([], ' Work ', null, fixed);
  assert.deepEqual(first.label, { id: `${(1700000000000).toString(36)}iii`, name: 'Work', color: LABEL_COLORS[0] });
  assert.deepEqual(first.list, [first.label]);
  const again = makeLabel(first.list, 'WORK', '#e0614a', fixed);
  assert.equal(again.label, first.label, 'a name taken in another case is reused');
  assert.equal(again.list, null, 'and nothing is saved');
  const eight = LABEL_COLORS.map((color, i) => ({ id: `l${i}`, name: `L${i}`, color }));
  assert.equal(makeLabel(eight, 'Ninth', null, fixed).label.color, LABEL_COLORS[0], 'the ninth label takes the first colour again');
  assert.equal(makeLabel([], 'Chosen', '#8B5CF6', fixed).label.color, '#8b5cf6');
  assert.equal(makeLabel([], 'x'.repeat(45), null, fixed).label.name, 'x'.repeat(40));
});

test('ids and keywords', () => {
  assert.match(newLabelId(), /^[0-9a-z]{9,}$/);
  assert.notEqual(newLabelId(), newLabelId(Date.now(), () => 0.99));
  assert.equal(keywordOf({ id: 'abc123' }), '$pm_abc123');
  assert.equal(keywordOf('abc123'), '$pm_abc123');
  assert.equal(carries({ $pm_abc123: true }, { id: 'abc123' }), true);
  assert.equal(carries({ $pm_abc: true }, { id: 'abc123' }), false);
  assert.equal(carries(undefined, { id: 'abc123' }), false);
});

test('colours from a document are used only when they are plain hex colours', () => {
  const table = [
    ['#2f6fde', '#2f6fde'], ['#ABCDEF', '#abcdef'], ['red', null], ['#fff', null],
    ['#123456; background: url(https://tracker.test/x)', null], ['var(--brand)', null], [null, null],
  ];
  for (const [value, expected] of table) assert.equal(safeColor(value), expected, String(value));
  assert.equal(defaultColor(9), LABEL_COLORS[1]);
});

test('readLabels keeps only usable labels', () => {
  const list = readLabels([
    { id: 'a1', name: ' Work ', color: '#2e9e6b' },
    { id: 'b2', name: 'Bad colour', color: 'url(x)' },
    { id: 'B"3', name: 'Bad id', color: '#2e9e6b' },
    { id: 'c4', name: '   ', color: '#2e9e6b' },
    { id: 'a1', name: 'Twice', color: '#2e9e6b' },
    'not a label',
  ]);
  assert.deepEqual(list, [
    { id: 'a1', name: 'Work', color: '#2e9e6b' },
    { id: 'b2', name: 'Bad colour', color: LABEL_COLORS[1] },
  ]);
  assert.deepEqual(readLabels({ labels: 'no' }), []);
});
