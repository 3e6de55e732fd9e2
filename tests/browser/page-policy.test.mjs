// A fixture page served under the shell's policy: its module scripts run, an inline script runs only
// when its text is that of a script file of the tree, and eval is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, watchedPage } from '../support/browser.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { fixturesDir } from '../support/paths.mjs';

let browser;
let server;

before(async () => {
  server = await startPageServer(path.join(fixturesDir, 'webmail-mini'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('module scripts run and inline code needs a digest of the tree', async () => {
  const { context, page, problems } = await watchedPage(browser);
  const response = await page.goto(server.origin + '/');
  assert.match(response.headers()['content-security-policy'], /^default-src 'self'; script-src 'self' 'sha256-/);
  await page.waitForFunction(() => document.documentElement.dataset.done === '1');
  const results = await page.evaluate(() => window.__fixtureResults);
  assert.deepEqual(results, { modules: 'ran', 'inline-other': 'blocked', 'inline-same': 'ran', eval: 'blocked' });
  const reported = await problems();
  assert.ok(reported.some((p) => /^policy: script-src(-elem)? inline/.test(p)), reported.join('\n'));
  assert.ok(reported.some((p) => /^policy: script-src eval/.test(p)), reported.join('\n'));
  await context.close();
});

test('a request to an origin outside connect-src is blocked', async () => {
  const page = await browser.newPage();
  await page.goto(server.origin + '/');
  const outcome = await page.evaluate(async () => {
    try {
      await fetch('https://elsewhere.invalid/');
      return 'fetched';
    } catch (e) {
      return 'blocked';
    }
  });
  assert.equal(outcome, 'blocked');
  await page.close();
});
