// Message building, drafts and sending of the JMAP client, checked on what the client built, on what
// the test JMAP service stored and wrote (the raw message), and on what went out (the outbox), with
// the service's clock standing still so that held messages wait for the test.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { failApiRequest, loadClient, PATIENT, setOnline } from '../support/jmap-client.mjs';
import { installXhr } from '../support/xhr.mjs';

const ALICE = { name: 'Alice Example', email: 'alice@example.com' };
const BOB = { name: 'Bob Builder', email: 'bob@example.org' };
const CAROL = { name: 'Carol', email: 'carol@example.net' };
const DAVE = { email: 'dave@example.net' };

let service;
let client;
let alice;
let bob;
let jmap;
let identity;
let picture;
let file;

before(async () => {
  setOnline(true);
  installXhr();
  service = await startJmapServer();
  service.clock.set(Date.UTC(2026, 2, 1, 9));
  client = await loadClient({ server: service.origin, requestLimit: PATIENT });
  alice = service.addUser({ email: ALICE.email, password: 'secret', name: ALICE.name });
  bob = service.addUser({ email: BOB.email, password: 'pw', name: BOB.name });
  jmap = new client.Jmap(client.Jmap.basic(ALICE.email, 'secret'));
  await jmap.connect();
  identity = (await jmap.identities())[0];
  picture = await jmap.upload(new File([Buffer.from('89504e470d0a1a0a', 'hex')], 'dot.png', { type: 'image/png' }));
  file = await jmap.upload(new File(['%PDF-1.4 plan'], 'plan.pdf', { type: 'application/pdf' }));
});

afterEach(() => {
  service.clearFaults();
  service.assertClean();
});

after(() => service.close());

const drafts = () => alice.role('drafts').id;
const sent = () => alice.role('sent').id;
const folderOf = (id) => Object.keys(alice.get('Email', id)?.mailboxIds || {});

function fields(extra = {}) {
  return {
    identity: { id: identity.id, name: ALICE.name, email: ALICE.email },
    to: [BOB],
    subject: 'Plans',
    html: '',
    text: 'See you at ten.',
    draftsId: drafts(),
    sentId: sent(),
    ...extra,
  };
}

// The part types of a body, depth first: the same order in which the raw message writes them.
function typesOf(part) {
  return [part.type, ...(part.subParts || []).flatMap(typesOf)];
}

function rawOf(emailId, account = alice) {
  const email = account.get('Email', emailId);
  return service.blobs.get(account.id, email.blobId).content.toString('latin1');
}

const rawTypes = (raw) => [...raw.matchAll(/^Content-Type: ([^;\r\n]+)/gm)].map((m) => m[1]);
const headerNames = (raw) => raw.split('\r\n\r\n')[0].split('\r\n').filter((l) => /^\S/.test(l)).map((l) => l.split(':')[0]);

