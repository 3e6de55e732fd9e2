// Attachment files for the viewer and thumbnail tests, made on the spot: PDFs (also one that needs a
// password), Word documents (a plain one with a picture, a hostile one, one that is not a zip),
// pictures and an SVG carrying script; and files built to explode once unpacked or drawn
// (`explodingFiles`). `FILES` maps a blob id to { name, type, bytes }.
import { blankPng, docx, pdfPages, png } from '../../tools/jmap-server/demo-files.mjs';

export const PDF_PASSWORD = 'open sesame';

// Bytes from ASCII texts and lists of byte values, in order.
export const bytes = (...parts) => {
  const out = [];
  for (const p of parts) {
    if (typeof p === 'string') for (const c of p) out.push(c.charCodeAt(0));
    else out.push(...p);
  }
  return new Uint8Array(out);
};
const pages = (n, label = 'Page') => Array.from({ length: n }, (_, i) => ({ title: `${label} ${i + 1}`, lines: [`Line on page ${i + 1}`] }));
const picture = { width: 120, height: 80, bytes: png(120, 80, [30, 58, 138], [200, 85, 61]) };

const HYPERLINK = (id, text) => `<w:p><w:hyperlink r:id="${id}"><w:r><w:t>${text}</w:t></w:r></w:hyperlink></w:p>`;
const FONT = (name, text) => `<w:p><w:r><w:rPr><w:rFonts w:ascii="${name}" w:hAnsi="${name}"/></w:rPr><w:t>${text}</w:t></w:r></w:p>`;
const REL = (id, type, target, external = true) => `<Relationship Id="${id}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/${type}" Target="${target}"${external ? ' TargetMode="External"' : ''}/>`;

// Everything a Word document can try: an embedded HTML chunk with script, iframe, object and form;
// links to script and to the web; a remote picture; font names that smuggle CSS (a fixed overlay, a
// remote background written with escapes, an imported sheet).
const hostile = docx({
  title: 'Hostile document',
  paragraphs: [
    'Safe text stays.',
    HYPERLINK('rIdJs', 'script link'),
    HYPERLINK('rIdWeb', 'web link'),
    FONT('x;position:fixed;top:0;left:0;width:100vw;height:100vh;background:red', 'overlay'),
    FONT('y;background-image:u\\72l(https://evil.example/t.png)', 'escaped url'),
    FONT("z'}@import url(https://evil.example/x.css);.q{a:'", 'import'),
    '<w:p><w:r><w:drawing><wp:inline><wp:extent cx="9525" cy="9525"/><wp:docPr id="2" name="remote"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="2" name="r"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:link="rIdRemote" r:embed="rIdRemote"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>',
    '<w:altChunk r:id="rIdChunk"/>',
  ],
  styles: '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="d}body{background:url(https://evil.example/b.png)}.d{x:1"/></w:rPr></w:rPrDefault></w:docDefaults>',
  relationships: [
    REL('rIdJs', 'hyperlink', 'javascript:alert(1)'),
    REL('rIdWeb', 'hyperlink', 'https://example.org/page'),
    REL('rIdRemote', 'image', 'https://evil.example/remote.png'),
    REL('rIdChunk', 'aFChunk', 'chunk.html', false),
  ],
  parts: {
    'word/chunk.html': '<html><body><script>parent.__chunkRan = true</script><iframe src="https://evil.example/"></iframe>'
      + '<object data="https://evil.example/o"></object><form action="https://evil.example/f"><input name="q"></form></body></html>',
  },
});

const SVG_WITH_SCRIPT = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80" onload="parent.__svgRan = true">'
  + '<script>parent.__svgRan = true; fetch("https://evil.example/svg")</script>'
  + '<rect width="120" height="80" fill="#1e3a8a"/></svg>');

export const FILES = {
  'pdf-6': { name: 'report.pdf', type: 'application/pdf', bytes: pdfPages(pages(6)) },
  'pdf-1': { name: 'one.pdf', type: 'application/octet-stream', bytes: pdfPages(pages(1)) },
  'pdf-big': { name: 'long.pdf', type: 'application/pdf', bytes: pdfPages(pages(40, 'Sheet')) },
  'pdf-locked': { name: 'locked.pdf', type: 'application/pdf', bytes: pdfPages(pages(2, 'Secret'), { password: PDF_PASSWORD }) },
  'png-1': { name: 'first.png', type: 'image/png', bytes: png(640, 400, [30, 58, 138], [242, 184, 166]) },
  'png-2': { name: 'second.jpg', type: 'image/jpeg', bytes: png(300, 500, [15, 118, 110], [250, 250, 250]) },
  'svg-script': { name: 'drawing.svg', type: 'image/svg+xml', bytes: SVG_WITH_SCRIPT },
  'docx-pic': { name: 'letter.docx', type: 'application/octet-stream', bytes: docx({ title: 'A letter', paragraphs: ['Dear reader,', 'This page has a picture.'], picture }) },
  'docx-hostile': { name: 'hostile.docx', type: 'application/octet-stream', bytes: hostile },
  'docx-broken': { name: 'broken.docx', type: 'application/octet-stream', bytes: Buffer.from('not a zip at all') },
  'big-pdf': { name: 'huge.pdf', type: 'application/pdf', bytes: Buffer.from('%PDF-') },
};

