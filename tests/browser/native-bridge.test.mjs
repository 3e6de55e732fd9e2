// The native bridge and adminApi in Chromium, served under the program's policy: link routing with a
// recording stand-in for the shell's page interface (and without one, as the web mail), saving, the
// update check against the test "public site" across origins with its bar, and administration calls
// across origins (the portal header, never a cookie) and from the service's own origin (the portal's
// cookie).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, watchedPage } from '../support/browser.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { shellStandIn, shellCalls } from '../support/shell-stand-in.mjs';
import { defaultOrigins } from '../support/jmap-client.mjs';
import { buildDir, webmailDir } from '../support/paths.mjs';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';
import { startSiteServer } from '../../tools/jmap-server/site.mjs';

// The few elements of the page that the bridge drives, and links of every kind. (A relative link
// resolves against this test server's http origin here; inside the program it is on the page's own
// scheme and left alone, which the program tier shows.)
const MARKUP = `
  <button id="quit-btn" hidden>Quit Pelora Mail</button>
  <div id="update-bar" role="status" hidden><span id="update-text"></span>
    <button id="update-get">Download</button> <a id="update-later" href="#">Later</a></div>
  <p>
    <a id="web" href="https://example.org/news">web</a>
    <a id="caps" href="HTTP://EXAMPLE.ORG/CAPS">caps</a>
    <a id="mail" href="MAILTO:ann@example.org?subject=Hi">mail</a>
    <a id="tel" href="tel:+254700000000">tel</a>
    <a id="nested" href="https://example.org/inner"><span id="inner">nested</span></a>
    <a id="download" href="https://example.org/file.pdf" download>download</a>
    <a id="script" href="javascript:void(0)">script</a>
    <a id="ftp" href="ftp://example.org/pub">ftp</a>
    <a id="nohref">no address</a>
  </p>`;

// The bridge is loaded into a bare page of the front end's tree (the real page would load it, and
// wire the links, as soon as it opens).
const BARE_PAGE = '<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>Bridge</title></head><body></body></html>\n';

let browser;
let service;
let site;
let pages;
let tree;
const ALICE = `Basic ${Buffer.from('alice@example.com:alice pw').toString('base64')}`;

before(async () => {
  browser = await launchBrowser();
  service = await startJmapServer();
  service.addUser({ email: 'alice@example.com', password: 'alice pw', name: 'Alice' });
  site = await startSiteServer();
  const defaults = defaultOrigins();
  tree = mkdtempSync(path.join(tmpdir(), 'pelora-bridge-'));
  cpSync(webmailDir, tree, { recursive: true });
  writeFileSync(path.join(tree, 'index.html'), BARE_PAGE);
  pages = await startPageServer(tree, {
    replace: { [defaults.SERVER]: service.origin, [defaults.SITE]: site.origin },
    extraConnect: [service.origin, site.origin],
  });
  service.allowOrigin(pages.origin);
  site.allowOrigin(pages.origin);
});

after(async () => {
  await browser?.close();
  await pages?.close();
  await site?.close();
  await service?.close();
  if (tree) rmSync(tree, { recursive: true, force: true });
});

// A page of the served tree with the bridge loaded; `shell` adds the stand-in. Clicks are recorded
// in window.__clicks after every page handler ran (and then cancelled, so the page stays).
async function bridgePage(t, { shell = true, composeOpens = false } = {}) {
  const { context, page, problems } = await watchedPage(browser);
  t.after(() => context.close());
  if (shell) await context.addInitScript(shellStandIn());
  await page.goto(`${pages.origin}/`);
  await page.evaluate(async ({ markup, composeOpens }) => {
    document.body.insertAdjacentHTML('beforeend', markup);
    window.__mailtoAsked = [];
    window.__peloraMailto = (href) => {
      window.__mailtoAsked.push(href);
      return composeOpens;
    };
    window.__native = await import('/native.js');
    window.__native.captureLinks(document);
    window.__clicks = [];
    window.addEventListener('click', (e) => {
      const link = e.target.closest('a');
      // The bridge's own download link (saving in the web mail) must go through.
      if (link?.href.startsWith('blob:')) return;
      window.__clicks.push({ id: link?.id ?? e.target.id, prevented: e.defaultPrevented });
      e.preventDefault();
    });
  }, { markup: MARKUP, composeOpens });
  return { context, page, problems };
}

async function clickAll(page, ids) {
  for (const id of ids) await page.click(`#${id}`);
  return page.evaluate(() => Object.fromEntries(window.__clicks.map((c) => [c.id, c.prevented])));
}

const ALL_LINKS = ['web', 'caps', 'mail', 'tel', 'inner', 'download', 'script', 'ftp', 'nohref'];