test('the body of a message by case, as built and as the service wrote it', async (t) => {
  const pic = (n) => ({ blobId: picture.blobId, type: 'image/png', name: `p${n}.png`, size: picture.size, cid: `img${n}.x@pelora.example` });
  const attachment = { blobId: file.blobId, type: 'application/pdf', name: 'plan.pdf', size: file.size };
  const cases = [
    { name: 'text only', extra: {}, types: ['text/plain'] },
    { name: 'no HTML: pictures are not written', extra: { inline: [pic(1), pic(2)] }, types: ['text/plain'] },
    { name: 'HTML', extra: { html: '<p>See you</p>' }, types: ['multipart/alternative', 'text/plain', 'text/html'] },
    { name: 'HTML with pictures', extra: { html: '<p><img src="cid:img1.x@pelora.example"></p>', inline: [pic(1)] }, types: ['multipart/alternative', 'text/plain', 'multipart/related', 'text/html', 'image/png'] },
    { name: 'HTML and an attachment', extra: { html: '<p>Plan</p>', attachments: [attachment] }, types: ['multipart/mixed', 'multipart/alternative', 'text/plain', 'text/html', 'application/pdf'] },
    { name: 'everything', extra: { html: '<p><img src="cid:img1.x@pelora.example"></p>', inline: [pic(1)], attachments: [attachment] }, types: ['multipart/mixed', 'multipart/alternative', 'text/plain', 'multipart/related', 'text/html', 'image/png', 'application/pdf'] },
    { name: 'text and an attachment', extra: { attachments: [attachment] }, types: ['multipart/mixed', 'text/plain', 'application/pdf'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const built = jmap.buildEmail(fields(c.extra));
      assert.deepEqual(typesOf(built.bodyStructure), c.types);
      assert.deepEqual(built.mailboxIds, { [drafts()]: true });
      assert.deepEqual(built.keywords, { $draft: true, $seen: true });
      assert.deepEqual(built.bodyValues.text, { value: 'See you at ten.' });
      if (c.extra.html) assert.equal(built.bodyValues.html.value, `<!doctype html><html><body>${c.extra.html}</body></html>`);
      else assert.equal(built.bodyValues.html, undefined);
      const id = await jmap.saveDraft(fields(c.extra));
      assert.deepEqual(typesOf(alice.get('Email', id).bodyStructure), c.types);
      assert.deepEqual(rawTypes(rawOf(id)), c.types);
      const stored = await jmap.getEmail(id);
      assert.equal(stored.bodyValues[stored.textBody[0].partId].value, 'See you at ten.');
      if (c.types.includes('image/png')) {
        const related = alice.get('Email', id).bodyStructure.subParts.flatMap((p) => [p, ...(p.subParts || [])]).find((p) => p.type === 'multipart/related');
        assert.equal(related.subParts[1].cid, 'img1.x@pelora.example');
        assert.equal(related.subParts[1].disposition, 'inline');
      }
      if (c.types.includes('application/pdf')) assert.equal(stored.attachments.find((a) => a.type === 'application/pdf').name, 'plan.pdf');
    });
  }
});

test('addresses and threading are written only when there are some', async (t) => {
  await t.test('empty lists are left out; To is always there', () => {
    const built = jmap.buildEmail(fields({ to: undefined, cc: [], bcc: [], inReplyTo: [], references: [], subject: undefined, identity: { email: ALICE.email } }));
    assert.deepEqual(built.to, []);
    assert.equal(built.subject, '');
    assert.deepEqual(built.from, [{ name: '', email: ALICE.email }]);
    for (const key of ['cc', 'bcc', 'inReplyTo', 'references']) assert.equal(Object.hasOwn(built, key), false, key);
  });

  await t.test('a reply with copies', async () => {
    const extra = { cc: [CAROL], bcc: [DAVE], inReplyTo: ['m1@example.org'], references: ['m0@example.org', 'm1@example.org'] };
    const built = jmap.buildEmail(fields(extra));
    assert.deepEqual([built.cc, built.bcc, built.inReplyTo, built.references], [[CAROL], [DAVE], extra.inReplyTo, extra.references]);
    const raw = rawOf(await jmap.saveDraft(fields(extra)));
    assert.deepEqual(headerNames(raw).filter((h) => ['From', 'To', 'Cc', 'Bcc', 'In-Reply-To', 'References'].includes(h)),
      ['From', 'To', 'Cc', 'Bcc', 'In-Reply-To', 'References']);
    assert.match(raw, /^In-Reply-To: <m1@example\.org>$/m);
  });
});

