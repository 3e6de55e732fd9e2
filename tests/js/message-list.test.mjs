// The message list of app.js in the real page markup under jsdom: which lists are drawn anew, which
// have a page added below the rows already drawn, and which are left alone.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { appModule, installPageDom } from '../support/page-dom.mjs';

const dom = installPageDom();
const app = await import(appModule);
after(() => dom.window.close());

const DAY = 86400000;

test('how the drawn list becomes the next', () => {
  const list = (shared, ...rows) => ({ shared, rows });
  const cases = [
    ['nothing drawn yet', null, list('inbox', 'a'), 'redraw'],
    ['the same rows', list('inbox', 'a', 'b'), list('inbox', 'a', 'b'), 'same'],
    ['a page below the drawn rows', list('inbox', 'a', 'b'), list('inbox', 'a', 'b', 'c', 'd'), 'append'],
    ['another view', list('inbox', 'a'), list('sent', 'a', 'b'), 'redraw'],
    ['a drawn row shows something else', list('inbox', 'a', 'b'), list('inbox', 'a', 'B', 'c'), 'redraw'],
    ['new mail at the top', list('inbox', 'a', 'b'), list('inbox', 'n', 'a', 'b'), 'redraw'],
    ['a row gone', list('inbox', 'a', 'b'), list('inbox', 'a'), 'redraw'],
    ['every row gone', list('inbox', 'a'), list('inbox'), 'redraw'],
    ['rows in a list that was empty', list('inbox'), list('inbox', 'a'), 'redraw'],
    ['still empty', list('inbox'), list('inbox'), 'same'],
  ];
  for (const [name, drawn, next, want] of cases) assert.equal(app.listUpdate(drawn, next), want, name);
});

test('the list drawn from the state', async (t) => {
  const { state, hub, renderList } = app;
  const list = document.getElementById('messages');
  let drawn = 0;
  hub.on('list-drawn', () => { drawn += 1; });
  const midnight = new Date().setHours(0, 0, 0, 0);
  // Rows 1-3 today, 4-6 five days ago: the second page continues the first's day group, the third
  // starts a group of its own.
  const row = (n) => ({
    id: `m${n}`, subject: `Message ${n}`, from: [{ name: `Sender ${n}`, email: `s${n}@example.org` }],
    receivedAt: new Date(n <= 3 ? midnight + 1000 * (10 - n) : midnight - 5 * DAY - n * 60000).toISOString(),
    keywords: { $seen: true }, preview: `Preview ${n}`,
  });
  const rows = [1, 2, 3, 4, 5, 6].map(row);
  const texts = () => [...list.children].map((li) => li.querySelector('.subject')?.textContent ?? `[${li.textContent}]`);
  const show = (emails, total) => {
    state.emails = emails;
    state.total = total;
    renderList();
  };

  await t.test('pages added below keep the drawn rows; headings only where the day changes', () => {
    show(rows.slice(0, 2), 6);
    const first = [...list.querySelectorAll('li[data-id]')];
    first[1].focus();
    show(rows.slice(0, 3), 6);
    show(rows, 6);
    assert.deepEqual(texts(), ['[Today]', 'Message 1', 'Message 2', 'Message 3', '[Earlier]', 'Message 4', 'Message 5', 'Message 6']);
    assert.deepEqual([...list.querySelectorAll('li[data-id]')].slice(0, 2), first, 'the first page\'s elements stay');
    assert.equal(document.activeElement, first[1]);
    assert.equal(document.getElementById('more-btn').hidden, true);
    assert.equal(drawn, 3);
  });

  await t.test('an unchanged list is left alone; a new count only changes "Load more"', async () => {
    const before = drawn;
    const changes = [];
    const watch = new MutationObserver((records) => changes.push(...records));
    watch.observe(list, { subtree: true, childList: true, attributes: true, characterData: true });
    show(rows.map((r) => ({ ...r })), 6);
    show(rows, 9);
    await Promise.resolve();
    watch.disconnect();
    assert.deepEqual(changes, []);
    assert.equal(drawn, before);
    assert.equal(document.getElementById('more-btn').hidden, false);
  });

  await t.test('a change in a drawn row, or fewer rows, draws the list anew', () => {
    const first = list.querySelector('li[data-id]');
    show([{ ...rows[0], keywords: {} }, ...rows.slice(1)], 6);
    assert.notEqual(list.querySelector('li[data-id]'), first);
    assert.equal(list.querySelector('li[data-id]').classList.contains('unread'), true);
    show(rows.slice(3), 3);
    assert.deepEqual(texts(), ['[Earlier]', 'Message 4', 'Message 5', 'Message 6']);
    show([], 0);
    assert.deepEqual(texts(), []);
    assert.equal(document.getElementById('list-empty').hidden, false);
    show(rows.slice(0, 1), 1);
    assert.deepEqual(texts(), ['[Today]', 'Message 1']);
    assert.equal(document.getElementById('list-empty').hidden, true);
  });
});
