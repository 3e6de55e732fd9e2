// The conversation view's pure parts: which messages a conversation shows, the row model, the
// request plans within the server's limits, the card plan, quoted history, people and files, the
// day separators and the changes of conversation actions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  aggregateKeywords, allThreadRows, buildRows, capThread, chunkSet, dayLabel, expandedByDefault, getChunked,
  memberIds, participantsLabel, planCards, queryAllThreadRows, queryThreads, splitQuoted, threadFiles, threadPatch,
  threadPeople, visibleMembers, bubbleClasses,
} from '../../webmail/threads.js';

const INBOX = 'inbox';
const SENT = 'sent';
const TRASH = 'trash';
const JUNK = 'junk';
const ARCHIVE = 'archive';
const FOLDER = { trashId: TRASH, junkId: JUNK };
const OWN = new Set(['me@example.com']);

const msg = (id, boxes, at, extra = {}) => ({
  id, threadId: 'T1', mailboxIds: Object.fromEntries(boxes.map((b) => [b, true])), receivedAt: at, keywords: { $seen: true }, ...extra,
});

test('visible members per folder, oldest first', () => {
  const list = [msg('c', [INBOX], '2026-01-03'), msg('t', [TRASH], '2026-01-02'), msg('j', [JUNK], '2026-01-04'), msg('a', [SENT], '2026-01-01'), msg('n', [INBOX])];
  const cases = [
    ['inbox', INBOX, ['n', 'a', 'c']],
    ['all mail', null, ['n', 'a', 'c']],
    ['trash', TRASH, ['t']],
    ['junk', JUNK, ['j']],
  ];
  for (const [name, current, want] of cases) {
    assert.deepEqual(visibleMembers(list, { ...FOLDER, current }).map((m) => m.id), want, name);
  }
});

test('keywords of a conversation', () => {
  const cases = [
    ['all read', [{ $seen: true }, { $seen: true }], { $seen: true }],
    ['one unread', [{ $seen: true }, {}], {}],
    ['labels and stars of any', [{ $seen: true, $label_work: true }, { $seen: true, $flagged: true }], { $seen: true, $label_work: true, $flagged: true }],
  ];
  for (const [name, keywords, want] of cases) {
    assert.deepEqual(aggregateKeywords(keywords.map((k, i) => msg(String(i), [INBOX], '', { keywords: k }))), want, name);
  }
});

test('participants label', () => {
  const from = (...people) => people.map((p, i) => ({ id: String(i), from: [p] }));
  const A = { name: 'Ann Lee', email: 'ann@x.test' };
  const B = { name: 'Lee, Bob', email: 'bob@x.test' };
  const C = { name: '', email: 'carl@x.test' };
  const D = { name: 'Dee Dee', email: 'dee@x.test' };
  const ME = { name: 'Me', email: 'ME@example.com' };
  const cases = [
    ['nobody', [{ id: '1', from: [] }], '(unknown)'],
    ['one sender by name', from(A, A), 'Ann Lee'],
    ['one own sender', from(ME), 'me'],
    ['surname first, local part', from(A, B, C), 'Ann, Bob, carl'],
    ['repeat senders once, case-blind', from(A, { ...A, email: 'ANN@x.test' }, ME), 'Ann, me'],
    ['more than three', from(A, B, C, D), 'Ann … carl, Dee'],
  ];
  for (const [name, messages, want] of cases) assert.equal(participantsLabel(messages, OWN), want, name);
});

