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
import { pdfPages, png } from '../../tools/jmap-server/demo-files.mjs';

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
  const local = { 'pelora.accounts': { active: 'a1', list: [{ id: 'a1', kind: 'pelora', user: email, remember: true, header: basic(email, device.secret), appId: device.id }] }, 'pelora.readingPane': pane, 'pelora.threads': 'off', 'pelora.tabs': 'off' };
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

// A long body's start goes to its frame first and the rest follows: the same vectors again, far
// behind a long harmless start, in a body whose text ends with TAIL-MARK (which some vectors take
// into their own elements).
const LONG_START = `<p>${'A harmless sentence to read first. '.repeat(30)}</p>`.repeat(60);
const HOSTILE = [
  ...VECTORS,
  ...VECTORS.map(([name, html]) => [`${name}, after a long start`, `${LONG_START}<div>${html}</div><p>TAIL-MARK</p>`]),
];

test('hostile messages: nothing reaches the tracker, nothing runs, nothing navigates', async (t) => {
  const user = newUser({ messages: HOSTILE.map(([name, html]) => ({ subject: name, html: fill(html) })) });
  const { page } = await openSignedIn(t, user);
  const start = page.url();
  tracker.clear();
  for (const [index, [name, html]] of HOSTILE.entries()) {
    await t.test(name, async () => {
      await openRow(page, user.made[index].id);
      if (html.includes('TAIL-MARK')) await page.waitForFunction(() => document.getElementById('msg-frame').contentDocument.body.textContent.includes('TAIL-MARK'));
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
    const index = HOSTILE.findIndex(([name]) => name === 'tracker links');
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
  // The printout keeps the pictures now shown (those over https, as in the reader).
  await page.click('#print-btn');
  await page.click('#print-menu [data-print="one"]');
  await page.waitForFunction(() => window.__prints > 0);
  const printed = await page.evaluate(() => [...document.querySelector('#print-root .pr-body').shadowRoot.querySelectorAll('img')]
    .map((img) => [img.getAttribute('src'), img.naturalWidth > 0]));
  assert.deepEqual(printed, [[`${tracker.https}/shown.gif`, true]]);
  // The next message starts blocked again, in the reader and on paper.
  await openRow(page, user.made[1].id);
  assert.equal((await frameFacts(page)).imagesBar, true);
  await page.evaluate(() => { window.__prints = 0; });
  await page.click('#print-btn');
  await page.click('#print-menu [data-print="one"]');
  await page.waitForFunction(() => window.__prints > 0);
  assert.equal(await page.evaluate(() => document.querySelector('#print-root .pr-body').shadowRoot.querySelectorAll('img').length), 0);
  await sleep(200);
  assert.ok(tracker.hits.length > 0 && tracker.hits.every((hit) => hit === 'https/shown.gif'), tracker.hits.join(' '));
});

test('web pictures however a message gives them: the bar shows and nothing loads until "Show images"', async (t) => {
  // Each message, and the request its picture makes once shown (over https, whatever its address
  // says); R/ is the tracker's https server without a scheme.
  const cases = [
    ['a background of the body', '<body background="T/body.gif"><p>Body</p></body>', 'https/body.gif'],
    ['a picture in the style of the body', '<body style="background:url(T/body-style.gif)"><p>Body</p></body>', 'https/body-style.gif'],
    ['a scheme-relative picture', '<p>Hi</p><img src="R/relative.gif" alt="r">', 'https/relative.gif'],
    ['a scheme-relative srcset', '<img srcset="R/relative-set.gif 1x" alt="s">', 'https/relative-set.gif'],
    ['a scheme-relative CSS picture', '<div style="background:url(R/relative-css.gif);height:9px"></div>', 'https/relative-css.gif'],
  ];
  const relative = `//127.0.0.1:${new URL(tracker.https).port}/`;
  const user = newUser({ messages: cases.map(([subject, html]) => ({ subject, html: fill(html).replaceAll('R/', relative) })) });
  const { page } = await openSignedIn(t, user);
  for (const [index, [name, , request]] of cases.entries()) {
    await t.test(name, async () => {
      tracker.clear();
      await openRow(page, user.made[index].id);
      assert.equal((await frameFacts(page)).imagesBar, true, 'the bar shows');
      await sleep(150);
      assert.deepEqual(tracker.hits, []);
      await page.click('#images-btn');
      await page.waitForFunction(() => document.getElementById('images-bar').hidden);
      for (let i = 0; i < 200 && !tracker.hits.includes(request); i += 1) await sleep(50);
      assert.deepEqual(tracker.hits, [request]);
    });
  }
});

test('a subject of 100,000 characters takes four lines until a click shows it whole', async (t) => {
  const long = `${'Quarterly figures and more '.repeat(3704)}end`;
  const user = newUser({ messages: [{ subject: long, text: 'Body.' }, { subject: 'Short subject', text: 'Body.' }] });
  const { page } = await openSignedIn(t, user);
  const heading = () => page.$eval('#msg-subject', (h) => ({
    height: h.getBoundingClientRect().height,
    line: parseFloat(getComputedStyle(h).lineHeight),
    gap: document.getElementById('msg-frame').getBoundingClientRect().top - h.getBoundingClientRect().bottom,
    title: h.title,
    text: h.textContent.length,
  }));
  await openRow(page, user.made[0].id);
  await t.test('cut to four lines, the body close below, the whole text kept', async () => {
    const cut = await heading();
    assert.ok(cut.height <= 4 * cut.line + 1, `heading ${cut.height} px`);
    assert.ok(cut.gap < 200, `frame ${cut.gap} px below the heading`);
    assert.equal(cut.text, long.length);
    await app.screenshots(page, 'reader-long-subject');
  });
  await t.test('pointing shows the start as a tooltip; a click shows it whole, another cuts it again', async () => {
    await page.hover('#msg-subject');
    const tip = (await heading()).title;
    assert.ok(tip.length <= 500 && long.startsWith(tip.slice(0, -1)) && tip.endsWith('…'), tip.slice(-40));
    await page.click('#msg-subject');
    assert.ok((await heading()).height > 2000);
    await page.click('#msg-subject', { position: { x: 5, y: 5 } });
    const again = await heading();
    assert.ok(again.height <= 4 * again.line + 1);
  });
  await t.test('a short subject has no tooltip and stays as it is when clicked', async () => {
    await openRow(page, user.made[1].id);
    await page.hover('#msg-subject');
    await page.click('#msg-subject');
    const short = await heading();
    assert.deepEqual([short.title, short.height <= short.line + 1], ['', true]);
  });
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

test('the look of an open message: code bar, header, details, notice bars, frame and cards', async (t) => {
  const people = Array.from({ length: 30 }, (_, i) => ({ name: `Person ${i + 1}`, email: `person${i + 1}@example.org` }));
  const user = newUser({ messages: [
    {
      subject: 'Your sign-in code is 482913',
      to: people,
      html: '<p>Use the code <b>482913</b> to sign in.</p><img src="https://pictures.example/logo.png" alt="logo">',
      attachments: [
        { name: 'Quarterly report with a rather long file name.pdf', type: 'application/pdf', content: pdfPages([{ title: 'Report', lines: ['Page one'] }]) },
        { name: 'photo.png', type: 'image/png', content: png(160, 100, [40, 110, 160], [200, 220, 235]) },
        { name: 'data.zip', type: 'application/zip', content: Buffer.from('PK zip') },
      ],
    },
    { role: 'junk', subject: 'You won', text: 'Claim it now.' },
  ] });
  const { page } = await openSignedIn(t, user, { shell: {} });
  const [coded, junk] = user.made;
  await openRow(page, coded.id);
  await page.waitForSelector('#msg-attachments .att-thumbcard .att-thumb-pic');
  await page.click('#msg-details-btn');
  await t.test('the code bar, the header row and the details list that scrolls after eight lines', async () => {
    const facts = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const list = document.querySelectorAll('#msg-details dd ul')[1];
      const person = list.querySelector('li');
      return {
        code: document.getElementById('otp-code').textContent,
        codeAtLeft: box('otp-code').left < box('otp-copy').left,
        barGap: box('msg-avatar').top - box('otp-bar').bottom,
        dateRight: box('msg-date').right > box('msg-from').right,
        detailsBeside: Math.abs(box('msg-details-btn').top - box('msg-to').top) < 20,
        scrolls: list.scrollHeight > list.clientHeight,
        shown: list.clientHeight / person.getBoundingClientRect().height,
        turned: getComputedStyle(document.querySelector('#msg-details-btn svg')).transform,
        readerScroll: document.querySelector('.reader').scrollHeight < 3000,
      };
    });
    assert.equal(facts.code, '482913');
    assert.ok(facts.codeAtLeft && facts.dateRight && facts.detailsBeside, JSON.stringify(facts));
    assert.ok(facts.barGap >= 12, `gap under the code bar ${facts.barGap}`);
    assert.ok(facts.scrolls && facts.shown > 7.5 && facts.shown < 9, `details lines shown ${facts.shown}`);
    assert.notEqual(facts.turned, 'none');
    assert.ok(facts.readerScroll);
  });
  await t.test('the frame stays white in the dark look', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await page.$eval('#msg-frame', (f) => getComputedStyle(f).backgroundColor), 'rgb(255, 255, 255)');
    await page.emulateMedia({ colorScheme: 'light' });
  });
  await t.test('cards: navy with white buttons; thumbnail cards two to a row on a phone', async () => {
    const card = await page.$eval('#msg-attachments .att-card:not(.att-thumbcard)', (li) => ({
      bg: getComputedStyle(li).backgroundColor, button: getComputedStyle(li.querySelector('.att-btn')).backgroundColor,
    }));
    assert.deepEqual(card, { bg: 'rgb(30, 58, 138)', button: 'rgb(255, 255, 255)' });
    await page.setViewportSize({ width: 390, height: 844 });
    const tops = await page.$$eval('#msg-attachments .att-thumbcard', (cards) => cards.map((c) => Math.round(c.getBoundingClientRect().top)));
    assert.equal(tops.length, 2);
    assert.equal(tops[0], tops[1]);
    await page.setViewportSize({ width: 1280, height: 800 });
  });
  await app.screenshots(page, 'reader-look');
  await page.click('#msg-details-btn');
  await page.$eval('.reader', (r) => { r.scrollTop = r.scrollHeight; });
  await app.screenshots(page, 'reader-cards');
  await t.test('the Junk bar is a notice bar with a danger border', async () => {
    await page.click('#folder-list li[data-role="junk"] button');
    await page.waitForSelector(`#messages li[data-id="${junk.id}"]`);
    await openRow(page, junk.id);
    const bar = await page.$eval('#junk-bar', (b) => ({ hidden: b.hidden, border: getComputedStyle(b).borderTopColor, bg: getComputedStyle(b).backgroundColor }));
    assert.equal(bar.hidden, false);
    assert.equal(bar.border, 'rgb(168, 64, 43)');
    await app.screenshots(page, 'reader-junk');
  });
});

// The list's scroll offset, the focused row and whether the reader shows.
function listFacts(page) {
  return page.evaluate(() => ({
    open: document.getElementById('app').classList.contains('show-reader'),
    scroll: document.getElementById('messages').scrollTop,
    focused: document.activeElement?.closest?.('#messages li[data-id]')?.getAttribute('data-id') ?? null,
    listShown: document.getElementById('messages').closest('.list').getBoundingClientRect().width > 0,
    history: Boolean(history.state?.peloraReader),
  }));
}

test('the reading pane, Escape, the reader bar and the history entry', async (t) => {
  const many = Array.from({ length: 40 }, (_, i) => ({ subject: `Note ${i + 1}`, text: `Body ${i + 1}` }));
  // `unheard`: the list's scroll events are held back from the page, as when the message opens
  // before the engine has delivered them.
  const cases = [
    { name: 'pane "off"', pane: 'off' },
    { name: 'pane "right"', pane: 'right' },
    { name: 'pane "off", the scroll not yet heard of when the message opens', pane: 'off', unheard: true },
  ];
  for (const { name, pane, unheard } of cases) {
    await t.test(`${name}: Escape gives back the list where it was, with the row focused`, async (st) => {
      const user = newUser({ messages: many, pane });
      const { page } = await openSignedIn(st, user);
      const target = user.made[25];
      if (unheard) {
        await page.evaluate(() => document.addEventListener('scroll', (e) => {
          if (e.target.id === 'messages') e.stopPropagation();
        }, true));
      }
      await page.$eval('#messages', (m) => { m.scrollTop = 900; });
      await page.$eval(`#messages li[data-id="${target.id}"]`, (row) => row.scrollIntoView({ block: 'center' }));
      const before = (await listFacts(page)).scroll;
      assert.ok(before > 0);
      await openRow(page, target.id);
      const during = await listFacts(page);
      assert.equal(during.listShown, pane === 'right', 'the list beside the message only with the pane on the right');
      assert.equal(during.history, true);
      assert.equal(await page.textContent('#reader-pos'), '26 of 40');
      await page.focus('#msg-frame');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('app').classList.contains('show-reader'));
      await page.waitForFunction((id) => document.activeElement?.getAttribute('data-id') === id, target.id);
      const after = await listFacts(page);
      assert.equal(after.scroll, before);
      assert.equal(after.focused, target.id);
      await page.waitForFunction(() => !history.state?.peloraReader);
      assert.equal(await page.$eval('#reader-body', (b) => b.hidden), true);
    });
  }

  await t.test('Back of the browser, the back pill and × close the message; the page stays', async (st) => {
    const user = newUser({ messages: many.slice(0, 3) });
    const { page } = await openSignedIn(st, user);
    const start = page.url();
    await openRow(page, user.made[1].id);
    assert.equal((await listFacts(page)).history, true);
    await page.goBack();
    await page.waitForFunction(() => !document.getElementById('app').classList.contains('show-reader'));
    assert.equal(page.url(), start);
    assert.ok(await page.isVisible('#messages li[data-id]'));
    for (const button of ['#reader-back', '#reader-close']) {
      await openRow(page, user.made[0].id);
      assert.equal(await page.getAttribute('#reader-back', 'aria-label'), 'Back to Inbox');
      await page.click(button);
      await page.waitForFunction(() => !document.getElementById('app').classList.contains('show-reader') && !history.state?.peloraReader);
      assert.equal(page.url(), start);
    }
    // A later Back leaves the reader closed and the page in place (the entry was taken away).
    await openRow(page, user.made[2].id);
    await page.click('#reader-close');
    await page.waitForFunction(() => !history.state?.peloraReader);
    assert.equal((await listFacts(page)).open, false);
  });
});

