// What only a real browser can show of the JMAP client: an upload through the browser's own request
// object (its progress and its cancellation) and the live-update stream read from a real fetch body,
// both across origins as in the desktop program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, watchedPage } from '../support/browser.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { defaultOrigins } from '../support/jmap-client.mjs';
import { webmailDir } from '../support/paths.mjs';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';

const SHELL_STUB = 'Object.defineProperty(window, "isShell", { value: true }); window.__SHELL__ = {};';

let browser;
let service;
let pages;
let alice;

before(async () => {
  browser = await launchBrowser();
  service = await startJmapServer();
  alice = service.addUser({ email: 'alice@example.com', password: 'pw', name: 'Alice' });
  pages = await startPageServer(webmailDir, { replace: { [defaultOrigins().SERVER]: service.origin }, extraConnect: [service.origin] });
  service.allowOrigin(pages.origin);
});

after(async () => {
  await browser?.close();
  await pages?.close();
  await service?.close();
});

// A page of the desktop program's front end with a connected client in window.jmap.
async function connectedPage(t) {
  const { context, page, problems } = await watchedPage(browser);
  t.after(() => context.close());
  await page.addInitScript(SHELL_STUB);
  await page.goto(`${pages.origin}/`);
  await page.evaluate(async () => {
    const { Jmap } = await import('/client.js');
    window.jmap = new Jmap(Jmap.basic('alice@example.com', 'pw'));
    await window.jmap.connect();
  });
  return { page, problems };
}

test('an upload reports its progress and can be cancelled', async (t) => {
  const { page, problems } = await connectedPage(t);

  await t.test('progress up to the whole file', async () => {
    const result = await page.evaluate(async () => {
      const seen = [];
      const file = new File([new Uint8Array(8 * 1024 * 1024).fill(7)], 'big.bin', { type: 'application/octet-stream' });
      const answer = await window.jmap.upload(file, { onProgress: (f) => seen.push(f) });
      return { answer, seen };
    });
    assert.equal(result.answer.size, 8 * 1024 * 1024);
    assert.equal(service.blobs.get(alice.id, result.answer.blobId).size, 8 * 1024 * 1024);
    assert.ok(result.seen.length >= 1);
    assert.ok(result.seen.every((f, i) => f > 0 && f <= 1 && (i === 0 || f >= result.seen[i - 1])), result.seen.join());
    assert.equal(result.seen.at(-1), 1);
    const preflight = service.log.find((e) => e.route === 'preflight' && e.path.startsWith('/jmap/upload/'));
    assert.equal(preflight?.status, 204);
    const upload = service.log.find((e) => e.route === 'upload');
    assert.deepEqual([upload.origin, upload.authorization, upload.cookie], [pages.origin, true, false]);
  });

  await t.test('cancelled on its way', async () => {
    const rule = service.inject({ route: 'upload', stall: true });
    await page.evaluate(() => {
      window.cancel = new AbortController();
      window.outcome = window.jmap.upload(new File(['hello'], 'a.txt', { type: 'text/plain' }), { signal: window.cancel.signal })
        .then(() => 'uploaded', (e) => `${e.name}: ${e.message}`);
    });
    await rule.arrived;
    const outcome = await page.evaluate(() => {
      window.cancel.abort();
      return window.outcome;
    });
    assert.equal(outcome, 'AbortError: Upload cancelled.');
  });

  assert.deepEqual(await problems(), []);
  service.assertClean();
});

test('the live-update stream, read from a real stream across origins', async (t) => {
  const { page, problems } = await connectedPage(t);
  const opened = service.nextStream();
  await page.evaluate(() => {
    window.changes = [];
    window.statuses = [];
    window.stop = window.jmap.watch({ onChange: (types) => window.changes.push(types), onStatus: (up) => window.statuses.push(up) });
  });
  const stream = await opened;
  assert.equal(stream.origin, pages.origin);
  await page.waitForFunction(() => window.statuses.length === 1);

  // An event whose bytes are cut inside a character and across its empty line.
  const event = Buffer.from(`event: state\ndata: {"changed":{"${alice.id}":{"Émail":"s1"}}}\n\n`);
  const cut = event.indexOf(0xc3) + 1;
  stream.write(event.subarray(0, cut));
  await new Promise((resolve) => setTimeout(resolve, 100));
  stream.write(event.subarray(cut, event.length - 1));
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(await page.evaluate(() => window.changes), []);
  stream.write(event.subarray(event.length - 1));
  await page.waitForFunction(() => window.changes.length === 1);

  alice.addMessage({ role: 'inbox', from: [{ email: 'bob@example.org' }], subject: 'New', text: 'Hello' });
  await page.waitForFunction(() => window.changes.length === 2);
  assert.deepEqual(await page.evaluate(() => window.changes), [['Émail'], ['Email', 'Mailbox']]);

  await page.evaluate(() => window.stop());
  await stream.closed;
  assert.deepEqual(await page.evaluate(() => window.statuses), [true]);
  assert.deepEqual(await problems(), []);
  service.assertClean();
});

test('the web mail, served from the service\'s own origin, uploads without the origin\'s cookies', async (t) => {
  const own = await startJmapServer({ staticRoot: webmailDir });
  t.after(() => own.close());
  own.addUser({ email: 'bob@example.com', password: 'pw' });
  const { context, page, problems } = await watchedPage(browser);
  t.after(() => context.close());
  await context.addCookies([{ name: 'sid', value: 'portal', url: own.origin }]);
  await page.goto(`${own.origin}/`);
  const result = await page.evaluate(async () => {
    const { Jmap, SERVER } = await import('/client.js');
    const jmap = new Jmap(Jmap.basic('bob@example.com', 'pw'));
    await jmap.connect();
    const seen = [];
    const answer = await jmap.upload(new File(['hello'], 'a.txt', { type: 'text/plain' }), { onProgress: (f) => seen.push(f) });
    return { SERVER, size: answer.size, seen };
  });
  assert.deepEqual(result, { SERVER: '', size: 5, seen: [1] });
  const upload = own.log.find((e) => e.route === 'upload');
  assert.deepEqual([upload.authorization, upload.cookie], [true, false]);
  assert.deepEqual(await problems(), []);
  own.assertClean();
});
