// The page's client for accounts of other providers, against a recording stand-in for the shell's
// command call (answers from a table) and a stand-in resolver for the mail-exchanger look-up: the
// ids, the error classes, the folder-by-folder commands, the shapes handed to the screens, drafts
// and sending, and the server guesses.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { setOnline } from '../support/jmap-client.mjs';
import { webmailDir } from '../support/paths.mjs';

const ext = await import(pathToFileURL(path.join(webmailDir, 'ext.js')).href);
const { AuthError, OfflineError } = await import(pathToFileURL(path.join(webmailDir, 'client.js')).href);
const { ExtMail, SEP, splitId } = ext;

const CONFIG = {
  id: 'acc-1', email: 'ann@example.org', name: 'Ann Example', username: 'ann@example.org',
  imap: { host: 'imap.example.org', port: 993, security: 'tls' },
  smtp: { host: 'smtp.example.org', port: 465, security: 'tls' },
  providerName: 'Example',
};
const FOLDERS = [
  { path: 'INBOX', name: 'INBOX', fullName: 'Inbox', delimiter: '/', role: 'inbox', total: 12, unread: 3, selectable: true },
  { path: '[Gmail]', name: '[Gmail]', fullName: '[Gmail]', delimiter: '/', role: null, total: 0, unread: 0, selectable: false },
  { path: '[Gmail]/Drafts', name: 'Drafts', fullName: '[Gmail]/Drafts', delimiter: '/', role: 'drafts', total: 1, unread: 0, selectable: true },
  { path: '[Gmail]/Trash', name: 'Trash', fullName: '[Gmail]/Trash', delimiter: '/', role: 'trash', selectable: true },
];
const ADDR = (name, email) => ({ name, email });
const id = (folder, uid) => `${folder}${SEP}${uid}`;

// The stand-in for the shell: every call is recorded; `answers` gives each command's answer (a value,
// a function of the arguments, or {reject} for a rejection with that value).
let calls;
function shell(answers = {}) {
  calls = [];
  globalThis.__SHELL__ = {
    invokeCommand(name, args) {
      calls.push([name, structuredClone(args)]);
      const answer = Object.hasOwn(answers, name) ? answers[name] : null;
      try {
        if (answer !== null && typeof answer === 'object' && Object.hasOwn(answer, 'reject')) return Promise.reject(answer.reject);
        return Promise.resolve(typeof answer === 'function' ? answer(args) : answer);
      } catch (failure) {
        return Promise.reject(failure);
      }
    },
  };
}
const commands = () => calls.map(([name]) => name);
const argsOf = (name) => calls.filter(([n]) => n === name).map(([, args]) => args);

const realFetch = globalThis.fetch;
beforeEach(() => {
  setOnline(true);
  shell();
});
afterEach(() => {
  delete globalThis.__SHELL__;
  globalThis.fetch = realFetch;
  mock.timers.reset();
});

async function listed(answers = {}) {
  shell({ ext_folders: FOLDERS, ...answers });
  const mail = new ExtMail(CONFIG);
  await mail.connect();
  calls.length = 0;
  return mail;
}

test('ids: a message id is cut at its last separator, an attachment id at its last two', async (t) => {
  const cases = [
    ['INBOX\u00011', 'INBOX', 1],
    ['[Gmail]/All Mail\u000142', '[Gmail]/All Mail', 42],
    ['Work/2024 "Q1" & notes\u00017', 'Work/2024 "Q1" & notes', 7],
    ['Entw&APw-rfe.caf\u00e9\u00014294967295', 'Entw&APw-rfe.caf\u00e9', 4294967295],
    ['a\u0001b\u00019', 'a\u0001b', 9],
  ];
  for (const [text, folder, uid] of cases) {
    await t.test(JSON.stringify(text), () => assert.deepEqual(splitId(text), { folder, uid }));
  }
  await t.test('an attachment of a message in a folder with odd characters', async () => {
    shell({ ext_attachment: new Uint8Array([1, 2, 3]).buffer });
    const mail = new ExtMail(CONFIG);
    await mail.getBlob(`${id('Work/"Q1"', 5)}${SEP}2.1`, 'a.bin', '');
    assert.deepEqual(argsOf('ext_attachment'), [{ config: CONFIG, folder: 'Work/"Q1"', uid: 5, partId: '2.1' }]);
  });
});

test('failures of the engine reach the screens as AuthError or a plain error with its text', async (t) => {
  const NO_ANSWER = 'The mail server did not answer.';
  const cases = [
    ['Gmail refused the password. Check it, or make an app password.', AuthError],
    ["The password for this account isn't saved on this device. Add the account again.", AuthError],
    ['LOGIN FAILED for this user', AuthError],
    ['Authentication failed.', AuthError],
    ['Invalid credentials (Failure)', AuthError],
    ["Couldn't reach imap.example.org. Check the server name and your connection.", Error],
    ['ext_list: the argument "uid" must be a whole number from 0 to 4294967295.', Error],
    [new Error('Use an App Password here'), AuthError, 'Use an App Password here'],
    [{ message: 'The connection to the mail server was lost. Try again.' }, Error, 'The connection to the mail server was lost. Try again.'],
    ['', Error, NO_ANSWER],
    [undefined, Error, NO_ANSWER],
    [new Error(''), Error, NO_ANSWER],
    [{ code: 7 }, Error, NO_ANSWER],
  ];
  for (const [rejection, kind, text = rejection] of cases) {
    await t.test(String(text), async () => {
      shell({ ext_folders: { reject: rejection } });
      const failure = await new ExtMail(CONFIG).mailboxes().then(() => null, (e) => e);
      assert.equal(failure.constructor, kind);
      assert.equal(failure.message, text);
    });
  }
  await t.test('outside the desktop program nothing can be called', async () => {
    delete globalThis.__SHELL__;
    assert.equal(ext.extSupported(), false);
    globalThis.__SHELL__ = { openWithSystem() {} };
    assert.equal(ext.extSupported(), false);
    await assert.rejects(new ExtMail(CONFIG).connect(), { message: 'Other email accounts work in the Pelora Mail app.' });
    await assert.rejects(ext.testAccount(CONFIG, 'pw'), (e) => !(e instanceof AuthError));
    await ext.forgetAccount('acc-1');
  });
});

