// The reader end to end in Chromium as the desktop program runs it: hostile messages in the reader
// and in the printout reach no tracker while pictures are blocked, run nothing and move nothing;
// "Show images" lasts for one message; opening marks seen; inline pictures, cards and downloads;
// drafts open in compose; the reading pane, Escape and the history entry; printing a conversation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { basic, startWebmail } from '../support/webmail.mjs';
import { shellCalls } from '../support/shell-stand-in.mjs';
import { startTracker } from '../support/tracker.mjs';
import { addAppPassword } from '../../tools/jmap-server/capabilities/apppasswords.mjs';
import { png } from '../../tools/jmap-server/demo-files.mjs';

// Chromium reports the inline handlers of the hostile mail while the page parses it into a separate
// document; none of them runs.
const REFUSED = ['script-src-attr inline'];

let app;
let tracker;
let users = 0;

before(async () => {
  [app, tracker] = await Promise.all([startWebmail(), startTracker()]);
});

after(() => {
  tracker?.close();
  return app?.close();
});

// Hostile bodies; T is the tracker's https origin, H its http origin.
const VECTORS = [
  ['picture', '<p>a</p><img src="T/img.gif">'],
  ['picture without slashes', '<img src="https:127.0.0.1:PORT/noslash.gif"><img src="https:\\\\127.0.0.1:PORT/backslash.gif">'],
  ['scheme-relative and http pictures', '<img src="//127.0.0.1:HPORT/relative.gif"><img src="H/plain.gif">'],
  ['srcset and picture sources', '<img srcset="data:image/gif;base64,R0lGODlhAQABAAAAACw= 1x, T/srcset.gif 2x"><picture><source srcset="T/source.gif"><img alt="p"></picture>'],
  ['background, poster, lowsrc, input', '<table background="T/bg.gif"><tr><td>x</td></tr></table><video poster="T/poster.gif"><source src="T/v.mp4"></video><audio src="T/a.mp3"></audio><img lowsrc="T/low.gif" dynsrc="T/dyn.gif"><input type="image" src="T/input.gif">'],
  ['SVG references', '<svg width="10" height="10"><image href="T/svgimage.gif" width="10" height="10"/><use xlink:href="T/use.svg#x"/><filter id="f"><feImage href="T/feimage.gif"/></filter><rect width="5" height="5" fill="url(T/fill.svg#p)"/></svg>'],
  ['CSS in style attributes', '<div style="background:url(T/css.gif);height:5px"></div><div style="background-image:u\\72l(T/escaped.gif);height:5px"></div><div style="background-image:image-set(\'T/imageset.gif\' 1x);height:5px"></div><div style="background-image:-webkit-image-set(url(T/wimageset.gif) 1x);height:5px"></div><div style="cursor:url(T/cursor.cur),auto">c</div>'],
  ['style element', '<style>@import url(T/import.css);@import "T/import2.css";@font-face{font-family:t;src:url(T/font.woff)}body{font-family:t;background:url(T/body.gif)}p{background:\\75 rl(T/esc2.gif)}</style><p>styled</p>'],
  ['links and meta', '<link rel="stylesheet" href="T/link.css"><link rel="icon" href="T/icon.png"><meta http-equiv="refresh" content="0;url=T/refresh"><base href="T/"><img src="relative.gif">'],
  ['frames and objects', '<iframe src="T/iframe"></iframe><iframe srcdoc="<img src=T/srcdoc.gif>"></iframe><object data="T/object"></object><embed src="T/embed">'],
  ['forms', '<form action="T/form" method="post"><input name="q" value="1"><button formaction="T/formaction">go</button></form>'],
  ['parse-twice tricks', '<svg></p><style><a id="</style><img src=T/mxss1.gif onerror=alert(1)>"><noscript><img src="T/noscript.gif"></noscript><math><mtext><table><mglyph><style><img src=T/mxss2.gif>'],
  ['declarative shadow root', '<div><template shadowrootmode="open"><img src="T/shadow.gif"><style>:host{background:url(T/host.gif)}</style></template>light</div>'],
  ['script and handlers', '<script>top.__ran = 1</script><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onload="top.__ran = 2"><body onload="top.__ran = 3"><div onmouseover="top.__ran = 4">x</div>'],
  ['tracker links', '<a id="web" href="T/click" ping="T/ping" target="_blank" download>web link</a> <a id="part" href="cid:part1@x.test">part</a> <a id="js" href="javascript:top.__ran=5">js</a>'],
  ['absurd sizes', '<div style="height:99999999px;width:99999999px;background:#eee">tall</div>'],
];

