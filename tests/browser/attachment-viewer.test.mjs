// The attachment viewer, the Word sanitiser, the cards' preview pill and the thumbnails in the real
// page under the program's security policy, with a fake mail client serving generated files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWebmail } from '../support/webmail.mjs';
import { attachment, attachmentPageScript, filesForPage, PDF_PASSWORD } from '../support/attachment-files.mjs';

let app;

before(async () => {
  app = await startWebmail();
});

after(() => app?.close());

async function viewerPage(t) {
  const opened = await app.open(t, { init: [attachmentPageScript(filesForPage())], goto: false });
  const { page } = opened;
  await page.goto(`${app.pages.origin}/`);
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.waitForSelector('#login:not([hidden])');
  await page.evaluate(async () => {
    window.viewer = await import('/viewer.js');
  });
  const open = (blobIds, index = 0) => page.evaluate(([ids, i]) => {
    const list = ids.map((id) => window.__atts[id]);
    return window.viewer.openViewer(window.__att.ctx, list, i);
  }, [blobIds, index]);
  await page.evaluate((atts) => { window.__atts = atts; }, Object.fromEntries(
    ['pdf-6', 'pdf-1', 'pdf-big', 'pdf-locked', 'png-1', 'png-2', 'svg-script', 'docx-pic', 'docx-hostile', 'docx-broken']
      .map((id) => [id, attachment(id)]).concat([['big-pdf', attachment('big-pdf', 26214401)]]),
  ));
  const header = () => page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const shown = (s) => { const n = q(s); return !!n && !n.hidden && !n.closest('[hidden]'); };
    return {
      kind: q('#att-viewer').dataset.kind, name: q('#av-name').textContent, pager: shown('.av-pages') ? q('#av-pageno').textContent : null,
      pagerLabel: q('#av-pageno').getAttribute('aria-label'), next: q('.av-pages .av-btn:last-child').getAttribute('aria-label'),
      zoom: shown('.av-zoom'), rotate: shown('.av-tools [aria-label="Rotate"]'), find: shown('.av-tools [aria-label="Find in document (Ctrl+F)"]'),
      tabs: shown('.av-tabs') ? document.querySelectorAll('.av-tab').length : 0, thumbs: shown('.av-thumbs') ? document.querySelectorAll('.av-thumb').length : 0,
    };
  });
  const kind = (k) => page.waitForSelector(`#att-viewer[data-kind="${k}"]`);
  const origin = new URL(page.url()).origin;
  const foreign = () => requests.filter((u) => !u.startsWith(origin) && !u.startsWith('data:') && !u.startsWith('blob:'));
  return { page, open, header, kind, foreign };
}

