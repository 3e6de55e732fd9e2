// Uploads, downloads and the files the front end keeps in the account's storage (documents, the
// profile picture, signature logos), against the test JMAP service.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { resolveObjectURL } from 'node:buffer';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { failApiRequest, loadClient, PATIENT, setOnline } from '../support/jmap-client.mjs';
import { installXhr, NodeXMLHttpRequest } from '../support/xhr.mjs';

const OFFLINE = "You're offline. Check your Wi-Fi or mobile data; Pelora Mail will catch up as soon as you're back.";
const MAX = 2500000;
const FILES = 'urn:ietf:params:jmap:filenode';

let service;
let client;
let alice;
let jmap;

before(async () => {
  setOnline(true);
  installXhr();
  service = await startJmapServer({ maxSizeUpload: MAX });
  client = await loadClient({ server: service.origin, requestLimit: PATIENT });
  alice = service.addUser({ email: 'alice@example.com', password: 'secret', name: 'Alice' });
  jmap = new client.Jmap(client.Jmap.basic('alice@example.com', 'secret'));
  await jmap.connect();
});

afterEach(() => {
  setOnline(true);
  service.clearFaults();
  service.assertClean();
});

after(() => service.close());

const uploads = () => service.log.filter((e) => e.route === 'upload');
const bytes = (n) => new Uint8Array(n).fill(65);

async function failureOf(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  return assert.fail('expected a failure');
}

test('uploads: what is sent and what comes back', async (t) => {
  await t.test('a file of exactly the largest size, with progress up to the whole', async () => {
    service.clearLog();
    const seen = [];
    const result = await jmap.upload(new File([bytes(MAX)], 'big.bin', { type: 'application/x-big' }), { onProgress: (f) => seen.push(f) });
    assert.equal(result.size, MAX);
    assert.equal(result.type, 'application/x-big');
    assert.equal(service.blobs.get(alice.id, result.blobId).size, MAX);
    assert.ok(seen.length > 1, `progress reports: ${seen.length}`);
    assert.ok(seen.every((f, i) => f > 0 && f <= 1 && (i === 0 || f >= seen[i - 1])));
    assert.equal(seen.at(-1), 1);
    const [entry] = uploads();
    assert.equal(entry.path, `/jmap/upload/${alice.id}/`);
    assert.equal(entry.authorization, true);
    assert.equal(entry.contentType, 'application/x-big');
  });

  await t.test('a file without a type goes as application/octet-stream', async () => {
    service.clearLog();
    const result = await jmap.upload(new Blob(['abc']));
    assert.equal(result.type, 'application/octet-stream');
    assert.equal(uploads()[0].contentType, 'application/octet-stream');
  });
});

test('uploads: failures by case', async (t) => {
  const named = () => new File(['hello'], 'notes.txt', { type: 'text/plain' });
  const unnamed = () => new Blob(['hello'], { type: 'text/plain' });
  const cases = [
    { name: 'one byte over the largest size, before any request', file: () => new File([bytes(MAX + 1)], 'big.bin'), message: 'big.bin is 2.5 MB. The largest file you can attach is 2.5 MB. Try a smaller file or share a link instead.', sent: 0 },
    { name: 'a large file without a name', file: () => new Blob([bytes(12400000)]), message: 'This file is 12 MB. The largest file you can attach is 2.5 MB. Try a smaller file or share a link instead.', sent: 0 },
    { name: 'offline: nothing is sent', file: named, offline: true, kind: 'OfflineError', message: OFFLINE, sent: 0 },
    { name: '401', file: named, fault: { status: 401 }, kind: 'AuthError', message: 'Your session has ended. Sign in again.' },
    { name: '413', file: named, fault: { status: 413 }, message: 'notes.txt is too large to attach.' },
    { name: '413 without a name', file: unnamed, fault: { status: 413 }, message: 'This file is too large to attach.' },
    { name: '429', file: named, fault: { status: 429 }, message: "notes.txt didn't upload: you've attached a lot in the last hour. Please try again a little later." },
    { name: '429 without a name', file: unnamed, fault: { status: 429 }, message: "The file didn't upload: you've attached a lot in the last hour. Please try again a little later." },
    { name: '500 as an HTML page', file: named, fault: { status: 500, html: true }, message: "notes.txt didn't upload (the server answered 500). Please try again." },
    { name: '200 without a blob id', file: unnamed, fault: { status: 200, body: '{"accountId":"A1"}', contentType: 'application/json' }, message: "The file didn't upload (the server answered 200). Please try again." },
    { name: 'the connection dropped', file: named, fault: { drop: true }, message: "notes.txt didn't finish uploading; the connection dropped. Please try again." },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      service.clearLog();
      const created = NodeXMLHttpRequest.created;
      if (c.fault) service.inject({ route: 'upload', ...c.fault });
      if (c.offline) setOnline(false);
      const error = await failureOf(jmap.upload(c.file()));
      assert.equal(error.message, c.message);
      if (c.kind) assert.ok(error instanceof client[c.kind], `${c.kind}, got ${error.name}`);
      else assert.ok(!(error instanceof client.AuthError) && !(error instanceof client.OfflineError));
      if (c.sent === 0) {
        assert.equal(uploads().length, 0);
        assert.equal(NodeXMLHttpRequest.created, created, 'no request object was made');
      }
    });
  }

  await t.test('the connection dropped while the browser went offline', async () => {
    const rule = service.inject({ route: 'upload', stall: true, drop: true });
    const run = failureOf(jmap.upload(named()));
    await rule.arrived;
    setOnline(false);
    rule.release();
    const error = await run;
    assert.ok(error instanceof client.OfflineError);
    assert.equal(error.message, OFFLINE);
  });

  await t.test('cancelled while on its way', async () => {
    const rule = service.inject({ route: 'upload', stall: true });
    const controller = new AbortController();
    const run = failureOf(jmap.upload(named(), { signal: controller.signal }));
    await rule.arrived;
    controller.abort();
    const error = await run;
    assert.equal(error.name, 'AbortError');
    assert.equal(error.message, 'Upload cancelled.');
  });

  await t.test('cancelled before it started', async () => {
    service.clearLog();
    const controller = new AbortController();
    controller.abort();
    const error = await failureOf(jmap.upload(named(), { signal: controller.signal }));
    assert.deepEqual([error.name, error.message], ['AbortError', 'Upload cancelled.']);
    assert.equal(uploads().length, 0);
  });
});

