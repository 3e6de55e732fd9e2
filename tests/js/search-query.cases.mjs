// The search query language as tables of cases. Run by search-query.test.mjs once per time zone
// (TZ set for the process); rows whose answer depends on the zone carry one answer per zone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as q from '../../webmail/search-query.js';

const ZONE = process.env.TZ ?? '';
const ZONES = ['UTC', 'Africa/Nairobi', 'America/New_York'];
const zoned = (answers) => {
  assert.ok(ZONES.includes(ZONE), `run with TZ set to one of ${ZONES.join(', ')}`);
  return answers[ZONES.indexOf(ZONE)];
};

const MAILBOXES = [
  { id: 'm-in', name: 'Inbox', role: 'inbox' },
  { id: 'm-sent', name: 'Sent Items', role: 'sent' },
  { id: 'm-drafts', name: 'Drafts', role: 'drafts' },
  { id: 'm-junk', name: 'Spam', role: 'junk' },
  { id: 'm-trash', name: 'Bin', role: 'trash' },
  { id: 'm-proj', name: 'Projects', role: null },
  { id: 'm-alpha', name: 'Project Alpha', role: null },
  { id: 'm-old', name: 'Old Stuff', role: null },
  { id: 'm-path', name: 'Receipts', role: null, path: 'Archive/2025/Receipts' },
];
const LABELS = [{ id: '7', name: 'Clients' }];
// 12:00 UTC on the day New York moves its clocks forward (2026-03-08, 02:00 local).
const NOW = new Date(Date.UTC(2026, 2, 8, 12));
const CONTEXT = { mailboxes: MAILBOXES, labels: LABELS, now: NOW };
const HIDDEN = { inMailboxOtherThan: ['m-junk', 'm-trash'] };
const NOT = (c) => ({ operator: 'NOT', conditions: [c] });
const AND = (...c) => ({ operator: 'AND', conditions: c });
const OR = (...c) => ({ operator: 'OR', conditions: c });
const parse = (input) => q.parseQuery(input, CONTEXT);

test('tokens', () => {
  const t = (kind, value, neg, raw, quoted = false) => ({ kind, value, neg, raw, quoted });
  const cases = [
    ['supplier invoice', [t('text', 'supplier', false, 'supplier'), t('text', 'invoice', false, 'invoice')]],
    ['from: billing', [t('text', 'billing', false, 'billing')]],
    ['from:', []],
    ['-from:', []],
    ['tocc:', []],
    ['  -  ', []],
    ['-- x', [t('text', 'x', false, 'x')]],
    ['-draft', [t('text', 'draft', true, '-draft')]],
    ['10:30 https://x.example/a', [t('text', '10:30', false, '10:30'), t('text', 'https://x.example/a', false, 'https://x.example/a')]],
    ['foo:bar', [t('text', 'foo:bar', false, 'foo:bar')]],
    ['-foo:"a b"', [t('phrase', 'foo:a b', true, '-foo:"a b"', true)]],
    ['"late fee', [t('phrase', 'late fee', false, '"late fee', true)]],
    ['-"late fee" x', [t('phrase', 'late fee', true, '-"late fee"', true), t('text', 'x', false, 'x')]],
    ['"  "', []],
    ['FROM:Ann', [t('from', 'Ann', false, 'FROM:Ann')]],
    ['tocc:ann newer:2d older:1y file:x', [
      t('recipient', 'ann', false, 'tocc:ann'), t('newer_than', '2d', false, 'newer:2d'),
      t('older_than', '1y', false, 'older:1y'), t('filename', 'x', false, 'file:x'),
    ]],
    ['from:" Ann Lee "', [t('from', 'Ann Lee', false, 'from:" Ann Lee "', true)]],
    ['from:""', []],
    ['subject:a:b', [t('subject', 'a:b', false, 'subject:a:b')]],
    ['"a"b', [t('phrase', 'a', false, '"a"', true), t('text', 'b', false, 'b')]],
  ];
  for (const [input, expected] of cases) assert.deepEqual(q.tokenize(input), expected, input);
});