test('a PDF, two pictures: tabs, pager, worker, keys and messages', async (t) => {
  const { page, open, header, kind, foreign } = await viewerPage(t);
  await open(['pdf-6', 'png-1', 'png-2']);
  await kind('pdf');
  await page.waitForSelector('.av-pdf .page canvas');
  await page.waitForFunction(() => document.querySelector('.av-pdf .textLayer')?.textContent.includes('Page 1'));
  assert.deepEqual(await header(), {
    kind: 'pdf', name: 'report.pdf', pager: '1 / 6', pagerLabel: 'Page 1 of 6', next: 'Next page', zoom: true, rotate: false,
    find: true, tabs: 3, thumbs: 6,
  });
  assert.deepEqual(await page.evaluate(() => window.__att.workers), { made: 1, ended: 0 }, 'the page made the PDF worker');
  await app.screenshots(page, 'viewer-pdf');

  await t.test('the pager and the arrow keys turn pages; the strip marks the page', async () => {
    await page.click('.av-pages .av-btn:last-child');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('#av-pageno').textContent === '3 / 6');
    assert.equal(await page.$eval('.av-thumb.is-current', (b) => b.getAttribute('aria-label')), 'Page 3');
  });

  await t.test('find counts matches and Escape in the field closes only the bar', async () => {
    await page.keyboard.press('Control+f');
    await page.waitForSelector('.av-find:not([hidden])');
    await page.keyboard.type('line on page');
    await page.waitForFunction(() => document.querySelector('.av-find-count').textContent.endsWith(' of 6'));
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('.av-find', (n) => n.hidden), true);
    assert.equal(await page.$eval('#att-viewer', (d) => d.open), true);
  });

  await t.test('pictures count among the pictures; the PDF worker is gone', async () => {
    await page.click('#av-tab-1');
    await kind('image');
    const h = await header();
    assert.deepEqual([h.pager, h.pagerLabel, h.next, h.zoom, h.rotate, h.find, h.thumbs], ['1 / 2', 'Image 1 of 2', 'Next image', true, true, false, 0]);
    assert.match(await page.$eval('#av-meta', (n) => n.textContent), /^1 KB · 640 × 400$|^\d+ KB · 640 × 400$/);
    assert.deepEqual(await page.evaluate(() => window.__att.workers), { made: 1, ended: 1 });
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('#av-pageno').textContent === '2 / 2');
    await kind('image');
    await page.keyboard.press('ArrowRight');
    assert.equal((await header()).name, 'second.jpg', 'Arrow Right on the last picture does nothing');
    assert.equal(await page.$eval('.av-pages .av-btn:last-child', (b) => b.disabled), true);
    assert.equal(await page.$eval('.av-img-el', (img) => img.src.startsWith('blob:')), true);
    await app.screenshots(page, 'viewer-picture');
  });

  await t.test('Escape closes the viewer; reopening downloads again', async () => {
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#att-viewer', (d) => d.open), false);
    assert.deepEqual(await page.evaluate(() => window.__att.calls), ['pdf-6', 'png-1', 'png-2']);
  });

  await t.test('messages: too big (nothing downloaded), damaged, wrong kind', async () => {
    await open(['big-pdf', 'docx-broken']);
    await kind('none');
    assert.deepEqual(await page.$eval('.av-fallback', (n) => [n.querySelector('h3').textContent, n.querySelector('p').textContent]),
      ['Too big to preview', 'huge.pdf is 25 MB. Files over 25 MB open after you download them.']);
    await page.click('.av-fallback .av-btn');
    await page.click('#av-tab-1');
    await page.waitForFunction(() => document.querySelector('.av-fallback h3')?.textContent === "This file can't be opened");
    assert.deepEqual(await page.evaluate(() => [window.__att.calls.slice(3), window.__att.downloads]), [['docx-broken'], ['big-pdf']]);
    await app.screenshots(page, 'viewer-message');
    await page.keyboard.press('Escape');
  });
  assert.deepEqual(foreign(), []);
});

test('password-protected PDF: asks, refuses a wrong password, opens; Cancel ends locked', async (t) => {
  const { page, open, kind } = await viewerPage(t);
  await open(['pdf-locked']);
  await page.waitForSelector('.av-pw input[type="password"]');
  assert.equal(await page.$eval('.av-pw h3', (n) => n.textContent), 'This PDF is password-protected');
  await app.screenshots(page, 'viewer-password');
  await page.fill('.av-pw input', 'wrong');
  await page.click('.av-pw button[type="submit"]');
  await page.waitForSelector('.av-pw [role="alert"]');
  assert.equal(await page.$eval('.av-pw [role="alert"]', (n) => n.textContent), "That password didn't work. Try again.");
  await page.fill('.av-pw input', PDF_PASSWORD);
  await page.click('.av-pw button[type="submit"]');
  await kind('pdf');
  await page.waitForFunction(() => document.querySelector('.av-pdf .textLayer')?.textContent.includes('Secret 1'));

  await open(['pdf-locked']);
  await page.waitForSelector('.av-pw input[type="password"]');
  await page.click('.av-pw button:not([type="submit"])');
  await kind('none');
  assert.equal(await page.$eval('.av-fallback h3', (n) => n.textContent), 'Password-protected PDF');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__att.workers.made === window.__att.workers.ended);
  assert.equal(await page.evaluate(() => window.__att.workers.made), 2);
});