test('drafts: each save replaces the previous copy in the same request', async (t) => {
  const shapes = () => service.apiRequests().map((r) => r.body.methodCalls.map((c) => [c[0], Object.keys(c[1]).filter((k) => k !== 'accountId')]));
  const inDrafts = (key) => [...alice.objects('Email').values()].filter((e) => e.mailboxIds[drafts()] && e.messageId?.includes(key));

  await t.test('without a Message-ID: the create and the removal of the replaced draft in one Email/set', async () => {
    const first = await jmap.saveDraft(fields({ subject: 'v1' }));
    service.clearLog();
    const second = await jmap.saveDraft(fields({ subject: 'v2' }), first);
    assert.deepEqual(shapes(), [[['Email/set', ['create', 'destroy']]]]);
    assert.equal(alice.get('Email', first), undefined);
    assert.deepEqual(folderOf(second), [drafts()]);
    assert.deepEqual(alice.get('Email', second).keywords, { $draft: true, $seen: true });
  });

  await t.test('with the message\'s Message-ID: every copy carrying it goes, one whose answer was lost too', async () => {
    const key = 'k1.draft@example.com';
    const other = await jmap.saveDraft(fields({ subject: 'another message', messageId: ['k2.draft@example.com'] }));
    const first = await jmap.saveDraft(fields({ subject: 'v1', messageId: [key] }));
    service.inject({ route: 'api', method: 'Email/set', lose: true });
    await assert.rejects(jmap.saveDraft(fields({ subject: 'v2', messageId: [key] }), first), { name: 'OfflineError' });
    assert.deepEqual(inDrafts(key).map((e) => e.subject), ['v2'], 'the service did the work; the page never learnt the id');
    service.clearLog();
    const third = await jmap.saveDraft(fields({ subject: 'v3', messageId: [key] }), first);
    assert.deepEqual(shapes(), [[['Email/query', ['filter', 'limit']], ['Email/set', ['create', '#destroy']], ['Email/set', ['destroy']]]]);
    assert.deepEqual(inDrafts(key).map((e) => e.id), [third]);
    assert.deepEqual(alice.get('Email', third).messageId, [key]);
    assert.ok(alice.get('Email', other), 'a copy of another message stays');
  });

  await t.test('a refused copy gives the server\'s reason; what it replaced went with the same request', async () => {
    const old = await jmap.saveDraft(fields({ subject: 'replaced' }));
    const upload = await jmap.upload(new File(['x'], 'gone.txt', { type: 'text/plain' }));
    service.blobs.expireUploads();
    service.clearLog();
    const failure = await jmap.saveDraft(fields({ attachments: [{ ...upload, name: 'gone.txt' }] }), old).catch((e) => e);
    assert.match(failure.message, /no longer\) on the server/);
    assert.equal(service.apiRequests().length, 1);
    assert.equal(alice.get('Email', old), undefined);
    picture = await jmap.upload(new File([Buffer.from('89504e470d0a1a0a', 'hex')], 'dot.png', { type: 'image/png' }));
    file = await jmap.upload(new File(['%PDF-1.4 plan'], 'plan.pdf', { type: 'application/pdf' }));
  });

  await t.test('a copy the server answers without an id gives the fixed message', async () => {
    const answer = { methodResponses: [['Email/set', { accountId: jmap.accountId, created: null, notCreated: null }, 's']] };
    service.inject({ route: 'api', status: 200, body: JSON.stringify(answer), contentType: 'application/json' });
    await assert.rejects(jmap.saveDraft(fields()), { message: 'Could not save the draft.' });
  });

  await t.test('the new id when the replaced draft is gone already', async () => {
    for (const extra of [{}, { messageId: ['k3.draft@example.com'] }]) {
      const id = await jmap.saveDraft(fields(extra), 'E-gone');
      assert.ok(alice.get('Email', id));
    }
  });

  await t.test('deleteDraft', async () => {
    const id = await jmap.saveDraft(fields());
    service.clearLog();
    await jmap.deleteDraft('');
    assert.equal(service.apiRequests().length, 0);
    await jmap.deleteDraft(id);
    assert.equal(alice.get('Email', id), undefined);
    service.inject({ route: 'api', status: 503 });
    await assert.rejects(jmap.deleteDraft('E1'), { message: 'The mail server answered 503.' });
  });
});

// Sends and answers the receipt with the two calls of the request.
// The request that made and submitted the message.
const sendRequest = () => service.apiRequests().find((r) => r.body.methodCalls.some((c) => c[0] === 'EmailSubmission/set'));

async function sendWith(extra) {
  service.clearLog();
  const receipt = await jmap.send(fields(extra));
  const [create, submit] = sendRequest().body.methodCalls;
  return { receipt, create, submit };
}

