// "Show original" end to end in Chromium: opened from the reader's More menu on a message with a
// hand-checked delivery trail, its summary, trail and folded raw source, the download of the exact
// bytes through the save dialog, copying, Back, Escape and the browser's Back, the deep link (and a
// malformed one), and a message whose header is full of markup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { basic, startWebmail } from '../support/webmail.mjs';
import { shellCalls } from '../support/shell-stand-in.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';

let app;
let users = 0;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

const ARRIVED = Date.UTC(2026, 10, 27, 9, 4, 17);

// A message that went through three servers: the sender's submission server (its clock 8 hours
// behind UTC), the exchanger, which held it for 3 minutes 5 seconds, and the mailbox store; the last
// hop is stamped 12 seconds before the exchanger's, so the clocks disagree.
const TRACE = [
  ['Return-Path', '<bounce+a1@lists.example.org>'],
  ['Received', 'from mx1.pelora.example (localhost [127.0.0.1])\r\n\tby store.pelora.example (Pelora Store) with LMTP id q1\r\n\tfor <reader@example.com>; Fri, 27 Nov 2026 09:04:05 +0000'],
  ['X-Spam-Status', 'No, score=-1.9 required=5.0 tests=BAYES_00,DKIM_SIGNED,\r\n\tDKIM_VALID autolearn=ham version=3.4.6'],
  ['Authentication-Results', 'mx1.pelora.example;\r\n\tdkim=pass header.d=lists.example.org header.s=k2026 header.b=AbCd;\r\n\tspf=pass (mx1.pelora.example: domain of bounce+a1@lists.example.org designates 198.51.100.23 as permitted sender) smtp.mailfrom=bounce+a1@lists.example.org;\r\n\tdmarc=pass (p=reject dis=none) header.from=lists.example.org'],
  ['Received', 'from smtp.lists.example.org (smtp.lists.example.org [198.51.100.23])\r\n\t(using TLSv1.3 with cipher TLS_AES_256_GCM_SHA384 (256/256 bits))\r\n\tby mx1.pelora.example (Postfix) with ESMTPS id 4AbC\r\n\tfor <reader@example.com>; Fri, 27 Nov 2026 09:04:17 +0000'],
  ['DKIM-Signature', 'v=1; a=rsa-sha256; d=lists.example.org; s=k2026; b=AbCd'],
  ['Received', 'from laptop (unknown [203.0.113.5])\r\n\tby smtp.lists.example.org with SMTP id z9;\r\n\tFri, 27 Nov 2026 01:01:12 -0800 (PST)'],
].map(([name, value]) => ({ name, value }));

// The same, read by hand: the summary's rows and each hop's cells.
const SUMMARY = [
  ['Message ID', '<trail.1@lists.example.org>'],
  ['Created at', null],
  ['From', 'Lists Robot <robot@lists.example.org>'],
  ['Subject', 'Grüße: your weekly digest'],
  ['Return-Path', '<bounce+a1@lists.example.org>'],
  ['SPF', 'PASS with domain lists.example.org IP 198.51.100.23 from Authentication-Results'],
  ['DKIM', 'PASS with domain lists.example.org selector k2026 from Authentication-Results'],
  ['DMARC', 'PASS with domain lists.example.org IP 198.51.100.23 policy reject from Authentication-Results'],
  ['Spam check', null],
];
const HOPS = [
  ['1', 'laptop 203.0.113.5', 'smtp.lists.example.org', 'SMTP', '—', ['Not encrypted (no TLS)']],
  ['2', 'smtp.lists.example.org 198.51.100.23', 'mx1.pelora.example', 'ESMTPS · TLS 1.3 TLS_AES_256_GCM_SHA384', '3m 05s', ['Slow hop']],
  ['3', 'mx1.pelora.example 127.0.0.1', 'store.pelora.example', 'LMTP', '\u221212s', ['Clocks disagree']],
];

function newUser() {
  users += 1;
  const email = `reader${users}@example.com`;
  const account = app.addUser({ email, password: `pw ${users}`, name: `Reader ${users}`, count: 30 });
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2026-01-01' });
  const entry = { id: `id-${email}`, kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id };
  const trail = account.addMessage({
    role: 'inbox',
    from: [{ name: 'Lists Robot', email: 'robot@lists.example.org' }],
    to: [{ name: 'Reader', email }],
    subject: 'Grüße: your weekly digest',
    text: 'This week: nothing new.',
    attachments: [{ name: 'digest.bin', type: 'application/octet-stream', content: Buffer.alloc(3000, 7) }],
    messageId: 'trail.1@lists.example.org',
    sentAt: Date.UTC(2026, 10, 27, 9, 0, 55),
    receivedAt: ARRIVED + 60000,
    trace: TRACE,
  });
  return { email, account, trail, local: { 'pelora.accounts': { active: entry.id, list: [entry] } } };
}