test('switching tabs quickly shows the last one and leaves no live worker', async (t) => {
  const { page, open, kind, header } = await viewerPage(t);
  await open(['pdf-big', 'pdf-6', 'pdf-1', 'png-1']);
  for (const i of [1, 2, 0, 1, 2, 3, 2]) await page.click(`#av-tab-${i}`);
  await kind('pdf');
  await page.waitForFunction(() => document.querySelector('#av-pageno').textContent === '1 / 1');
  assert.equal((await header()).name, 'one.pdf');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__att.workers.made === window.__att.workers.ended);
});

test('Word documents: pictures shown, hostile content gone, nothing fetched, nothing added to the page while rendering', async (t) => {
  const { page, open, kind, header, foreign } = await viewerPage(t);
  await open(['docx-pic', 'docx-hostile']);
  await kind('docx');
  const shown = await page.evaluate(() => {
    const root = document.querySelector('.av-docx').shadowRoot;
    return { text: root.textContent, pictures: [...root.querySelectorAll('img')].map((i) => i.src.slice(0, 15)), pages: root.querySelectorAll('.docx-wrapper > section.docx').length };
  });
  assert.match(shown.text, /This page has a picture/);
  assert.deepEqual(shown.pictures, ['data:image/png;']);
  assert.equal((await header()).pager, '1 / 1');
  assert.equal((await header()).thumbs, 1);
  await app.screenshots(page, 'viewer-word');

  const result = await page.evaluate(async () => {
    const added = [];
    // The page itself may change a text meanwhile (a clock, a count); what rendering could leak
    // is an element, or a text of the document.
    const watch = new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => added.push(n))));
    watch.observe(document, { childList: true, subtree: true });
    const blob = await window.__att.ctx.jmap().getBlob('docx-hostile');
    const { css, wrapper } = await window.viewer.renderDocxSafe(blob);
    await new Promise((r) => setTimeout(r, 50));
    watch.disconnect();
    const html = wrapper.outerHTML;
    const rendered = wrapper.textContent;
    const leaked = added.filter((n) => n.nodeType !== Node.TEXT_NODE || (n.textContent.trim() && rendered.includes(n.textContent.trim())))
      .map((n) => n.nodeName);
    return {
      added: leaked, css, html,
      bad: [...wrapper.querySelectorAll('script, iframe, object, embed, form, input, link, style, use, foreignObject')].map((n) => n.localName),
      hrefs: [...wrapper.querySelectorAll('[href], [src]')].map((n) => n.getAttribute('href') ?? n.getAttribute('src')).filter((v) => !v.startsWith('data:image/') && !v.startsWith('#')),
      titles: [...wrapper.querySelectorAll('[title]')].map((n) => n.getAttribute('title')),
      fixed: [...wrapper.querySelectorAll('[style]')].map((n) => n.getAttribute('style')).filter((s) => /fixed|url\(|\\/i.test(s)),
    };
  });
  assert.deepEqual(result.added, [], 'no node reached the live document while rendering');
  assert.deepEqual(result.bad, []);
  assert.deepEqual(result.hrefs, []);
  assert.deepEqual(result.fixed, []);
  assert.ok(result.titles.includes('Link (not opened in preview): https://example.org/page'), result.titles.join(', '));
  assert.doesNotMatch(result.css, /evil|@import|position:\s*fixed/);
  assert.match(result.html, /Safe text stays/);
  await page.click('#av-tab-1');
  await kind('docx');
  assert.equal(await page.evaluate(() => window.__chunkRan ?? false), false);
  assert.deepEqual(foreign(), []);
});

