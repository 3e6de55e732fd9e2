// The settings features' decisions: which key asks for what, where keys type text, the switch's
// storage, the tab keys, rules and blocked entries as the forms see them, the out-of-office dates
// under three time zones, and the choice of an unsubscribe method.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { SHORTCUTS, STORE_KEY, actionFor, frameKeyInit, isTypingTarget, shortcutsEnabled } from '../../webmail/shortcuts.js';
import { tabStep } from '../../webmail/settings.js';
import { addBlocked, canBlockDomain, describeRule, formProblems, SHARED_DOMAINS } from '../../webmail/rules.js';
import { dateToUtc, utcToDate, vacationProblems, vacationStatus } from '../../webmail/vacation.js';
import { listName, unsubscribeMethod } from '../../webmail/unsubscribe.js';

const { document } = new JSDOM(`<body>
  <input id="text"><input id="search" type="search"><input id="box" type="checkbox"><input id="radio" type="RADIO">
  <input id="email" type="email"><input id="button" type="button"><input id="file" type="file"><textarea id="area"></textarea>
  <select id="select"></select><div contenteditable="true"><p id="inside">x</p></div><div contenteditable=""><b id="inside2">y</b></div>
  <div contenteditable="false"><i id="off">z</i></div><button id="plain">b</button></body>`).window;

test('keys and actions', async (t) => {
  await t.test('where keys type text', () => {
    for (const [id, typing] of [
      ['text', true], ['search', true], ['email', true], ['area', true], ['select', true], ['inside', true], ['inside2', true],
      ['box', false], ['radio', false], ['button', false], ['file', false], ['off', false], ['plain', false],
    ]) assert.equal(isTypingTarget(document.getElementById(id)), typing, id);
    assert.equal(isTypingTarget(null), false);
    assert.equal(isTypingTarget(document), false);
    assert.equal(isTypingTarget(document.createTextNode('t')), false);
  });

  await t.test('the decision for a key press', () => {
    const body = document.body;
    const box = document.getElementById('box');
    const ev = (key, extra = {}) => ({ key, target: body, ...extra });
    for (const [event, action] of [
      [ev('c'), 'compose'], [ev('r'), 'reply'], [ev('#', { shiftKey: true }), 'delete'], [ev('?', { shiftKey: true }), 'help'],
      [ev('/'), 'search'], [ev('Escape'), 'close'], [ev('O', { shiftKey: true }), 'original'],
      [ev('R', { shiftKey: true }), null], [ev('R'), null], [ev('o'), null], [ev('O'), null],
      [ev('c', { ctrlKey: true }), null], [ev('c', { altKey: true }), null], [ev('c', { metaKey: true }), null],
      [ev('r', { defaultPrevented: true }), null], [ev('r', { isComposing: true }), null],
      [ev('r', { target: document.getElementById('search') }), null], [ev('r', { target: document.getElementById('inside') }), null],
      [ev('r', { target: box }), 'reply'], [ev(''), null], [null, null], [ev('x'), null], [ev('Enter'), null],
    ]) assert.equal(actionFor(event), action, JSON.stringify(event && { ...event, target: event.target?.id }));
  });

  await t.test('which keys of the message frame the page repeats', () => {
    const plain = document.getElementById('plain');
    const repeated = (key, shiftKey = false) => ({ key, shiftKey, bubbles: true, cancelable: true });
    for (const [key, focused, init] of [
      [{ key: 'j' }, plain, repeated('j')], [{ key: 'O', shiftKey: true }, plain, repeated('O', true)],
      [{ key: 'Escape' }, undefined, repeated('Escape')], [{ key: '?', shiftKey: true }, null, repeated('?', true)],
      [{ key: '€' }, plain, repeated('€')], [{ key: '😀' }, plain, repeated('😀')],
      // Keys the frame keeps: typing, copying and selecting, compositions, keys that type nothing.
      [{ key: 'j' }, document.getElementById('inside'), null], [{ key: 'Escape' }, document.getElementById('text'), null],
      [{ key: 'c', ctrlKey: true }, plain, null], [{ key: 'a', metaKey: true }, plain, null], [{ key: 'e', altKey: true }, plain, null],
      [{ key: 'j', isComposing: true }, plain, null], [{ key: 'j', defaultPrevented: true }, plain, null],
      [{ key: 'ArrowDown' }, plain, null], [{ key: 'Enter' }, plain, null], [{ key: '' }, plain, null], [{}, plain, null],
      [null, plain, null],
    ]) assert.deepEqual(frameKeyInit(key, focused), init, JSON.stringify(key));
  });

  await t.test('every shortcut is reachable, in the listed order', () => {
    assert.deepEqual(SHORTCUTS.map((s) => s.action), [
      'compose', 'reply', 'replyAll', 'forward', 'archive', 'delete', 'next', 'prev', 'search', 'star', 'unread',
      'original', 'close', 'help',
    ]);
    for (const s of SHORTCUTS) assert.equal(actionFor({ key: s.key, shiftKey: Boolean(s.shift), target: document.body }), s.action);
  });

  await t.test('the switch in storage', () => {
    const storage = (value) => ({ getItem: (key) => (key === STORE_KEY ? value : null) });
    assert.equal(shortcutsEnabled(storage(null)), true);
    assert.equal(shortcutsEnabled(storage('1')), true);
    assert.equal(shortcutsEnabled(storage('0')), false);
    assert.equal(shortcutsEnabled({ getItem() { throw new Error('denied'); } }), true);
    assert.equal(shortcutsEnabled(null), true);
  });

  await t.test('tab keys wrap', () => {
    for (const [key, at, count, next] of [
      ['ArrowRight', 3, 4, 0], ['ArrowRight', 0, 4, 1], ['ArrowLeft', 0, 4, 3], ['Home', 2, 4, 0], ['End', 0, 4, 3],
      ['Enter', 1, 4, null], ['ArrowRight', 0, 0, null],
    ]) assert.equal(tabStep(key, at, count), next, `${key} ${at}/${count}`);
  });
});