const cellTexts = (page, selector) => page.$$eval(selector, (rows) => rows.map((row) => [...row.children].map((c) => c.textContent.replace(/\s+/g, ' ').trim())));

async function openReader(page, subject) {
  await page.waitForSelector('#messages li[data-id]', { state: 'attached' });
  await page.click(`#messages li[data-id] .subject:text-is("${subject}")`);
  await page.waitForSelector('#reader-body:not([hidden])');
}

async function showOriginal(page) {
  await page.click('#msg-more-btn');
  await page.click('#msg-more-original');
  await page.waitForSelector('#original-view[open] .orig-sum');
}

test('Show original on a delivered message', async (t) => {
  const user = newUser();
  const { page } = await app.open(t, { local: user.local, permissions: ['clipboard-read', 'clipboard-write'] });
  await openReader(page, 'Grüße: your weekly digest');
  const listScroll = await page.$eval('#messages', (list) => {
    list.scrollTop = 120;
    return list.scrollTop;
  });
  await showOriginal(page);

  await t.test('the summary and the trail are those of the message', async () => {
    assert.equal(await page.evaluate(() => location.hash), `#original/${user.trail.id}`);
    const rows = await cellTexts(page, '.orig-sum tr');
    const byName = Object.fromEntries(rows);
    for (const [name, expected] of SUMMARY) {
      if (expected !== null) assert.equal(byName[name], expected, name);
    }
    assert.match(byName['Created at'], /2026-11-27 09:00:55 UTC · sender's zone \+00:00/);
    assert.equal(byName.To.startsWith('Reader <'), true);
    assert.equal(rows.some(([name]) => name === 'Cc'), false);
    assert.equal((await page.textContent('.orig-sum tr:last-child .orig-auth')).replace(/\s+/g, ' ').trim(),
      'NOT SPAM score -1.9 of 5 from X-Spam-Status');
    assert.equal(await page.textContent('.orig-details summary'), '3 rules');

    assert.equal((await page.textContent('.orig-lead')).replace(/\s+/g, ' '),
      '3 hops, oldest first. Total time 2m 53s. 3 hops need a look.');
    assert.equal(await page.getAttribute('.orig-timeline', 'aria-label'), 'Timeline: hop 2 3m 05s, hop 3 \u221212s');
    assert.deepEqual(await page.$$eval('.orig-seg', (segs) => segs.map((s) => s.className)), ['orig-seg orig-seg-warn', 'orig-seg orig-seg-bad']);
    const hops = await page.$$eval('.orig-hops tbody tr', (rows) => rows.map((row) => {
      const cell = (i) => row.children[i];
      const host = (i) => [...cell(i).querySelector('div').children].filter((c) => c.tagName === 'SPAN').map((c) => c.textContent).join(' ');
      return [cell(0).textContent, host(1), host(2), cell(3).querySelector('.orig-proto').textContent,
        cell(5).querySelector('.orig-delay').textContent, [...cell(5).querySelectorAll('.orig-flag')].map((f) => f.textContent)];
    }));
    assert.deepEqual(hops, HOPS);
    assert.equal(await page.$$eval('.orig-hops tr.flagged', (r) => r.length), 3);
    await app.screenshots(page, 'original');
  });

  await t.test('the raw source: folded base64, the rest as written', async () => {
    const raw = await page.textContent('.orig-raw');
    assert.ok(raw.startsWith('Return-Path: <bounce+a1@lists.example.org>\nReceived: from mx1.pelora.example'));
    assert.equal(await page.$$eval('.orig-more', (b) => b.length), 1);
    const more = await page.textContent('.orig-more');
    assert.match(more, /^Show \d+ more lines \(base64\)$/);
    assert.equal(await page.isVisible('.orig-folded'), false);
    await page.click('.orig-more');
    assert.equal(await page.textContent('.orig-more'), 'Show less');
    assert.equal(await page.getAttribute('.orig-more', 'aria-expanded'), 'true');
    assert.equal(await page.isVisible('.orig-folded'), true);
  });

  await t.test('download writes the exact bytes through the save dialog; copy takes the whole text', async () => {
    await page.evaluate(() => {
      window.__savePath = '/home/me/digest.eml';
    });
    await page.click('.orig-primary');
    await page.waitForFunction(() => document.querySelector('.orig-status').textContent === 'Downloaded');
    const [[name]] = await shellCalls(page, 'chooseSavePath');
    assert.equal(name, 'Grüße your weekly digest.eml');
    const [[path, written]] = await shellCalls(page, 'writeChosenFile');
    assert.equal(path, '/home/me/digest.eml');
    const blob = app.service.blobs.get(user.account.id, user.trail.blobId);
    assert.deepEqual(Buffer.from(written.bytes), Buffer.from(blob.content));

    await page.click('.orig-bar .orig-ghost:has-text("Copy")');
    await page.waitForFunction(() => document.querySelector('.orig-status').textContent === 'Copied to clipboard');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, Buffer.from(blob.content).toString('utf8'));
  });

  await t.test('Back returns to the reader with its scroll; the history entry is gone', async () => {
    await page.click('.orig-bar .orig-ghost:has-text("Back")');
    await page.waitForSelector('#original-view', { state: 'hidden' });
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.equal(await page.isVisible('#reader-body'), true);
    assert.equal(await page.textContent('#msg-subject'), 'Grüße: your weekly digest');
    assert.equal(await page.$eval('#messages', (l) => l.scrollTop), listScroll);
    assert.equal(await page.$$eval('#original-view .orig-main > *', (n) => n.length), 0);
  });

  await t.test('Escape closes it; the browser Back closes it too and is spent once', async () => {
    await showOriginal(page);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#original-view', { state: 'hidden' });
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'msg-more-btn');

    await showOriginal(page);
    await page.evaluate(() => history.back());
    await page.waitForSelector('#original-view', { state: 'hidden' });
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.equal(await page.isVisible('#reader-body'), true);
    assert.equal(await page.$eval('#messages', (l) => l.scrollTop), listScroll);
  });
});