test('sending without a hold', async () => {
  const before = service.outbox.length;
  const { receipt, create, submit } = await sendWith({ bcc: [DAVE], holdSeconds: 0 });
  assert.deepEqual([create[0], create[2], submit[0], submit[2]], ['Email/set', 'c', 'EmailSubmission/set', 's']);
  assert.deepEqual(submit[1].create, { send: { identityId: identity.id, emailId: '#draft' } });
  assert.deepEqual(submit[1].onSuccessUpdateEmail, { '#send': { 'keywords/$draft': null, [`mailboxIds/${drafts()}`]: null, [`mailboxIds/${sent()}`]: true } });
  assert.deepEqual(folderOf(receipt.emailId), [sent()]);
  assert.deepEqual(alice.get('Email', receipt.emailId).keywords, { $seen: true });
  assert.equal(receipt.holdSeconds, 0);
  assert.equal(service.outbox.length, before + 1);
  const out = service.outbox.at(-1);
  assert.deepEqual(out.envelope.rcptTo.map((r) => r.email), [BOB.email, DAVE.email]);
  assert.ok(!headerNames(out.raw.toString('latin1')).includes('Bcc'), 'the message that goes out has no Bcc field');
  assert.ok(headerNames(rawOf(receipt.emailId)).includes('Bcc'), 'the sender\'s copy keeps it');
  const delivered = [...bob.objects('Email').values()].find((e) => e.subject === 'Plans');
  assert.ok(delivered && !delivered.headers.some((h) => h.name === 'Bcc'));
  assert.deepEqual(Object.keys(delivered.mailboxIds), [bob.role('inbox').id]);
});

test('sending with a hold, and calling it back', async (t) => {
  await t.test('a 5-second hold: envelope, in Sent while held, out when the hold ends', async () => {
    const before = service.outbox.length;
    const { receipt, submit } = await sendWith({ cc: [CAROL], bcc: [DAVE], holdSeconds: 5 });
    assert.deepEqual(submit[1].create.send.envelope, {
      mailFrom: { email: ALICE.email, parameters: { HOLDFOR: '5' } },
      rcptTo: [{ email: BOB.email }, { email: CAROL.email }, { email: DAVE.email }],
    });
    assert.equal(receipt.holdSeconds, 5);
    assert.deepEqual(folderOf(receipt.emailId), [sent()]);
    service.clock.advance(4999);
    assert.equal(service.outbox.length, before);
    service.clock.advance(1);
    assert.equal(service.outbox.length, before + 1);
    assert.equal(alice.get('EmailSubmission', receipt.submissionId).undoStatus, 'final');
  });

  await t.test('a hold that is not whole seconds is rounded', async () => {
    const { submit } = await sendWith({ holdSeconds: 4.6 });
    assert.equal(submit[1].create.send.envelope.mailFrom.parameters.HOLDFOR, '5');
    service.clock.advance(5000);
  });

  await t.test('cancelled before the hold ends: back in Drafts, never sent', async () => {
    const before = service.outbox.length;
    const { receipt } = await sendWith({ holdSeconds: 5 });
    service.clock.advance(3000);
    assert.equal(await jmap.cancelSend(receipt, drafts(), sent()), true);
    assert.deepEqual(folderOf(receipt.emailId), [drafts()]);
    assert.equal(alice.get('Email', receipt.emailId).keywords.$draft, true);
    service.clock.advance(60000);
    assert.equal(service.outbox.length, before);
    assert.equal(alice.get('EmailSubmission', receipt.submissionId).undoStatus, 'canceled');
  });

  await t.test('cancelled after the hold ended: false, nothing changes', async () => {
    const { receipt } = await sendWith({ holdSeconds: 5 });
    service.clock.advance(5000);
    service.clearLog();
    assert.equal(await jmap.cancelSend(receipt, drafts(), sent()), false);
    assert.equal(service.apiRequests().length, 1);
    assert.deepEqual(folderOf(receipt.emailId), [sent()]);
  });
});

test('the hold stays within what the server allows', async (t) => {
  const cases = [
    { name: 'a smaller limit', max: 3, asked: 5, held: 3 },
    { name: 'no delayed sending at all', max: 0, asked: 5, held: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t2) => {
      alice.maxDelayedSend = c.max;
      t2.after(() => { delete alice.maxDelayedSend; });
      const limited = new client.Jmap(jmap.auth);
      await limited.connect();
      service.clearLog();
      const receipt = await limited.send(fields({ holdSeconds: c.asked }));
      const submit = sendRequest().body.methodCalls[1];
      assert.equal(receipt.holdSeconds, c.held);
      assert.equal(submit[1].create.send.envelope?.mailFrom.parameters.HOLDFOR, c.held ? String(c.held) : undefined);
      service.clock.advance(c.held * 1000);
      assert.equal(alice.get('EmailSubmission', receipt.submissionId).undoStatus, 'final');
    });
  }
});