test('rows of a page: the found message, the newest shown, truncated counts', () => {
  const emails = [
    msg('i1', [INBOX], '2026-01-01', { from: [{ name: 'Ann', email: 'ann@x.test' }], subject: 'Plan', preview: 'first' }),
    msg('s2', [SENT], '2026-01-02', { from: [{ email: 'me@example.com' }], subject: 'Re: Plan', preview: 'mine', hasAttachment: true }),
    msg('t3', [TRASH], '2026-01-03', { from: [{ name: 'Ann', email: 'ann@x.test' }], keywords: {} }),
  ];
  const threads = new Map([['T1', capThread({ id: 'T1', emailIds: ['old1', 'old2', 'i1', 's2', 't3'] }, 3)]]);
  const page = { ids: ['i1'], threadOf: new Map([['i1', 'T1']]), threads, emails: new Map(emails.map((e) => [e.id, e])) };
  const [row] = buildRows(page, { folder: { ...FOLDER, current: INBOX }, own: OWN });
  assert.equal(row.id, 'i1');
  assert.deepEqual(row.mailboxIds, { [INBOX]: true });
  assert.equal(row.preview, 'mine');
  assert.equal(row.hasAttachment, true);
  assert.deepEqual(row.keywords, { $seen: true });
  assert.deepEqual(row.thread.ids, ['i1', 's2']);
  assert.equal(row.thread.count, 4, 'two shown plus two never loaded');
  assert.equal(row.thread.truncated, true);
  assert.equal(row.thread.replied, true);
  assert.equal(row.thread.participants, 'Ann, me');
  // Seen from Trash only the Trash copy shows; a found message that did not come back gives no row.
  const trashRows = buildRows({ ...page, ids: ['t3', 'gone'], threadOf: new Map([['t3', 'T1']]) }, { folder: { ...FOLDER, current: TRASH }, own: OWN });
  assert.deepEqual(trashRows.map((r) => r.thread.ids), [['t3']]);
  assert.deepEqual(trashRows[0].keywords, {});
});

test('member ids and Email/set chunks within the limits', () => {
  assert.deepEqual(memberIds(['a', 'b'], [{ load: ['x', 'a'] }, { load: ['b', 'y'] }]), ['a', 'b', 'x', 'y']);
  assert.deepEqual(capThread({ id: 'T', emailIds: Array.from({ length: 250 }, (_, i) => i) }).load.length, 100);
  const update = (n) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`m${i}`, { 'keywords/$seen': true }]));
  for (const [n, sizes] of [[499, [499]], [500, [500]], [501, [500, 1]]]) {
    assert.deepEqual(chunkSet({ update: update(n) }).map((c) => Object.keys(c.update).length), sizes, `${n} updates`);
  }
  const destroy = Array.from({ length: 501 }, (_, i) => `d${i}`);
  assert.deepEqual(chunkSet({ update: update(2), destroy }).map((c) => (c.update ? 'u' : `d${c.destroy.length}`)), ['u', 'd500', 'd1']);
});

// A recording stand-in for one JMAP request; `threads` maps thread ids to their member ids.
function fakeCall(threads) {
  const requests = [];
  const byEmail = new Map();
  for (const [threadId, ids] of threads) for (const [n, id] of ids.entries()) byEmail.set(id, { id, threadId, mailboxIds: { [INBOX]: true }, receivedAt: `2026-01-01T00:${String(n).padStart(4, '0')}`, keywords: { $seen: true } });
  const collapsed = [...threads.values()].map((ids) => ids.at(-1));
  const call = async (calls) => {
    requests.push(calls);
    assert.ok(calls.length <= 16, 'at most 16 calls in a request');
    const out = [];
    for (const [name, args, tag] of calls) {
      if (name === 'Email/query') {
        const ids = collapsed.slice(args.position, args.position + args.limit);
        out.push([name, { ids, total: collapsed.length, position: args.position }, tag]);
      } else if (name === 'Email/get') {
        const ids = args.ids ?? out.find((r) => r[2] === args['#ids'].resultOf)[1].ids;
        assert.ok(ids.length <= 500, 'at most 500 ids in a get');
        out.push([name, { list: ids.map((id) => byEmail.get(id)).filter(Boolean) }, tag]);
      } else if (name === 'Thread/get') {
        const ids = args.ids ?? out.find((r) => r[2] === args['#ids'].resultOf)[1].list.map((e) => e.threadId);
        assert.ok(ids.length <= 500, 'at most 500 ids in a get');
        out.push([name, { list: ids.map((id) => ({ id, emailIds: threads.get(id) })) }, tag]);
      }
    }
    return out;
  };
  return { call, requests };
}