test('the deep link opens the view once signed in, without a new history entry', async (t) => {
  const user = newUser();
  const { page } = await app.open(t, { local: user.local, goto: false });
  await page.goto(`${app.pages.origin}/#original/${encodeURIComponent(user.trail.id)}`);
  await page.waitForSelector('#original-view[open] .orig-sum');
  assert.equal(await page.evaluate(() => history.state?.peloraOriginal), undefined);
  assert.equal(await page.textContent('.orig-title'), 'Original message');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#original-view', { state: 'hidden' });
  assert.equal(await page.evaluate(() => location.hash), '');
  await page.waitForSelector('#messages li[data-id]');

  await t.test('a malformed link is ignored and the page starts as usual', async (t2) => {
    const { page: other } = await app.open(t2, { local: user.local, goto: false });
    await other.goto(`${app.pages.origin}/#original/%E0`);
    await other.waitForSelector('#messages li[data-id]');
    await other.waitForTimeout(600);
    assert.equal(await other.evaluate(() => document.getElementById('original-view')?.open), false);
  });
});

test('a header full of markup stays text; a message without trail says so', async (t) => {
  const user = newUser();
  const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  user.account.addMessage({
    role: 'inbox',
    from: [{ name: hostile, email: 'evil@example.net' }],
    to: [{ email: user.email }],
    subject: `=?UTF-8?Q?<script>window.__pwned=2</script>?= ${hostile}`,
    text: 'x',
    receivedAt: ARRIVED + 120000,
    trace: [{ name: 'Received', value: `from ${hostile} by <svg onload=alert(1)>; garbage` },
      { name: 'X-Spam-Status', value: 'Yes, tests=<img/src=x/onerror=alert(1)>,<b>bold</b>' }],
  });
  const { page } = await app.open(t, { local: user.local });
  await page.locator('#messages li[data-id]').filter({ hasText: 'bold' }).click();
  await page.waitForSelector('#reader-body:not([hidden])');
  await showOriginal(page);
  const view = page.locator('#original-view');
  assert.equal(await view.locator('img, script, b, svg[onload]').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  const subject = (await cellTexts(page, '.orig-sum tr')).find(([name]) => name === 'Subject')[1];
  assert.ok(subject.includes('<script>window') && subject.includes('</script>') && subject.includes('<b>bold</b>'), subject);
  assert.match(await page.textContent('.orig-hops tbody tr'), /garbage \(unreadable\)/);
  assert.equal(await page.textContent('.orig-tests'), '<img/src=x/onerror=alert(1)><b>bold</b>');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#original-view', { state: 'hidden' });
  // Closing goes back in the history, which lands after the dialog has closed: a reload before
  // that would load the view's own address again.
  await page.waitForFunction(() => !location.hash.startsWith('#original/'));

  await page.reload();
  await openReader(page, 'Message 1');
  await showOriginal(page);
  assert.equal(await page.textContent('section:has(#orig-trail-h) p'),
    'No Received headers: this message did not travel through a mail server (a draft, or a message saved here directly).');
  assert.equal(await page.locator('.orig-timeline, .orig-hops').count(), 0);
});