test('a draft in Drafts goes to compose; other messages open in the reader', async (t) => {
  const user = newUser({ messages: [
    { role: 'drafts', subject: 'Unfinished plan', text: 'Half a thought about the plan.', keywords: { $draft: true, $seen: true } },
    { role: 'drafts', subject: 'Kept in Drafts, not a draft', text: 'Sent from elsewhere.', keywords: { $seen: true } },
    { role: 'inbox', subject: 'Marked draft in the Inbox', text: 'Odd keyword.', keywords: { $draft: true } },
  ] });
  const { page } = await openSignedIn(t, user);
  const [draft, plain, inInbox] = user.made;
  await t.test('a message marked as a draft outside Drafts is read', async () => {
    await openRow(page, inInbox.id);
    assert.equal(await page.textContent('#msg-subject'), 'Marked draft in the Inbox');
    await page.click('#reader-close');
  });
  await page.click('#folder-list li[data-role="drafts"] button');
  await page.waitForSelector(`#messages li[data-id="${draft.id}"]`);
  await t.test('a message in Drafts without the draft mark is read', async () => {
    await openRow(page, plain.id);
    assert.equal(await page.textContent('#msg-subject'), 'Kept in Drafts, not a draft');
    await page.click('#reader-close');
    await page.waitForFunction(() => !document.getElementById('app').classList.contains('show-reader'));
  });
  await t.test('a draft is handed to compose with its subject and text; the reader stays closed', async () => {
    await page.click(`#messages li[data-id="${draft.id}"]`);
    await page.waitForFunction(() => document.getElementById('compose')?.open);
    await page.waitForFunction(() => document.getElementById('c-subject').value === 'Unfinished plan');
    const body = await page.evaluate(() => [...document.querySelectorAll('#compose [contenteditable="true"], #compose textarea')]
      .map((e) => e.value ?? e.textContent).join(' '));
    assert.match(body, /Half a thought about the plan\./);
    assert.equal((await listFacts(page)).open, false);
    assert.equal(await page.$eval('#reader-body', (b) => b.hidden), true);
  });
});