function fill(html) {
  const https = new URL(tracker.https);
  const plain = new URL(tracker.http);
  return html.replaceAll('T/', `${tracker.https}/`).replaceAll('H/', `${tracker.http}/`)
    .replaceAll('HPORT', plain.port).replaceAll('PORT', https.port);
}

function newUser({ messages = [], pane = 'right' } = {}) {
  users += 1;
  const email = `reader${users}@example.com`;
  const password = `reader pw ${users}`;
  const account = app.service.addUser({ email, password, name: `Reader ${users}` });
  const now = Date.now();
  const made = messages.map((m, i) => account.addMessage({
    role: 'inbox', from: [{ name: 'Sender', email: 'sender@example.org' }], to: [{ email }], receivedAt: now - i * 60000, ...m,
  }));
  const device = addAppPassword(account, { description: 'Pelora Mail on Linux, kept signed in 2025-01-01' });
  const local = { 'pelora.accounts': { active: 'a1', list: [{ id: 'a1', kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id }] }, 'pelora.readingPane': pane };
  return { email, account, made, local };
}

// Opens the page signed in, with window.print replaced by a recorder that ends the print at once.
async function openSignedIn(t, user, options = {}) {
  const opened = await app.open(t, {
    local: user.local,
    refused: REFUSED,
    ignoreHTTPSErrors: true,
    init: [`window.__prints = 0; window.print = () => { window.__prints += 1; window.__printedWith = document.body.className;
      setTimeout(() => window.dispatchEvent(new Event('afterprint')), 0); };`],
    ...options,
  });
  await opened.page.waitForSelector('#messages li[data-id]');
  const dialogs = [];
  opened.page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  opened.dialogs = dialogs;
  return opened;
}

async function openRow(page, id) {
  await page.click(`#messages li[data-id="${id}"]`);
  await page.waitForFunction((want) => {
    const frame = document.getElementById('msg-frame');
    return document.getElementById('app').classList.contains('show-reader') && frame.srcdoc.includes('Content-Security-Policy')
      && frame.contentDocument?.readyState === 'complete' && frame.dataset.message === want;
  }, id);
}

async function frameFacts(page) {
  return page.evaluate(() => {
    const frame = document.getElementById('msg-frame');
    const doc = frame.contentDocument;
    return {
      sandbox: frame.getAttribute('sandbox'),
      metas: [...doc.querySelectorAll('meta, base')].map((m) => m.outerHTML),
      height: frame.getBoundingClientRect().height,
      width: frame.getBoundingClientRect().width,
      ran: window.__ran ?? null,
      url: location.href,
      imagesBar: !document.getElementById('images-bar').hidden,
    };
  });
}

