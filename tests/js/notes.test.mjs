// Notes: titles, previews, the list and the stored records; the saving under mock timers (one save
// after typing stops, one at a time, the retry, blank notes never saved).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  NoteSaver, RETRY_DELAY, SAVE_DELAY, isBlank, listNotes, newNoteId, notePreview, noteTitle, readNotes, timeText,
} from '../../webmail/notes.js';

test('titles and previews', () => {
  const cases = [
    // text, title, preview
    ['', 'New note', ''],
    ['   \n  ', 'New note', ''],
    ['Shopping', 'Shopping', ''],
    ['  Shopping  \nmilk\n\n  bread  \neggs', 'Shopping', 'milk bread eggs'],
    ['x'.repeat(100), 'x'.repeat(80), ''],
    [`T\n${'word '.repeat(40)}`, 'T', 'word '.repeat(28)],
  ];
  for (const [text, title, preview] of cases) {
    assert.equal(noteTitle({ text }), title, JSON.stringify(text));
    assert.equal(notePreview({ text }), preview, JSON.stringify(text));
  }
  assert.equal(isBlank({ text: ' \n\t' }), true);
  assert.equal(isBlank({ text: 'a' }), false);
});

test('ids, the list and what a stored document may bring', () => {
  assert.equal(newNoteId(1700000000000, () => 0.5), `n${(1700000000000).toString(36)}i`);
  assert.match(newNoteId(), /^n[0-9a-z]{8}[0-9a-z]{0,4}$/);
  const notes = [
    { id: 'a', text: 'Apples', created: 1, updated: 5 },
    { id: 'b', text: 'bananas and APPLES', created: 2, updated: 9 },
    { id: 'c', text: 'Cherries', created: 3, updated: 7 },
  ];
  assert.deepEqual(listNotes(notes).map((n) => n.id), ['b', 'c', 'a']);
  assert.deepEqual(listNotes(notes, 'apple').map((n) => n.id), ['b', 'a']);
  assert.deepEqual(listNotes(notes, 'apples ').map((n) => n.id), [], 'the search text is not trimmed');
  assert.deepEqual(readNotes({ notes: [] }), []);
  assert.deepEqual(readNotes([null, 1, { id: 'x' }, { id: 'a', text: 'A', created: 1 }, { id: 'a', text: 'dup' }, { id: 7, text: 'B' }]),
    [{ id: 'a', text: 'A', created: 1, updated: 1 }]);
});

test('time texts', () => {
  const now = new Date(2026, 5, 15, 14, 0).getTime();
  assert.equal(timeText(new Date(2026, 5, 15, 9, 5).getTime(), now, 'en-GB'), '09:05');
  assert.equal(timeText(new Date(2026, 1, 3, 9, 5).getTime(), now, 'en-GB'), '3 Feb');
  assert.equal(timeText(new Date(2025, 11, 31, 9, 5).getTime(), now, 'en-GB'), '31 Dec 2025');
});

// A saver over a fake store whose answers the test decides, with node's mock timers.
function rig(t) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const notes = [];
  const saves = [];
  const statuses = [];
  const failures = [];
  let answer = () => Promise.resolve();
  const saver = new NoteSaver({
    save: (list) => {
      saves.push(list.map((n) => n.text));
      return answer(list);
    },
    snapshot: () => notes.filter((n) => !isBlank(n)).map((n) => ({ ...n })),
    status: (s) => statuses.push(s),
    failed: (e) => failures.push(e.message),
    timers: { setTimeout, clearTimeout },
  });
  const type = (text) => {
    if (!notes.length) notes.push({ id: 'n1', text: '', created: 0, updated: 0 });
    notes[0].text = text;
    saver.schedule();
  };
  const settle = async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  };
  return { notes, saves, statuses, failures, saver, type, settle, answer: (fn) => { answer = fn; } };
}

test('one save once typing stops for 800 ms', async (t) => {
  const r = rig(t);
  r.type('H');
  t.mock.timers.tick(500);
  r.type('He');
  t.mock.timers.tick(500);
  r.type('Hello');
  t.mock.timers.tick(SAVE_DELAY - 1);
  await r.settle();
  assert.deepEqual(r.saves, []);
  t.mock.timers.tick(1);
  await r.settle();
  assert.deepEqual(r.saves, [['Hello']]);
  assert.equal(r.statuses.at(-1), '· Saved');
  assert.equal(r.saver.dirty, false);
});

test('blank notes are never saved', async (t) => {
  const r = rig(t);
  r.notes.push({ id: 'n0', text: 'Kept', created: 0, updated: 0 });
  r.notes.unshift({ id: 'n1', text: '', created: 0, updated: 0 });
  r.type('   ');
  t.mock.timers.tick(SAVE_DELAY);
  await r.settle();
  assert.deepEqual(r.saves, [['Kept']]);
});

test('a failed save keeps the change, says so and is tried again 5 s later', async (t) => {
  const r = rig(t);
  r.answer(() => Promise.reject(new Error('You are offline.')));
  r.type('Offline words');
  t.mock.timers.tick(SAVE_DELAY);
  await r.settle();
  assert.equal(r.saves.length, 1);
  assert.deepEqual(r.failures, ['You are offline.']);
  assert.equal(r.statuses.at(-1), '· Not saved yet');
  assert.equal(r.saver.dirty, true);
  t.mock.timers.tick(RETRY_DELAY - 1);
  await r.settle();
  assert.equal(r.saves.length, 1, 'nothing is tried before the retry');
  r.answer(() => Promise.resolve());
  t.mock.timers.tick(1);
  await r.settle();
  assert.deepEqual(r.saves, [['Offline words'], ['Offline words']]);
  assert.equal(r.statuses.at(-1), '· Saved');
});

test('one save at a time; changes made meanwhile are saved right after', async (t) => {
  const r = rig(t);
  let finish;
  r.answer(() => new Promise((resolve) => { finish = resolve; }));
  r.type('First');
  t.mock.timers.tick(SAVE_DELAY);
  await r.settle();
  r.type('First and more');
  const flushed = r.saver.flush();
  await r.settle();
  assert.equal(r.saves.length, 1, 'the second save waits for the first');
  r.answer(() => Promise.resolve());
  finish();
  await flushed;
  await r.settle();
  assert.deepEqual(r.saves, [['First'], ['First and more']]);
  assert.equal(r.statuses.at(-1), '· Saved');
});

test('flush saves at once only what is unsaved, and reset forgets', async (t) => {
  const r = rig(t);
  await r.saver.flush();
  assert.deepEqual(r.saves, [], 'nothing unsaved, nothing sent');
  r.type('Hidden page');
  await r.saver.flush();
  assert.deepEqual(r.saves, [['Hidden page']]);
  t.mock.timers.tick(SAVE_DELAY);
  await r.settle();
  assert.equal(r.saves.length, 1, 'the timer went with the flush');
  r.type('Other account');
  r.saver.reset();
  t.mock.timers.tick(SAVE_DELAY);
  await r.settle();
  assert.equal(r.saves.length, 1);
});
