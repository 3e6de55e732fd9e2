// The managed Sieve script: quoting, blocked entries, rule checks, the script for a table of settings
// (golden texts), reading the settings back, what Debian's Sieve interpreter makes of the scripts,
// and the store's requests against a recording client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SieveStore, buildScript, emptyMeta, isEmail, isEmpty, newRuleId, normaliseBlocked, parseMeta, q, ruleProblems,
} from '../../webmail/sieve.js';
import { compileSieve, runSieve, sieveToolsAvailable } from '../../tools/jmap-server/sieve-run.mjs';

const label = { id: 'r1', enabled: true, field: 'subject', value: 'invoice', action: 'label', target: 'L1' };
const move = { id: 'r2', enabled: true, field: 'from', value: 'boss@example.com', action: 'move', target: 'M7' };
const forward = { id: 'r3', enabled: true, field: 'to', value: 'team@', action: 'forward', target: 'me@elsewhere.example' };
const read = { id: 'r4', enabled: true, field: 'subject', value: 'digest', action: 'read', target: '' };
const names = { J1: 'Junk Mail', M7: 'Projects' };
const ctx = { junkId: 'J1', mailboxName: (id) => names[id] };
const meta = (over) => ({ ...emptyMeta(), ...over });
const metaLine = (m) => `# pelora-meta: ${JSON.stringify(m)}`;
const REQUIRE = 'require ["include", "fileinto", "mailbox", "mailboxid", "imap4flags", "copy"];';
const HEAD = '# Managed by Pelora Mail (Settings → Rules, Blocked senders, Out of office). Edits here are overwritten.';

test('quoting and the small checks', async (t) => {
  await t.test('q escapes backslash and quote, drops controls but tab and line feed', () => {
    for (const [input, expected] of [
      ['plain', '"plain"'],
      ['a "b" \\c', '"a \\"b\\" \\\\c"'],
      ['bell\u0007 nul\u0000 del\u007f esc\u001b', '"bell nul del esc"'],
      ['tab\tline\nend\r', '"tab\tline\nend"'],
      [null, '""'],
      [undefined, '""'],
    ]) assert.equal(q(input), expected, JSON.stringify(input));
  });

  await t.test('blocked entries', () => {
    for (const [input, expected] of [
      ['Spam@Example.NET', 'spam@example.net'],
      ['"Mr Spam" <Spam@Example.net>', 'spam@example.net'],
      ['a <x@y.example> b <Last@Z.example>', 'last@z.example'],
      ['@Junk.Example', '@junk.example'],
      ['junk.example', '@junk.example'],
      ['  sub.junk-mail.example ', '@sub.junk-mail.example'],
      ['nodot', null],
      ['@@two.example', null],
      ['a b@c.example', null],
      ['x@y', null],
      ['x@y..example', null],
      ['', null],
      [null, null],
    ]) assert.equal(normaliseBlocked(input), expected, String(input));
  });

  await t.test('addresses', () => {
    for (const [input, expected] of [
      [' me@example.com ', true], ['me@example', false], ['me@a,b.example', false], ['not an address', false], ['', false],
    ]) assert.equal(isEmail(input), expected, input);
  });

  await t.test('rule problems in their order', () => {
    const sets = { mailboxIds: new Set(['M7']), labelIds: ['L1'] };
    for (const [rule, expected] of [
      [move, []],
      [{ ...move, target: 'gone' }, ['Choose a folder.']],
      [{ ...label, target: 'L9' }, ['Choose a label.']],
      [{ ...label, target: '' }, ['Choose a label.']],
      [forward, []],
      [{ ...forward, target: 'nobody' }, ['Type the address to forward to.']],
      [read, []],
      [{ field: 'cc', value: ' ', action: 'shout' }, ['Choose From, To or Subject.', 'Type the text to look for.', 'Choose what to do.']],
    ]) assert.deepEqual(ruleProblems(rule, sets), expected, JSON.stringify(rule));
    assert.deepEqual(ruleProblems({ ...move, target: 'anything' }), [], 'without sets only presence counts');
  });

  await t.test('emptiness and rule ids', () => {
    assert.equal(isEmpty(emptyMeta()), true);
    assert.equal(isEmpty(meta({ rules: [{ ...move, enabled: false }] })), false);
    assert.equal(isEmpty(meta({ blocked: ['@x.example'] })), false);
    assert.equal(isEmpty(meta({ vacation: { on: true, contactsOnly: false } })), false);
    assert.equal(isEmpty(meta({ vacation: { on: false, contactsOnly: true } })), true);
    assert.equal(newRuleId(1700000000000, () => 0.5), `${(1700000000000).toString(36)}iiii`);
    assert.match(newRuleId(), /^[0-9a-z]{12,}$/);
  });
});