test('printing a whole conversation: only with two or more messages, Trash left out, a late answer ignored', async (t) => {
  const user = newUser();
  const now = Date.now();
  const from = [{ name: 'Sender', email: 'sender@example.org' }];
  const to = [{ email: user.email }];
  const first = user.account.addMessage({ role: 'inbox', from, to, subject: 'Trip', html: fill('<p>First day.</p><img src="T/first-day.gif">'), receivedAt: now - 3600000, messageId: 'trip1@x.test' });
  const middle = user.account.addMessage({ role: 'trash', from, to, subject: 'Re: Trip', text: 'Deleted reply.', receivedAt: now - 1800000, inReplyTo: 'trip1@x.test', references: 'trip1@x.test' });
  const last = user.account.addMessage({ role: 'inbox', from, to, subject: 'Re: Trip', html: fill('<p>Second day.</p><img src="T/second-day.gif">'), receivedAt: now - 60000, inReplyTo: 'trip1@x.test', references: 'trip1@x.test' });
  const alone = user.account.addMessage({ role: 'inbox', from, to, subject: 'Alone', text: 'Only one.', receivedAt: now - 120000 });
  assert.equal(first.threadId, last.threadId);
  assert.equal(first.threadId, middle.threadId);
  const { page } = await openSignedIn(t, user);
  const threadItem = () => page.$eval('#print-menu [data-print="thread"]', (item) => !item.hidden);
  await t.test('a single message offers only "Print this message"', async () => {
    await openRow(page, alone.id);
    await sleep(300);
    assert.equal(await threadItem(), false);
  });
  await t.test('the conversation is printed without its message in Trash', async () => {
    await openRow(page, last.id);
    await page.waitForFunction(() => !document.querySelector('#print-menu [data-print="thread"]').hidden);
    await page.click('#print-btn');
    await page.click('#print-menu [data-print="thread"]');
    await page.waitForFunction(() => window.__prints > 0);
    const printed = await page.evaluate(() => ({
      count: document.querySelector('#print-root .pr-count')?.textContent,
      bodies: [...document.querySelectorAll('#print-root .pr-body')].map((h) => h.shadowRoot.textContent.replace(/^[^]*?}(?=[A-Z])/, '')),
      title: document.querySelector('#print-root h1').textContent,
    }));
    assert.equal(printed.count, '2 messages');
    assert.equal(printed.title, 'Re: Trip');
    assert.equal(printed.bodies.length, 2);
    assert.match(printed.bodies[0], /First day\./);
    assert.match(printed.bodies[1], /Second day\./);
    assert.doesNotMatch(printed.bodies.join(' '), /Deleted reply/);
  });
  await t.test('after "Show images" the printout has the open message\'s web pictures, not the others\'', async () => {
    const pictures = () => page.evaluate(() => [...document.querySelectorAll('#print-root .pr-body')]
      .map((h) => [...h.shadowRoot.querySelectorAll('img')].map((img) => img.getAttribute('src'))));
    assert.deepEqual(await pictures(), [[], []]);
    await page.click('#images-btn');
    await page.waitForFunction(() => document.getElementById('images-bar').hidden);
    await page.evaluate(() => { window.__prints = 0; });
    await page.click('#print-btn');
    await page.click('#print-menu [data-print="thread"]');
    await page.waitForFunction(() => window.__prints > 0);
    assert.deepEqual(await pictures(), [[], [`${tracker.https}/second-day.gif`]]);
  });
  await t.test('the conversation size answered late does not change the next message\'s menu', async () => {
    const late = app.service.inject({
      method: 'Thread/get', delayMs: 800,
      when: (body) => body?.methodCalls?.some((c) => c[0] === 'Thread/get' && c[1]?.ids?.includes(first.threadId)),
    });
    await page.click(`#messages li[data-id="${first.id}"]`);
    await late.arrived;
    await openRow(page, alone.id);
    await sleep(1200);
    assert.equal(await threadItem(), false);
    assert.equal(await page.textContent('#msg-subject'), 'Alone');
  });
});