const threadsOf = (count, size, prefix = 't') => new Map(Array.from({ length: count }, (_, t) => [`${prefix}${t}`, Array.from({ length: size }, (_, i) => `${prefix}${t}m${i}`)]));

test('a page of conversations: two round trips, gets of at most 500', async () => {
  const cases = [
    ['50 conversations of 30', threadsOf(50, 30), 50, [3, 3], 30],
    ['one of 250', threadsOf(1, 250), 1, [3, 1], 250],
    ['40 conversations of 100', threadsOf(40, 100), 40, [3, 8], 100],
  ];
  for (const [name, threads, limit, callsPerRequest, count] of cases) {
    const { call, requests } = fakeCall(threads);
    const page = await queryThreads(call, 'A', { mailboxId: INBOX, position: 0, limit });
    assert.deepEqual(requests.map((r) => r.length), callsPerRequest, name);
    assert.equal(requests[0][0][1].collapseThreads, true, name);
    const rows = buildRows(page, { folder: { ...FOLDER, current: INBOX } });
    assert.equal(rows.length, limit, name);
    assert.equal(rows[0].thread.count, count, name);
    assert.ok(rows[0].thread.ids.length <= 100, name);
  }
  const { call, requests } = fakeCall(threadsOf(1, 3));
  await getChunked(call, 'A', Array.from({ length: 16 * 500 + 1 }, (_, i) => `x${i}`), ['id']);
  assert.deepEqual(requests.map((r) => r.length), [16, 1]);
});

test('select all: every member of every conversation', async () => {
  const { call } = fakeCall(threadsOf(3, 150));
  const rows = await queryAllThreadRows(call, 'A', { mailboxId: INBOX }, { folder: { ...FOLDER, current: INBOX } });
  assert.deepEqual(rows.map((r) => r.thread.count), [150, 150, 150]);
  const direct = allThreadRows(['a'], new Map(), new Map([['T1', ['a', 'b']]]), [msg('a', [INBOX], '2'), msg('b', [TRASH], '1')], { folder: { ...FOLDER, current: INBOX } });
  assert.deepEqual(direct[0].thread.ids, ['a']);
});

test('card plan and default open cards', () => {
  const show = (plan) => plan.map((p) => (p.kind === 'pill' ? `[${p.positions.join(',')}]` : `${p.position}${p.open ? '*' : ''}`)).join(' ');
  const cases = [
    ['six, newest open', 6, [5], false, '0 [1,2] 3 4 5*'],
    ['five never hide', 5, [4], false, '0 1 2 3 4*'],
    ['four', 4, [3], false, '0 1 2 3*'],
    ['twelve', 12, [11], false, '0 [1,2,3,4,5,6,7,8] 9 10 11*'],
    ['an open middle card splits nothing out', 12, [4, 11], false, '0 [1,2,3,5,6,7,8] 4* 9 10 11*'],
    ['one candidate left', 6, [1, 5], false, '0 1* 2 3 4 5*'],
    ['show all', 12, [11], true, '0 1 2 3 4 5 6 7 8 9 10 11*'],
  ];
  for (const [name, count, open, showAll, want] of cases) assert.equal(show(planCards(count, new Set(open), showAll)), want, name);
  const kw = (...seen) => seen.map((s) => ({ keywords: s ? { $seen: true } : {} }));
  assert.deepEqual([...expandedByDefault(kw(true, false, true, false))].sort(), [1, 3]);
  assert.deepEqual([...expandedByDefault(kw(true, true))], [1]);
  assert.deepEqual([...expandedByDefault([])], []);
});