test('rebuilding the query without a term, quoting values', () => {
  const removals = [
    ['from:ann  "late fee"   -x', 1, 'from:ann -x'],
    ['from:ann "late fee" -x', 0, '"late fee" -x'],
    ['from: billing x', 0, 'x'],
    ['a b', 5, 'a b'],
  ];
  for (const [input, index, expected] of removals) assert.equal(q.removeTerm(input, index), expected, input);
  const quotes = [['Ann', 'Ann'], [' Ann Lee ', '"Ann Lee"'], ['say "hi"', '"say hi"'], ['""', ''], ['a\tb', '"a\tb"']];
  for (const [input, expected] of quotes) assert.equal(q.quoteValue(input), expected, input);
});

test('filters of every operator, plain and negated', () => {
  const cases = [
    ['', HIDDEN],
    ['invoice', AND({ text: 'invoice' }, HIDDEN)],
    ['supplier invoice', AND({ text: 'supplier' }, { text: 'invoice' }, HIDDEN)],
    ['-draft', AND(NOT({ text: 'draft' }), HIDDEN)],
    ['from:ann "late fee" word', AND({ text: 'late fee' }, { text: 'word' }, { from: 'ann' }, HIDDEN)],
    ['-"late fee"', AND(NOT({ text: 'late fee' }), HIDDEN)],
    ['from:billing', AND({ from: 'billing' }, HIDDEN)],
    ['-from:billing', AND(NOT({ from: 'billing' }), HIDDEN)],
    ['to:ann', AND({ to: 'ann' }, HIDDEN)],
    ['-cc:ann', AND(NOT({ cc: 'ann' }), HIDDEN)],
    ['bcc:ann', AND({ bcc: 'ann' }, HIDDEN)],
    ['subject:"Q3 report"', AND({ subject: 'Q3 report' }, HIDDEN)],
    ['recipient:ann', AND(OR({ to: 'ann' }, { cc: 'ann' }, { bcc: 'ann' }), HIDDEN)],
    ['-tocc:ann', AND(NOT(OR({ to: 'ann' }, { cc: 'ann' }, { bcc: 'ann' })), HIDDEN)],
    ['has:Attachments', AND({ hasAttachment: true }, HIDDEN)],
    ['-has:attachment', AND(NOT({ hasAttachment: true }), HIDDEN)],
    ['has:flag', AND({ hasKeyword: '$flagged' }, HIDDEN)],
    ['-has:STARRED', AND(NOT({ hasKeyword: '$flagged' }), HIDDEN)],
    ['filename:Report', AND({ hasAttachment: true }, HIDDEN)],
    ['-filename:invoice', HIDDEN],
    ['type:pdf', AND({ hasAttachment: true }, HIDDEN)],
    ['-type:zip', HIDDEN],
    ['filename:report type:pdf has:attachment', AND({ hasAttachment: true }, HIDDEN)],
    ['is:unread', AND({ notKeyword: '$seen' }, HIDDEN)],
    ['-is:unread', AND(NOT({ notKeyword: '$seen' }), HIDDEN)],
    ['is:read', AND({ hasKeyword: '$seen' }, HIDDEN)],
    ['is:Seen', AND({ hasKeyword: '$seen' }, HIDDEN)],
    ['is:flagged', AND({ hasKeyword: '$flagged' }, HIDDEN)],
    ['is:unstarred', AND({ notKeyword: '$flagged' }, HIDDEN)],
    ['-is:unflagged', AND(NOT({ notKeyword: '$flagged' }), HIDDEN)],
    ['in:inbox', { inMailbox: 'm-in' }],
    ['in:spam', { inMailbox: 'm-junk' }],
    ['in:Projects/', { inMailbox: 'm-proj' }],
    ['in:inbox in:sent', OR({ inMailbox: 'm-in' }, { inMailbox: 'm-sent' })],
    ['-in:sent', { inMailboxOtherThan: ['m-junk', 'm-trash', 'm-sent'] }],
    ['-in:trash', HIDDEN],
    ['in:inbox -in:sent', AND({ inMailbox: 'm-in' }, { inMailboxOtherThan: ['m-sent'] })],
    ['in:anywhere', null],
    ['in:ALL -in:junk', { inMailboxOtherThan: ['m-junk'] }],
    ['-in:anywhere', HIDDEN],
    ['in:starred', AND({ hasKeyword: '$flagged' }, HIDDEN)],
    ['-in:starred', AND(NOT({ hasKeyword: '$flagged' }), HIDDEN)],
    ['larger:1.5M', AND({ minSize: 1572864 }, HIDDEN)],
    ['-larger:5M', AND({ maxSize: 5242880 }, HIDDEN)],
    ['smaller:300k', AND({ maxSize: 307200 }, HIDDEN)],
    ['-smaller:1024', AND({ minSize: 1024 }, HIDDEN)],
    ['label:CLIENTS', AND({ hasKeyword: '$pm_7' }, HIDDEN)],
    ['-label:clients', AND(NOT({ hasKeyword: '$pm_7' }), HIDDEN)],
    ['account:all', HIDDEN],
    ['is:foo has:bar', HIDDEN],
  ];
  for (const [input, expected] of cases) assert.deepEqual(parse(input).filter, expected, input);
  const bare = q.parseQuery('from:a', { mailboxes: [{ id: 'i', name: 'Inbox', role: 'inbox' }] });
  assert.deepEqual(bare.filter, { from: 'a' }, 'an account without Junk or Trash adds no exclusion');
  assert.equal(q.parseQuery('x', {}).filter.text, 'x', 'no folders at all');
});

