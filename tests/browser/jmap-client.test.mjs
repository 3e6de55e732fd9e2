// The JMAP client in Chromium, as the page runs it: from the page's own origin to the service's,
// through real CORS; offline with nothing sent; never a cookie. The demo service (its real command)
// takes a sign-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { once } from 'node:events';
import { launchBrowser, watchedPage } from '../support/browser.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { defaultOrigins } from '../support/jmap-client.mjs';
import { repoRoot, webmailDir } from '../support/paths.mjs';
import { startJmapServer } from '../../tools/jmap-server/server.mjs';

const OFFLINE = "You're offline. Check your Wi-Fi or mobile data; Pelora Mail will catch up as soon as you're back.";
const SHELL_STUB = 'Object.defineProperty(window, "isShell", { value: true }); window.__SHELL__ = {};';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(() => browser?.close());

// Serves webmail/ the way the desktop program does, built against `serverOrigin`.
function desktopPages(serverOrigin) {
  return startPageServer(webmailDir, { replace: { [defaultOrigins().SERVER]: serverOrigin }, extraConnect: [serverOrigin] });
}

async function openPage(context, url, { shell = true } = {}) {
  const page = await context.newPage();
  if (shell) await page.addInitScript(SHELL_STUB);
  await page.goto(url);
  return page;
}

async function inPage(context, url, script, args, options) {
  return (await openPage(context, url, options)).evaluate(script, args);
}

// Signs in and lists the Inbox (runs in the page).
async function signIn({ user, password }) {
  const { Jmap, SERVER } = await import('/client.js');
  const jmap = new Jmap(Jmap.basic(user, password));
  try {
    await jmap.connect();
    const boxes = await jmap.mailboxes();
    const page = await jmap.listEmails({ mailboxId: boxes.find((b) => b.role === 'inbox').id });
    return { SERVER, username: jmap.username, folders: boxes.length, total: page.total, rows: page.emails.length };
  } catch (e) {
    return { error: e.name, message: e.message };
  }
}

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