test('rules and blocked senders', async (t) => {
  await t.test('whole domains can be blocked except shared ones', () => {
    assert.equal(SHARED_DOMAINS.size, 18);
    for (const [address, allowed] of [
      ['news@shop.example', true], ['someone@Gmail.com', false], ['x@hotmail.com', false], ['me@pelora.example', false],
      ['x@mail.gmail.com', true], ['nobody', false], ['x@', false],
    ]) assert.equal(canBlockDomain(address), allowed, address);
  });

  await t.test('rules as sentences', () => {
    const names = { mailboxName: (id) => ({ M1: 'Projects' })[id], labelName: (id) => ({ L1: 'Travel' })[id] };
    for (const [rule, text] of [
      [{ field: 'from', value: 'boss@x.example', action: 'move', target: 'M1' }, 'From contains “boss@x.example” → move to Projects'],
      [{ field: 'to', value: 'team', action: 'move', target: 'M9' }, 'To or Cc contains “team” → move to a folder that no longer exists'],
      [{ field: 'subject', value: 'trip', action: 'label', target: 'L1' }, 'Subject contains “trip” → label Travel'],
      [{ field: 'subject', value: 'trip', action: 'label', target: 'L9' }, 'Subject contains “trip” → label (deleted label)'],
      [{ field: 'odd', value: 'x', action: 'read', target: '' }, 'odd contains “x” → mark as read'],
      [{ field: 'from', value: 'x', action: 'forward', target: 'me@else.example' }, 'From contains “x” → forward to me@else.example'],
    ]) assert.equal(describeRule(rule, names), text);
  });

  await t.test('blocked lists', () => {
    assert.deepEqual(addBlocked([], '"Ann" <Ann@X.example>'), ['ann@x.example']);
    assert.deepEqual(addBlocked(['ann@x.example'], 'ANN@x.example'), ['ann@x.example']);
    assert.deepEqual(addBlocked([], '@Spam.Example'), ['@spam.example']);
    const list = ['a@b.example'];
    assert.equal(addBlocked(list, 'not valid'), list);
    const full = Array.from({ length: 1000 }, (_, i) => `@d${i}.example`);
    assert.equal(addBlocked(full, '@new.example').length, 1000);
    assert.equal(addBlocked(full, '@new.example').includes('@new.example'), false);
  });

  await t.test('the form\'s limits', () => {
    const forward = (id, enabled = true) => ({ id, enabled, field: 'from', value: 'x', action: 'forward', target: 'me@else.example' });
    const move = (id) => ({ id, enabled: true, field: 'from', value: 'x', action: 'move', target: 'M1' });
    const sets = { mailboxIds: new Set(['M1']), labelIds: new Set() };
    const ONE = 'You can have one forwarding rule. Change the one you have instead.';
    const HUNDRED = 'You can have up to 100 rules.';
    for (const [name, rule, rules, editing, problems] of [
      ['a second forward while one is on', forward('new'), [forward('f1')], null, [ONE]],
      ['a second forward while the first is off', forward('new'), [forward('f1', false)], null, []],
      ['editing the one forward', forward('f1'), [forward('f1')], 'f1', []],
      ['a 101st rule', move('new'), Array.from({ length: 100 }, (_, i) => move(`r${i}`)), null, [HUNDRED]],
      ['editing one of 100', move('r5'), Array.from({ length: 100 }, (_, i) => move(`r${i}`)), 'r5', []],
      ['a folder that is gone', { ...move('r1'), target: 'M9' }, [move('r1')], 'r1', ['Choose a folder.']],
    ]) assert.deepEqual(formProblems(rule, rules, editing, sets), problems, name);
  });
});