// Settings → the whole script.
const GOLDEN = [
  {
    name: 'blocked address and domain, contacts-only reply with no contacts, a label and a move rule',
    meta: meta({ rules: [move, label], blocked: ['spam@example.net', '@junk.example'], vacation: { on: true, contactsOnly: true } }),
    ctx,
    script: [
      REQUIRE,
      metaLine(meta({ rules: [move, label], blocked: ['spam@example.net', '@junk.example'], vacation: { on: true, contactsOnly: true } })),
      HEAD,
      '',
      '# Blocked senders',
      'if anyof (address :is "from" ["spam@example.net"], address :domain :is "from" ["junk.example"]) {',
      '  addflag "$junk";',
      '  fileinto :mailboxid "J1" "Junk Mail";',
      '  stop;',
      '}',
      '',
      '# Out of office',
      'if not anyof (exists "list-id", header :is "precedence" ["bulk", "list", "junk"]) {',
      '  if false {',
      '    include :personal :optional "vacation";',
      '  }',
      '}',
      '',
      '# Rules',
      'if header :contains "subject" "invoice" {',
      '  addflag "$pm_L1";',
      '}',
      'if header :contains "from" "boss@example.com" {',
      '  fileinto :mailboxid "M7" "Projects";',
      '}',
    ],
  },
  {
    name: 'no Junk folder known: filing by special use; reply for everyone; a forward and a read rule',
    meta: meta({ rules: [forward, read], blocked: ['"X" <X@Y.example>'], vacation: { on: true, contactsOnly: false } }),
    ctx: {},
    script: [
      'require ["include", "fileinto", "mailbox", "mailboxid", "imap4flags", "copy", "special-use"];',
      metaLine(meta({ rules: [forward, read], blocked: ['"X" <X@Y.example>'], vacation: { on: true, contactsOnly: false } })),
      HEAD,
      '',
      '# Blocked senders',
      'if anyof (address :is "from" ["x@y.example"]) {',
      '  addflag "$junk";',
      '  fileinto :specialuse "\\\\Junk" "Junk Mail";',
      '  stop;',
      '}',
      '',
      '# Out of office',
      'if not anyof (exists "list-id", header :is "precedence" ["bulk", "list", "junk"]) {',
      '  include :personal :optional "vacation";',
      '}',
      '',
      '# Rules',
      'if header :contains "subject" "digest" {',
      '  addflag "\\\\Seen";',
      '}',
      'if header :contains ["to", "cc"] "team@" {',
      '  redirect :copy "me@elsewhere.example";',
      '}',
    ],
  },
  {
    name: 'only disabled rules, a folder gone, contacts given, the own script kept; values escaped',
    meta: meta({
      rules: [{ ...move, enabled: false }, { ...move, id: 'r5', value: 'say "hi" \\ \u0001now', target: 'M9' }],
      vacation: { on: true, contactsOnly: true },
      userScript: 'my "own"',
    }),
    ctx: { ...ctx, contacts: [' Ann@Example.com', 'ann@example.com', 'not-an-address', 'bob@example.org'] },
    script: [
      REQUIRE,
      metaLine(meta({
        rules: [{ ...move, enabled: false }, { ...move, id: 'r5', value: 'say "hi" \\ \u0001now', target: 'M9' }],
        vacation: { on: true, contactsOnly: true },
        userScript: 'my "own"',
      })),
      HEAD,
      '',
      '# Out of office',
      'if not anyof (exists "list-id", header :is "precedence" ["bulk", "list", "junk"]) {',
      '  if address :is "from" ["ann@example.com", "bob@example.org"] {',
      '    include :personal :optional "vacation";',
      '  }',
      '}',
      '',
      '# Rules',
      'if header :contains "from" "say \\"hi\\" \\\\ now" {',
      '  fileinto :mailboxid "M9" "INBOX";',
      '}',
      '',
      '# Your own script, kept as it was',
      'include :personal :optional "my \\"own\\"";',
    ],
  },
  {
    name: 'disabled rules only: the script stays without a rule block; pelora or vacation as own script is not included',
    meta: meta({ rules: [{ ...label, enabled: false }], userScript: 'vacation' }),
    ctx,
    script: [REQUIRE, metaLine(meta({ rules: [{ ...label, enabled: false }], userScript: 'vacation' })), HEAD],
  },
];