test('dates, ages and their negations in each zone', () => {
  const cases = [
    ['before:2026', { before: zoned(['2026-01-01T00:00:00Z', '2025-12-31T21:00:00Z', '2026-01-01T05:00:00Z']) }],
    ['-before:2026-07', { after: zoned(['2026-07-01T00:00:00Z', '2026-06-30T21:00:00Z', '2026-07-01T04:00:00Z']) }],
    ['after:2026/3/8', { after: zoned(['2026-03-08T00:00:00Z', '2026-03-07T21:00:00Z', '2026-03-08T05:00:00Z']) }],
    ['-after:2026.03.09', { before: zoned(['2026-03-09T00:00:00Z', '2026-03-08T21:00:00Z', '2026-03-09T04:00:00Z']) }],
    // One calendar day back across New York's clock change is 23 hours there.
    ['newer_than:1d', { after: zoned(['2026-03-07T12:00:00Z', '2026-03-07T12:00:00Z', '2026-03-07T13:00:00Z']) }],
    ['newer:24h', { after: '2026-03-07T12:00:00Z' }],
    ['-newer_than:2w', { before: zoned(['2026-02-22T12:00:00Z', '2026-02-22T12:00:00Z', '2026-02-22T13:00:00Z']) }],
    ['older_than:1m', { before: zoned(['2026-02-08T12:00:00Z', '2026-02-08T12:00:00Z', '2026-02-08T13:00:00Z']) }],
    ['-older:1Y', { after: zoned(['2025-03-08T12:00:00Z', '2025-03-08T12:00:00Z', '2025-03-08T13:00:00Z']) }],
  ];
  for (const [input, condition] of cases) assert.deepEqual(parse(input).filter, AND(condition, HIDDEN), input);
});

test('problems keep their place and add no condition', () => {
  const cases = [
    ['has:foo', 'Unknown has:foo. Try has:attachment.'],
    ['type:pdf,foo|Bar', 'Unknown type: foo, bar. Try pdf, image, sheet or doc.'],
    ['type:,', 'Unknown type: ,. Try pdf, image, sheet or doc.'],
    ['is:new', 'Unknown is:new. Try is:unread, is:read or is:starred.'],
    ['in:nowhere', 'No folder called "nowhere".'],
    ['before:2026-02-31', '"2026-02-31" isn\'t a date. Use YYYY-MM-DD.'],
    ['after:2026-13', '"2026-13" isn\'t a date. Use YYYY-MM-DD.'],
    ['-before:yesterday', '"yesterday" isn\'t a date. Use YYYY-MM-DD.'],
    ['newer_than:soon', '"soon" isn\'t an age. Use 7d, 2w, 3m or 1y.'],
    ['older:1.5d', '"1.5d" isn\'t an age. Use 7d, 2w, 3m or 1y.'],
    ['larger:big', '"big" isn\'t a size. Use 5M or 300K.'],
    ['smaller:5T', '"5T" isn\'t a size. Use 5M or 300K.'],
    ['label:nope', 'No label called "nope".'],
    ['account:foo', 'Use account:all to search every account on this device.'],
    ['-account:all', 'Use account:all to search every account on this device.'],
  ];
  for (const [input, problem] of cases) {
    const parsed = parse(`word ${input}`);
    assert.deepEqual(parsed.problems, [problem], input);
    assert.equal(parsed.terms[1].invalid, problem, input);
    assert.deepEqual(parsed.filter, AND({ text: 'word' }, HIDDEN), input);
    assert.equal(parsed.empty, false, input);
  }
  const invalid = parse('is:foo in:nowhere');
  assert.deepEqual([invalid.filter, invalid.empty, invalid.problems.length], [HIDDEN, true, 2]);
  assert.equal(parse('-in:anywhere').empty, false, 'an ignored term is no problem');
});