test('offline: every operation that needs the engine fails with OfflineError and calls nothing', async (t) => {
  const mail = await listed();
  // The hooks run around every subtest too: each one goes offline with a fresh record of calls.
  t.beforeEach(() => setOnline(false));
  t.afterEach(() => assert.deepEqual(calls, []));
  const operations = {
    connect: () => mail.connect(),
    mailboxes: () => mail.mailboxes(),
    listEmails: () => mail.listEmails({}),
    getEmail: () => mail.getEmail(id('INBOX', 1)),
    setKeyword: () => mail.setKeyword([id('INBOX', 1)], '$seen', true),
    move: () => mail.move([id('INBOX', 1)], 'INBOX', '[Gmail]/Trash'),
    destroy: () => mail.destroy([id('INBOX', 1)]),
    unreadIds: () => mail.unreadIds(),
    getBlob: () => mail.getBlob(`${id('INBOX', 1)}${SEP}2`, 'a', 'text/plain'),
    saveDraft: () => mail.saveDraft({ subject: 'x' }),
    send: () => mail.send({ to: [ADDR('', 'b@example.org')] }),
    testAccount: () => ext.testAccount(CONFIG, 'pw'),
    storeSecret: () => ext.storeSecret('acc-1', 'pw'),
  };
  for (const [name, run] of Object.entries(operations)) {
    await t.test(name, async () => {
      await assert.rejects(run(), (e) => e instanceof OfflineError && e.message === new OfflineError().message);
    });
  }
  await t.test('what needs no engine still answers', async () => {
    const statuses = [];
    const stop = mail.watch({ onStatus: (s) => statuses.push(s) });
    assert.deepEqual(statuses, [false]);
    assert.equal(stop(), undefined);
    assert.equal((await mail.identities()).length, 1);
    assert.deepEqual(await mail.recentAddresses(), []);
    assert.equal(await mail.avatar(), null);
    assert.deepEqual(await mail.labels(), []);
    assert.deepEqual(await mail.summaries([id('INBOX', 1)]), []);
    await ext.forgetAccount('acc-1');
  });
});

test('the client has the hosted client\'s properties and an identity made of the account', async () => {
  const mail = new ExtMail(CONFIG);
  assert.equal(mail.config, CONFIG);
  assert.deepEqual([mail.username, mail.auth, mail.external, mail.maxUpload], ['ann@example.org', '', true, 25000000]);
  assert.deepEqual(await mail.identities(), [
    { id: 'ext', email: 'ann@example.org', name: 'Ann Example', htmlSignature: '', textSignature: '' },
  ]);
  const nameless = new ExtMail({ ...CONFIG, name: undefined });
  assert.equal((await nameless.identities())[0].name, '');
  assert.deepEqual(calls, []);
});

test('folders: non-selectable ones are left out, the others numbered without gaps', async () => {
  shell({ ext_folders: FOLDERS });
  const mail = new ExtMail(CONFIG);
  assert.equal(mail.folderByRole('inbox'), undefined);
  const boxes = await mail.mailboxes();
  assert.deepEqual(argsOf('ext_folders'), [{ config: CONFIG }]);
  assert.deepEqual(boxes, [
    { id: 'INBOX', name: 'Inbox', parentId: null, role: 'inbox', sortOrder: 0, totalEmails: 12, unreadEmails: 3 },
    { id: '[Gmail]/Drafts', name: 'Drafts', parentId: null, role: 'drafts', sortOrder: 1, totalEmails: 1, unreadEmails: 0 },
    { id: '[Gmail]/Trash', name: 'Trash', parentId: null, role: 'trash', sortOrder: 2, totalEmails: 0, unreadEmails: 0 },
  ]);
  assert.deepEqual(mail.folders.map((f) => f.path), FOLDERS.map((f) => f.path));
  assert.equal(mail.folderByRole('drafts'), '[Gmail]/Drafts');
  assert.equal(mail.folderByRole('archive'), undefined);
});

test('connecting lists the folders and fails when the listing does', async () => {
  shell({ ext_folders: { reject: 'Gmail refused the password.' } });
  await assert.rejects(new ExtMail(CONFIG).connect(), AuthError);
  assert.deepEqual(commands(), ['ext_folders']);
});