test('the script for each settings record', async (t) => {
  for (const row of GOLDEN) {
    await t.test(row.name, () => {
      const text = buildScript(row.meta, row.ctx);
      assert.equal(text, `${row.script.join('\n')}\n`);
      assert.ok(!text.includes('\r'));
    });
  }
  await t.test('at most 3000 distinct contacts are tested', () => {
    const contacts = Array.from({ length: 3100 }, (_, i) => `c${i % 3050}@example.com`);
    const text = buildScript(meta({ vacation: { on: true, contactsOnly: true } }), { contacts });
    const list = /if address :is "from" \[(.*)\] \{/.exec(text)[1].split(', ');
    assert.equal(list.length, 3000);
    assert.equal(list[2999], '"c2999@example.com"');
  });
});

test('reading the settings back', async (t) => {
  await t.test('every golden record round-trips', () => {
    for (const row of GOLDEN) {
      const back = parseMeta(buildScript(row.meta, row.ctx));
      const expected = { ...row.meta, blocked: row.meta.blocked.map(normaliseBlocked) };
      assert.deepEqual(back, expected, row.name);
    }
  });

  await t.test('unreadable settings', () => {
    for (const text of ['', 'require ["fileinto"];\n', '# pelora-meta: {broken', '# pelora-meta: [1,2]', '# pelora-meta: "text"', null]) {
      assert.equal(parseMeta(text), null, String(text));
    }
  });

  await t.test('the first settings line counts; junk is dropped; limits hold', () => {
    const many = {
      v: 7,
      rules: Array.from({ length: 130 }, (_, i) => ({ ...move, id: `r${i}` })),
      blocked: ['ok@example.com', 'bad entry', 5, ...Array.from({ length: 1100 }, (_, i) => `@d${i}.example`)],
      vacation: { on: 'yes', contactsOnly: 0 },
      userScript: 42,
    };
    const back = parseMeta(`require [];\n# pelora-meta: ${JSON.stringify(many)}\n# pelora-meta: {"rules":[]}\n`);
    assert.equal(back.v, 1);
    assert.equal(back.rules.length, 100);
    assert.equal(back.blocked.length, 1000);
    assert.equal(back.blocked[0], 'ok@example.com');
    assert.equal(back.blocked[1], '@d0.example');
    assert.deepEqual(back.vacation, { on: true, contactsOnly: false });
    assert.equal(back.userScript, null);
  });
});

// What the packaged interpreter does with the scripts (filing by id is run as filing by name).
const tools = sieveToolsAvailable();

function message(headers, body = 'Hello.') {
  return `${Object.entries(headers).map(([k, v]) => `${k}: ${v}`).join('\r\n')}\r\nMessage-ID: <m@example.com>\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\n${body}\r\n`;
}

test('Debian\'s Sieve interpreter compiles and runs the scripts', { skip: !tools && 'dovecot-sieve is not installed' }, async (t) => {
  await t.test('every golden script compiles', () => {
    for (const row of GOLDEN) assert.equal(compileSieve(buildScript(row.meta, row.ctx)), null, row.name);
  });

  const script = buildScript(meta({
    rules: [move, label, forward],
    blocked: ['spam@example.net', '@junk.example'],
    vacation: { on: true, contactsOnly: false },
  }), ctx);
  const personal = { vacation: 'require ["vacation"];\nvacation :days 3 :subject "Away" "I am away.";\n' };
  const run = (headers) => runSieve({ script, raw: message(headers), personal });

  const table = [
    {
      name: 'a blocked address goes to Junk with $junk and nothing else runs',
      headers: { From: 'Spam <spam@example.net>', To: 'me@pelora.example', Subject: 'an invoice' },
      actions: [{ kind: 'fileinto', folder: 'Junk Mail', flags: ['$junk'] }],
      keep: null,
    },
    {
      name: 'a blocked domain likewise',
      headers: { From: 'x@junk.example', To: 'team@pelora.example', Subject: 'hi' },
      actions: [{ kind: 'fileinto', folder: 'Junk Mail', flags: ['$junk'] }],
      keep: null,
    },
    {
      name: 'label then move, forward, and the reply',
      headers: { From: 'Boss <boss@example.com>', To: 'team@pelora.example', Subject: 'The invoice' },
      actions: [
        { kind: 'vacation', subject: 'Away' },
        { kind: 'fileinto', folder: 'Projects', flags: ['$pm_L1'] },
        { kind: 'redirect', to: 'me@elsewhere.example' },
      ],
      keep: null,
    },
    {
      name: 'a mailing list gets no reply and stays in the Inbox',
      headers: { From: 'news@list.example', To: 'me@pelora.example', Subject: 'Weekly', 'List-Id': '<weekly.list.example>' },
      actions: [],
      keep: { kind: 'fileinto', folder: 'INBOX', flags: [] },
    },
    {
      name: 'bulk mail gets no reply either',
      headers: { From: 'shop@store.example', To: 'me@pelora.example', Subject: 'Sale', Precedence: 'bulk' },
      actions: [],
      keep: { kind: 'fileinto', folder: 'INBOX', flags: [] },
    },
  ];
  // Every forwarding target the form lets through compiles; each one it refuses would have stopped
  // the whole script.
  await t.test('forwarding targets the form accepts are those the compiler accepts', () => {
    for (const [target, accepted] of [
      ['me@elsewhere.example', true],
      ["o'neil+list@mail.elsewhere.example", true],
      ['a.b-c_d@x-y.example', true],
      ['a,b@x.com', false],
      ['a;b@x.com', false],
      ['a:b@x.com', false],
      ['a\\b@x.com', false],
      ['a[b]@x.com', false],
      ['ü@x.com', false],
      ['a b@x.com', false],
      ['a@x..com', false],
    ]) {
      const problems = ruleProblems({ ...forward, target });
      assert.deepEqual(problems, accepted ? [] : ['Type the address to forward to.'], target);
      const compiled = compileSieve(`require ["copy"];\nredirect :copy ${q(target)};\n`);
      assert.equal(compiled === null, accepted, `${target}: ${compiled}`);
    }
  });

  for (const row of table) {
    await t.test(row.name, () => {
      const result = run(row.headers);
      const sorted = (list) => [...list].sort((a, b) => a.kind.localeCompare(b.kind));
      assert.deepEqual(sorted(result.actions), sorted(row.actions));
      assert.deepEqual(result.keep, row.keep);
    });
  }

  await t.test('a contacts-only reply answers contacts only', () => {
    const only = buildScript(meta({ vacation: { on: true, contactsOnly: true } }), { contacts: ['friend@example.com'] });
    const friend = runSieve({ script: only, raw: message({ From: 'friend@example.com', Subject: 'x' }), personal });
    const stranger = runSieve({ script: only, raw: message({ From: 'other@example.com', Subject: 'x' }), personal });
    assert.deepEqual(friend.actions.map((a) => a.kind), ['vacation']);
    assert.deepEqual(stranger.actions, []);
  });
});

// A client that records the store's requests and answers as a server would.
function fakeClient({ scripts = [], vacation = null, texts = {}, refuse = null } = {}) {
  const calls = [];
  const uploads = [];
  let blobs = 0;
  return {
    accountId: 'A1',
    calls,
    uploads,
    has: () => true,
    async call(methodCalls, extra) {
      calls.push({ methodCalls: structuredClone(methodCalls), extra });
      return methodCalls.map(([name, args, id]) => {
        if (name === 'SieveScript/get') return [name, { list: structuredClone(scripts) }, id];
        if (name === 'VacationResponse/get') return [name, { list: vacation ? [vacation] : [] }, id];
        if (refuse && name === refuse) return [name, { notUpdated: { x: { type: 'invalidScript', description: 'line 3: bad' } } }, id];
        return [name, {}, id];
      });
    },
    async upload(file) {
      const blobId = `B${++blobs}`;
      texts[blobId] = await file.text();
      uploads.push({ name: file.name, type: file.type, text: texts[blobId] });
      return { blobId };
    },
    async getBlob(blobId) {
      return new Blob([texts[blobId] ?? '']);
    },
  };
}

const names2 = (client) => client.calls.map((c) => c.methodCalls.map(([name, args, id]) => [name, id, args]));

test('the store', async (t) => {
  await t.test('load reads settings, adopts another program\'s reply and its own script, and reports pausing', async () => {
    const saved = meta({ rules: [label] });
    const texts = { P: buildScript(saved, ctx) };
    for (const [scripts, vacation, expected] of [
      [[{ id: 'S1', name: 'pelora', isActive: true, blobId: 'P' }], null, { ...saved, blocked: [] }],
      [[{ id: 'S1', name: 'pelora', isActive: false, blobId: 'P' }, { id: 'S2', name: 'mine', isActive: true }], null,
        { ...saved, userScript: 'mine', paused: true }],
      [[{ id: 'S1', name: 'pelora', isActive: false, blobId: 'P' }, { id: 'S3', name: 'vacation', isActive: true }], null,
        { ...saved, vacation: { on: true, contactsOnly: false }, paused: true }],
      [[], { id: 'singleton', isEnabled: true }, { ...emptyMeta(), vacation: { on: true, contactsOnly: false } }],
      [[{ id: 'S2', name: 'mine', isActive: true }], null, { ...emptyMeta(), userScript: 'mine' }],
    ]) {
      const client = fakeClient({ scripts, vacation, texts });
      const store = new SieveStore(client);
      const { paused = false, ...want } = expected;
      assert.deepEqual(await store.load(), want);
      assert.equal(store.paused, paused);
      assert.deepEqual(client.calls[0].extra, ['urn:ietf:params:jmap:sieve', 'urn:ietf:params:jmap:vacationresponse']);
      assert.deepEqual(client.calls[0].methodCalls, [
        ['SieveScript/get', { accountId: 'A1', ids: null, properties: ['id', 'name', 'isActive', 'blobId'] }, 's'],
        ['VacationResponse/get', { accountId: 'A1', ids: ['singleton'] }, 'v'],
      ]);
      assert.deepEqual(store.vacation, vacation ?? { id: 'singleton', isEnabled: false });
    }
  });

  await t.test('the first save creates and activates the script, with the vacation fields stored switched off', async () => {
    const client = fakeClient();
    const store = new SieveStore(client);
    await store.load();
    await store.save(meta({ rules: [label] }), ctx, { subject: 'Away', textBody: 'Back soon.', isEnabled: true });
    assert.deepEqual(client.uploads.map((u) => [u.name, u.type]), [['pelora.sieve', 'application/sieve']]);
    assert.equal(client.uploads[0].text, buildScript(meta({ rules: [label] }), ctx));
    assert.deepEqual(names2(client)[1], [
      ['VacationResponse/set', 'v', { accountId: 'A1', update: { singleton: { subject: 'Away', textBody: 'Back soon.', isEnabled: false } } }],
      ['SieveScript/set', 's', { accountId: 'A1', create: { m: { name: 'pelora', blobId: 'B1' } }, onSuccessActivateScript: '#m' }],
    ]);
    assert.equal(client.calls.length, 3, 'and loads again');
  });

  await t.test('a later save updates the script and activates it again', async () => {
    const client = fakeClient({ scripts: [{ id: 'S1', name: 'pelora', isActive: false, blobId: 'P' }, { id: 'S2', name: 'mine', isActive: true }], texts: { P: '' } });
    const store = new SieveStore(client);
    await store.load();
    await store.save(meta({ blocked: ['@x.example'], userScript: 'mine' }), ctx);
    assert.deepEqual(names2(client)[1], [
      ['SieveScript/set', 's', { accountId: 'A1', update: { S1: { blobId: 'B1' } }, onSuccessActivateScript: 'S1' }],
    ]);
    assert.match(client.uploads[0].text, /include :personal :optional "mine";/);
  });

  await t.test('empty settings hand the activation back first and destroy the script in a second call', async () => {
    for (const [scripts, userScript, first] of [
      [[{ id: 'S1', name: 'pelora', isActive: true, blobId: 'P' }, { id: 'S2', name: 'mine', isActive: false }], 'mine',
        { onSuccessActivateScript: 'S2' }],
      [[{ id: 'S1', name: 'pelora', isActive: true, blobId: 'P' }], null, { onSuccessDeactivateScript: true }],
      [[{ id: 'S1', name: 'pelora', isActive: false, blobId: 'P' }], null, null],
    ]) {
      const client = fakeClient({ scripts, texts: { P: '' } });
      const store = new SieveStore(client);
      await store.load();
      await store.save(meta({ userScript }), ctx);
      const expected = [
        ...(first ? [['SieveScript/set', 'a', { accountId: 'A1', ...first }]] : []),
        ['SieveScript/set', 'd', { accountId: 'A1', destroy: ['S1'] }],
      ];
      assert.deepEqual(names2(client)[1], expected);
      assert.equal(client.uploads.length, 0);
    }
    const none = fakeClient();
    const store = new SieveStore(none);
    await store.load();
    await store.save(emptyMeta(), ctx);
    assert.equal(none.calls.length, 2, 'nothing to destroy: only the loads');
  });

  await t.test('a refusal fails the save with the server\'s description', async () => {
    const client = fakeClient({ scripts: [{ id: 'S1', name: 'pelora', isActive: true, blobId: 'P' }], texts: { P: '' }, refuse: 'SieveScript/set' });
    const store = new SieveStore(client);
    await store.load();
    await assert.rejects(store.save(meta({ rules: [label] }), ctx), { message: "The mail server didn't accept the rules: line 3: bad" });
  });

  await t.test('supported only for hosted accounts with both capabilities', () => {
    assert.equal(new SieveStore({ has: () => true }).supported, true);
    assert.equal(new SieveStore({ has: (urn) => urn.endsWith('sieve') }).supported, false);
    assert.equal(new SieveStore({ external: true, has: () => true }).supported, false);
    assert.equal(new SieveStore(null).supported, false);
  });
});