test('everything else a parse answers', () => {
  const parsed = parse('"Late  Fee" -"x y" from:Ann to:bo cc:cy bcc:di recipient:ed subject:Q3 -from:zed filename:Report '
    + '-filename:Draft type:pdf,xls -type:zip in:inbox in:inbox -in:sent account:ANY in:anywhere');
  assert.deepEqual(parsed.post, {
    phrases: ['late fee'], filenames: ['report'], notFilenames: ['draft'], types: [['pdf', 'sheet']], notTypes: ['archive'],
  });
  assert.deepEqual(parsed.needs, { attachments: true, body: true });
  assert.deepEqual(parsed.highlight, { text: ['Late  Fee'], from: ['Ann'], to: ['bo', 'cy', 'di', 'ed'], subject: ['Q3'] });
  assert.deepEqual(parsed.scope, { folders: ['m-in'], exclude: ['m-sent'] });
  assert.equal(parsed.allAccounts, true);
  assert.equal(parsed.anywhere, true);
  assert.equal(parsed.terms.find((t) => t.kind === 'in').mailboxId, 'm-in');
  const plain = parse('x');
  assert.deepEqual([plain.needs, plain.allAccounts, plain.anywhere, plain.scope],
    [{ attachments: false, body: false }, false, false, { folders: null, exclude: ['m-junk', 'm-trash'] }]);
  assert.deepEqual(parse('-filename:a').needs, { attachments: true, body: false });
});

test('sizes, dates and ages as values', () => {
  const sizes = [['5M', 5242880], ['5 MB', 5242880], ['300k', 307200], ['1024', 1024], ['1.5M', 1572864], ['2g', 2147483648],
    ['1kb', 1024], ['0.1K', 102], ['5T', null], ['M', null], ['-5M', null], ['5 M B', null], ['', null]];
  for (const [input, bytes] of sizes) assert.equal(q.parseSize(input), bytes, input);
  const dates = [
    ['2026', [2026, 0, 1]], ['2026-02', [2026, 1, 1]], ['2026/2/28', [2026, 1, 28]], ['2024-02-29', [2024, 1, 29]],
    ['2026.12.31', [2026, 11, 31]], ['2026-02-31', null], ['2025-02-29', null], ['2026-00-10', null], ['2026-1-32', null],
    ['2026-01/02', null], ['26-01-01', null], ['2026-001-01', null], ['today', null],
  ];
  for (const [input, parts] of dates) {
    const date = q.parseDate(input);
    if (parts === null) assert.equal(date, null, input);
    else {
      assert.deepEqual([date.getFullYear(), date.getMonth(), date.getDate()], parts, input);
      assert.deepEqual([date.getHours(), date.getMinutes(), date.getSeconds(), date.getMilliseconds()], [0, 0, 0, 0], input);
    }
  }
  // Calendar months and years keep the wall time; a missing day becomes the month's last.
  const endOfMarch = new Date(2026, 2, 31, 9, 30);
  const ages = [
    ['1m', [2026, 1, 28]], ['13m', [2025, 1, 28]], ['1 M', [2026, 1, 28]], ['1y', [2025, 2, 31]], ['1w', [2026, 2, 24]],
    ['31d', [2026, 1, 28]],
  ];
  for (const [input, parts] of ages) {
    const moment = q.parseAge(input, endOfMarch);
    assert.deepEqual([moment.getFullYear(), moment.getMonth(), moment.getDate(), moment.getHours(), moment.getMinutes()],
      [...parts, 9, 30], input);
  }
  const leap = q.parseAge('1y', new Date(2024, 1, 29, 8));
  assert.deepEqual([leap.getFullYear(), leap.getMonth(), leap.getDate()], [2023, 1, 28]);
  assert.equal(q.parseAge('3h', NOW).getTime(), NOW.getTime() - 3 * 3600000);
  for (const bad of ['1', 'd', '1.5d', '-1d', '1 day', '1x']) assert.equal(q.parseAge(bad, NOW), null, bad);
});