test('downloads', async (t) => {
  const stored = await jmap.upload(new File(['{"a":1}'], 'data.json', { type: 'application/json' }));

  await t.test('the URL of a blob', () => {
    assert.equal(jmap.blobUrl('B1', 'Q3 plan/final.pdf', 'application/pdf'),
      `${service.origin}/jmap/download/${alice.id}/B1/Q3%20plan%2Ffinal.pdf?accept=application%2Fpdf`);
    assert.equal(jmap.blobUrl('B1', '', ''), `${service.origin}/jmap/download/${alice.id}/B1/file?accept=application%2Foctet-stream`);
    const other = new client.Jmap(jmap.auth);
    Object.assign(other, { accountId: 'a b', downloadUrl: '/d/{accountId}/{blobId}/{name}/{name}?t={type}' });
    assert.equal(other.blobUrl('{name}', '$&', 'x/y'), '/d/a%20b/%7Bname%7D/%24%26/{name}?t=x%2Fy');
  });

  await t.test('the contents as a file and as an object URL', async () => {
    service.clearLog();
    const got = await jmap.getBlob(stored.blobId, 'data.json', 'application/json');
    assert.ok(got instanceof File);
    assert.deepEqual([got.name, got.type, await got.text()], ['data.json', 'application/json', '{"a":1}']);
    const [entry] = service.log;
    assert.deepEqual([entry.route, entry.authorization, entry.cookie], ['download', true, false]);
    const url = await jmap.fetchBlob(stored.blobId, 'data.json', 'application/json');
    assert.match(url, /^blob:/);
    assert.equal(await resolveObjectURL(url).text(), '{"a":1}');
    URL.revokeObjectURL(url);
  });

  await t.test('failures', async () => {
    const missing = await failureOf(jmap.getBlob('B-none', 'x.txt', 'text/plain'));
    assert.equal(missing.message, 'Download failed (404).');
    service.inject({ route: 'download', status: 401 });
    const refused = await failureOf(jmap.getBlob(stored.blobId, 'x', ''));
    assert.equal(refused.message, 'Download failed (401).');
    assert.ok(!(refused instanceof client.AuthError));
    setOnline(false);
    assert.ok(await failureOf(jmap.getBlob(stored.blobId, 'x', '')) instanceof client.OfflineError);
  });
});

// The account's files, straight from the service's store.
const files = () => [...alice.objects('FileNode').values()];
const named = (prefix) => files().filter((f) => f.name.startsWith(prefix)).map((f) => f.name).sort();

function clearFiles() {
  alice.objects('FileNode').clear();
  delete alice.quotas;
}

function addDocument(name, value) {
  return alice.addFile({ name, content: typeof value === 'string' ? value : JSON.stringify(value), type: 'application/json' });
}