test('the sanitiser: a table of hostile markup and CSS values', async (t) => {
  const { page } = await viewerPage(t);
  const cases = [
    ['<p>text<script>alert(1)</script></p>', '<p>text</p>'],
    ['<div><iframe src="x"></iframe><object data="x"></object><embed src="x"><form><input></form>ok</div>', '<div>ok</div>'],
    ['<img src="https://evil.example/a.png" alt="a"><img src="data:image/png;base64,AA" onfoo="x()">', '<img alt="a"><img src="data:image/png;base64,AA">'],
    ['<a href="java\u0001script:alert(1)">x</a><a href="#n">y</a>', '<a>x</a><a href="#n">y</a>'],
    ['<a href="mailto:a@b.example">m</a>', '<a title="Link (not opened in preview): mailto:a@b.example">m</a>'],
    ['<p style="color: red; background-image: url(https://evil.example/t.png)">c</p>', '<p style="color: red;">c</p>'],
    ['<p style="background-image: u\\72l(https://evil.example/t.png)">c</p>', '<p>c</p>'],
    ['<p style="position: fixed; top: 0">f</p>', '<p style="top: 0px;">f</p>'],
    ['<custom-tag data-x="1"><b class="k" data-y="2">kept</b></custom-tag>', '<b class="k">kept</b>'],
    ['<svg><use href="#a"></use><image href="https://evil.example/i.png"></image><rect fill="url(https://evil.example/#f)" stroke="u\\72l(#a)"></rect><rect fill="url(#g)"></rect></svg>',
      '<svg><image></image><rect></rect><rect fill="url(#g)"></rect></svg>'],
    ['<p title="vb&#9;script:x">t</p><p lang="data:text/html,x">u</p><!-- gone -->', '<p>t</p><p>u</p>'],
  ];
  // Parsed in a document that never loads anything. (A real event handler attribute would be reported
  // by the page's policy as soon as it is parsed, even there; `onfoo` stands for one.)
  const out = await page.evaluate((rows) => rows.map(([input]) => {
    const doc = new DOMParser().parseFromString(`<body><div>${input}</div></body>`, 'text/html');
    const root = doc.body.firstElementChild;
    window.viewer.sanitizeDocx(root, doc);
    return root.innerHTML;
  }), cases);
  assert.deepEqual(out, cases.map((c) => c[1]));

  const sheet = await page.evaluate(() => {
    const doc = document.implementation.createHTMLDocument('');
    const root = doc.createElement('div');
    const style = doc.createElement('style');
    style.textContent = '@import url(https://evil.example/x.css); p { color: red; background: url(https://evil.example/b.png) } '
      + '@font-face { font-family: F; src: url(https://evil.example/f.woff) } @font-face { font-family: G; src: url(data:font/woff2;base64,AA) } '
      + '.o { position: fixed; left: 0 } @media print { .m { color: blue } }';
    root.append(style);
    return window.viewer.sanitizeDocx(root, doc);
  });
  assert.doesNotMatch(sheet, /evil|@import|fixed/);
  assert.match(sheet, /p \{ color: red;/);
  assert.match(sheet, /font-family: G/);
  assert.match(sheet, /@media print/);

  const values = await page.evaluate(() => [
    'red', 'url(#a)', 'url( "data:image/png;base64,AA")', 'url(https://x)', 'URL(//x)', 'image-set("a.png" 1x)', 'src(x)', 'element(#a)',
    'expression(alert(1))', 'javascript:x', '-moz-binding: x', '@import "x"', 'u\\72l(x)', 'a\\b', 'font-src(x)',
  ].map((v) => window.viewer.cssValueSafe(v)));
  // An escaped "url" passes the text test; the style attribute and sheets are judged through the CSS
  // object model instead, where it reads as url( (the markup table above drops it).
  assert.deepEqual(values, [true, true, true, false, false, false, false, false, false, false, false, false, true, true, true]);
});

test('an SVG with script is shown as a picture and its script never runs', async (t) => {
  const { page, open, kind, foreign } = await viewerPage(t);
  await open(['svg-script']);
  await kind('image');
  await page.waitForFunction(() => document.querySelector('.av-img-el')?.complete);
  assert.deepEqual(await page.evaluate(() => [window.__svgRan ?? false, document.querySelector('.av-img-el').naturalWidth]), [false, 120]);
  assert.deepEqual(foreign(), []);
});

test('printing a PDF fills the print root with its pages and clears it afterwards', async (t) => {
  const { page, open, kind } = await viewerPage(t);
  await page.evaluate(() => {
    window.__printed = 0;
    window.print = () => { window.__printed += 1; };
  });
  await open(['pdf-6']);
  await kind('pdf');
  await page.keyboard.press('Control+p');
  await page.waitForFunction(() => window.__printed === 1);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#av-print-root img').length, document.body.classList.contains('av-printing')]), [6, true]);
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#av-print-root img').length, document.body.classList.contains('av-printing')]), [0, false]);
});

test('cards: the Open pill, the click target and thumbnails', async (t) => {
  const { page } = await viewerPage(t);
  const result = await page.evaluate(async () => {
    // In view at once: thumbnails start only for cards near the visible area.
    const atts = ['pdf-6', 'png-1', 'png-1', 'pdf-locked', 'docx-broken'].map((id) => window.__atts[id]);
    const other = { blobId: 'x', name: 'sheet.xlsx', size: 10 };
    const cards = [];
    for (const a of atts) cards.push(await window.__att.card(a, atts));
    const plain = await window.__att.card(other);
    const until = Date.now() + 45000;
    await new Promise((resolve) => {
      const check = () => (cards.every((c) => c.dataset.thumb !== 'pending') || Date.now() > until ? resolve() : setTimeout(check, 50));
      check();
    });
    return {
      states: cards.map((c) => c.dataset.thumb),
      plain: [plain.dataset.thumb, plain.classList.contains('att-previewable'), plain.querySelector('.att-preview')],
      pills: cards.map((c) => [...c.querySelectorAll('.att-pills button')].map((b) => b.textContent)),
      pages: cards[0].querySelector('.att-pages')?.textContent,
      notes: cards.map((c) => c.querySelector('.att-thumb-note')?.textContent ?? null),
      calls: [...window.__att.calls],
      label: cards[1].querySelector('.att-thumb').getAttribute('aria-label'),
      stats: window.__pmThumbStats.cacheSize(),
    };
  });
  assert.deepEqual(result.states, ['ready', 'ready', 'ready', 'locked', 'damaged']);
  assert.deepEqual(result.plain, ['off-unsupported', false, null]);
  assert.deepEqual(result.pills[0], ['Open', 'Download']);
  assert.equal(result.pages, '6 pages');
  assert.deepEqual(result.notes, [null, null, null, 'Password-protected', 'Can’t show a preview']);
  assert.deepEqual(result.calls.filter((c) => c === 'png-1'), ['png-1'], 'two cards of one file download it once');
  assert.equal(result.label, 'Open first.png');
  assert.equal(result.stats, 4);
  await app.screenshots(page, 'attachment-cards');

  await page.click('#test-cards li:nth-child(2) .att-preview');
  await page.waitForSelector('#att-viewer[data-kind="image"]');
  assert.equal(await page.$eval('#av-name', (n) => n.textContent), 'first.png');
  await page.keyboard.press('Escape');
  await page.click('#test-cards li:nth-child(1) .att-pills button:last-child');
  assert.equal(await page.$eval('#att-viewer', (d) => d.open), false, 'Download does not open the viewer');
  assert.deepEqual(await page.evaluate(() => window.__att.downloads), []);
  await page.waitForFunction(() => window.__att.workers.made === window.__att.workers.ended);
});