test('hostile messages: nothing reaches the tracker, nothing runs, nothing navigates', async (t) => {
  const user = newUser({ messages: VECTORS.map(([name, html]) => ({ subject: name, html: fill(html) })) });
  const { page } = await openSignedIn(t, user);
  const start = page.url();
  tracker.clear();
  for (const [index, [name]] of VECTORS.entries()) {
    await t.test(name, async () => {
      await openRow(page, user.made[index].id);
      await sleep(150);
      const facts = await frameFacts(page);
      assert.equal(facts.sandbox, 'allow-same-origin allow-popups allow-popups-to-escape-sandbox');
      assert.deepEqual(facts.metas, [
        '<meta charset="utf-8">',
        `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data: blob:; style-src 'unsafe-inline'; font-src data:; media-src 'none'; form-action 'none'">`,
        '<base target="_blank">',
      ]);
      assert.equal(facts.ran, null);
      assert.equal(facts.url, start);
      assert.ok(facts.height <= 60002, `frame height ${facts.height}`);
      assert.ok(facts.width <= 1280, `frame width ${facts.width}`);
      // The printout of the same message.
      await page.click('#print-btn');
      await page.click('#print-menu [data-print="one"]');
      await page.waitForFunction(() => window.__prints > 0 && !document.body.classList.contains('printing'));
      const printed = await page.evaluate(() => {
        window.__prints = 0;
        const hosts = [...document.querySelectorAll('#print-root .pr-body')];
        const inside = hosts.map((h) => [...h.shadowRoot.childNodes].slice(1).map((n) => n.outerHTML ?? n.textContent).join('')).join('');
        return { inside, printedWith: window.__printedWith, links: hosts.some((h) => h.shadowRoot.querySelector('a')) };
      });
      assert.match(printed.printedWith, /printing/);
      assert.equal(printed.links, false);
      assert.doesNotMatch(printed.inside, /127\.0\.0\.1|\son[a-z]+=|srcdoc|<style|<script|<svg|<meta|<base|<link/i);
      assert.deepEqual(tracker.hits, []);
    });
  }

  await t.test('links in the frame open only through the system, and only web, mail and telephone links', async () => {
    const index = VECTORS.findIndex(([name]) => name === 'tracker links');
    await openRow(page, user.made[index].id);
    const frame = page.frameLocator('#msg-frame');
    await frame.locator('#web').click();
    await frame.locator('#web').click({ button: 'middle' });
    await frame.locator('#web').click({ modifiers: ['Control'] });
    await frame.locator('#part').click();
    await frame.locator('#js').click();
    await sleep(300);
    const opened = await shellCalls(page, 'openWithSystem');
    assert.deepEqual(opened, [[`${tracker.https}/click`], [`${tracker.https}/click`], [`${tracker.https}/click`]]);
    assert.equal(page.context().pages().length, 1);
    assert.equal(page.url(), start);
    assert.equal(await page.evaluate(() => window.__ran ?? null), null);
    assert.deepEqual(tracker.hits, []);
    assert.equal(await frame.locator('#web').getAttribute('ping'), null);
    assert.equal(await frame.locator('#part').getAttribute('href'), null);
  });
});

test('"Show images" loads web pictures for this message only', async (t) => {
  const user = newUser({ messages: [
    { subject: 'Pictures', html: fill('<p>hello</p><img src="T/shown.gif" alt="x"><img src="H/never.gif"><a href="T/l" ping="T/ping">l</a>') },
    { subject: 'Next', html: fill('<img src="T/next.gif">') },
  ] });
  const { page } = await openSignedIn(t, user);
  tracker.clear();
  await openRow(page, user.made[0].id);
  assert.equal((await frameFacts(page)).imagesBar, true);
  await page.screenshot({ path: `${process.env.PELORA_BUILD_DIR ?? 'build/test'}/screenshots/browser/reader-images-bar.png` }).catch(() => {});
  await app.screenshots(page, 'reader-html-blocked');
  assert.deepEqual(tracker.hits, []);
  await page.click('#images-btn');
  await page.waitForFunction(() => document.getElementById('images-bar').hidden);
  await page.waitForFunction(() => {
    const img = document.getElementById('msg-frame').contentDocument?.querySelector('img');
    return img?.complete && img.naturalWidth > 0;
  });
  assert.deepEqual(tracker.hits, ['https/shown.gif']);
  const ping = await page.frameLocator('#msg-frame').locator('a').getAttribute('ping');
  assert.equal(ping, null);
  // The printout shows no web pictures even now.
  await page.click('#print-btn');
  await page.click('#print-menu [data-print="one"]');
  await page.waitForFunction(() => window.__prints > 0);
  assert.doesNotMatch(await page.evaluate(() => document.querySelector('#print-root .pr-body').shadowRoot.innerHTML), /127\.0\.0\.1/);
  // The next message starts blocked again.
  await openRow(page, user.made[1].id);
  assert.equal((await frameFacts(page)).imagesBar, true);
  await sleep(200);
  assert.deepEqual(tracker.hits, ['https/shown.gif']);
});

