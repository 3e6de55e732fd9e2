// The compose window's decisions: when closing asks, and the docked pill's label.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAction, pillLabel } from '../../webmail/composeui.js';

test('closing asks only for an edited message that was not sent', () => {
  const rows = [[{ edited: false }, 'close'], [{ edited: true }, 'ask'], [{ edited: true, sent: true }, 'close'], [{ edited: false, sent: true }, 'close']];
  for (const [state, action] of rows) assert.equal(closeAction(state), action, JSON.stringify(state));
});

test('the pill shows the subject, cut at 32 characters, or the title', () => {
  const forty = 'A subject line of exactly forty chars ok';
  assert.equal(forty.length, 40);
  const rows = [
    [[forty, 'Reply'], `${forty.slice(0, 31)}…`],
    [['x'.repeat(32)], 'x'.repeat(32)],
    [['x'.repeat(33)], `${'x'.repeat(31)}…`],
    [['  hi  '], 'hi'],
    [['   ', 'Reply'], 'Reply'],
    [[''], 'New email'],
    [[undefined, 'Draft'], 'Draft'],
  ];
  for (const [args, label] of rows) assert.equal(pillLabel(...args), label, JSON.stringify(args));
});
