// The compose widgets on their test page, in Chromium and in WebKitGTK (the program's engine): the
// same scenarios run in the page of each engine and must give the same, expected answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../support/browser.mjs';
import { launchWebKit } from '../support/webkit.mjs';
import { startWidgetPage } from '../support/widget-page.mjs';

let pageServer;
let chromium;
let webkit;
const engines = {};

before(async () => {
  pageServer = await startWidgetPage();
  chromium = await launchBrowser();
  const context = await chromium.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-GB' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(pageServer.url);
  await page.waitForFunction(() => window.widgetsReady === true);
  engines.chromium = { run: (name) => page.evaluate((n) => window.scenario(n), name), page, errors };
  webkit = await launchWebKit();
  await webkit.goto(pageServer.url);
  await webkit.run('for (let i = 0; i < 100 && !window.widgetsReady; i += 1) await new Promise((r) => setTimeout(r, 50)); if (!window.widgetsReady) throw new Error("page not ready");');
  engines.webkit = { run: (name) => webkit.run('return window.scenario(args[0]);', name) };
});

after(async () => {
  await webkit?.close();
  await chromium?.close();
  await pageServer?.close();
  assert.deepEqual(engines.chromium?.errors ?? [], [], 'no error in the Chromium page');
});

async function inBoth(name, check) {
  for (const engine of ['chromium', 'webkit']) {
    const answer = await engines[engine].run(name);
    await check(answer, engine);
  }
}

test('chips from typing and pasting, red chips, Backspace arming, editing a chip', async () => {
  await inBoth('chips', (out, engine) => {
    assert.deepEqual(out.typed, {
      chips: [{ text: 'ann@example.org', cls: 'chip', title: 'ann@example.org. Click to edit.' }], box: 'Jane ',
    }, engine);
    assert.equal(out.pasteTaken, true, engine);
    assert.deepEqual(out.pasted.chips.map((c) => [c.text, c.cls]), [
      ['a@example.org', 'chip'], ['b@example.org', 'chip'], ['Doe, Jo', 'chip'], ['bad@nodot', 'chip bad'],
    ], engine);
    assert.equal(out.pasted.chips[3].title, 'Check this address: bad@nodot. Click to edit.', engine);
    assert.deepEqual([out.pasted.box, out.pasted.invalid], ['half', ['bad@nodot', 'half']], engine);
    assert.ok(out.changeEvents >= 1, engine);
    assert.equal(out.firstBackspace, true, engine);
    assert.deepEqual(out.armed, ['chip', 'chip', 'chip', 'chip bad armed'], engine);
    assert.deepEqual(out.afterOtherKey, ['chip', 'chip', 'chip', 'chip bad'], engine);
    assert.deepEqual(out.afterTwo, { count: 3, last: 'Doe, Jo' }, engine);
    assert.deepEqual(out.edited, { box: 'a@example.org', selected: 13, count: 2 }, engine);
    assert.equal(out.text, 'x@example.org', engine);
  });
});

test('suggestions ranked saved contact, written to, wrote; keys choose', async () => {
  await inBoth('suggestions', (out, engine) => {
    assert.deepEqual(out.shown, ['Sally Sentsally@example.org', 'Sam Writersam@example.org'], `${engine}: the chip's address is left out`);
    assert.deepEqual(out.selected, ['true', 'false'], engine);
    assert.equal(out.expanded, 'true', engine);
    assert.deepEqual(out.afterDown, ['false', 'true'], engine);
    assert.equal(out.enterTaken, true, engine);
    assert.deepEqual(out.chips, ['saul@example.org', 'Sam Writer'], engine);
    assert.equal(out.listHidden, true, engine);
    assert.equal(out.box, '', engine);
  });
});

test('window controls: the question, the Escape order, the cancel event, the docked pill', async () => {
  await inBoth('controls', (out, engine) => {
    assert.deepEqual(out.unedited, { open: false, calls: ['save'], ask: false }, engine);
    assert.deepEqual(out.asked, { open: true, ask: true, focus: 'compose-ask-save' }, engine);
    assert.deepEqual(out.afterEscape, { ask: false, focus: 'c-body', open: true }, engine);
    assert.equal(out.secondEscape, true, engine);
    assert.deepEqual(out.menuEscape, { menu: false, expanded: 'false', ask: false }, engine);
    assert.deepEqual(out.cancel, { open: true, ask: true }, engine);
    assert.deepEqual(out.discarded, { open: false, calls: ['save', 'discard'] }, engine);
    assert.deepEqual(out.docked, {
      docked: true, pill: true, text: 'A subject line of exactly forty…', open: false, focus: 'compose-pill-open',
      calls: ['save', 'discard', 'minimise'],
    }, engine);
    assert.deepEqual(out.pillClose, { open: true, ask: true, pill: false, docked: false }, engine);
    assert.deepEqual(out.saved, { open: false, calls: ['save', 'discard', 'minimise', 'save'] }, engine);
  });
});