test('pictures of people: the profile picture is stored as a centred square, published pictures are looked up once', async (t) => {
  const user = newUser({ messages: [
    { subject: 'From the team', from: [{ name: 'Pelora Team', email: 'team@pelora.example' }] },
    { subject: 'From support', from: [{ name: 'Support', email: 'nobody@pelora.example' }] },
    { subject: 'From elsewhere', from: [{ name: 'Else', email: 'else@example.org' }] },
  ] });
  app.service.publishAvatar('Team@Pelora.example', png(64, 64, [10, 120, 60], [10, 120, 60]));
  const { page } = await openSignedIn(t, user);
  const [team, support, elsewhere] = user.made;
  const avatarRequests = () => app.service.log.filter((e) => e.route === 'avatar').length;
  await t.test('a sender of the service\'s domain with a published picture shows it; others their initial', async () => {
    app.service.clearLog();
    await openRow(page, team.id);
    await page.waitForFunction(() => document.querySelector('#msg-avatar img')?.naturalWidth === 64);
    await openRow(page, support.id);
    await page.waitForFunction(() => !document.querySelector('#msg-avatar img'));
    assert.equal(await page.textContent('#msg-avatar'), 'S');
    await openRow(page, elsewhere.id);
    assert.equal(await page.textContent('#msg-avatar'), 'E');
    await openRow(page, team.id);
    await page.waitForFunction(() => document.querySelector('#msg-avatar img')?.naturalWidth === 64);
    assert.equal(avatarRequests(), 2, 'one look-up for each address of the domain, none for others');
  });
  await t.test('a 1200 × 800 picture becomes the centred 256 × 256 PNG', async () => {
    // Green and blue edges of 200 px around a red middle: the centred square is all red.
    const upload = await page.evaluate(async () => {
      const canvas = new OffscreenCanvas(1200, 800);
      const g = canvas.getContext('2d');
      g.fillStyle = '#00ff00'; g.fillRect(0, 0, 200, 800);
      g.fillStyle = '#ff0000'; g.fillRect(200, 0, 800, 800);
      g.fillStyle = '#0000ff'; g.fillRect(1000, 0, 200, 800);
      const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
      return Array.from(bytes);
    });
    await page.setInputFiles('#avatar-input', { name: 'wide.png', mimeType: 'image/png', buffer: Buffer.from(upload) });
    await page.waitForFunction(() => document.querySelector('#account-btn img')?.naturalWidth > 0);
    const nodes = [...user.account.objects('FileNode').values()].filter((n) => n.name === 'pelora-avatar.png');
    assert.equal(nodes.length, 1);
    const stored = app.service.blobs.get(user.account.id, nodes[0].blobId).content;
    assert.equal(stored.subarray(1, 4).toString('latin1'), 'PNG');
    assert.deepEqual([stored.readUInt32BE(16), stored.readUInt32BE(20)], [256, 256]);
    const pixels = await page.evaluate(() => {
      const img = document.querySelector('#account-btn img');
      const canvas = new OffscreenCanvas(256, 256);
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      return [[1, 128], [128, 128], [254, 128]].map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)));
    });
    assert.deepEqual(pixels, [[255, 0, 0], [255, 0, 0], [255, 0, 0]]);
  });
});