test('listing: the folder, paging and search sent, and the rows the screens get', async (t) => {
  const ITEM = {
    uid: 31, subject: 'Lunch', from: [ADDR('Bob', 'bob@example.net')], to: [ADDR('', 'ann@example.org')],
    date: '2025-03-02T09:30:00Z', seen: true, flagged: false, answered: true, draft: true,
    hasAttachment: true, size: 2048, preview: 'Noon?',
  };
  const cases = [
    { name: 'no folder before any listing lists INBOX', before: false, args: {},
      sent: { folder: 'INBOX', position: 0, limit: 50, search: null } },
    { name: 'no folder lists the Inbox-role folder', before: true, folders: [{ ...FOLDERS[0], path: 'Posteingang' }], args: { text: '' },
      sent: { folder: 'Posteingang', position: 0, limit: 50, search: null } },
    { name: 'a folder, a page and a search', before: true, args: { mailboxId: '[Gmail]/Drafts', text: 'lunch', position: 50, limit: 25, keyword: '$flagged', notIn: ['x'] },
      sent: { folder: '[Gmail]/Drafts', position: 50, limit: 25, search: 'lunch' } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      shell({ ext_folders: c.folders ?? FOLDERS, ext_list: { total: 80, items: [ITEM] } });
      const mail = new ExtMail(CONFIG);
      if (c.before) await mail.mailboxes();
      const page = await mail.listEmails(c.args);
      assert.deepEqual(argsOf('ext_list'), [{ config: CONFIG, ...c.sent }]);
      assert.equal(page.total, 80);
      assert.equal(page.position, c.sent.position);
      assert.deepEqual(page.emails, [{
        id: id(c.sent.folder, 31), threadId: null, mailboxIds: { [c.sent.folder]: true },
        keywords: { $seen: true, $answered: true, $draft: true },
        from: ITEM.from, to: ITEM.to, subject: 'Lunch', receivedAt: '2025-03-02T09:30:00Z', preview: 'Noon?',
        hasAttachment: true, size: 2048,
      }]);
    });
  }
  await t.test('a row without date or flags', async () => {
    shell({ ext_list: { total: 1, items: [{ ...ITEM, date: null, seen: false, answered: false, draft: false, preview: '' }] } });
    const [row] = (await new ExtMail(CONFIG).listEmails()).emails;
    assert.equal(row.receivedAt, null);
    assert.deepEqual(row.keywords, {});
    assert.equal(row.preview, '');
  });
});

const DETAIL = {
  uid: 31, subject: 'Report', from: [ADDR('Bob', 'bob@example.net')], to: [ADDR('', 'ann@example.org')],
  cc: [ADDR('Cy', 'cy@example.net')], bcc: [ADDR('', 'hidden@example.net')], replyTo: [ADDR('', 'reply@example.net')],
  date: '2025-03-02T09:30:00Z', messageId: ['m1@example.net'], inReplyTo: ['m0@example.net'], references: ['m0@example.net'],
  html: '<p>Hi</p>', text: 'Hi', attachments: [
    { partId: '2', name: 'report.pdf', type: 'application/pdf', size: 5000, cid: null, inline: false },
    { partId: '3', name: 'logo.png', type: 'image/png', size: 300, cid: 'logo@x', inline: true },
  ],
  seen: true, flagged: true, answered: false, draft: false, size: 9000,
};

test('reading: the message in the shape the reader uses', async (t) => {
  const msgId = id('INBOX', 31);
  await t.test('fields, attachments, and keywords from the listing only', async () => {
    const mail = await listed({ ext_get: DETAIL, ext_list: { total: 1, items: [{ uid: 31, seen: false, flagged: false, answered: true, draft: false }] } });
    await mail.listEmails({ mailboxId: 'INBOX' });
    const email = await mail.getEmail(msgId);
    assert.deepEqual(argsOf('ext_get'), [{ config: CONFIG, folder: 'INBOX', uid: 31 }]);
    assert.deepEqual(email, {
      id: msgId, threadId: null, mailboxIds: { INBOX: true }, keywords: { $answered: true },
      from: DETAIL.from, to: DETAIL.to, cc: DETAIL.cc, bcc: [], replyTo: DETAIL.replyTo, subject: 'Report',
      sentAt: DETAIL.date, receivedAt: DETAIL.date,
      messageId: ['m1@example.net'], inReplyTo: ['m0@example.net'], references: ['m0@example.net'],
      htmlBody: [{ partId: 'h', type: 'text/html' }], textBody: [{ partId: 't', type: 'text/plain' }],
      bodyValues: { h: { value: '<p>Hi</p>' }, t: { value: 'Hi' } },
      hasAttachment: true,
      attachments: [
        { blobId: `${msgId}${SEP}2`, name: 'report.pdf', type: 'application/pdf', size: 5000, cid: null },
        { blobId: `${msgId}${SEP}3`, name: 'logo.png', type: 'image/png', size: 300, cid: 'logo@x' },
      ],
    });
    email.keywords.$seen = true;
    assert.deepEqual((await mail.getEmail(msgId)).keywords, { $answered: true }, 'a copy of the remembered keywords');
  });
  await t.test('a message never listed has no keywords', async () => {
    shell({ ext_get: DETAIL });
    assert.deepEqual((await new ExtMail(CONFIG).getEmail(msgId)).keywords, {});
  });
  const bodies = [
    ['HTML and text', { html: '<b>x</b>', text: 'x' }, ['h'], ['t'], ['h', 't']],
    ['text only: it serves as the HTML body too', { html: null, text: 'x' }, ['t'], ['t'], ['t']],
    ['HTML only', { html: '<b>x</b>', text: null }, ['h'], [], ['h']],
    ['no body', { html: null, text: null, attachments: [], date: null }, [], [], []],
  ];
  for (const [name, detail, html, text, values] of bodies) {
    await t.test(name, async () => {
      shell({ ext_get: { ...DETAIL, ...detail } });
      const email = await new ExtMail(CONFIG).getEmail(msgId);
      assert.deepEqual(email.htmlBody.map((p) => p.partId), html);
      assert.deepEqual(email.textBody.map((p) => p.partId), text);
      assert.deepEqual(Object.keys(email.bodyValues), values);
      if (detail.attachments) assert.deepEqual([email.hasAttachment, email.receivedAt, email.sentAt], [false, null, null]);
    });
  }
  const gone = [
    ['This message is no longer there. It may have been moved or deleted.', undefined],
    ['The folder "Old" doesn\'t exist on the server.', undefined],
    ['NO [NONEXISTENT] No such message', undefined],
    ['Message not found', undefined],
    ["Couldn't reach imap.example.org.", Error],
    ['Gmail refused the password.', AuthError],
  ];
  for (const [text, outcome] of gone) {
    await t.test(`failing with "${text}"`, async () => {
      shell({ ext_get: { reject: text } });
      const result = new ExtMail(CONFIG).getEmail(msgId);
      if (outcome === undefined) assert.equal(await result, undefined);
      else await assert.rejects(result, (e) => e.constructor === outcome && e.message === text);
    });
  }
});