test('a refused send leaves no extra copy and keeps the draft being edited', async (t) => {
  const cases = [
    { name: 'the submission is refused', extra: { identity: { id: identity.id, name: 'Mallory', email: 'mallory@example.com' } }, message: /may not send as mallory@example\.com/ },
    { name: 'the submission call fails as a whole', fault: { method: 'EmailSubmission/set', methodError: { type: 'serverFail', description: 'The queue is full.' } }, message: /^The queue is full\.$/ },
    { name: 'refused without a description', fault: { method: 'EmailSubmission/set', methodError: { type: 'serverFail' } }, message: /^The server refused to send the message\.$/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const draft = await jmap.saveDraft(fields());
      const count = alice.objects('Email').size;
      const before = service.outbox.length;
      if (c.fault) service.inject(c.fault);
      await assert.rejects(jmap.send(fields({ replaceDraftId: draft, ...c.extra })), { message: c.message });
      assert.equal(alice.objects('Email').size, count, 'the copy made for sending was removed');
      assert.ok(alice.get('Email', draft), 'the draft being edited stays');
      assert.equal(service.outbox.length, before);
    });
  }

  await t.test('the message itself is refused', async () => {
    const upload = await jmap.upload(new File(['x'], 'gone.txt', { type: 'text/plain' }));
    service.blobs.expireUploads();
    await assert.rejects(jmap.send(fields({ attachments: [{ ...upload, name: 'gone.txt' }] })), { message: /no longer\) on the server/ });
    picture = await jmap.upload(new File([Buffer.from('89504e470d0a1a0a', 'hex')], 'dot.png', { type: 'image/png' }));
    file = await jmap.upload(new File(['%PDF-1.4 plan'], 'plan.pdf', { type: 'application/pdf' }));
  });
});

test('the request that sends can work only once', async (t) => {
  await t.test('sent again as it was (a browser resending after a lost connection), it does nothing', async () => {
    const before = service.outbox.length;
    const { receipt } = await sendWith({ subject: 'Once only' });
    const again = await fetch(`${service.origin}/jmap/`, {
      method: 'POST',
      headers: { Authorization: jmap.auth, 'Content-Type': 'application/json' },
      body: JSON.stringify(sendRequest().body),
    }).then((r) => r.json());
    assert.deepEqual(again.methodResponses[0][1].type, 'stateMismatch');
    assert.equal(service.outbox.length, before + 1);
    assert.deepEqual([...alice.objects('Email').values()].filter((e) => e.subject === 'Once only').map((e) => e.id), [receipt.emailId]);
  });

  await t.test('messages that change just before it make it go again with the new state, once', async () => {
    const before = service.outbox.length;
    const held = service.inject({ route: 'api', method: 'EmailSubmission/set', stall: true });
    const sending = jmap.send(fields({ subject: 'Busy mailbox' }));
    await held.arrived;
    alice.deliver({ from: [BOB], subject: 'Meanwhile', text: 'New mail changes the state.' });
    held.release();
    const receipt = await sending;
    assert.equal(service.outbox.length, before + 1);
    assert.deepEqual([...alice.objects('Email').values()].filter((e) => e.subject === 'Busy mailbox').map((e) => e.id), [receipt.emailId]);
  });

  await t.test('its answer lost and the browser\'s resend answered: the message that went is the answer', async () => {
    const before = service.outbox.length;
    const lost = service.inject({ route: 'api', method: 'EmailSubmission/set', stall: true });
    const sending = jmap.send(fields({ subject: 'Resent by the browser', holdSeconds: 10 }));
    await lost.arrived;
    // The first request is worked on while the client waits; the one it sees answered is a resend.
    const [first] = service.log.filter((e) => e.body?.methodCalls?.some((c) => c[0] === 'EmailSubmission/set')).slice(-1);
    await fetch(`${service.origin}/jmap/`, {
      method: 'POST', headers: { Authorization: jmap.auth, 'Content-Type': 'application/json' }, body: JSON.stringify(first.body),
    });
    lost.release();
    const receipt = await sending;
    assert.equal(alice.get('EmailSubmission', receipt.submissionId).undoStatus, 'pending');
    service.clock.advance(10000);
    assert.equal(service.outbox.length, before + 1);
    assert.equal(alice.get('EmailSubmission', receipt.submissionId).undoStatus, 'final');
  });
});

