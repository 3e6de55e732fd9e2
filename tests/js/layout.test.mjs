// The reading pane's pure helpers: the stored pane, stepping through the list, the back label,
// when Escape closes the reader, and which rows of a long list are drawn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backLabel, escClosesReader, offsetsOf, paneFrom, planOf, rangeFor, readPane, savePane, stepId } from '../../webmail/layout.js';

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

// Ten items of 100 px, a heading of 30 px first: offsets 0, 30, 130, ... 930, 1030.
const offsets = offsetsOf([30, ...Array(10).fill(100)]);

test('the items drawn meet the view and the margin beyond each edge', () => {
  const cases = [
    // top, view, margin -> first, last (excluded)
    [[0, 200, 0], [0, 3]],
    [[0, 200, 100], [0, 4]],
    [[500, 200, 0], [5, 8]],
    [[500, 200, 100], [4, 9]],
    [[530, 100, 0], [6, 7]],
    [[900, 400, 400], [5, 11]],
    [[5000, 200, 0], [10, 11]],
  ];
  for (const [[top, view, margin], [first, last]] of cases) {
    assert.deepEqual(rangeFor(offsets, top, view, margin), { first, last }, `top ${top} view ${view} margin ${margin}`);
  }
  assert.deepEqual(rangeFor([0], 0, 500, 100), { first: 0, last: 0 }, 'an empty list');
});

test('the items left out become spaces as tall as they are, pinned items drawn in their place', () => {
  assert.deepEqual(planOf(offsets, { first: 4, last: 6 }), [{ space: 330 }, { index: 4 }, { index: 5 }, { space: 500 }]);
  assert.deepEqual(planOf(offsets, { first: 4, last: 6 }, [0, 9]),
    [{ index: 0 }, { space: 300 }, { index: 4 }, { index: 5 }, { space: 300 }, { index: 9 }, { space: 100 }]);
  assert.deepEqual(planOf(offsets, { first: 0, last: 11 }, [3, 42]), Array.from({ length: 11 }, (_, index) => ({ index })));
  // The space above and below with the drawn items always add up to the whole list.
  for (const pinned of [[], [0], [10], [2, 8]]) {
    const plan = planOf(offsets, { first: 5, last: 7 }, pinned);
    const total = plan.reduce((sum, part) => sum + (part.space ?? offsets[part.index + 1] - offsets[part.index]), 0);
    assert.equal(total, 1030, String(pinned));
  }
});