test('opening a message: seen on the server, inline pictures, cards, download, details', async (t) => {
  const picture = png(40, 20, [200, 40, 40], [40, 40, 200]);
  const user = newUser({ messages: [
    {
      subject: 'With pictures',
      to: [{ name: 'Ann', email: 'ann@example.org' }, { name: 'Bo, the "Boss"', email: 'bo@example.org' }],
      cc: [{ email: 'cy@example.org' }],
      html: '<p>Look:</p><img id="inline" src="cid:pic@x.test" alt="inline"><p><a href="cid:doc@x.test">the part</a></p>',
      attachments: [
        { name: 'pic.png', type: 'image/png', cid: 'pic@x.test', content: picture },
        { name: 'report', type: 'application/x-zip', content: Buffer.from('PK exact bytes \u0000\u00ff') },
        { name: '../../.bashrc', type: 'text/plain', cid: 'doc@x.test', content: Buffer.from('text') },
      ],
    },
    { subject: 'Plain', text: 'See https://example.org/a?b=1&c=<2> and more.' },
  ] });
  const { page } = await openSignedIn(t, user, { shell: {} });
  const [first, plain] = user.made;
  assert.equal(first.keywords.$seen, undefined);
  await openRow(page, first.id);
  await page.waitForFunction(() => document.getElementById('msg-frame').contentDocument.querySelector('#inline')?.naturalWidth > 0);
  await t.test('seen on the server and in the list', async () => {
    await page.waitForFunction((id) => !document.querySelector(`#messages li[data-id="${id}"]`).classList.contains('unread'), first.id);
    assert.equal(first.keywords.$seen, true);
  });
  await t.test('the inline picture is no card; the other parts are, named safely', async () => {
    const cards = await page.$$eval('#msg-attachments .att-card', (items) => items.map((li) => [
      li.querySelector('.att-type').textContent, li.querySelector('.att-name').textContent, li.querySelector('.att-size').textContent,
      li.querySelector('.att-btn').getAttribute('aria-label')]));
    assert.deepEqual(cards, [['PLAI', '../../.bashrc', '1 KB', 'Download ../../.bashrc'], ['ZIP', 'report', '1 KB', 'Download report']]);
    assert.equal(await page.frameLocator('#msg-frame').locator('a').getAttribute('href'), null);
  });
  await t.test('download goes through the save dialog with the exact bytes and a plain name', async () => {
    await page.evaluate(() => { window.__savePath = '/tmp/saved'; });
    await page.click('#msg-attachments .att-card:nth-child(2) .att-btn');
    await page.waitForFunction(() => window.__shellCalls.some((c) => c[0] === 'writeChosenFile'));
    const [[path, written]] = await shellCalls(page, 'writeChosenFile');
    assert.equal(path, '/tmp/saved');
    assert.deepEqual(Buffer.from(written.bytes), Buffer.from('PK exact bytes \u0000\u00ff'));
    await page.click('#msg-attachments .att-card:nth-child(1) .att-btn');
    await page.waitForFunction(() => window.__shellCalls.filter((c) => c[0] === 'chooseSavePath').length === 2);
    assert.deepEqual(await shellCalls(page, 'chooseSavePath'), [['report'], ['_.._.bashrc']]);
  });
  await t.test('recipients, details and copying', async () => {
    assert.equal(await page.getAttribute('#msg-to', 'title'), '3 recipients');
    await page.click('#msg-details-btn');
    assert.equal(await page.getAttribute('#msg-details-btn', 'aria-expanded'), 'true');
    assert.deepEqual(await page.$$eval('#msg-details dt', (d) => d.map((x) => x.textContent)), ['From', 'To', 'Cc', 'Date']);
    await app.screenshots(page, 'reader-details');
  });
  await t.test('a plain-text message shows its web addresses as links', async () => {
    await openRow(page, plain.id);
    const href = await page.frameLocator('#msg-frame').locator('a').getAttribute('href');
    assert.equal(href, 'https://example.org/a?b=1&c=');
    assert.equal(await page.getAttribute('#msg-details-btn', 'aria-expanded'), 'false');
  });
});