test('quoted history: each marker, and what is never cut', () => {
  const cases = [
    ['gmail', '<div>Sounds good.</div><div class="gmail_quote"><div>On Mon, Ann wrote:</div><blockquote>Old</blockquote></div>', 'gmail', '<div>Sounds good.</div>'],
    ['apple with attribution', '<p>Yes.</p><div>On 3 May, Ann &lt;ann@x.test&gt; wrote:</div><blockquote type="cite">Old text</blockquote>', 'apple', '<p>Yes.</p>'],
    ['outlook on the web', '<p>Fine.</p><hr id="stopSpelling"><p>From: Ann</p><p>Old</p>', 'outlook-web', '<p>Fine.</p>'],
    ['outlook desktop', '<p>Ok.</p><div style="border:none;border-top:solid #E1E1E1 1.0pt;padding:3pt"><p><b>From:</b> Ann</p></div><p>Old</p>', 'outlook-desktop', '<p>Ok.</p>'],
    ['original message', 'Thanks<br>-----Original Message-----<br>From: Ann<br>Old', 'original-message', 'Thanks<br>'],
    ['plain blockquote', '<p>Agreed.</p><p>Le lundi, Ann a écrit:</p><blockquote>Vieux</blockquote>', 'blockquote', '<p>Agreed.</p>'],
    ['plain text', '<pre>Answer.\n\nOn Mon, Ann wrote:\n&gt; Old line\n&gt; more\n</pre>', 'text', '<pre>Answer.\n\n</pre>'],
    ['earliest wins', 'Thanks<br>-----Original Message-----<br><blockquote>old</blockquote>', 'original-message', 'Thanks<br>'],
  ];
  for (const [name, html, by, main] of cases) {
    const split = splitQuoted(html);
    assert.equal(split.by, by, name);
    assert.equal(split.main, main, name);
    assert.equal(split.main + split.quoted === html || split.main.endsWith('</pre>'), true, name);
    assert.equal(split.hasQuote, true, name);
  }
  const kept = [
    ['reply below the quote', '<blockquote>Old</blockquote><p>My answer below.</p>'],
    ['answer between quotes', '<p>Hi</p><blockquote>a</blockquote><p>middle</p><blockquote>b</blockquote><p>end</p>'],
    ['all quote', '<div class="gmail_quote">Only old text</div>'],
    ['all quote in plain text', '<pre>&gt; only\n&gt; quoted</pre>'],
    ['no marker', '<p>Just a message.</p>'],
    ['nested blockquotes with text after', '<blockquote>a<blockquote>b</blockquote>c</blockquote>tail'],
  ];
  for (const [name, html] of kept) {
    const split = splitQuoted(html);
    assert.equal(split.hasQuote, false, name);
    assert.equal(split.main, html, name);
  }
});

test('people and files of a conversation', () => {
  const ann = { name: 'Ann', email: 'ann@x.test' };
  const messages = [
    { id: '1', from: [{ name: '', email: 'bob@x.test' }], to: [{ email: 'me@example.com' }, ann], cc: [], messageId: ['a@x'], attachments: [{ blobId: 'B1', name: 'plan.pdf', size: 10, type: 'application/pdf' }] },
    { id: '2', from: [{ email: 'me@example.com' }], to: [{ name: 'Bob', email: 'BOB@x.test' }], messageId: ['b@x'], attachments: [{ blobId: 'B2', name: 'pic.png', type: 'image/png', cid: 'p1', disposition: 'inline' }] },
    { id: '3', from: [{ email: 'me@example.com' }], messageId: ['b@x'], attachments: [{ blobId: 'B3', name: 'notes.txt', size: 5, type: 'text/plain' }] },
    { id: '4', from: [{ email: 'me@example.com' }], messageId: ['b@x'], attachments: [{ blobId: 'B4', name: 'notes.txt', size: 5, type: 'text/plain' }] },
  ];
  assert.deepEqual(threadPeople(messages, OWN).map((p) => `${p.label}${p.sender ? '*' : ''}`), ['Bob*', 'You*', 'Ann']);
  assert.deepEqual(threadFiles(messages).map((f) => `${f.name}@${f.emailId}`), ['notes.txt@4', 'plan.pdf@1']);
  assert.deepEqual(bubbleClasses(messages[1], OWN, { open: true, latest: true }), ['th-msg', 'mine', 'is-open', 'is-latest']);
  assert.deepEqual(bubbleClasses(messages[0], OWN, { open: false, latest: true }), ['th-msg', 'theirs', 'is-folded']);
});

