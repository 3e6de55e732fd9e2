// The case rules of the "Change case" menu and Shift+F3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transformChars, changeCase, caseSegments, nextCaseMode, CASE_MODES } from '../../webmail/textcase.js';

const CASES = [
  // [text, mode, expected]
  ['i think so. yes, i\'m sure', 'sentence', 'I think so. Yes, I\'m sure'],
  ['HELLO THERE! how ARE you? "fine." ok', 'sentence', 'Hello there! How ARE you? "Fine." Ok'],
  ['first line\nsecond line', 'sentence', 'First line\nSecond line'],
  ['pay the KCB fees. the end', 'sentence', 'Pay the KCB fees. The end'],
  ['wait… what (really?) yes', 'sentence', 'Wait… What (really?) Yes'],
  ['the lord of the rings', 'title', 'The Lord of the Rings'],
  ['note: the end', 'title', 'Note: The End'],
  ['pay the KCB and USD fees', 'title', 'Pay the KCB and USD Fees'],
  ['PAY THE KCB FEES', 'title', 'Pay the Kcb Fees'],
  ["don't stop me now", 'title', "Don't Stop Me Now"],
  ['one\nthe two', 'title', 'One\nThe Two'],
  ['Straße', 'upper', 'STRAßE'],
  ['MiXeD 42', 'lower', 'mixed 42'],
  ['MiXeD ß', 'toggle', 'mIxEd ß'],
  ['123 !?', 'title', '123 !?'],
  ['abc', 'unknown', 'abc'],
  ['𝐀 emoji 😀 ok', 'upper', '𝐀 EMOJI 😀 OK'],
];

test('each mode on a table of texts, every result as long as its text', () => {
  for (const [text, mode, expected] of CASES) {
    assert.equal(changeCase(text, mode, 'en'), expected, `${mode}: ${text}`);
    assert.equal(transformChars(text, mode, 'en').length, text.length, `one slot per unit: ${text}`);
  }
});

test('Greek final sigma in lower case; Turkish locale rules when they keep the length', () => {
  assert.equal(changeCase('ΟΔΟΣ ΣΟΣ', 'lower', 'el'), 'οδος σος');
  assert.equal(changeCase('istanbul', 'upper', 'tr'), 'İSTANBUL');
  assert.equal(changeCase('İ', 'lower', 'en'), 'İ', 'a dotted capital I whose lower case is longer stays');
});

test('a character of two units keeps its first slot and leaves the second empty', () => {
  assert.deepEqual(transformChars('a😀', 'upper'), ['A', '😀', '']);
});

test('segments: a new block begins a sentence; the added breaks belong to no segment', () => {
  assert.deepEqual(caseSegments([{ text: 'hello', block: false }, { text: 'world', block: true }], 'sentence'), ['Hello', 'World']);
  assert.deepEqual(caseSegments([{ text: 'hel', block: false }, { text: 'lo world', block: false }], 'sentence'), ['Hel', 'lo world']);
  assert.deepEqual(caseSegments([{ text: 'of mice', block: false }, { text: 'and men', block: true }], 'title'), ['Of Mice', 'And Men']);
});

test('Shift+F3 cycles lower → title → upper → lower', () => {
  const seen = [];
  let text = 'hello';
  for (let i = 0; i < 3; i += 1) {
    text = changeCase(text, nextCaseMode(text, 'en'), 'en');
    seen.push(text);
  }
  assert.deepEqual(seen, ['Hello', 'HELLO', 'hello']);
  assert.equal(nextCaseMode('123'), 'title');
  assert.deepEqual(CASE_MODES, ['sentence', 'lower', 'upper', 'title', 'toggle']);
});
