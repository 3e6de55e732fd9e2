// The compose widgets on their test page, in Chromium and in WebKitGTK (the program's engine): the
// same scenarios run in the page of each engine and must give the same, expected answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../support/browser.mjs';
import { launchWebKit } from '../support/webkit.mjs';
import { startWidgetPage } from '../support/widget-page.mjs';
import { SCREENSHOTS, SIZES } from '../support/webmail.mjs';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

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

test('font, size and colour survive the sanitiser, colour over bold too; Automatic removes it; menus', async () => {
  await inBoth('formatting', (out, engine) => {
    const styled = '<span style="font-family: Georgia, serif; font-size: x-large; color: #1d4ed8">one</span>';
    assert.equal(out.styled, `<div>${styled} <b>bold</b> two</div>`, engine);
    assert.equal(out.colourOverBold, `<div>${styled} <b><span style="color: #b91c1c">bold</span></b> two</div>`, engine);
    assert.equal(out.automatic, `<div>${styled} <b>bold</b> two</div>`, engine);
    assert.equal(out.pressed, 'true', engine);
    assert.deepEqual([out.menuOpen, out.otherMenu, out.closed], [[true, 'true'], [true, true], [true, true]], engine);
  });
});

test('a hostile paste leaves text and simple formatting only', async () => {
  await inBoth('paste', (out, engine) => {
    assert.equal(out.html, '<div>startHello <b>world</b></div>click <a href="https://ok.example/">ok</a>', engine);
    assert.deepEqual([out.pwned, out.images], [null, 0], engine);
  });
});

test('pictures: a wide photo goes out 1600 px wide, a GIF unchanged, 12 MB refused; positions 1 and 2; logos', async () => {
  await inBoth('pictures', (out, engine) => {
    assert.deepEqual(out.uploaded.map((u) => [u.name, u.type, u.size]), [
      ['photo.jpg', 'image/jpeg', [1600, 120]], ['moving.gif', 'image/gif', [2000, 2]], ['logo.png', 'image/png', [300, 150]],
    ], engine);
    assert.equal(out.uploaded[1].bytes, 2292, `${engine}: the GIF goes up byte for byte`);
    assert.deepEqual(out.errors, ['big.png is larger than 10 MB.'], engine);
    assert.deepEqual(out.shown, [['B1', 'photo.jpeg'], ['B2', 'moving.gif']], `${engine}: the refused picture is removed`);
    const [first, second] = out.message.inline;
    assert.match(first.cid, /^img1\.[0-9a-z]+@127\.0\.0\.1$/, engine);
    assert.match(second.cid, /^img2\.[0-9a-z]+@127\.0\.0\.1$/, engine);
    assert.deepEqual([first.blobId, first.type, first.name, second.blobId, second.type, second.name],
      ['B1', 'image/jpeg', 'photo.jpg', 'B2', 'image/gif', 'moving.gif'], engine);
    assert.equal(out.message.html, `<div>pictures<img src="cid:${first.cid}" alt="photo.jpeg"><img src="cid:${second.cid}" alt="moving.gif"></div>`, engine);
    assert.equal(out.signature, '<img src="cid:pm-logo/B3" alt="logo">', engine);
    assert.equal(out.shownLogo, 1, `${engine}: a stored logo is shown again`);
  });
});

test('links: an address gives mailto:, a bare domain https:, anything else removes the link', async () => {
  await inBoth('links', (out, engine) => {
    assert.deepEqual(out.rowShown, [true, 'https://', 'c-link'], engine);
    assert.equal(out.mail, '<div>write to <a href="mailto:someone@example.org">me</a></div>', engine);
    assert.equal(out.bare, '<div>write to&nbsp;<a href="https://example.org">https://example.org</a><a href="mailto:someone@example.org">me</a></div>', engine);
    assert.equal(out.unsafe, '<div>write to&nbsp;https://example.orgme</div>', engine);
    assert.equal(out.escape, true, engine);
  });
});

test('case changes keep formatting, offer Undo, Ctrl+Z undoes until the next edit; Shift+F3 cycles', async () => {
  await inBoth('caseChange', (out, engine) => {
    assert.equal(out.changed, '<div>I think <b>so</b>. Yes</div><div>World</div>', engine);
    assert.deepEqual(out.notice, [['Case changed', 'Undo']], engine);
    assert.equal(out.undoKey, true, engine);
    assert.equal(out.undone, '<div>i think <b>so</b>. yes</div><div>world</div>', engine);
    assert.equal(out.afterTyping, false, `${engine}: after another edit Ctrl+Z is the browser's own`);
    assert.equal(out.notUndone, '<div>I THINK <b>SO</b>. YES</div><div>WORLD</div>', engine);
    assert.deepEqual(out.cycle, ['Hello there', 'HELLO there', 'hello there'], engine);
    assert.equal(out.digits, 0, `${engine}: nothing changed, no note`);
  });
});