test('what became of a send whose answer was lost, found by its Message-ID', async (t) => {
  const cases = [
    { name: 'lost before the service had it', faults: [{ route: 'api', method: 'EmailSubmission/set', drop: true }], state: 'none' },
    { name: 'lost after it went', faults: [{ route: 'api', method: 'EmailSubmission/set', lose: true }], state: 'sent' },
    { name: 'lost while it is held', hold: 30, faults: [{ route: 'api', method: 'EmailSubmission/set', lose: true }], state: 'held' },
    {
      name: 'lost after the message was made but its submission refused',
      faults: [{ route: 'api', method: 'EmailSubmission/set', lose: true }, { method: 'EmailSubmission/set', methodError: { type: 'serverFail' } }],
      state: 'unsent',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const messageId = client.newMessageId(ALICE.email);
      for (const fault of c.faults) service.inject(fault);
      await assert.rejects(jmap.send(fields({ messageId, holdSeconds: c.hold ?? 0 })), (e) => e instanceof client.OfflineError);
      const outcome = await jmap.sendOutcome(messageId);
      assert.equal(outcome.state, c.state);
      const made = [...alice.objects('Email').values()].filter((e) => e.messageId.includes(messageId));
      if (c.state === 'none') assert.equal(made.length, 0);
      if (c.state === 'unsent') assert.deepEqual(outcome.emailIds, made.map((e) => e.id));
      if (c.state === 'sent' || c.state === 'held') {
        assert.deepEqual([outcome.emailId], made.map((e) => e.id));
        assert.equal(alice.get('EmailSubmission', outcome.submissionId).emailId, outcome.emailId);
      }
      if (c.state === 'held') {
        assert.equal(outcome.until, service.clock.now() + 30000);
        service.clock.advance(30000);
        assert.equal((await jmap.sendOutcome(messageId)).state, 'sent');
      }
    });
  }

  await t.test('a Message-ID of our own, on the address\'s domain', () => {
    const [one, two] = [client.newMessageId(ALICE.email), client.newMessageId(ALICE.email)];
    assert.match(one, /^[0-9a-f]{32}@example\.com$/);
    assert.notEqual(one, two);
  });
});

test('a successful send removes the draft it replaces', async () => {
  const draft = await jmap.saveDraft(fields());
  const receipt = await jmap.send(fields({ replaceDraftId: draft }));
  assert.equal(alice.get('Email', draft), undefined);
  assert.ok(alice.get('Email', receipt.emailId));
  const again = await jmap.send(fields({ replaceDraftId: 'E-gone' }));
  assert.ok(again.submissionId);
});

test('the company footer', async (t) => {
  const footer = { text: '\n\n--\nNorthwind $& Co. $1', html: '<p class="footer">Northwind $& Co. $1 $$</p>' };

  await t.test('added to the sent message only, literally', async () => {
    const receipt = await jmap.send(fields({ html: '<p>Hello</p>', text: 'Hello  \n\n', footer }));
    const sentCopy = await jmap.getEmail(receipt.emailId);
    const html = sentCopy.bodyValues[sentCopy.htmlBody[0].partId].value;
    const text = sentCopy.bodyValues[sentCopy.textBody[0].partId].value;
    assert.equal(html, `<!doctype html><html><body><p>Hello</p>${footer.html}</body></html>`);
    assert.equal(text, `Hello${footer.text}`);
    assert.match(rawOf(receipt.emailId), /^X-Pelora-Footer: 1$/m);
    assert.match(service.outbox.at(-1).raw.toString('latin1'), /^X-Pelora-Footer: 1$/m);
    const draft = await jmap.saveDraft(fields({ html: '<p>Hello</p>', footer }));
    assert.doesNotMatch(rawOf(draft), /X-Pelora-Footer|Northwind/);
  });

  await t.test('an HTML value without the closing tags gets no HTML footer', () => {
    const email = { bodyValues: { text: { value: 'Hi' }, html: { value: '<p>Hi</p>' } } };
    client.addCompanyFooter(email, footer);
    assert.equal(email.bodyValues.html.value, '<p>Hi</p>');
    assert.equal(email.bodyValues.text.value, `Hi${footer.text}`);
    assert.equal(email['header:X-Pelora-Footer:asText'], '1');
  });
});