test('changes go folder by folder, in the order the folders first appear', async (t) => {
  const ids = [id('INBOX', 1), id('Work', 2), id('INBOX', 3), id('[Gmail]/All Mail', 4), id('Work', 5)];
  const groups = [['INBOX', [1, 3]], ['Work', [2, 5]], ['[Gmail]/All Mail', [4]]];
  const operations = [
    ['setKeyword', (m) => m.setKeyword(ids, '$flagged', true), 'ext_flags', { flag: 'flagged', on: true }],
    ['setKeyword off', (m) => m.setKeyword(ids, '$seen', false), 'ext_flags', { flag: 'seen', on: false }],
    ['move', (m) => m.move(ids, 'ignored', 'Archive'), 'ext_move', { target: 'Archive' }],
    ['reportJunk', (m) => m.reportJunk(ids, 'INBOX', 'Spam', true), 'ext_move', { target: 'Spam' }],
    ['destroy', (m) => m.destroy(ids), 'ext_delete', {}],
  ];
  for (const [name, run, command, extra] of operations) {
    await t.test(name, async () => {
      shell();
      await run(new ExtMail(CONFIG));
      assert.deepEqual(calls, groups.map(([folder, uids]) => [command, { config: CONFIG, folder, uids, ...extra }]));
    });
    await t.test(`${name}: the first failing folder ends it`, async () => {
      shell({ [command]: (args) => (args.folder === 'Work' ? Promise.reject('Refused: no') : null) });
      await assert.rejects(run(new ExtMail(CONFIG)), { message: 'Refused: no' });
      assert.deepEqual(calls.map(([, a]) => a.folder), ['INBOX', 'Work']);
    });
  }
  await t.test('other keywords and empty lists call nothing', async () => {
    shell();
    const mail = new ExtMail(CONFIG);
    for (const keyword of ['$draft', '$junk', 'work-label', 'toString']) await mail.setKeyword(ids, keyword, true);
    await mail.move([], 'INBOX', 'Work');
    await mail.destroy([]);
    await mail.deleteDraft('');
    await mail.deleteDraft(null);
    assert.deepEqual(calls, []);
  });
});

test('keywords change in memory only after every folder took the change', async () => {
  const a = id('INBOX', 1);
  const b = id('Work', 2);
  const mail = await listed({ ext_get: DETAIL, ext_list: { total: 1, items: [{ uid: 1, seen: true, flagged: false, answered: false, draft: false }] } });
  await mail.listEmails({ mailboxId: 'INBOX' });
  await mail.setKeyword([a, b], '$flagged', true);
  assert.deepEqual((await mail.getEmail(a)).keywords, { $seen: true, $flagged: true });
  assert.deepEqual((await mail.getEmail(b)).keywords, { $flagged: true });
  await mail.setKeyword([a], '$seen', false);
  assert.deepEqual((await mail.getEmail(a)).keywords, { $flagged: true });
  shell({ ext_get: DETAIL, ext_flags: (args) => (args.folder === 'Work' ? Promise.reject('Refused') : null) });
  await assert.rejects(mail.setKeyword([a, b], '$answered', true));
  assert.deepEqual((await mail.getEmail(a)).keywords, { $flagged: true });
});

test('unread ids are the Inbox\'s; summaries skip what cannot be read', async (t) => {
  await t.test('before and after the folder listing', async () => {
    shell({ ext_unseen: { unread: 7, uids: [9, 4] }, ext_folders: [{ ...FOLDERS[0], path: 'Inbox' }] });
    const mail = new ExtMail(CONFIG);
    assert.deepEqual(await mail.unreadIds('ignored'), [id('INBOX', 9), id('INBOX', 4)]);
    await mail.mailboxes();
    assert.deepEqual(await mail.unreadIds(), [id('Inbox', 9), id('Inbox', 4)]);
    assert.deepEqual(argsOf('ext_unseen'), [{ config: CONFIG }, { config: CONFIG }]);
  });
  await t.test('summaries', async () => {
    shell({
      ext_get: ({ uid }) => {
        if (uid === 2) return Promise.reject('This message is no longer there. It may have been moved or deleted.');
        if (uid === 3) return Promise.reject("Couldn't reach imap.example.org.");
        return { ...DETAIL, uid, subject: `S${uid}` };
      },
    });
    const ids = [1, 2, 3, 4].map((uid) => id('INBOX', uid));
    assert.deepEqual(await new ExtMail(CONFIG).summaries(ids), [
      { id: ids[0], from: DETAIL.from, subject: 'S1' },
      { id: ids[3], from: DETAIL.from, subject: 'S4' },
    ]);
    assert.deepEqual(argsOf('ext_get').map((a) => a.uid), [1, 2, 3, 4]);
  });
});

test('picking files: kept on the device up to 25 MB', async (t) => {
  const fileOf = (size, name = 'big.bin', type = '') => ({ name, size, type });
  const cases = [
    [fileOf(25000001), 'big.bin is too large. The largest you can attach is 25 MB.'],
    [fileOf(25000001, ''), 'This file is too large. The largest you can attach is 25 MB.'],
    [fileOf(25000000), { blobId: 'local:1', type: 'application/octet-stream', size: 25000000 }],
    [fileOf(10, 'a.txt', 'text/plain'), { blobId: 'local:1', type: 'text/plain', size: 10 }],
  ];
  for (const [file, expected] of cases) {
    await t.test(`${file.name || 'no name'} of ${file.size} bytes`, async () => {
      const mail = new ExtMail(CONFIG);
      const progress = [];
      const result = mail.upload(file, { onProgress: (p) => progress.push(p) });
      if (typeof expected === 'string') {
        await assert.rejects(result, (e) => e.constructor === Error && e.message === expected);
        assert.equal(mail.local.size, 0);
      } else {
        assert.deepEqual(await result, expected);
        assert.deepEqual(progress, [1]);
        assert.equal(await mail.getBlob(expected.blobId), file);
      }
    });
  }
  await t.test('ids count up per client', async () => {
    const mail = new ExtMail(CONFIG);
    const ids = [];
    for (let i = 0; i < 3; i += 1) ids.push((await mail.upload(new File(['x'], 'x.txt'))).blobId);
    assert.deepEqual(ids, ['local:1', 'local:2', 'local:3']);
    assert.equal((await new ExtMail(CONFIG).upload(new File(['y'], 'y'))).blobId, 'local:1');
    assert.deepEqual(calls, []);
  });
});

