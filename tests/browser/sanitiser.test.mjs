// The HTML sanitiser, the plain-text converter and the escaper of editor.js in the real page, from
// the case table the program tier runs in WebKitGTK too. Nothing of a hostile case may run, load or
// open a dialog, and cleaning a cleaned text changes nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fixturesDir } from '../support/paths.mjs';
import { startWebmail } from '../support/webmail.mjs';

// Chromium reports the inline handlers of the hostile cases while parsing them into a separate
// document; none of them runs.
const REFUSED = ['script-src-attr inline'];
const CASES = JSON.parse(readFileSync(path.join(fixturesDir, 'sanitiser-cases.json'), 'utf8'));

let app;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

test('sanitiser case table', async (t) => {
  const { page } = await app.open(t, { refused: REFUSED });
  await page.waitForSelector('#login:not([hidden])');
  const origin = new URL(page.url()).origin;
  const foreign = [];
  const dialogs = [];
  page.on('request', (r) => { if (!r.url().startsWith(origin)) foreign.push(r.url()); });
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });

  const results = await page.evaluate(async (cases) => {
    const editor = await import('/editor.js');
    return {
      sanitizeHtml: cases.sanitizeHtml.map((c) => {
        const out = editor.sanitizeHtml(c.html);
        return { out, again: editor.sanitizeHtml(out) };
      }),
      htmlToText: cases.htmlToText.map((c) => editor.htmlToText(c.html)),
      escapeHtml: cases.escapeHtml.map((c) => editor.escapeHtml(c.value)),
    };
  }, CASES);

  await t.test('sanitizeHtml: each case, and cleaning its output again changes nothing', () => {
    CASES.sanitizeHtml.forEach((c, i) => {
      assert.equal(results.sanitizeHtml[i].out, c.out, c.name);
      assert.equal(results.sanitizeHtml[i].again, c.out, `${c.name} (again)`);
    });
  });

  await t.test('htmlToText', () => {
    CASES.htmlToText.forEach((c, i) => assert.equal(results.htmlToText[i], c.text, c.name));
  });

  await t.test('escapeHtml', () => {
    CASES.escapeHtml.forEach((c, i) => assert.equal(results.escapeHtml[i], c.out, c.name));
  });

  await t.test('nothing ran, loaded or opened', async () => {
    await page.waitForTimeout(200);
    assert.deepEqual({ foreign, dialogs }, { foreign: [], dialogs: [] });
  });
});

test('sanitiser options: pictures chosen by the caller, links as text', async (t) => {
  const { page } = await app.open(t, { refused: REFUSED });
  await page.waitForSelector('#login:not([hidden])');
  const out = await page.evaluate(async () => {
    const { sanitizeHtml } = await import('/editor.js');
    const html = '<a href="https://x.test/">link</a><img src="blob:pelora://localhost/k" alt="kept">'
      + '<img src="blob:pelora://localhost/d" data-blob-id="d">';
    return sanitizeHtml(html, { pictures: (src) => src.endsWith('/k'), links: false });
  });
  assert.equal(out, 'link<img src="blob:pelora://localhost/k" alt="kept">');
});