test('link routing inside the desktop program', async (t) => {
  await t.test('web, mail and telephone links go to the system; the others are left alone', async () => {
    const { page, problems } = await bridgePage(t);
    const prevented = await clickAll(page, ALL_LINKS);
    assert.deepEqual(prevented, {
      web: true, caps: true, mail: true, tel: true, nested: true,
      download: false, script: false, ftp: false, nohref: false,
    });
    assert.deepEqual(await shellCalls(page, 'openWithSystem'), [
      ['https://example.org/news'], ['http://example.org/CAPS'], ['mailto:ann@example.org?subject=Hi'],
      ['tel:+254700000000'], ['https://example.org/inner'],
    ]);
    assert.deepEqual(await page.evaluate(() => window.__mailtoAsked), ['mailto:ann@example.org?subject=Hi']);
    assert.equal(page.url(), `${pages.origin}/`);
    assert.deepEqual(await problems(), []);
  });

  await t.test('a mail link that opens the compose dialog goes nowhere else', async () => {
    const { page } = await bridgePage(t, { composeOpens: true });
    assert.deepEqual(await clickAll(page, ['mail']), { mail: true });
    assert.deepEqual(await shellCalls(page, 'openWithSystem'), []);
  });

  await t.test('links of a message frame', async () => {
    const { page } = await bridgePage(t);
    await page.evaluate(async () => {
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-same-origin allow-popups allow-popups-to-escape-sandbox');
      frame.srcdoc = '<base target="_blank"><a id="f-web" href="https://example.org/from-mail">read more</a> <a id="f-other" href="ftp://example.org/pub">ftp</a>';
      const loaded = new Promise((resolve) => { frame.onload = resolve; });
      document.body.appendChild(frame);
      await loaded;
      window.__native.captureLinks(frame.contentDocument);
      window.__frameClicks = [];
      frame.contentWindow.addEventListener('click', (e) => {
        window.__frameClicks.push([e.target.id, e.defaultPrevented]);
        e.preventDefault();
      });
    });
    const frame = page.frameLocator('iframe');
    await frame.locator('#f-web').click();
    await frame.locator('#f-other').click();
    assert.deepEqual(await page.evaluate(() => window.__frameClicks), [['f-web', true], ['f-other', false]]);
    assert.deepEqual(await shellCalls(page, 'openWithSystem'), [['https://example.org/from-mail']]);
  });
});

test('link routing in the web mail (no shell)', async (t) => {
  await t.test('only mail links, and only when the compose dialog takes them', async () => {
    const { page } = await bridgePage(t, { shell: false, composeOpens: true });
    const prevented = await clickAll(page, ['web', 'mail', 'tel']);
    assert.deepEqual(prevented, { web: false, mail: true, tel: false });
  });

  await t.test('a mail link the compose dialog cannot take is left to the browser', async () => {
    const { page } = await bridgePage(t, { shell: false, composeOpens: false });
    assert.deepEqual(await clickAll(page, ['mail']), { mail: false });
  });
});

test('saving a file', async (t) => {
  await t.test('inside the desktop program: the save dialog, then the bytes', async () => {
    const { page } = await bridgePage(t);
    const results = await page.evaluate(async () => {
      const blob = new Blob([new Uint8Array([80, 68, 70, 0, 255])], { type: 'application/pdf' });
      const cancelled = await window.__native.saveBlob(blob, 'Invoice 7.pdf');
      window.__savePath = '/home/me/Invoice 7.pdf';
      const saved = await window.__native.saveBlob(blob, 'Invoice 7.pdf');
      return [cancelled, saved];
    });
    assert.deepEqual(results, [false, true]);
    assert.deepEqual(await shellCalls(page, 'chooseSavePath'), [['Invoice 7.pdf'], ['Invoice 7.pdf']]);
    assert.deepEqual(await shellCalls(page, 'writeChosenFile'), [['/home/me/Invoice 7.pdf', { bytes: [80, 68, 70, 0, 255] }]]);
  });

  await t.test('in the web mail: a download with the name', async () => {
    const { page } = await bridgePage(t, { shell: false });
    const [download, saved] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate(() => window.__native.saveBlob(new Blob(['hello notes']), 'notes.txt')),
    ]);
    assert.equal(saved, true);
    assert.equal(download.suggestedFilename(), 'notes.txt');
    assert.equal(readFileSync(await download.path(), 'utf8'), 'hello notes');
    assert.equal(await page.evaluate(() => document.querySelectorAll('a[download="notes.txt"]').length), 0);
  });
});