test('attachment kinds', () => {
  const types = [['pdf', ['pdf']], ['PDF, Images | excel', ['pdf', 'image', 'sheet']], ['word,docx,document', ['doc', 'doc', 'doc']],
    ['ppt|zip|ics|invite|photo|picture|csv', ['slides', 'archive', 'calendar', 'calendar', 'image', 'image', 'sheet']],
    ['Weird', ['weird']], [' , |', []]];
  for (const [input, kinds] of types) assert.deepEqual(q.attachmentTypes(input), kinds, input);
  const files = [
    [{ type: 'application/PDF', name: 'x' }, 'pdf'],
    [{ type: 'application/octet-stream', name: 'scan.PDF' }, 'pdf'],
    [{ type: 'image/heic', name: 'a' }, 'image'],
    [{ type: '', name: 'photo.jpeg' }, 'image'],
    [{ type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', name: 'x' }, 'sheet'],
    [{ type: 'text/csv', name: 'x' }, 'sheet'],
    [{ name: 'budget.numbers' }, 'sheet'],
    [{ type: 'application/vnd.ms-powerpoint', name: 'x' }, 'slides'],
    [{ name: 'deck.key' }, 'slides'],
    [{ type: 'application/msword', name: 'x' }, 'doc'],
    [{ type: 'application/rtf', name: 'x' }, 'doc'],
    [{ name: 'notes.txt' }, 'doc'],
    [{ type: 'application/x-7z-compressed', name: 'x' }, 'archive'],
    [{ name: 'backup.tgz' }, 'archive'],
    [{ type: 'text/calendar', name: 'x' }, 'calendar'],
    [{ name: 'invite.ics' }, 'calendar'],
    [{ type: 'audio/mpeg', name: 'x' }, 'audio'],
    [{ type: 'video/mp4', name: 'clip.mov' }, 'video'],
    [{ type: 'application/octet-stream', name: 'file.abcdef' }, 'other'],
    [{ name: 'no-extension' }, 'other'],
    [{}, 'other'],
    // A PDF type beats an image extension; an image type beats a sheet extension.
    [{ type: 'application/pdf', name: 'a.png' }, 'pdf'],
    [{ type: 'image/png', name: 'a.csv' }, 'image'],
  ];
  for (const [a, kind] of files) assert.equal(q.classifyAttachment(a), kind, JSON.stringify(a));
});

test('folder look-up', () => {
  const cases = [
    ['inbox', 'm-in'], ['SENT', 'm-sent'], ['draft', 'm-drafts'], ['spam', 'm-junk'], ['junk', 'm-junk'],
    ['deleted', 'm-trash'], ['bin', 'm-trash'], ['Projects/', 'm-proj'], ['/projects', 'm-proj'],
    ['sent items', 'm-sent'], ['archive/2025/receipts', 'm-path'], ['m-alpha', 'm-alpha'], ['old_stuff', 'm-old'],
    ['old-stuff', 'm-old'], ['project', 'm-proj'], ['project a', 'm-alpha'], ['archive', undefined], ['', undefined], ['/', undefined],
    ['nothing', undefined],
  ];
  for (const [word, id] of cases) assert.equal(q.findMailbox(MAILBOXES, word)?.id, id, word);
  const named = [{ id: 'j', name: 'Junk', role: null }, { id: 'a', name: 'Archive', role: null }];
  assert.equal(q.findMailbox(named, 'junk').id, 'j', 'a folder word without its role falls back to names');
  assert.equal(q.findMailbox(named, 'archived'), undefined);
});

test('checks on this device for hosted accounts', () => {
  const file = (name, type, extra = {}) => ({ name, type, ...extra });
  const inline = file('logo.png', 'image/png', { cid: 'x@y', disposition: 'inline' });
  const attachedPicture = file('photo.png', 'IMAGE/png', { cid: 'p@y', disposition: 'attachment' });
  const mail = (attachments, extra = {}) => ({ attachments, subject: '', from: [], to: [], cc: [], preview: '', ...extra });
  assert.deepEqual(q.realAttachments(mail([inline, attachedPicture, file('a.pdf', 'application/pdf')])).map((a) => a.name),
    ['photo.png', 'a.pdf']);
  const cases = [
    ['filename:report', [file('Q3-Report.pdf', 'application/pdf'), file('x.png', 'image/png')], ['Q3-Report.pdf']],
    ['filename:report type:pdf', [file('report.docx', 'application/msword'), file('report.pdf', 'application/pdf')], ['report.pdf']],
    ['type:pdf,image type:image', [file('a.pdf', 'application/pdf'), file('b.jpg', '')], ['b.jpg']],
    ['filename:logo', [inline], []],
    ['-filename:draft', [], ['']],
    ['-filename:draft', [inline], ['']],
    ['-filename:draft', [file('a.pdf', 'application/pdf')], ['a.pdf']],
    ['-filename:draft', [file('DRAFT.pdf', 'application/pdf')], []],
    ['-type:zip', [file('a.pdf', 'application/pdf'), file('b.zip', 'application/zip')], []],
    ['filename:a -type:zip', [file('a.pdf', 'application/pdf')], ['a.pdf']],
  ];
  for (const [input, attachments, names] of cases) {
    const parsed = parse(input);
    const email = mail(attachments);
    assert.deepEqual(q.matchingAttachments(email, parsed.post).map((a) => a.name ?? ''), names, input);
    assert.equal(q.passesPost(email, parsed), names.length > 0, input);
  }
  const letter = mail([], {
    subject: 'About the fee',
    from: [{ name: 'Ann  Lee', email: 'ann@example.com' }],
    to: [{ email: 'bo@example.com' }],
    cc: [{ name: 'Cy', email: 'cy@example.com' }],
    preview: 'Hello',
    bodyValues: { 1: { value: 'A LATE\n\n  fee applies' } },
  });
  const phrases = [
    ['"late fee"', true], ['"late fee applies" "about the"', true], ['"fee late"', false], ['"ann lee <ann@example.com>"', true],
    ['"<bo@example.com> cy <cy@example.com>"', true], ['"<bo@example.com>, cy"', false], ['"hello a late"', true], ['-"late fee" "nothing here"', false],
  ];
  for (const [input, passes] of phrases) assert.equal(q.passesPost(letter, parse(input)), passes, input);
  assert.equal(q.passesPost({}, parse('from:x')), true, 'no device checks');
});

test('accounts of other providers: the server term and the checks here', () => {
  const terms = [
    ['from:someone "short" longest', 'longest'],
    ['abc xyz', 'abc'],
    ['-longword ab', 'ab'],
    ['from:anne subject:budget', 'budget'],
    ['to:abcdef filename:abcdef', 'abcdef'],
    ['is:unread has:attachment -from:zzzzzzz', null],
    ['bcc:secret', null],
  ];
  for (const [input, term] of terms) assert.equal(q.imapServerTerm(parse(input)), term, input);

  const row = {
    from: [{ name: 'Ann Lee', email: 'ann@example.com' }],
    to: [{ name: '', email: 'bo@example.com' }],
    cc: [{ name: 'Cy', email: 'cy@example.com' }],
    subject: 'Q3   Budget',
    receivedAt: '2026-03-01T10:00:00Z',
    keywords: { $seen: true },
    hasAttachment: false,
    size: 2048,
  };
  const cases = [
    ['from:"ann lee"', true], ['from:example.com', true], ['-from:ann', false], ['to:bo@', true], ['to:cy', false],
    ['recipient:cy', true], ['-tocc:cy', false], ['subject:"q3 budget"', true], ['subject:report', false],
    ['has:attachment', false], ['-has:attachment', true], ['has:star', false], ['is:read', true], ['is:unread', false],
    ['-is:unread', true], ['is:starred', false], ['is:unstarred', true], ['filename:x', false], ['-filename:x', true],
    ['type:pdf', false], ['-type:pdf', true], ['before:2026-03-02', true], ['after:2026-03-02', false],
    ['-after:2026-03-02', true], ['newer_than:2w', true], ['newer_than:1w', false], ['older_than:3d', true],
    ['larger:2K', true], ['larger:3K', false], ['-larger:3K', true], ['smaller:2K', false], ['smaller:3K', true],
    ['cc:nobody bcc:nobody label:clients in:sent account:all words "and phrases"', true],
    ['is:bogus before:junk', true],
  ];
  for (const [input, passes] of cases) assert.equal(q.passesLocal(row, parse(input), NOW), passes, input);
  const bare = { subject: 'x' };
  assert.equal(q.passesLocal(bare, parse('larger:1M smaller:1K'), NOW), true, 'no size known');
  assert.equal(q.passesLocal(bare, parse('-larger:1M'), NOW), false, 'inverted');
  assert.equal(q.passesLocal(bare, parse('before:1990'), NOW), true, 'no time counts as 0');
  assert.equal(q.passesLocal({ ...row, hasAttachment: true }, parse('filename:x type:pdf'), NOW), true);
});

test('marks', () => {
  const hits = (text, needles) => q.highlight(text, needles).map((p) => (p.hit ? `[${p.text}]` : p.text)).join('');
  const cases = [
    ['Learn C++ today', ['c++'], 'Learn [C++] today'],
    ['A (draft) for $5 only', ['(draft', '$5'], 'A ([draft]) for [$5] only'],
    ['a.b axb', ['a.b'], '[a.b] axb'],
    ['Invoices and invoice', ['"invoice",'], '[Invoice]s and [invoice]'],
    ['ÉCOLE école', ['école'], '[ÉCOLE] [école]'],
    ['the theme', ['the theme'], '[the] [theme]'],
    ['abcd', ['abc', 'abcd'], '[abcd]'],
    ['a b', ['a', 'b', ''], 'a b'],
    ['', ['x'], ''],
    ['x [y] \\z |w', ['[y]', '\\z', '|w'], 'x [[y]] [\\z] [|w]'],
  ];
  for (const [text, needles, expected] of cases) assert.equal(hits(text, needles), expected, text);
  assert.deepEqual(q.highlight('plain', []), [{ text: 'plain', hit: false }]);
  assert.deepEqual(q.highlight('', ['ab']), [{ text: '', hit: false }]);
});

test('chip texts', () => {
  const chip = (input, options = { mailboxes: MAILBOXES }) => parse(input).terms.map((t) => q.chipLabel(t, options));
  const cases = [
    ['word -other', ['words: word', 'without: other']],
    ['"late fee" -"x y"', ['phrase: “late fee”', 'without: “x y”']],
    ['from:Ann -to:bo cc:c -bcc:d subject:S', ['from: Ann', 'not to: bo', 'cc: c', 'not bcc: d', 'subject: S']],
    ['tocc:ann -recipient:bo', ['to/cc: ann', 'not to/cc: bo']],
    ['has:attachment -has:ATTACHMENTS has:flag -has:star', ['has attachment', 'no attachment', 'starred', 'not starred']],
    ['file:Report -filename:x', ['file name: Report', 'not file name: x']],
    ['type:pdf,XLS|zip|ics -type:images type:Weird', ['PDF or spreadsheet or zip or invite attachment', 'not image attachment',
      'Weird attachment']],
    ['is:UNREAD -is:starred', ['unread', 'not starred']],
    ['in:anywhere in:ALL in:spam -in:projects in:Old_stuff in:nowhere', ['incl. Junk + Deleted', 'incl. Junk + Deleted',
      'in: Junk', 'not in: Projects', 'in: Old Stuff', 'in: nowhere']],
    ['in:trash in:sent', ['in: Deleted', 'in: Sent']],
    ['before:2026 -before:2026-02 after:2026-03 -after:2026-04', ['before 2026', 'on or after 2026-02', 'from 2026-03',
      'before 2026-04']],
    ['newer_than:1d newer:01d -newer_than:2w older:3m -older_than:1y newer:1H older:soon -newer:x',
      ['last 1 day', 'last 01 days', 'older than 2 weeks', 'older than 3 months', 'last 1 year', 'last 1 hour', 'older than soon',
        'older than x']],
    ['larger:1.5M larger:5M -larger:2G smaller:300k -smaller:100 larger:big smaller:1.05G larger:1536',
      ['larger than 1.5 MB', 'larger than 5 MB', 'up to 2 GB', 'smaller than 300 KB', 'at least 100 bytes', 'larger: big',
        'smaller than 1.1 GB', 'larger than 2 KB']],
    ['label:Clients -label:x', ['label: Clients', 'not label: x']],
  ];
  for (const [input, labels] of cases) assert.deepEqual(chip(input), labels, input);
  assert.deepEqual(chip('account:all', { accountCount: 3 }), ['all 3 accounts']);
  assert.deepEqual(chip('account:all', { accountCount: 1 }), ['all accounts']);
});

test('the Filters panel and query text', () => {
  const form = (fields) => ({ ...q.EMPTY_FORM, ...fields });
  const toQuery = [
    [{}, ''],
    [{ words: '  invoice "late fee" -draft ', from: 'Ann Lee', recipient: 'bo', subject: 'say "hi"' },
      'invoice "late fee" -draft from:"Ann Lee" recipient:bo subject:"say hi"'],
    [{ from: ' ', attachment: 'any', filename: 'q3 report' }, 'has:attachment filename:"q3 report"'],
    [{ attachment: 'sheet', date: '7d' }, 'type:sheet newer_than:7d'],
    [{ date: '30d' }, 'newer_than:30d'], [{ date: '1y' }, 'newer_than:1y'],
    [{ date: 'year' }, `after:${NOW.getFullYear()}-01-01`],
    [{ date: 'custom', after: '2026-01-05', before: '2026-02-01' }, 'after:2026-01-05 before:2026-02-01'],
    [{ date: 'custom', before: '2026-02-01' }, 'before:2026-02-01'],
    [{ after: '2026-01-05' }, ''],
    [{ scope: 'anywhere' }, 'in:anywhere'], [{ scope: 'Old Stuff' }, 'in:"Old Stuff"'],
    [{ unread: true, starred: true, larger: true, allAccounts: true }, 'is:unread is:starred larger:5M account:all'],
  ];
  for (const [fields, text] of toQuery) assert.equal(q.queryFromForm(form(fields), NOW), text, JSON.stringify(fields));

  const fromQuery = [
    ['invoice from:Ann from:Bo -subject:x subject:"Q3 plan"', { words: 'invoice from:Bo -subject:x', from: 'Ann', subject: 'Q3 plan' }],
    ['tocc:bo has:Attachment type:pdf', { recipient: 'bo', attachment: 'any', words: 'type:pdf' }],
    ['type:excel filename:"q3 report"', { attachment: 'sheet', filename: 'q3 report' }],
    ['type:pdf,doc', { words: 'type:pdf,doc' }],
    ['type:zip', { words: 'type:zip' }],
    ['newer_than:7d newer:30d', { date: '7d', words: 'newer:30d' }],
    ['newer_than:2d', { words: 'newer_than:2d' }],
    ['after:2026-01-05 before:2026-02-01 after:2026-01-09', { date: 'custom', after: '2026-01-09', before: '2026-02-01' }],
    ['after:2026-1-5 before:2026-02-31', { words: 'after:2026-1-5 before:2026-02-31' }],
    ['newer:1y after:2026-01-05', { date: '1y', words: 'after:2026-01-05' }],
    ['in:Spam in:inbox', { scope: 'spam', words: 'in:inbox' }],
    ['in:ALL', { scope: 'anywhere' }],
    ['-in:trash', { words: '-in:trash' }],
    ['is:unread is:flagged is:read', { unread: true, starred: true, words: 'is:read' }],
    ['larger:5M larger:10M', { larger: true, words: 'larger:10M' }],
    ['account:foo', { allAccounts: true }],
    ['-account:all', { words: '-account:all' }],
  ];
  for (const [text, fields] of fromQuery) assert.deepEqual(q.formFromQuery(text), form(fields), text);

  const roundTrips = [
    { words: 'invoice -draft', from: 'Ann Lee', recipient: 'bo', subject: 'plan', attachment: 'pdf', filename: 'q3',
      date: '30d', scope: 'anywhere', unread: true, starred: true, larger: true, allAccounts: true },
    { attachment: 'any', date: 'custom', after: '2026-01-05', before: '2026-02-01', scope: 'old stuff' },
    { words: '"late fee"', attachment: 'image', date: '1y' },
  ];
  for (const fields of roundTrips) {
    assert.deepEqual(q.formFromQuery(q.queryFromForm(form(fields), NOW)), form(fields), JSON.stringify(fields));
  }
});