// An attachment record as the mail clients give it.
export function attachment(blobId, size = FILES[blobId]?.bytes.length, files = FILES) {
  const f = files[blobId];
  return { blobId, name: f.name, type: f.type, size: size ?? f.bytes.length };
}

// The files as base64, for a page script.
export function filesForPage(files = FILES) {
  return Object.fromEntries(Object.entries(files).map(([id, f]) => [id, f.bytes.toString('base64')]));
}

// A page script: `window.__att` holds a fake mail client whose getBlob answers the files (and counts
// calls), a context for the viewer, Worker counts (made and terminated), and `card(att, list)`, which
// adds an attachment card as the reader makes it, in view in a list over the page (#test-cards), and
// hands it to the viewer's set-up so that its thumbnail starts (the card keeps the blob id in
// `data-id`).
export function attachmentPageScript(files) {
  return `(() => {
    const files = ${JSON.stringify(files)};
    const Real = window.Worker;
    const workers = { made: 0, ended: 0 };
    window.Worker = class extends Real {
      constructor(...args) { super(...args); workers.made += 1; this.__ended = false; }
      terminate() { if (!this.__ended) { this.__ended = true; workers.ended += 1; } super.terminate(); }
    };
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const calls = [];
    const errors = [];
    const downloads = [];
    const client = {
      async getBlob(blobId, name, type) {
        calls.push(blobId);
        if (!files[blobId]) throw new Error('no such blob');
        return new Blob([bytes(files[blobId])], { type: type || '' });
      },
    };
    const ctx = {
      jmap: () => client,
      download: (att) => downloads.push(att.blobId),
      guarded: async (fn) => { try { return await fn(); } catch (e) { errors.push(String(e.message)); } },
    };
    let cards = null;
    const card = async (att, list = [att]) => {
      if (!cards) {
        const { setupViewer } = await import('/attview.js');
        const preview = setupViewer(ctx);
        const list = document.createElement('ul');
        list.id = 'test-cards';
        list.style.cssText = 'position:fixed;inset:0;z-index:5;display:flex;flex-wrap:wrap;align-content:flex-start;gap:12px;padding:24px;margin:0;list-style:none;background:#1e2a78;overflow:auto';
        document.body.append(list);
        cards = { preview, list };
      }
      const li = document.createElement('li');
      li.className = 'att-card';
      li.dataset.id = att.blobId;
      for (const [cls, text] of [['att-type', 'X'], ['att-name', att.name], ['att-size', '1 KB']]) {
        const span = document.createElement('span');
        span.className = cls;
        span.textContent = text;
        li.append(span);
      }
      const button = document.createElement('button');
      button.className = 'att-btn';
      button.textContent = 'Download';
      li.append(button);
      cards.list.append(li);
      return cards.preview.decorate(li, att, list);
    };
    window.__att = { workers, calls, errors, downloads, ctx, card };
  })();`;
}

// A Word document whose text is `count` paragraphs of one letter: 200,000 of them pack into 20 KB.
export function wordOfParagraphs(count) {
  return docx({ title: 'Paragraphs', paragraphs: [{ xml: '<w:p><w:r><w:t>a</w:t></w:r></w:p>', times: count }], deflate: true });
}

// An SVG of `levels` groups of ten uses of the group below: five levels draw 100,000 squares from 1.4 KB.
export function repeatingSvg(levels) {
  let defs = '<rect id="l0" width="1" height="1" fill="#1e3a8a"/>';
  for (let i = 1; i <= levels; i += 1) defs += `<g id="l${i}">${`<use href="#l${i - 1}" x="1"/>`.repeat(10)}</g>`;
  return Buffer.from(`<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300"><defs>${defs}</defs><use href="#l${levels}"/></svg>`);
}

const pagesOf = (n, size) => Array.from({ length: n }, (_, i) => ({ title: `Page ${i + 1}`, size }));

// Files over the preview limits, each small as sent, with the state its card ends in.
export async function explodingFiles() {
  return {
    'word-200k': { name: 'paragraphs.docx', type: 'application/octet-stream', bytes: wordOfParagraphs(200000), card: 'off-too-large' },
    'word-2m': { name: 'unpacks-to-70-MB.docx', type: 'application/octet-stream', bytes: wordOfParagraphs(2000000), card: 'off-too-large' },
    'png-400mp': { name: 'huge.png', type: 'image/png', bytes: blankPng(20000, 20000), card: 'off-too-large' },
    'svg-repeats': { name: 'repeats.svg', type: 'image/svg+xml', bytes: repeatingSvg(5), card: 'off-too-large' },
    // Only the viewer shows every page; the card draws the first.
    'pdf-pages': { name: 'many-pages.pdf', type: 'application/pdf', bytes: pdfPages(pagesOf(2001)), card: 'ready' },
  };
}

// PDFs of one page far wider, or far narrower, than any the zoom range was made for.
export const ODD_PAGES = {
  'pdf-wide': { name: 'wide.pdf', type: 'application/pdf', bytes: pdfPages(pagesOf(1, [200000, 842])) },
  'pdf-narrow': { name: 'narrow.pdf', type: 'application/pdf', bytes: pdfPages(pagesOf(1, [4, 6])) },
};
