// The reading pane's pure helpers: the stored pane, stepping through the list, the back label and
// when Escape closes the reader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backLabel, escClosesReader, paneFrom, readPane, savePane, stepId } from '../../webmail/layout.js';

const memory = (value) => ({ data: value, getItem() { return this.data; }, setItem(_k, v) { this.data = v; } });
const broken = { getItem() { throw new Error('no'); }, setItem() { throw new Error('no'); } };

test('the stored pane: only "right" reads as right; storage that fails reads and saves nothing', () => {
  for (const [value, pane] of [['right', 'right'], ['off', 'off'], ['Right', 'off'], [null, 'off'], ['left', 'off']]) {
    assert.equal(paneFrom(value), pane, String(value));
    assert.equal(readPane(memory(value)), pane, String(value));
  }
  assert.equal(readPane(broken), 'off');
  assert.equal(readPane(null), 'off');
  const store = memory(null);
  assert.equal(savePane('right', store), true);
  assert.equal(store.data, 'right');
  assert.equal(savePane('right', broken), false);
});

test('stepping: first and last without a start, the ends hold', () => {
  const ids = ['a', 'b', 'c'];
  const cases = [
    [[], null, 1, null], [ids, null, 1, 'a'], [ids, null, -1, 'c'], [ids, 'x', 1, 'a'],
    [ids, 'a', 1, 'b'], [ids, 'c', 1, 'c'], [ids, 'a', -1, 'a'], [ids, 'b', -1, 'a'],
  ];
  for (const [list, from, dir, want] of cases) assert.equal(stepId(list, from, dir), want, `${from} ${dir}`);
});

test('back label: trimmed, spaces joined, 24 characters at most, Inbox when empty', () => {
  assert.equal(backLabel('  Website   relaunch '), 'Website relaunch');
  assert.equal(backLabel('x'.repeat(24)), 'x'.repeat(24));
  assert.equal(backLabel('y'.repeat(30)), `${'y'.repeat(23)}…`);
  assert.equal(backLabel(' '), 'Inbox');
});

test('Escape closes the reader only when nothing else holds the key', () => {
  const open = { open: true, dialog: false, menu: false, typing: false, selection: false };
  assert.equal(escClosesReader(open), true);
  for (const key of ['dialog', 'menu', 'typing', 'selection']) assert.equal(escClosesReader({ ...open, [key]: true }), false, key);
  assert.equal(escClosesReader({ ...open, open: false }), false);
});