test('attachments of messages come from the engine as binary objects', async (t) => {
  for (const [type, expected] of [['text/csv', 'text/csv'], ['', 'application/octet-stream'], [undefined, 'application/octet-stream']]) {
    await t.test(`type ${JSON.stringify(type)}`, async () => {
      shell({ ext_attachment: new Uint8Array([97, 0, 255]).buffer });
      const blob = await new ExtMail(CONFIG).getBlob(`${id('INBOX', 3)}${SEP}2`, 'a.csv', type);
      assert.ok(blob instanceof Blob);
      assert.equal(blob.type, expected);
      assert.deepEqual([...new Uint8Array(await blob.arrayBuffer())], [97, 0, 255]);
    });
  }
  await t.test('an object URL for showing', async () => {
    shell({ ext_attachment: new Uint8Array([1]).buffer });
    const url = await new ExtMail(CONFIG).fetchBlob(`${id('INBOX', 3)}${SEP}2`, 'a', 'image/png');
    assert.match(url, /^blob:/);
    URL.revokeObjectURL(url);
  });
});

test('the message sent and saved: addresses, bodies and files as the engine reads them', async (t) => {
  const picked = new Uint8Array(70000).map((_, i) => (i * 7) % 256);
  const base64 = (bytes) => Buffer.from(bytes).toString('base64');
  const forwarded = new Uint8Array([5, 6, 7]);
  const setup = async (answers = {}) => {
    const mail = await listed({ ext_attachment: forwarded.buffer, ...answers });
    const file = await mail.upload(new File([picked], 'photo.jpg', { type: 'image/jpeg' }));
    const pic = await mail.upload(new File([new Uint8Array([1, 2])], 'pic.png', { type: 'image/png' }));
    return { mail, file, pic };
  };
  const FIELDS = {
    identity: { id: 'ext', email: 'ann@example.org', name: 'Ann at Work' },
    to: [ADDR('Bob', 'bob@example.net')], cc: [ADDR('', 'cy@example.net')], bcc: [ADDR('', 'dee@example.net')],
    replyTo: [ADDR('', 'no@example.net')], subject: 'Report', html: '<p>Hi</p>', text: 'Hi',
    inReplyTo: ['m0@example.net'], references: ['m0@example.net'],
    draftsId: 'x', sentId: 'y', holdSeconds: 10, footer: { text: 'F' },
  };

  await t.test('send: files in order, then the replaced draft goes and the picked files are forgotten', async () => {
    const { mail, file, pic } = await setup();
    const fields = {
      ...FIELDS,
      attachments: [{ ...file, name: 'photo.jpg' }, { blobId: `${id('INBOX', 8)}${SEP}2`, name: 'fwd.bin', type: 'application/x-thing' }],
      inline: [{ ...pic, name: 'pic.png', cid: 'pic@1' }],
      replaceDraftId: id('[Gmail]/Drafts', 12),
    };
    assert.equal(await mail.send(fields), undefined);
    assert.deepEqual(commands(), ['ext_attachment', 'ext_send', 'ext_delete']);
    assert.deepEqual(argsOf('ext_attachment'), [{ config: CONFIG, folder: 'INBOX', uid: 8, partId: '2' }]);
    assert.deepEqual(argsOf('ext_send'), [{
      config: CONFIG,
      msg: {
        from: { name: 'Ann at Work', email: 'ann@example.org' },
        to: FIELDS.to, cc: FIELDS.cc, bcc: FIELDS.bcc, subject: 'Report', html: '<p>Hi</p>', text: 'Hi',
        inReplyTo: ['m0@example.net'], references: ['m0@example.net'],
        attachments: [
          { name: 'photo.jpg', type: 'image/jpeg', data: base64(picked) },
          { name: 'fwd.bin', type: 'application/x-thing', data: base64(forwarded) },
          { name: 'pic.png', type: 'image/png', cid: 'pic@1', data: base64([1, 2]) },
        ],
      },
    }]);
    assert.deepEqual(argsOf('ext_delete'), [{ config: CONFIG, folder: '[Gmail]/Drafts', uids: [12] }]);
    assert.deepEqual([...mail.local.keys()], [pic.blobId]);
    await assert.rejects(mail.getBlob(file.blobId), { message: 'This file is no longer available. Attach it again.' });
  });

  await t.test('send: empty bodies, no lists, names from the account', async (t2) => {
    const cases = [
      [{ html: '', text: '' }, { html: null, text: '' }, 'Ann Example'],
      [{ text: 'plain', identity: { name: '' } }, { html: null, text: 'plain' }, 'Ann Example'],
      [{ html: '<b>x</b>' }, { html: '<b>x</b>', text: '' }, 'Ann Example'],
    ];
    for (const [given, bodies, name] of cases) {
      await t2.test(JSON.stringify(given), async () => {
        const mail = await listed();
        await mail.send({ to: FIELDS.to, ...given });
        assert.deepEqual(argsOf('ext_send')[0].msg, {
          from: { name, email: 'ann@example.org' }, to: FIELDS.to, cc: [], bcc: [], subject: '', ...bodies,
          inReplyTo: [], references: [], attachments: [],
        });
      });
    }
    shell();
    const mail = new ExtMail({ ...CONFIG, name: undefined });
    await mail.send({});
    assert.deepEqual(argsOf('ext_send')[0].msg.from, { name: '', email: 'ann@example.org' });
  });

  await t.test('send: a message delivered whose copy could not be filed says so; the draft still goes', async () => {
    const { mail } = await setup({ ext_send: { copySaved: false, error: "Couldn't reach imap.example.org." } });
    assert.deepEqual(await mail.send({ ...FIELDS, replaceDraftId: id('[Gmail]/Drafts', 12) }), { copySaved: false });
    assert.deepEqual(commands(), ['ext_send', 'ext_delete']);
  });

  await t.test('send: a failing draft removal is ignored; a failing send keeps everything', async () => {
    const { mail, file } = await setup({ ext_delete: { reject: 'Refused' } });
    await mail.send({ ...FIELDS, attachments: [{ ...file, name: 'photo.jpg' }], replaceDraftId: id('[Gmail]/Drafts', 12) });
    assert.deepEqual(commands(), ['ext_send', 'ext_delete']);
    const again = await setup({ ext_send: { reject: 'Add at least one recipient.' } });
    await assert.rejects(again.mail.send({ ...FIELDS, attachments: [{ ...again.file, name: 'photo.jpg' }], replaceDraftId: id('[Gmail]/Drafts', 12) }),
      { message: 'Add at least one recipient.' });
    assert.deepEqual(commands(), ['ext_send']);
    assert.equal(again.mail.local.size, 2);
  });

  await t.test('drafts: the new id, the replaced UID and the answers without one', async (t2) => {
    const cases = [
      { name: 'first save', listFirst: true, replaceId: undefined, answer: 17, replaceUid: null, result: id('[Gmail]/Drafts', 17) },
      { name: 'replacing the previous save', listFirst: true, replaceId: id('[Gmail]/Drafts', 17), answer: 18, replaceUid: 17, result: id('[Gmail]/Drafts', 18) },
      { name: 'no UID told', listFirst: true, replaceId: id('[Gmail]/Drafts', 18), answer: null, replaceUid: 18, result: null },
      { name: 'before any folder listing', listFirst: false, replaceId: id('Drafts', 4), answer: 5, replaceUid: 4, result: id('Drafts', 5) },
      // The engine removes the replaced UID in the Drafts folder: a message elsewhere must not
      // name a Drafts message that happens to have the same UID.
      { name: 'a draft of another folder is not removed by UID', listFirst: true, replaceId: id('INBOX', 17), answer: 19, replaceUid: null, result: id('[Gmail]/Drafts', 19) },
    ];
    for (const c of cases) {
      await t2.test(c.name, async () => {
        shell({ ext_folders: FOLDERS, ext_save_draft: c.answer });
        const mail = new ExtMail(CONFIG);
        if (c.listFirst) await mail.mailboxes();
        assert.equal(await mail.saveDraft({ ...FIELDS, html: '' }, c.replaceId), c.result);
        const [sent] = argsOf('ext_save_draft');
        assert.deepEqual(Object.keys(sent), ['config', 'msg', 'replaceUid']);
        assert.equal(sent.replaceUid, c.replaceUid);
        assert.equal(sent.msg.html, null);
        assert.equal('replyTo' in sent.msg, false);
      });
    }
    await t2.test('a picked file stays after saving a draft', async () => {
      const { mail, file } = await setup({ ext_save_draft: 3 });
      await mail.saveDraft({ ...FIELDS, attachments: [{ ...file, name: 'photo.jpg' }] });
      assert.equal(argsOf('ext_save_draft')[0].msg.attachments[0].data, base64(picked));
      assert.equal(mail.local.size, 2);
    });
  });

  await t.test('Base64 of large and odd-sized content', () => {
    for (const size of [0, 1, 2, 32767, 32768, 32769, 98305]) {
      const bytes = new Uint8Array(size).map((_, i) => (i * 31 + 7) % 256);
      assert.equal(ext.toBase64(bytes), base64(bytes), `${size} bytes`);
      assert.equal(ext.toBase64(bytes.buffer), base64(bytes), `${size} bytes as a buffer`);
    }
  });
});

