// The compose dialog's rules as tables: subject prefixes, address lines, mail links, attachment
// limits, the recipients check, the upload label, the undo-send seconds, draft snapshots, the held
// messages kept for a reload, the messages kept on the device and the waits between tries of a
// draft, and the quoted and forwarded bodies.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { installPageDom } from '../support/page-dom.mjs';

const dom = installPageDom();
after(() => dom.window.close());
const c = await import('../../webmail/composeui.js');

test('reply and forward prefixes', () => {
  const rows = [
    ['Re', 'Lunch', 'Re: Lunch'],
    ['Re', 'RE: Lunch', 'RE: Lunch'],
    ['Re', 're:Lunch', 're:Lunch'],
    ['Re', 'Fwd: Lunch', 'Re: Fwd: Lunch'],
    ['Re', 'Reply to me', 'Re: Reply to me'],
    ['Re', '', 'Re: '],
    ['Re', undefined, 'Re: '],
    ['Fwd', 'FWD: Plans', 'FWD: Plans'],
    ['Fwd', 'Re: Plans', 'Fwd: Re: Plans'],
  ];
  for (const [prefix, subject, out] of rows) assert.equal(c.prefixed(prefix, subject), out, `${prefix} ${subject}`);
});

test('address lines quote names that would split', () => {
  const rows = [
    [[{ email: 'a@x.test' }], 'a@x.test'],
    [[{ name: 'Ann Lee', email: 'a@x.test' }, { email: 'b@y.test' }], 'Ann Lee <a@x.test>, b@y.test'],
    [[{ name: 'Lee, Ann', email: 'a@x.test' }], '"Lee, Ann" <a@x.test>'],
    [[{ name: 'Ann "the boss" Lee', email: 'a@x.test' }], '"Ann \\"the boss\\" Lee" <a@x.test>'],
    [[{ name: 'a\\b;c', email: 'a@x.test' }], '"a\\\\b;c" <a@x.test>'],
    [[{ name: '<Ann>', email: 'a@x.test' }], '"<Ann>" <a@x.test>'],
    [[], ''],
    [undefined, ''],
  ];
  for (const [list, out] of rows) assert.equal(c.addressLine(list), out, JSON.stringify(list));
});

test('mail links', async (t) => {
  const empty = { to: '', cc: '', bcc: '', subject: '', body: '' };
  await t.test('read as texts of a new message', () => {
    const rows = [
      ['mailto:ann@example.com', { to: 'ann@example.com' }],
      ['MAILTO:ann+news@example.com', { to: 'ann+news@example.com' }],
      ['mailto:a@x.test,%20b@y.test', { to: 'a@x.test, b@y.test' }],
      ['mailto:?to=ann@example.com&cc=c@x.test&bcc=e@x.test', { to: 'ann@example.com', cc: 'c@x.test', bcc: 'e@x.test' }],
      ['mailto:a@x.test?to=b@x.test', { to: 'a@x.test, b@x.test' }],
      ['mailto:a@x.test?subject=Hello%20there&body=Line%201%0D%0ALine+2',
        { to: 'a@x.test', subject: 'Hello there', body: '<div>Line 1<br>Line+2</div><div><br></div>' }],
      ['mailto:a@x.test?body=%3Cb%3Ebold%3C/b%3E', { to: 'a@x.test', body: '<div>&lt;b&gt;bold&lt;/b&gt;</div><div><br></div>' }],
      ['mailto:a@x.test?Subject=Caps&subject=Later&unknown=x&=y', { to: 'a@x.test', subject: 'Later' }],
      ['mailto:a@x.test?subject=100%', { to: 'a@x.test', subject: '100%' }],
      ['mailto:a@x.test?attach=/etc/passwd&from=boss@x.test&attachment=x', { to: 'a@x.test' }],
    ];
    for (const [href, expected] of rows) assert.deepEqual(c.parseMailto(href), { ...empty, ...expected }, href);
  });
  await t.test('anything else is not a mail link', () => {
    for (const href of ['https://example.com', 'ann@example.com', ' mailto:a@x.test', '', null]) {
      assert.equal(c.parseMailto(href), null, String(href));
    }
  });
});