// The method calls of the requests an operation made, by name and the keys of their arguments.
async function requestsOf(operation) {
  service.clearLog();
  const result = await operation();
  const requests = service.log.filter((e) => e.route === 'api' || e.route === 'upload')
    .map((e) => (e.route === 'upload' ? 'upload' : e.body.methodCalls.map((c) => `${c[0]} ${Object.keys(c[1]).filter((k) => k !== 'accountId').join(',')}`).join(' + ')));
  return { result, requests };
}

test('reading documents', async (t) => {
  t.beforeEach(clearFiles);
  const cases = [
    { name: 'none: empty', documents: [], notes: [] },
    { name: 'the newest by its padded time', documents: [['pelora-notes-000000000000999.json', { version: 1, notes: [{ id: 'old' }] }], ['pelora-notes-001700000000000.json', { version: 1, notes: [{ id: 'new' }] }], ['pelora-labels-009999999999999.json', { version: 1, labels: [] }]], notes: [{ id: 'new' }] },
    { name: 'a list of the wrong shape reads empty', documents: [['pelora-notes-001700000000000.json', { version: 1, notes: { id: 'x' } }]], notes: [] },
    { name: 'a document without the key reads empty', documents: [['pelora-notes-001700000000000.json', { version: 1 }]], notes: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      for (const [name, value] of c.documents) addDocument(name, value);
      const { result, requests } = await requestsOf(() => jmap.notes());
      assert.deepEqual(result, c.notes);
      assert.equal(requests[0], 'FileNode/get ids,properties');
    });
  }

  await t.test('the documents, newest first', async () => {
    addDocument('pelora-labels-000000000000999.json', { version: 1, labels: [] });
    addDocument('pelora-labels-001700000000000.json', { version: 1, labels: [{ id: 'l1', name: 'Work', color: 'blue' }] });
    assert.deepEqual((await jmap.labelFiles()).map((f) => f.name), ['pelora-labels-001700000000000.json', 'pelora-labels-000000000000999.json']);
    assert.deepEqual(await jmap.labels(), [{ id: 'l1', name: 'Work', color: 'blue' }]);
    const request = service.calls('FileNode/get').at(-1);
    assert.deepEqual(request.args.properties, ['name', 'blobId']);
    assert.ok(request.using.includes(FILES));
  });

  await t.test('a document that is not JSON fails the read', async () => {
    addDocument('pelora-notes-001700000000000.json', '{"version": 1, "notes": [');
    await assert.rejects(jmap.notes(), { message: 'The saved file pelora-notes-001700000000000.json could not be read.' });
  });
});