test('the account form: connection test, password, forgetting', async (t) => {
  await t.test('commands and answers', async () => {
    shell({ ext_test: { folders: 9 } });
    assert.deepEqual(await ext.testAccount(CONFIG, 'app-pw'), { folders: 9 });
    assert.equal(await ext.storeSecret('acc-1', 'app-pw'), undefined);
    await ext.forgetAccount('acc-1');
    assert.deepEqual(calls, [
      ['ext_test', { config: CONFIG, secret: 'app-pw' }],
      ['ext_set_secret', { id: 'acc-1', secret: 'app-pw' }],
      ['ext_forget', { id: 'acc-1' }],
    ]);
  });
  await t.test('failures', async () => {
    shell({ ext_test: { reject: 'IMAP: Gmail refused the password.' }, ext_set_secret: { reject: 'The Secret Service is locked.' }, ext_forget: { reject: 'x' } });
    await assert.rejects(ext.testAccount(CONFIG, 'pw'), AuthError);
    await assert.rejects(ext.storeSecret('acc-1', 'pw'), (e) => e.constructor === Error);
    assert.equal(await ext.forgetAccount('acc-1'), undefined);
  });
});

// --- server guesses ---

const S = ext.PROVIDER_SETTINGS;
const PRESET = Object.fromEntries(ext.PROVIDERS.map((p) => [p.key, p]));

