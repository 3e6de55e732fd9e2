// The message list's folder-dependent plans: the view's role, swipes, the bulk bar, move groups and
// their undo, the texts the actions report, Shift ranges and menu placement.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bulkPlan, deletedMessage, folderRole, menuPlace, moveGroups, movedMessage, rangeIds, swipePlan, undoMoves,
} from '../../webmail/listactions.js';

const FOLDERS = [
  { id: 'in', role: 'inbox' }, { id: 'dr', role: 'drafts' }, { id: 'se', role: 'sent' },
  { id: 'ar', role: 'archive' }, { id: 'ju', role: 'junk' }, { id: 'tr', role: 'trash' },
  { id: 'f1', role: null }, { id: 'sc', role: 'scheduled' },
];

test('folderRole', () => {
  const table = [
    [null, null], ['in', 'inbox'], ['dr', 'drafts'], ['se', 'sent'], ['ar', 'archive'], ['ju', 'junk'],
    ['tr', 'trash'], ['f1', 'folder'], ['sc', 'folder'], ['gone', 'folder'],
  ];
  for (const [current, role] of table) assert.equal(folderRole(current, FOLDERS), role, String(current));
});

test('swipePlan', () => {
  const label = (side) => side?.label ?? null;
  const table = [
    // role, flags, left, right
    ['trash', {}, 'Delete forever', 'Restore'],
    ['trash', { inbox: false }, 'Delete forever', null],
    ['archive', {}, 'Delete', 'Inbox'],
    ['archive', { inbox: false }, 'Delete', null],
    ['junk', {}, 'Delete', 'Not spam'],
    ['junk', { inbox: false }, 'Delete', null],
    ['inbox', { canArchive: true }, 'Delete', 'Archive'],
    ['inbox', { canArchive: false }, 'Delete', null],
    ['folder', { canArchive: true }, 'Delete', 'Archive'],
    [null, { canArchive: true }, 'Delete', 'Archive'],
    ['sent', { canArchive: true }, 'Delete', null],
    ['drafts', { canArchive: true }, 'Delete', null],
    ['inbox', { trash: false, canArchive: true }, 'Delete forever', 'Archive'],
    ['sent', { trash: false }, 'Delete forever', null],
  ];
  for (const [role, flags, left, right] of table) {
    const plan = swipePlan(role, { trash: true, inbox: true, ...flags });
    assert.deepEqual([label(plan.left), label(plan.right)], [left, right], `${role} ${JSON.stringify(flags)}`);
  }
  assert.deepEqual(swipePlan('trash', {}).right, { label: 'Restore', kind: 'restore' });
  assert.equal(swipePlan('junk', {}).right.kind, 'notspam');
});

test('bulkPlan', () => {
  const all = { archive: 'ar', junk: 'ju', inbox: 'in' };
  const table = [
    ['inbox', all, { archive: true, inbox: null, junk: 'Mark as junk', label: true }],
    ['archive', all, { archive: false, inbox: 'Move to Inbox', junk: 'Mark as junk', label: true }],
    ['trash', all, { archive: true, inbox: 'Restore to Inbox', junk: 'Mark as junk', label: true }],
    ['junk', all, { archive: true, inbox: null, junk: 'Not junk: move to Inbox', label: true }],
    ['trash', { ...all, inbox: null }, { archive: true, inbox: null, junk: 'Mark as junk', label: true }],
    ['inbox', { ...all, junk: null }, { archive: true, inbox: null, junk: null, label: true }],
    [null, { ...all, external: true }, { archive: true, inbox: null, junk: 'Mark as junk', label: false }],
    ['inbox', { inbox: 'in', external: true }, { archive: false, inbox: null, junk: null, label: false }],
    ['inbox', { inbox: 'in' }, { archive: true, inbox: null, junk: null, label: true }],
  ];
  for (const [role, folders, plan] of table) assert.deepEqual(bulkPlan(role, folders), plan, `${role} ${JSON.stringify(folders)}`);
});

test('moveGroups: each message from the folder viewed, else its first folder other than the target', () => {
  const m = (id, ...folders) => ({ id, mailboxIds: Object.fromEntries(folders.map((f) => [f, true])) });
  const messages = [m('1', 'in'), m('2', 'f1'), m('3', 'in', 'f1'), m('4', 'tr'), m('5'), m('6', 'f1')];
  assert.deepEqual(moveGroups(messages, 'tr', null), [
    { source: 'in', ids: ['1', '3'] }, { source: 'f1', ids: ['2', '6'] },
  ]);
  assert.deepEqual(moveGroups(messages, 'tr', 'f1'), [
    { source: 'in', ids: ['1'] }, { source: 'f1', ids: ['2', '3', '6'] },
  ]);
});

test('undoMoves', () => {
  const groups = [
    { source: 'in', ids: ['1', '2'] },
    { source: null, ids: ['3'] },
    { source: 'tr', ids: ['4'] },
    { source: 'f1', ids: [] },
    { source: 'f2', ids: ['5'] },
  ];
  assert.deepEqual(undoMoves(groups, 'tr'), [
    { ids: ['1', '2'], from: 'tr', to: 'in' },
    { ids: ['5'], from: 'tr', to: 'f2' },
  ]);
  assert.deepEqual(undoMoves([], 'tr'), []);
});

test('the texts of moves and deletes', () => {
  assert.equal(movedMessage(1, 'archived'), 'Archived');
  assert.equal(movedMessage(3, 'archived'), '3 messages archived');
  assert.equal(movedMessage(3, 'archived', true), '3 conversations archived');
  assert.equal(movedMessage(1, 'restored to Inbox'), 'Restored to Inbox');
  assert.equal(deletedMessage(2, 0), 'Deleted');
  assert.equal(deletedMessage(1, 1), 'Moved to Trash');
  assert.equal(deletedMessage(3, 3), '3 messages deleted');
  assert.equal(deletedMessage(3, 5, true), '3 conversations deleted');
});

test('rangeIds', () => {
  const ids = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
  assert.deepEqual(rangeIds(ids, 'c', 'g'), ['c', 'd', 'e', 'f', 'g']);
  assert.deepEqual(rangeIds(ids, 'g', 'e'), ['e', 'f', 'g']);
  assert.deepEqual(rangeIds(ids, 'gone', 'e'), ['e']);
});

test('menuPlace', () => {
  const view = { width: 1000, height: 800 };
  const menu = { width: 200, height: 300 };
  const rect = (left, top, right, bottom) => ({ left, top, right, bottom });
  assert.deepEqual(menuPlace(rect(500, 100, 600, 130), menu, view), { top: 136, left: 400 });
  // Too low: above the anchor.
  assert.deepEqual(menuPlace(rect(500, 600, 600, 630), menu, view), { top: 294, left: 400 });
  // Above would pass the top: 8 px from it.
  assert.deepEqual(menuPlace(rect(500, 200, 600, 630), { width: 200, height: 700 }, view).top, 8);
  // Kept inside both edges.
  assert.deepEqual(menuPlace(rect(0, 10, 50, 40), menu, view).left, 8);
  assert.deepEqual(menuPlace(rect(900, 10, 1100, 40), menu, view).left, 792);
  // Without flipping it stays below.
  assert.deepEqual(menuPlace(rect(500, 600, 600, 630), menu, view, { flip: false }).top, 636);
});