// Runs `fn` with the process in the time zone `zone`.
function inZone(zone, fn) {
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    return fn();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

test('out-of-office dates in three time zones', async (t) => {
  for (const [zone, start, end] of [
    ['UTC', '2026-07-01T00:00:00Z', '2026-07-14T23:59:59Z'],
    ['America/Los_Angeles', '2026-07-01T07:00:00Z', '2026-07-15T06:59:59Z'],
    ['Asia/Kolkata', '2026-06-30T18:30:00Z', '2026-07-14T18:29:59Z'],
  ]) {
    await t.test(zone, () => inZone(zone, () => {
      assert.equal(dateToUtc('2026-07-01'), start);
      assert.equal(dateToUtc('2026-07-14', true), end);
      assert.equal(utcToDate(start), '2026-07-01');
      assert.equal(utcToDate(end), '2026-07-14');
      for (const bad of ['', null, '2026-00-10', '0000-01-01', '2026-07', 'soon']) assert.equal(dateToUtc(bad), null, String(bad));
      assert.equal(utcToDate('nonsense'), '');
      assert.equal(utcToDate(null), '');

      // Noon local time on 10 July 2026.
      const now = new Date(2026, 6, 10, 12);
      assert.deepEqual(vacationStatus({ on: true, fromDate: start, toDate: end }, now), { state: 'on', text: 'Out of office is on until 14 Jul.' });
      assert.deepEqual(vacationStatus({ on: true }, now), { state: 'on', text: 'Out of office is on.' });
      assert.deepEqual(vacationStatus({ on: true, fromDate: dateToUtc('2026-07-20'), toDate: dateToUtc('2027-01-02', true) }, now),
        { state: 'scheduled', text: 'Out of office starts 20 Jul and runs until 2 Jan 2027.' });
      assert.deepEqual(vacationStatus({ on: true, fromDate: dateToUtc('2026-07-20') }, now), { state: 'scheduled', text: 'Out of office starts 20 Jul.' });
      assert.equal(vacationStatus({ on: true, toDate: dateToUtc('2026-07-09', true) }, now).state, 'ended');
      assert.equal(vacationStatus({ on: false, fromDate: start }, now), null);

      const wish = { on: true, subject: 'Away', text: 'Back soon.' };
      const today = dateToUtc('2026-07-10', true);
      for (const [name, over, problems] of [
        ['fine', {}, []],
        ['off with nothing written', { on: false, text: '' }, []],
        ['no message', { text: '  ' }, ['Write the message people will get.']],
        ['long subject', { subject: 'x'.repeat(201) }, ['Make the subject shorter.']],
        ['last before first', { fromDate: dateToUtc('2026-07-12'), toDate: dateToUtc('2026-07-11', true) }, ['The last day is before the first day.']],
        ['last day past', { toDate: dateToUtc('2026-07-09', true) }, ['The last day has already passed.']],
        ['last day today', { toDate: today }, []],
        ['everything wrong', { text: '', subject: 'x'.repeat(201), fromDate: dateToUtc('2026-07-08'), toDate: dateToUtc('2026-07-01', true) },
          ['Write the message people will get.', 'Make the subject shorter.', 'The last day is before the first day.', 'The last day has already passed.']],
      ]) assert.deepEqual(vacationProblems({ ...wish, ...over }, now), problems, name);
    }));
  }
});

test('unsubscribe methods and list names', async (t) => {
  const h = (urls, post, id) => ({
    'header:List-Unsubscribe:asURLs': urls, 'header:List-Unsubscribe-Post:asText': post, 'header:List-Id': id,
  });
  await t.test('the method', () => {
    for (const [name, headers, method] of [
      ['one-click with spaces and capitals', h(['https://l.example/u', 'mailto:u@l.example'], ' List-Unsubscribe = One-Click '),
        { kind: 'one-click', url: 'https://l.example/u', fallback: 'mailto:u@l.example' }],
      ['one-click without mailto', h(['<https://l.example/u>'], 'List-Unsubscribe=One-Click'), { kind: 'one-click', url: 'https://l.example/u', fallback: null }],
      ['https without the post header, with mailto', h(['https://l.example/u', 'MAILTO:u@l.example'], null),
        { kind: 'mailto', url: 'MAILTO:u@l.example', fallback: 'https://l.example/u' }],
      ['https without the post header, no mailto', h(['HTTPS://l.example/u'], null), { kind: 'link', url: 'HTTPS://l.example/u', fallback: null }],
      ['only http', h(['http://l.example/u'], 'List-Unsubscribe=One-Click'), { kind: 'link', url: 'http://l.example/u', fallback: null }],
      ['http beside mailto', h(['http://l.example/u', 'mailto:u@l.example'], null), { kind: 'mailto', url: 'mailto:u@l.example', fallback: 'http://l.example/u' }],
      ['nothing usable', h(['ftp://l.example', '  ', '<>'], null), null],
      ['no header', {}, null],
    ]) assert.deepEqual(unsubscribeMethod(headers), method, name);
  });

  await t.test('the name', () => {
    const from = [{ name: ' Shop News ', email: 'news@shop.example' }];
    for (const [headers, sender, name] of [
      [h(null, null, '"Weekly Deals" <deals.shop.example>'), from, 'Weekly Deals'],
      [h(null, null, 'Plain <plain.example>'), from, 'Plain'],
      [h(null, null, '<only-id.example>'), from, 'Shop News'],
      [{}, [{ email: 'news@shop.example' }], 'news@shop.example'],
      [{}, [], 'this sender'],
      [{}, null, 'this sender'],
    ]) assert.equal(listName(headers, sender), name);
  });
});