test('presets: the texts and the order the form shows them in', () => {
  assert.deepEqual(ext.PROVIDERS.map((p) => [p.key, p.name]), [
    ['gmail', 'Gmail'], ['yahoo', 'Yahoo Mail'], ['icloud', 'iCloud Mail'], ['outlook', 'Outlook / Hotmail'], ['zoho', 'Zoho Mail'],
  ]);
  assert.equal(PRESET.gmail.help,
    `Gmail needs an app password: turn on 2-Step Verification, then open ${S.gmail.appPasswordPage} and create one for Pelora Mail.`);
  assert.equal(PRESET.gmail.helpUrl, `https://${S.gmail.appPasswordPage}`);
  assert.equal(PRESET.icloud.help,
    `iCloud needs an app-specific password: ${S.icloud.accountSite} → Sign-In and Security → App-Specific Passwords.`);
  assert.equal(PRESET.outlook.help,
    'Microsoft now asks apps to use "Sign in with Microsoft", which is coming to Pelora Mail. Until then, an app password may work if your account has one.');
  for (const preset of ext.PROVIDERS) assert.match(preset.helpUrl, /^https:\/\/[a-z0-9.-]+(\/\S*)?$/);
  assert.ok(Object.isFrozen(PRESET.gmail.imap), 'a preset cannot be changed through a guess');
});

test('guessSettings', async (t) => {
  const cases = [
    ['me@gmail.com', 'gmail', 'me@gmail.com'],
    ['Me@GoogleMail.COM', 'gmail', 'Me@GoogleMail.COM'],
    ['x@yahoo.co.uk', 'yahoo', 'x@yahoo.co.uk'],
    ['x@ymail.com', 'yahoo', 'x@ymail.com'],
    ['x@rocketmail.com', 'yahoo', 'x@rocketmail.com'],
    ['jane@icloud.com', 'icloud', 'jane'],
    ['Jane.Doe@Me.com', 'icloud', 'Jane.Doe'],
    ['x@mac.com', 'icloud', 'x'],
    ['x@hotmail.fr', 'outlook', 'x@hotmail.fr'],
    ['x@live.co.uk', 'outlook', 'x@live.co.uk'],
    ['x@msn.com', 'outlook', 'x@msn.com'],
    ['x@outlook.com', 'outlook', 'x@outlook.com'],
    ['x@zohomail.eu', 'zoho', 'x@zohomail.eu'],
    ['x@zoho.com', 'zoho', 'x@zoho.com'],
  ];
  for (const [email, key, username] of cases) {
    await t.test(email, () => {
      const guess = ext.guessSettings(email);
      assert.equal(guess.provider, PRESET[key]);
      assert.deepEqual(guess.imap, PRESET[key].imap);
      assert.deepEqual(guess.smtp, PRESET[key].smtp);
      assert.notEqual(guess.imap, PRESET[key].imap);
      assert.equal(guess.username, username);
    });
  }
  assert.deepEqual(
    [PRESET.gmail, PRESET.icloud, PRESET.outlook].map((p) => [p.imap.port, p.imap.security, p.smtp.port, p.smtp.security]),
    [[993, 'tls', 465, 'tls'], [993, 'tls', 587, 'starttls'], [993, 'tls', 587, 'starttls']],
  );
  const unknown = [
    ['user@Example.ORG', 'Example.ORG'],
    ['x@gmail.com.evil.example', 'gmail.com.evil.example'],
    ['x@notgmail.com', 'notgmail.com'],
    ['x@yahoo', 'yahoo'],
    ['a@b@c.org', 'b@c.org'],
    ['no-at-sign', ''],
  ];
  for (const [email, domain] of unknown) {
    await t.test(email, () => {
      assert.deepEqual(ext.guessSettings(email), {
        provider: null,
        imap: { host: `imap.${domain}`, port: 993, security: 'tls' },
        smtp: { host: `smtp.${domain}`, port: 465, security: 'tls' },
        username: email,
      });
    });
  }
});