test('attachment limits', () => {
  const limit = c.MESSAGE_LIMIT;
  const rows = [
    [{ name: 'a.pdf', size: 15000000 }, 0, null],
    [{ name: 'b.pdf', size: 15000000 }, 15000000,
      'Together these files come to 30.0 MB, more than the 25.0 MB one message can carry. Send some of them in a second message.'],
    [{ name: 'big.mov', size: 26000000 }, 0,
      'big.mov is 26.0 MB. Messages can carry up to 25.0 MB of attachments, so try a smaller file or share a link to it instead.'],
    [{ name: 'exact.bin', size: 25000000 }, 0, null],
    [{ name: 'one.bin', size: 1 }, 25000000, 'Together these files come to 25.0 MB, more than the 25.0 MB one message can carry. Send some of them in a second message.'],
  ];
  for (const [file, listed, text] of rows) assert.equal(c.attachmentProblem(file, listed, limit), text, file.name);
  assert.equal(c.attachmentProblem({ name: 'x', size: 3000000 }, 0, 2000000), 'x is 3.0 MB. Messages can carry up to 2.0 MB of attachments, so try a smaller file or share a link to it instead.');
  assert.deepEqual([0, 1, 499, 999999, 1000000, 2560000].map(c.bytesText), ['0 KB', '1 KB', '1 KB', '1000 KB', '1.0 MB', '2.6 MB']);
});

test('the recipients check at Send', () => {
  const rows = [
    [[], 1, null],
    [[], 0, 'Add at least one address in To.'],
    [['bob'], 1, 'Check the address "bob": it isn\'t a complete email address.'],
    [['bob', 'ann@'], 0, 'Check these addresses: "bob", "ann@". They aren\'t complete email addresses.'],
  ];
  for (const [invalid, count, text] of rows) assert.equal(c.recipientProblem(invalid, count), text, JSON.stringify(invalid));
});

test('the Send button while uploads run', () => {
  const rows = [
    [[], 'Uploading…'],
    [[{ size: 100, progress: 0.5 }], 'Uploading 50%…'],
    [[{ size: 300, progress: 1 }, { size: 100, progress: 0 }], 'Uploading 75%…'],
    [[{ size: 0, progress: 0 }], 'Uploading…'],
  ];
  for (const [pending, text] of rows) assert.equal(c.uploadLabel(pending), text, JSON.stringify(pending));
});

test('undo-send seconds', () => {
  const storage = (value) => ({ getItem: () => value });
  const rows = [[null, 5], ['0', 0], ['5', 5], ['10', 10], ['20', 20], ['30', 30], ['15', 5], ['x', 5], ['', 5], [' 10 ', 10], ['-5', 5]];
  for (const [stored, seconds] of rows) assert.equal(c.undoSeconds(storage(stored)), seconds, String(stored));
  assert.equal(c.undoSeconds(null), 5, 'no storage');
  assert.equal(c.undoSeconds({ getItem() { throw new Error('refused'); } }), 5, 'refused storage');
});

test('draft snapshots differ exactly when a save would write something else', () => {
  const base = { from: 0, to: 'a@x.test', cc: '', bcc: '', subject: 'Hi', html: '<div>x</div>', blobIds: ['b1'] };
  assert.equal(c.draftSnapshot(base), c.draftSnapshot({ ...base }));
  for (const change of [{ from: 1 }, { to: 'b@x.test' }, { cc: 'c@x.test' }, { bcc: 'd@x.test' }, { subject: 'Hi!' },
    { html: '<div>y</div>' }, { blobIds: [] }, { blobIds: ['b1', 'b2'] }]) {
    assert.notEqual(c.draftSnapshot({ ...base, ...change }), c.draftSnapshot(base), JSON.stringify(change));
  }
  // Field boundaries cannot run into each other.
  assert.notEqual(c.draftSnapshot({ to: 'a', cc: 'b' }), c.draftSnapshot({ to: 'ab', cc: '' }));
});

test('held messages kept for a reload', () => {
  const now = 1000;
  const list = [{ emailId: 'e1', until: 2000 }, { emailId: 'e2', until: 900 }, { emailId: 'e3', until: 5000 }];
  assert.deepEqual(c.keepSending(list, { emailId: 'e1', until: 3000 }, now).map((e) => [e.emailId, e.until]), [['e3', 5000], ['e1', 3000]]);
  assert.deepEqual(c.keepSending(list, null, now).map((e) => e.emailId), ['e1', 'e3']);
  assert.deepEqual(c.keepSending('junk', null, now), []);
  assert.deepEqual(c.keepSending([null, 7, { emailId: 'x', until: 'soon' }], null, now), []);
});