test('signing in to the demo service from the desktop program\'s pages', async (t) => {
  const port = await freePort();
  const demoOrigin = `http://127.0.0.1:${port}`;
  const pages = await desktopPages(demoOrigin);
  t.after(() => pages.close());
  const demo = spawn(process.execPath, [path.join(repoRoot, 'tools/jmap-server/main.mjs'), '--port', String(port), '--allow-origin', pages.origin], { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = once(demo, 'exit');
  let errors = '';
  demo.stderr.on('data', (d) => { errors += d; });
  t.after(async () => {
    demo.kill('SIGTERM');
    await exited;
  });
  let text = '';
  const banner = await new Promise((resolve, reject) => {
    demo.stdout.on('data', (d) => {
      text += d;
      if (/password \S+\n/.test(text)) resolve(text);
    });
    demo.on('exit', () => reject(new Error(`the demo service ended: ${errors}`)));
    setTimeout(() => reject(new Error(`no banner from the demo service within 10 s: ${text}${errors}`)), 10000).unref();
  });
  const [, origin, user, password] = /demo service on (\S+) .*\n\s+sign in as (\S+) with the password (\S+)/.exec(banner);
  assert.equal(origin, demoOrigin);

  const { context, problems } = await watchedPage(browser);
  t.after(() => context.close());
  const result = await inPage(context, `${pages.origin}/`, signIn, { user, password });
  assert.equal(result.SERVER, demoOrigin);
  assert.equal(result.username, user);
  assert.ok(result.folders >= 8, `folders: ${result.folders}`);
  assert.ok(result.total >= 100, `messages in the Inbox: ${result.total}`);
  assert.equal(result.rows, 50);
  const wrong = await inPage(context, `${pages.origin}/`, signIn, { user, password: `${password}x` });
  assert.deepEqual(wrong, { error: 'AuthError', message: 'Wrong email address or password.' });
  assert.deepEqual(await problems(), []);
  assert.equal(errors, '', 'the demo service saw no broken rule');
});

test('cross-origin requests through real CORS; offline sends nothing', async (t) => {
  const service = await startJmapServer();
  service.addUser({ email: 'alice@example.com', password: 'pw' });
  const pages = await desktopPages(service.origin);
  service.allowOrigin(pages.origin);
  t.after(async () => {
    await pages.close();
    await service.close();
  });
  const { context, problems } = await watchedPage(browser);
  t.after(() => context.close());
  // A cookie the service's host holds must never travel with the client's requests.
  await context.addCookies([{ name: 'sid', value: 'portal', url: service.origin }]);

  await t.test('online', async () => {
    const result = await inPage(context, `${pages.origin}/`, signIn, { user: 'alice@example.com', password: 'pw' });
    assert.equal(result.username, 'alice@example.com');
    const preflights = service.log.filter((e) => e.route === 'preflight');
    assert.ok(preflights.length >= 1);
    assert.ok(preflights.every((e) => e.origin === pages.origin && e.status === 204));
    const requests = service.log.filter((e) => e.route !== 'preflight');
    assert.deepEqual(requests.map((e) => [e.route, e.origin, e.authorization, e.cookie]), [
      ['session', pages.origin, true, false], ['api', pages.origin, true, false], ['api', pages.origin, true, false],
    ]);
    assert.deepEqual(await problems(), []);
  });

  await t.test('offline', async () => {
    const page = await openPage(context, `${pages.origin}/`);
    await page.evaluate(() => import('/client.js'));
    service.clearLog();
    await context.setOffline(true);
    const result = await page.evaluate(signIn, { user: 'alice@example.com', password: 'pw' });
    await context.setOffline(false);
    assert.deepEqual(result, { error: 'OfflineError', message: OFFLINE });
    assert.deepEqual(service.log, []);
  });
  service.assertClean();
});

test('in the web mail (same origin) the client sends no cookie either', async (t) => {
  const service = await startJmapServer({ staticRoot: webmailDir, allowedOrigins: [] });
  service.addUser({ email: 'alice@example.com', password: 'pw' });
  t.after(() => service.close());
  const context = await browser.newContext();
  t.after(() => context.close());
  await context.addCookies([{ name: 'sid', value: 'portal', url: service.origin }]);
  const result = await inPage(context, `${service.origin}/index.html`, signIn, { user: 'alice@example.com', password: 'pw' }, { shell: false });
  assert.equal(result.SERVER, '');
  assert.equal(result.username, 'alice@example.com');
  const pageLoad = service.log.find((e) => e.path === '/index.html');
  assert.equal(pageLoad.cookie, true, 'the page itself was loaded with the cookie');
  const jmap = service.log.filter((e) => e.route === 'session' || e.route === 'api');
  assert.equal(jmap.length, 3);
  assert.ok(jmap.every((e) => !e.cookie));
  service.assertClean();
});

test('a live-update stream answered 204 is retried at 2, 4, 8 s and never reported up', async (t) => {
  const service = await startJmapServer();
  service.addUser({ email: 'alice@example.com', password: 'pw' });
  const pages = await desktopPages(service.origin);
  service.allowOrigin(pages.origin);
  t.after(async () => {
    await pages.close();
    await service.close();
  });
  const { context, problems } = await watchedPage(browser);
  t.after(() => context.close());
  service.inject({ route: 'eventsource', status: 204, times: Infinity });
  const page = await openPage(context, `${pages.origin}/`);
  await page.evaluate(async () => {
    const { Jmap } = await import('/client.js');
    const jmap = new Jmap(Jmap.basic('alice@example.com', 'pw'));
    await jmap.connect();
    window.__statuses = [];
    window.__stop = jmap.watch({ onChange() {}, onStatus: (up) => window.__statuses.push(up) });
  });
  const streams = () => service.log.filter((e) => e.route === 'eventsource');
  const deadline = Date.now() + 30000;
  while (streams().length < 3 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
  await page.evaluate(() => window.__stop());
  const times = streams().map((e) => e.time);
  assert.ok(times.length >= 3, `connections: ${times.length}`);
  const gaps = [times[1] - times[0], times[2] - times[1]];
  assert.ok(gaps[0] >= 1900 && gaps[1] >= 3900 && gaps[1] > gaps[0] * 1.5, `gaps: ${gaps}`);
  const statuses = await page.evaluate(() => window.__statuses);
  assert.ok(statuses.length >= 2 && statuses.every((up) => up === false), `statuses: ${statuses}`);
  assert.deepEqual(await problems(), []);
});
