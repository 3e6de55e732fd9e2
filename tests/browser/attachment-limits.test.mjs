// Files built to explode once unpacked or drawn, in the real page under the program's policy: Word
// documents of 20 KB and 199 KB that unpack to 7 MB and 70 MB of paragraphs, a picture of 400 million
// pixels, an SVG that repeats a square 100,000 times and a PDF of too many pages. Each is opened in
// the viewer while its card makes its thumbnail, and shows "Too big to preview" with its Download
// button while the page keeps answering. Then the PDF zoom at page sizes far outside its range.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startWebmail } from '../support/webmail.mjs';
import {
  attachment, attachmentPageScript, explodingFiles, filesForPage, FILES, ODD_PAGES,
} from '../support/attachment-files.mjs';

// The page answers when a task put on its thread now runs within this time. Before their limits these
// files held the thread for 5 s to minutes; on an idle machine it answers within milliseconds, and the
// bound leaves room for a machine under heavy load.
const ANSWERS_WITHIN_MS = 3000;

let app;
let exploding;

before(async () => {
  [app, exploding] = await Promise.all([startWebmail(), explodingFiles()]);
});

after(() => app?.close());

async function filesPage(t, files) {
  const { page } = await app.open(t, { init: [attachmentPageScript(filesForPage(files))], goto: false });
  page.setDefaultTimeout(60000);
  await page.goto(`${app.pages.origin}/`);
  await page.waitForSelector('#login:not([hidden])');
  await page.evaluate(async (atts) => {
    window.__atts = atts;
    window.viewer = await import('/viewer.js');
  }, Object.fromEntries(Object.keys(files).map((id) => [id, attachment(id, undefined, files)])));
  return page;
}

// Whether a task put on the page's thread now runs within `ms`.
async function answers(page, ms = ANSWERS_WITHIN_MS) {
  const ran = page.evaluate(() => new Promise((resolve) => { setTimeout(() => resolve(true), 0); }));
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(false), ms); });
  try {
    return await Promise.race([ran, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Probes the page over and over until `done` (a page function) holds; every probe must answer.
async function answeringUntil(page, done, arg, limitMs = 90000) {
  const end = Date.now() + limitMs;
  for (let probes = 1; ; probes += 1) {
    assert.ok(await answers(page), `the page answered probe ${probes}`);
    if (await page.evaluate(done, arg)) return;
    assert.ok(Date.now() < end, 'the file reached its final state');
    await sleep(100);
  }
}

const settled = (id) => {
  const card = document.querySelector(`#test-cards [data-id="${id}"]`);
  const kind = document.querySelector('#att-viewer')?.dataset.kind;
  return card.dataset.thumb !== 'pending' && kind !== undefined && kind !== 'loading';
};

test('files that explode once unpacked or drawn: too big to preview, Download kept, the page answering', async (t) => {
  const files = { ...exploding, 'pdf-6': FILES['pdf-6'], 'docx-pic': FILES['docx-pic'] };
  const page = await filesPage(t, files);
  // The libraries load first, so that the probes measure the files alone.
  await page.evaluate(async () => {
    for (const id of ['pdf-6', 'docx-pic']) {
      await window.viewer.openViewer(window.__att.ctx, [window.__atts[id]], 0);
      await new Promise((resolve) => {
        const check = () => (['pdf', 'docx'].includes(document.querySelector('#att-viewer').dataset.kind) ? resolve() : setTimeout(check, 50));
        check();
      });
    }
    window.viewer.closeViewer();
  });

  for (const [id, file] of Object.entries(exploding)) {
    await t.test(`${file.name} (${Math.round(file.bytes.length / 1024)} KB)`, async () => {
      await page.evaluate((blobId) => {
        window.__att.card(window.__atts[blobId]);
        window.viewer.openViewer(window.__att.ctx, [window.__atts[blobId]], 0);
      }, id);
      await answeringUntil(page, settled, id);
      const shown = await page.evaluate((blobId) => ({
        card: document.querySelector(`#test-cards [data-id="${blobId}"]`).dataset.thumb,
        kind: document.querySelector('#att-viewer').dataset.kind,
        title: document.querySelector('.av-fallback h3')?.textContent,
        text: document.querySelector('.av-fallback p')?.textContent,
        download: [...document.querySelectorAll('#att-viewer .av-download, .av-fallback .av-btn')].filter((b) => b.getClientRects().length > 0).length,
      }), id);
      assert.deepEqual(shown, {
        card: file.card, kind: 'none', title: 'Too big to preview',
        text: `${file.name} is too large to preview. Download it to open it in another app.`, download: 2,
      });
      if (id === 'word-200k') await app.screenshots(page, 'viewer-too-large');
      await page.click('.av-fallback .av-btn');
      assert.equal(await page.evaluate(() => window.__att.downloads.at(-1)), id);
      await page.keyboard.press('Escape');
    });
  }
  await page.waitForFunction(() => window.__att.workers.made === window.__att.workers.ended, null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => window.__att.errors), []);
});

test('PDF zoom at page sizes far outside the zoom range: a true counter, steps from where it is', async (t) => {
  const page = await filesPage(t, ODD_PAGES);
  const zoom = () => page.$eval('#av-zoomno', (n) => n.textContent);
  const percent = (text) => Number(text.replace(/[<%]/g, ''));
  // A zoom button sets the scale and the counter in its click.
  const press = async (label) => {
    await page.click(`.av-zoom [aria-label="${label}"]`);
    return zoom();
  };
  for (const [id, check] of [
    // 200,000 points wide fits at about half a per cent.
    ['pdf-wide', async (fit) => {
      assert.ok(percent(fit) > 0.3 && percent(fit) < 0.8, fit);
      const zoomedIn = await press('Zoom in');
      assert.ok(Math.abs(percent(zoomedIn) / percent(fit) - 1.25) < 0.05, `${fit} → ${zoomedIn}`);
      assert.equal(await press('Zoom out'), fit, 'back to the fit');
      assert.equal(await press('Zoom out'), fit, 'and no further');
    }],
    // 4 points wide fits far above 800 %.
    ['pdf-narrow', async (fit) => {
      assert.ok(percent(fit) > 800, fit);
      assert.equal(await press('Zoom in'), fit, 'zooming in never zooms out');
      const zoomedOut = await press('Zoom out');
      assert.ok(Math.abs(percent(zoomedOut) / percent(fit) - 0.8) < 0.01, `${fit} → ${zoomedOut}`);
    }],
  ]) {
    await page.evaluate((blobId) => window.viewer.openViewer(window.__att.ctx, [window.__atts[blobId]], 0), id);
    await page.waitForSelector('#att-viewer[data-kind="pdf"]');
    await page.waitForFunction(() => /\d%$/.test(document.querySelector('#av-zoomno').textContent));
    await check(await zoom());
    await page.keyboard.press('0');
    await page.keyboard.press('Escape');
  }
});