test('messages kept on the device until the server holds them', () => {
  const entry = (key, subject = key) => ({ key, draftId: null, fields: { subject } });
  const list = [entry('a'), entry('b')];
  assert.deepEqual(c.keepWriting(list, entry('a', 'newer')).map((e) => [e.key, e.fields.subject]), [['b', 'b'], ['a', 'newer']]);
  assert.deepEqual(c.keepWriting(list, null, 'a').map((e) => e.key), ['b'], 'taken out once the server holds it');
  assert.deepEqual(c.keepWriting('junk', entry('c')).map((e) => e.key), ['c']);
  const many = Array.from({ length: 25 }, (_, i) => entry(`k${i}`)).reduce((l, e) => c.keepWriting(l, e), []);
  assert.deepEqual([many.length, many[0].key, many.at(-1).key], [20, 'k5', 'k24'], 'the newest kept');

  const storage = (text) => ({ getItem: (key) => (key === c.writingKey('Ann@X.test') ? text : null) });
  const rows = [
    [JSON.stringify(list), ['a', 'b']],
    [JSON.stringify([entry('a'), null, 3, { key: 'x' }, { key: 5, fields: {} }, { key: 'y', fields: 'text' }]), ['a']],
    ['{"key":"a"}', []],
    ['not json', []],
    [null, []],
  ];
  for (const [text, keys] of rows) assert.deepEqual(c.readWriting(storage(text), c.writingKey('ann@x.test')).map((e) => e.key), keys, String(text));
  assert.deepEqual(c.readWriting({ getItem() { throw new Error('refused'); } }, 'k'), [], 'refused storage');

  assert.deepEqual([1, 2, 3, 4, 5, 9].map(c.retryDelay), [5000, 10000, 20000, 30000, 30000, 30000]);
});

test('quoted and forwarded bodies', async (t) => {
  const html = {
    subject: 'Plans', from: [{ name: 'Ann <boss>', email: 'ann@x.test' }], to: [{ email: 'me@y.test' }],
    sentAt: '2025-03-04T10:00:00Z', receivedAt: '2025-03-04T10:01:00Z',
    htmlBody: [{ partId: '1', type: 'text/html' }],
    bodyValues: { 1: { value: '<p>Hi<script>x()</script></p><div data-signature="">Ann</div>' } },
  };
  const text = { ...html, htmlBody: [{ partId: '2', type: 'text/plain' }], textBody: [{ partId: '2', type: 'text/plain' }], bodyValues: { 2: { value: 'a < b\nline two' } } };
  await t.test('a reply quotes the cleaned body under a line naming the sender', () => {
    const out = c.replyBody(html);
    assert.ok(out.startsWith('<div><br></div><div><br></div><div>On '), out);
    assert.match(out, /, &quot;Ann &lt;boss&gt;&quot; &lt;ann@x\.test&gt; wrote:<\/div><blockquote>/);
    assert.doesNotMatch(out, /script|data-signature/);
    assert.match(out, /<blockquote><p>Hi<\/p><div>Ann<\/div><\/blockquote>$/);
  });
  await t.test('a plain message is quoted as escaped lines', () => {
    assert.match(c.replyBody(text), /<blockquote>a &lt; b<br>line two<\/blockquote>$/);
  });
  await t.test('a forward carries the header block and the body', () => {
    const out = c.forwardBody(html);
    assert.match(out, /---------- Forwarded message ----------<br>From: &quot;Ann &lt;boss&gt;&quot; &lt;ann@x\.test&gt;<br>Date: .+<br>Subject: Plans<br>To: me@y\.test<br><br><\/div><p>Hi<\/p><div>Ann<\/div>$/);
  });
  await t.test('a draft keeps only what is inside its body element', () => {
    const draft = { htmlBody: [{ partId: '1', type: 'text/html' }], bodyValues: { 1: { value: '<html><head><title>t</title></head><body class="x"><div>Mine</div></body></html>' } } };
    assert.equal(c.draftHtml(draft), '<div>Mine</div>');
    assert.equal(c.draftHtml(text), 'a &lt; b<br>line two');
  });
});