test('long bodies: the code is found from the text\'s start, also behind a long style sheet', async (t) => {
  const filler = `<p>${'An ordinary sentence of a long newsletter. '.repeat(20)}</p>`.repeat(400);
  const cases = [
    ['code at the start of a 350 KB body', `<p>Your code is 731904.</p>${filler}`, '731904'],
    ['code behind 80 KB of style', `<style>${'.x{color:#123456}'.repeat(5000)}</style><p>Use 582107 to sign in.</p>${filler}`, '582107'],
    ['no code in a long body', filler, null],
  ];
  const user = newUser({ messages: cases.map(([name, html]) => ({ subject: name, html })) });
  const { page } = await openSignedIn(t, user);
  for (const [index, [name, , code]] of cases.entries()) {
    await t.test(name, async () => {
      await openRow(page, user.made[index].id);
      const shown = await page.evaluate(() => ({ hidden: document.getElementById('otp-bar').hidden, code: document.getElementById('otp-code').textContent }));
      assert.deepEqual(shown, code ? { hidden: false, code } : { hidden: true, code: '' });
    });
  }
});

test('a long body: its start shows at once, the rest follows in the same frame', async (t) => {
  const paragraph = (i) => `<p>Paragraph ${i}: ${'words of a long letter '.repeat(12)}</p>`;
  const many = (count) => Array.from({ length: count }, (_, i) => paragraph(i)).join('');
  const cases = [
    ['paragraphs', `${many(400)}<p id="last">The last paragraph.</p>`],
    ['one table around it all', `<table><tbody>${Array.from({ length: 400 }, (_, i) => `<tr><td>${paragraph(i)}</td></tr>`).join('')}<tr><td id="last">The last cell.</td></tr></tbody></table>`],
    ['one long text', `<div>${'x'.repeat(300000)}<b id="last">The last word.</b></div>`],
  ];
  const user = newUser({ messages: [...cases.map(([name, html]) => ({ subject: name, html })), { subject: 'Short', html: '<p id="short">A short one.</p>' }] });
  const { page } = await openSignedIn(t, user);
  for (const [index, [name, html]] of cases.entries()) {
    await t.test(name, async () => {
      // What the frame holds when its document has loaded, before anything else can run.
      await page.evaluate(() => {
        const frame = document.getElementById('msg-frame');
        window.__atLoad = null;
        frame.addEventListener('load', () => { window.__atLoad = Boolean(frame.contentDocument.getElementById('last')); }, { once: true });
      });
      await openRow(page, user.made[index].id);
      const first = await page.evaluate(() => window.__atLoad);
      assert.equal(first, false, 'the start alone is in the frame when it first shows');
      await page.waitForFunction(() => document.getElementById('msg-frame').contentDocument.getElementById('last'));
      const whole = await page.evaluate(() => {
        const doc = document.getElementById('msg-frame').contentDocument;
        return { text: doc.body.textContent.replace(/\s+/g, ''), height: document.getElementById('msg-frame').getBoundingClientRect().height };
      });
      const expected = await page.evaluate((markup) => new DOMParser().parseFromString(markup, 'text/html').body.textContent.replace(/\s+/g, ''), html);
      assert.equal(whole.text, expected);
      assert.ok(whole.height > 2000, `frame height ${whole.height}`);
    });
  }

  await t.test('the next message never shows under the body of the one before', async () => {
    await openRow(page, user.made[0].id);
    const under = await page.evaluate(async (id) => {
      const frame = document.getElementById('msg-frame');
      const seen = [];
      const watch = new MutationObserver(() => {
        if (document.getElementById('msg-subject').textContent === 'Short') seen.push(frame.contentDocument?.body?.textContent ?? '');
      });
      watch.observe(document.getElementById('msg-subject'), { childList: true, characterData: true, subtree: true });
      document.querySelector(`#messages li[data-id="${id}"]`).click();
      await new Promise((resolve) => {
        const check = () => (frame.dataset.message === id ? resolve() : setTimeout(check, 20));
        check();
      });
      watch.disconnect();
      return seen;
    }, user.made[cases.length].id);
    assert.ok(under.length > 0);
    assert.ok(under.every((text) => !text.includes('Paragraph')), 'the long letter showed under the next header');
  });
});