test('the update check across origins, its bar and the Quit item', async (t) => {
  const { page, problems } = await bridgePage(t);
  site.clearLog();
  site.setFeed({ version: '1.2.0', url: 'https://downloads.example/pelora-mail-1.2.0' });
  await page.evaluate(() => window.__native.checkForUpdate());
  assert.equal(await page.isVisible('#update-bar'), true);
  assert.equal(await page.textContent('#update-text'), 'Pelora Mail 1.2.0 is available. You have 1.1.7.');
  mkdirSync(path.join(buildDir, 'screenshots'), { recursive: true });
  await page.locator('#update-bar').screenshot({ path: path.join(buildDir, 'screenshots', 'update-bar.png') });

  // A newer version is known: the next check asks the feed again, past the browser's cache.
  await page.evaluate(() => window.__native.checkForUpdate());
  const feeds = site.log.filter((e) => e.path === '/downloads/latest.json');
  assert.equal(feeds.length, 2);
  assert.ok(feeds.every((e) => e.origin === pages.origin && e.status === 200 && !e.cookie));

  await page.click('#update-get');
  assert.equal(await page.isVisible('#update-bar'), false);
  assert.deepEqual(await shellCalls(page, 'openWithSystem'), [['https://downloads.example/pelora-mail-1.2.0']]);

  assert.equal(await page.isVisible('#quit-btn'), true);
  await page.click('#quit-btn');
  assert.deepEqual((await shellCalls(page, 'invokeCommand')).map((c) => c[0]), ['store_build', 'quit_app']);
  assert.equal(await page.getAttribute('meta[name="viewport"]', 'content'), 'width=device-width, initial-scale=1, maximum-scale=1, viewport-fit=cover');
  assert.deepEqual(await problems(), []);
});

test('adminApi across origins, as inside the desktop program', async (t) => {
  const { context, page, problems } = await bridgePage(t);
  // A portal cookie the service's host holds must never travel with these calls.
  const cookie = service.admin.portalSession(service.store.userByEmail('alice@example.com'));
  await context.addCookies([{ ...cookie, url: service.origin }]);
  service.clearLog();
  const results = await page.evaluate(async (auth) => {
    const { adminApi } = await import('/admin.js');
    const outcome = (p) => p.then((value) => ({ value }), (e) => ({ error: e.name, message: e.message }));
    return {
      forgot: await outcome(adminApi(null, 'POST', '/forgot/start', { email: 'alice@example.com' })),
      me: await outcome(adminApi(auth, 'GET', '/me')),
      portalMe: await outcome(adminApi(null, 'GET', '/me')),
      wrong: await outcome(adminApi('Basic d3Jvbmc6d3Jvbmc=', 'GET', '/me')),
    };
  }, ALICE);
  assert.match(results.forgot.value.message, /^If an account/);
  assert.equal(results.me.value.email, 'alice@example.com');
  assert.deepEqual(results.portalMe, { error: 'AuthError', message: 'Sign in first.' });
  assert.deepEqual(results.wrong, { error: 'AuthError', message: 'Your session has ended. Sign in again.' });
  const preflights = service.log.filter((e) => e.route === 'preflight');
  assert.ok(preflights.length >= 1 && preflights.every((e) => e.origin === pages.origin && e.status === 204));
  const calls = service.log.filter((e) => e.route === 'admin');
  assert.deepEqual(calls.map((e) => [e.method, e.path, e.adminHeader, e.authorization, e.cookie]), [
    ['POST', '/admin-api/forgot/start', '1', false, false],
    ['GET', '/admin-api/me', null, true, false],
    ['GET', '/admin-api/me', '1', false, false],
    ['GET', '/admin-api/me', null, true, false],
  ]);
  assert.deepEqual(await problems(), []);
  service.assertClean();
});

test('adminApi from the service\'s own origin: the portal\'s cookie, and none with a Basic header', async (t) => {
  const portal = await startJmapServer({ staticRoot: webmailDir, allowedOrigins: [] });
  const alice = portal.addUser({ email: 'alice@example.com', password: 'alice pw', name: 'Alice' });
  t.after(() => portal.close());
  const context = await browser.newContext();
  t.after(() => context.close());
  await context.addCookies([{ ...portal.admin.portalSession(alice), url: portal.origin }]);
  const page = await context.newPage();
  await page.goto(`${portal.origin}/index.html`);
  portal.clearLog();
  const results = await page.evaluate(async (auth) => {
    const { adminApi } = await import('/admin.js');
    return [(await adminApi(null, 'GET', '/me')).email, (await adminApi(auth, 'GET', '/me')).email];
  }, ALICE);
  assert.deepEqual(results, ['alice@example.com', 'alice@example.com']);
  const calls = portal.log.filter((e) => e.route === 'admin');
  assert.deepEqual(calls.map((e) => [e.adminHeader, e.authorization, e.cookie, e.portal ?? false]), [
    ['1', false, true, true],
    [null, true, false, false],
  ]);
  portal.assertClean();
});