test('day separators', () => {
  const now = new Date(2026, 10, 26, 10, 0);
  const cases = [
    [new Date(2026, 10, 26, 0, 5), 'Today'],
    [new Date(2026, 10, 25, 23, 59), 'Yesterday'],
    [new Date(2026, 10, 19, 12), 'Thu 19 Nov'],
    [new Date(2025, 11, 31, 12), 'Wed 31 Dec 2025'],
  ];
  for (const [when, want] of cases) assert.equal(dayLabel(when.toISOString(), now), want, want);
});

test('conversation actions as changes', () => {
  const roles = { inbox: INBOX, sent: SENT, drafts: 'drafts', trash: TRASH, junk: JUNK, archive: ARCHIVE };
  const list = [msg('i', [INBOX], '1'), msg('s', [SENT], '2'), msg('t', [TRASH], '3'), msg('w', [INBOX, 'work'], '4'), msg('a', [ARCHIVE], '5')];
  const cases = [
    ['read', 'read', { current: INBOX }, { update: { i: { 'keywords/$seen': true }, s: { 'keywords/$seen': true }, t: { 'keywords/$seen': true }, w: { 'keywords/$seen': true }, a: { 'keywords/$seen': true } } }],
    ['unstar', 'unstar', { current: null }, { update: Object.fromEntries(list.map((m) => [m.id, { 'keywords/$flagged': null }])) }],
    ['archive from the Inbox leaves Sent alone', 'archive', { current: INBOX }, {
      update: { i: { 'mailboxIds/archive': true, 'mailboxIds/inbox': null }, w: { 'mailboxIds/archive': true, 'mailboxIds/inbox': null } },
    }],
    ['archive from All mail leaves every folder but Sent, Drafts and Trash', 'archive', { current: null }, {
      update: { i: { 'mailboxIds/archive': true, 'mailboxIds/inbox': null }, w: { 'mailboxIds/archive': true, 'mailboxIds/inbox': null, 'mailboxIds/work': null } },
    }],
    ['move to a folder', 'move', { current: INBOX, target: 'work' }, { update: { i: { 'mailboxIds/work': true, 'mailboxIds/inbox': null }, w: { 'mailboxIds/work': true, 'mailboxIds/inbox': null } } }],
    ['delete from the Inbox moves Sent copies too', 'delete', { current: INBOX }, {
      update: { i: { mailboxIds: { trash: true } }, s: { mailboxIds: { trash: true } }, w: { mailboxIds: { trash: true } }, a: { mailboxIds: { trash: true } } },
    }],
    ['delete in Trash destroys the Trash copies', 'delete', { current: TRASH }, { destroy: ['t'], forever: true }],
    ['delete without Trash', 'delete', { current: INBOX, roles: { ...roles, trash: null } }, { destroy: ['i', 's', 't', 'w', 'a'], forever: true }],
  ];
  for (const [name, action, options, want] of cases) {
    assert.deepEqual(threadPatch(action, list, { roles, ...options }), want, name);
  }
  assert.throws(() => threadPatch('archive', list, { roles: { ...roles, archive: null } }), /This account has no Archive folder\./);
  assert.throws(() => threadPatch('move', list, { roles }), /Pick a folder\./);
});