// The stand-in resolver: answers by domain with a body, a failure, or nothing until aborted.
let lookups;
function resolver(answer) {
  lookups = [];
  globalThis.fetch = (url, options) => {
    lookups.push({ url: String(url), accept: options?.headers?.accept });
    const never = () => new Promise((_, reject) => {
      options.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
    if (answer === 'no answer') return never();
    if (answer === 'network') return Promise.reject(new TypeError('fetch failed'));
    return Promise.resolve({
      status: 200,
      text: answer === 'slow body' ? never : async () => (typeof answer === 'string' ? answer : JSON.stringify(answer)),
    });
  };
}
const mx = (...records) => ({ Status: 0, Answer: records.map(([preference, host, type = 15]) => ({ name: 'x', type, TTL: 300, data: `${preference} ${host}` })) });

test('guessSettingsMx: hosted services by mail exchanger, the own mail server, and every failure', async (t) => {
  const EMAIL = 'Ann@Example.ORG';
  const first = ext.guessSettings(EMAIL);
  const ms365 = {
    provider: { ...PRESET.outlook, name: 'Microsoft 365' },
    imap: { host: S.microsoft365.imapHost, port: 993, security: 'tls' },
    smtp: { host: S.microsoft365.smtpHost, port: 587, security: 'starttls' },
    username: EMAIL,
  };
  const zoho = (region) => ({
    provider: { ...PRESET.zoho, name: 'Zoho Mail' },
    imap: { host: S.zoho.regions[region].imapHost, port: 993, security: 'tls' },
    smtp: { host: S.zoho.regions[region].smtpHost, port: 465, security: 'tls' },
    username: EMAIL,
  });
  const google = {
    provider: { ...PRESET.gmail, name: 'Google Workspace' },
    imap: { ...PRESET.gmail.imap }, smtp: { ...PRESET.gmail.smtp }, username: EMAIL,
  };
  const own = (host) => ({ ...first, imap: { ...first.imap, host }, smtp: { ...first.smtp, host } });
  const cases = [
    ['Microsoft 365', mx([10, 'example-org.mail.protection.outlook.com.']), ms365],
    ['Zoho, Australia', mx([10, 'mx.zoho.com.au.'], [20, 'mx2.zoho.com.au.']), zoho('com.au')],
    ['Zoho, Europe', mx([10, 'MX.ZOHO.EU.']), zoho('eu')],
    ['Zoho, the main region', mx([10, 'mx.zoho.com.']), zoho('com')],
    ['Zoho, Canada', mx([10, 'mx.zohocloud.ca.']), zoho('ca')],
    ['Google Workspace', mx([1, 'aspmx.l.google.com.'], [5, 'alt1.aspmx.l.google.com.']), google],
    ['Google\'s older domain', mx([10, 'aspmx2.googlemail.com.']), google],
    ['iCloud custom domain: the whole address as user name', mx([10, 'mx01.mail.icloud.com.']), {
      provider: { ...PRESET.icloud, name: 'iCloud Mail' }, imap: { ...PRESET.icloud.imap }, smtp: { ...PRESET.icloud.smtp }, username: EMAIL,
    }],
    ['Yahoo', mx([10, 'mta7.am0.yahoodns.net.']), {
      provider: { ...PRESET.yahoo, name: 'Yahoo Mail' }, imap: { ...PRESET.yahoo.imap }, smtp: { ...PRESET.yahoo.smtp }, username: EMAIL,
    }],
    ['GoDaddy has no preset', mx([0, 'smtp.secureserver.net.']), {
      provider: { name: 'GoDaddy' },
      imap: { host: S.godaddy.imapHost, port: 993, security: 'tls' },
      smtp: { host: S.godaddy.smtpHost, port: 465, security: 'tls' },
      username: EMAIL,
    }],
    ['the lowest preference wins', mx([20, 'aspmx.l.google.com.'], [10, 'mx.zoho.eu.']), zoho('eu')],
    ['equal preferences keep the resolver\'s order', mx([10, 'mx.zoho.eu.'], [10, 'aspmx.l.google.com.']), zoho('eu')],
    ['the first exchanger a service runs, after one it does not', mx([10, 'filter.example.org.'], [20, 'aspmx.l.google.com.']), google],
    ['records of other types are left out', mx([10, 'aspmx.l.google.com.', 5], [20, 'mail.example.org.']), own('mail.example.org')],
    ['a look-alike is not the service', mx([10, 'mx.notgoogle.com.']), first],
    ['own mail server under the domain', mx([10, 'MAIL.Example.org.'], [20, 'backup.other.net.']), own('mail.example.org')],
    ['own mail server is the domain', mx([10, 'example.org']), own('example.org')],
    ['the first own host by preference', mx([30, 'mx2.example.org.'], [10, 'mx1.example.org.']), own('mx1.example.org')],
    ['a host merely ending in the domain\'s text', mx([10, 'notexample.org.']), first],
    ['exchangers elsewhere', mx([10, 'mx.mailhost.example.']), first],
    ['an empty host is dropped', mx([10, '.']), first],
    ['no Answer', { Status: 3 }, first],
    ['Answer of the wrong kind', { Answer: 'none' }, first],
    ['a record without text', { Answer: [{ type: 15, data: 10 }] }, first],
    ['a body that is not JSON', '<html>busy</html>', first],
    ['the network fails', 'network', first],
  ];
  for (const [name, answer, expected] of cases) {
    await t.test(name, async () => {
      resolver(answer);
      assert.deepEqual(await ext.guessSettingsMx(EMAIL), expected);
      assert.deepEqual(lookups, [{ url: `${S.resolverOrigin}/dns-query?name=example.org&type=MX`, accept: 'application/dns-json' }]);
    });
  }
  await t.test('the hosted guess carries the preset\'s help', async () => {
    resolver(mx([10, 'x.mail.protection.outlook.com.']));
    const guess = await ext.guessSettingsMx('me@company.example');
    assert.equal(guess.provider.help, PRESET.outlook.help);
    assert.equal(guess.provider.key, 'outlook');
    assert.equal(PRESET.outlook.name, 'Outlook / Hotmail');
  });
  await t.test('no look-up for a preset\'s address or an address without domain', async () => {
    resolver(mx([10, 'mx.zoho.eu.']));
    assert.equal((await ext.guessSettingsMx('me@gmail.com')).provider, PRESET.gmail);
    assert.deepEqual(await ext.guessSettingsMx('me@'), ext.guessSettings('me@'));
    assert.deepEqual(await ext.guessSettingsMx('me'), ext.guessSettings('me'));
    assert.deepEqual(lookups, []);
  });
  await t.test('the domain is asked for lower-cased and encoded', async () => {
    resolver({ Answer: [] });
    await ext.guessSettingsMx('x@Bücher.Example');
    assert.equal(lookups[0].url, `${S.resolverOrigin}/dns-query?name=b%C3%BCcher.example&type=MX`);
  });
  for (const answer of ['no answer', 'slow body']) {
    await t.test(`a resolver that does not finish within 4 seconds (${answer})`, async () => {
      mock.timers.enable({ apis: ['setTimeout'] });
      resolver(answer);
      let settled = null;
      const guess = ext.guessSettingsMx(EMAIL).then((g) => { settled = g; });
      await new Promise((resolve) => setImmediate(resolve));
      mock.timers.tick(3999);
      await new Promise((resolve) => setImmediate(resolve));
      assert.equal(settled, null);
      mock.timers.tick(1);
      await new Promise((resolve) => setImmediate(resolve));
      assert.deepEqual(settled, first);
      await guess;
    });
  }
});

test('mxHosts: hosts best first, trailing dot removed, lower case', async () => {
  resolver(mx([20, 'B.example.net.'], [10, 'a.example.net.'], [20, 'c.example.net'], ['x', 'late.example.net.'], [10, 'cname.example.net.', 5]));
  assert.deepEqual(await ext.mxHosts('example.net'), ['a.example.net', 'b.example.net', 'c.example.net', 'late.example.net']);
});