test('writing documents', async (t) => {
  t.beforeEach(clearFiles);

  await t.test('the new one first, then the older ones go', async () => {
    addDocument('pelora-notes-000000000000999.json', { version: 1, notes: [] });
    addDocument('pelora-notes-000000000001000.json', { version: 1, notes: [] });
    const note = { id: 'n1', text: 'Call Bob', created: 1, updated: 2 };
    const started = Date.now();
    const { requests } = await requestsOf(() => jmap.saveNotes([note]));
    assert.deepEqual(requests, ['FileNode/get ids,properties', 'upload', 'FileNode/set create', 'FileNode/set destroy']);
    const [name] = named('pelora-notes-');
    assert.match(name, /^pelora-notes-\d{15}\.json$/);
    assert.ok(Number(name.slice(13, 28)) >= started);
    assert.deepEqual(await jmap.notes(), [note]);
    const file = files()[0];
    assert.equal(file.type, 'application/json');
    assert.equal(file.parentId, null);
    assert.deepEqual(JSON.parse(service.blobs.get(alice.id, file.blobId).content), { version: 1, notes: [note] });
  });

  await t.test('the first save removes nothing', async () => {
    const { requests } = await requestsOf(() => jmap.saveLabels([{ id: 'l1', name: 'Work', color: 'red' }]));
    assert.deepEqual(requests, ['FileNode/get ids,properties', 'upload', 'FileNode/set create']);
  });

  await t.test('a refused create keeps the older document, still read', async () => {
    addDocument('pelora-labels-000000000000999.json', { version: 1, labels: [{ id: 'old', name: 'Old', color: 'red' }] });
    alice.quotas = [{ resourceType: 'octets', hardLimit: 1 }];
    await assert.rejects(jmap.saveLabels([{ id: 'l2', name: 'New', color: 'blue' }]), { message: 'The server could not save your labels.' });
    delete alice.quotas;
    assert.deepEqual(named('pelora-labels-'), ['pelora-labels-000000000000999.json']);
    assert.deepEqual(await jmap.labels(), [{ id: 'old', name: 'Old', color: 'red' }]);
  });

  await t.test('an upload that fails names the new file', async () => {
    service.inject({ route: 'upload', status: 500 });
    const error = await failureOf(jmap.saveNotes([]));
    assert.match(error.message, /^pelora-notes-\d{15}\.json didn't upload \(the server answered 500\)\. Please try again\.$/);
    assert.deepEqual(files(), []);
  });

  await t.test('a failed clean-up is silent', async () => {
    addDocument('pelora-notes-000000000000999.json', { version: 1, notes: [] });
    // The third call is the removal (after the listing and the create).
    const restore = failApiRequest(jmap.apiUrl, 3);
    await jmap.saveNotes([{ id: 'n' }]).finally(restore);
    assert.equal(named('pelora-notes-').length, 2);
    assert.deepEqual(await jmap.notes(), [{ id: 'n' }]);
  });
});

test('the profile picture', async (t) => {
  t.beforeEach(clearFiles);
  const png = () => new Blob([Buffer.from('89504e470d0a1a0a00', 'hex')], { type: 'image/png' });

  await t.test('removing a picture that is not there sends no change', async () => {
    const { result, requests } = await requestsOf(() => jmap.setAvatar(null));
    assert.equal(result, null);
    assert.deepEqual(requests, ['FileNode/get ids,properties']);
    assert.equal(await jmap.avatar(), null);
  });

  await t.test('a new picture replaces the old one: removed first', async () => {
    const old = alice.addFile({ name: 'pelora-avatar.png', content: 'old', type: 'image/png' });
    alice.addFile({ name: 'other.png', content: 'x', type: 'image/png' });
    const { result, requests } = await requestsOf(() => jmap.setAvatar(png()));
    assert.deepEqual(requests, ['FileNode/get ids,properties', 'FileNode/set destroy', 'upload', 'FileNode/set create']);
    assert.equal(await jmap.avatar(), result);
    const pictures = await jmap.avatarFiles();
    assert.equal(pictures.length, 1);
    assert.notEqual(pictures[0].id, old.id);
    assert.equal(files().find((f) => f.name === 'pelora-avatar.png').type, 'image/png');
    assert.ok(files().some((f) => f.name === 'other.png'));
    assert.equal(await jmap.setAvatar(null), null);
    assert.equal(await jmap.avatar(), null);
  });

  await t.test('a refused picture', async () => {
    alice.quotas = [{ resourceType: 'octets', hardLimit: 1 }];
    await assert.rejects(jmap.setAvatar(png()), { message: 'The server could not store the picture.' });
  });
});

test('signature logos', async (t) => {
  t.beforeEach(clearFiles);
  const logo = () => new File([Buffer.from('89504e470d0a1a0a01', 'hex')], 'logo.png', { type: 'image/png' });

  await t.test('stored under a time-stamped name', async () => {
    const stored = await jmap.storeLogo(logo());
    assert.deepEqual(stored, { blobId: stored.blobId, type: 'image/png', size: 9 });
    const [file] = files();
    assert.match(file.name, /^pelora-signature-logo-\d+\.png$/);
    assert.deepEqual([file.blobId, file.type, file.parentId], [stored.blobId, 'image/png', null]);
    assert.deepEqual(service.calls('FileNode/get').at(-1).args.properties, ['blobId', 'size']);
  });

  await t.test('pruning keeps the logos still named and every other file', async () => {
    const a = await jmap.storeLogo(logo());
    await new Promise((resolve) => setTimeout(resolve, 2));
    const b = await jmap.storeLogo(logo());
    alice.addFile({ name: 'pelora-avatar.png', content: 'x', type: 'image/png' });
    const { requests } = await requestsOf(() => jmap.pruneLogos(new Set([a.blobId, b.blobId])));
    assert.deepEqual(requests, ['FileNode/get ids,properties']);
    const pruned = await requestsOf(() => jmap.pruneLogos([a.blobId]));
    assert.deepEqual(pruned.requests, ['FileNode/get ids,properties', 'FileNode/set destroy']);
    assert.deepEqual(files().map((f) => f.blobId === a.blobId || f.name === 'pelora-avatar.png'), [true, true]);
  });

  await t.test('a refused logo', async () => {
    alice.quotas = [{ resourceType: 'octets', hardLimit: 1 }];
    await assert.rejects(jmap.storeLogo(logo()), { message: 'The server could not store the logo.' });
  });
});

test('the names the front end keeps files under', () => {
  assert.deepEqual([client.Jmap.AVATAR_NAME, client.Jmap.LOGO_NAME, client.Jmap.NOTES_PREFIX, client.Jmap.LABELS_PREFIX],
    ['pelora-avatar.png', 'pelora-signature-logo-', 'pelora-notes-', 'pelora-labels-']);
});