test('the recipients block: summary line, toggle, rows; a click on the toggle stays inside', async () => {
  await inBoth('recipientsBlock', (out, engine) => {
    assert.deepEqual(out.text, ['to me, Ann, Bob +3', 'to (no recipients)'], engine);
    assert.deepEqual(out.before, ['▾', 'false', 'Show all recipients', true, true], engine);
    assert.deepEqual(out.after, ['▴', 'true', 'Hide recipients', false], engine);
    assert.deepEqual(out.rows, [
      ['From', ['Me <me@pelora.example>']],
      ['To', ['Ann Example <ann@example.org>', 'me <me@pelora.example>', 'Bob Example <bob@example.org>']],
      ['Cc', ['Cy Example <cy@example.org>', 'Dee Example <dee@example.org>']],
      ['Bcc', ['Eve Example <eve@example.org>']],
    ], engine);
    assert.deepEqual([out.dateRow, out.ids, out.outside], ['Date', [true], 0], engine);
  });
});

test('a picture pasted as a data URL inside HTML is uploaded as pasted-image-1; remote ones are dropped', async () => {
  await inBoth('pastedDataPicture', (out, engine) => {
    assert.deepEqual(out.uploaded, [['pasted-image-1.png', 'image/png', [20, 10]]], engine);
    assert.equal(out.html, '<div>xsee<img src="blob:" data-blob-id="B1" alt="pasted-image-1.png"></div>', engine);
  });
});

test('the company footer preview shows the text only, under the sender\'s domain; another domain hides it', async () => {
  await inBoth('footerPreview', (out, engine) => {
    assert.deepEqual(out.shownBox, { hidden: false, head: 'Company footer · added to every email from acme.example',
      body: '<b>Acme Ltd</b> · Registered in Nowhere', elements: 0 }, engine);
    assert.deepEqual(out.otherDomain, [true, 0], engine);
  });
});

test('dropped files: pictures go into the body at the drop point, other files to the attachments', async () => {
  await inBoth('drop', (out, engine) => {
    assert.deepEqual([out.prevented, out.uploaded, out.dropped], [true, ['dropped.png'], ['notes.txt']], engine);
    assert.equal(out.html, '<div>drop here<img src="blob:" data-blob-id="B1" alt="dropped.png"></div>', engine);
  });
});

test('the look: a white editor and red-tinted bad chips in both schemes, 40 px formatting buttons, the colour menu across a narrow screen, the toolbar wrapping on a phone', async () => {
  const LIGHT_BAD = ['rgb(253, 236, 234)', 'rgb(138, 45, 28)', 'rgb(200, 85, 61)'];
  const WHITE_EDITOR = ['rgb(255, 255, 255)', 'rgb(26, 31, 54)'];
  await inBoth('lookStyles', (out, engine) => {
    assert.deepEqual([out.editor, out.bad, out.bold, out.menu.columns], [WHITE_EDITOR, LIGHT_BAD, [40, 40], 5], engine);
  });
  const { page } = engines.chromium;
  await page.emulateMedia({ colorScheme: 'dark' });
  const dark = await engines.chromium.run('lookStyles');
  assert.deepEqual([dark.editor, dark.bad], [WHITE_EDITOR, ['rgb(74, 29, 25)', 'rgb(245, 181, 173)', 'rgb(224, 122, 95)']]);
  await page.emulateMedia({ colorScheme: 'light' });
  await page.setViewportSize({ width: 800, height: 800 });
  const narrow = await engines.chromium.run('lookStyles');
  assert.deepEqual(narrow.menu, { left: 16, right: 16, columns: 5 });
  await page.setViewportSize({ width: 390, height: 844 });
  const phone = await engines.chromium.run('lookStyles');
  assert.deepEqual([phone.menu, phone.toolbarRows > 1], [{ left: 16, right: 16, columns: 5 }, true]);
  await page.setViewportSize({ width: 1280, height: 800 });
});

test('screenshots: the toolbar with its colour menu, chips and suggestions, the docked pill', async () => {
  const { page } = engines.chromium;
  mkdirSync(SCREENSHOTS, { recursive: true });
  for (const [state, name] of [['lookMenus', 'compose-toolbar'], ['lookChips', 'compose-chips'], ['lookPill', 'compose-pill']]) {
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await engines.chromium.run(state);
        await page.screenshot({ path: path.join(SCREENSHOTS, `${name}-${colorScheme}-${size.width}x${size.height}.png`), animations: 'disabled' });
      }
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await engines.webkit.run('lookMenus');
  await webkit.screenshot(path.join(SCREENSHOTS, 'compose-widgets-webkit.png'));
});
