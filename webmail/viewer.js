// The attachment viewer: a modal dialog showing the attachments of one message one at a time, with a
// tab per attachment, a header of tools and, for documents, a strip of page thumbnails. PDF through
// pdf.js (in a module worker this page creates and terminates, no scripting, forms, annotations or
// external links), Word documents through docx-preview inside an inert document and an allow-list
// sanitiser, pictures through the web view's decoder from a blob with an explicit image type. Also
// the one PDF loading and the one safe Word rendering the thumbnails use. What a downloaded file would
// unpack or draw is checked against the preview limits before any of it reaches the page: Word
// documents, SVG pictures and the thumbnails' picture decoding run in a worker of this same module
// (the end of this file), so a file built to explode does so off the page's thread.
import { el, icon, lineDrawing } from './ui.js';
import { printSupported, printPage } from './native.js';
import {
  previewPolicy, sniff, resolveKind, badgeOf, sizeLabel, clampZoom, zoomStep, zoomLabel, MAX_PREVIEW_BYTES,
  PREVIEW_LIMITS, pictureVerdict, inspectWordFile,
} from './viewer-types.js';

const LOAD_FAILED = 'The viewer could not load. Check your connection and try again.';
const WORD_FAILED = 'The Word viewer could not load.';
const PHONE = '(max-width: 700px)';

export class ViewError extends Error {
  constructor(code, message) {
    super(message ?? code);
    this.name = 'ViewError';
    this.code = code;
  }
}

// A file whose content is over the preview limits (not its size as sent: that is checked first).
function contentTooLarge() {
  return Object.assign(new ViewError('too-large'), { content: true });
}

// --- loading the libraries, each once; a failed load is forgotten ---

const vendor = (path) => new URL(`./vendor/${path}`, import.meta.url).href;
const WORKER_URL = vendor('pdfjs/pdf.worker.min.js');
const loads = new Map();

function once(key, start) {
  if (!loads.has(key)) {
    const promise = start().catch((error) => {
      loads.delete(key);
      throw error;
    });
    loads.set(key, promise);
  }
  return loads.get(key);
}

function loadScript(path) {
  return once(path, () => new Promise((resolve, reject) => {
    const node = el('script', { src: vendor(path) });
    node.addEventListener('load', () => resolve());
    node.addEventListener('error', () => {
      node.remove();
      reject(new Error(LOAD_FAILED));
    });
    document.head.append(node);
  }));
}

function loadStyle(href) {
  return once(href, () => new Promise((resolve, reject) => {
    const node = el('link', { rel: 'stylesheet', href });
    node.addEventListener('load', () => resolve());
    node.addEventListener('error', () => {
      node.remove();
      reject(new Error(LOAD_FAILED));
    });
    document.head.append(node);
  }));
}

function loadModule(path) {
  return once(path, () => import(vendor(path)).catch(() => {
    throw new Error(LOAD_FAILED);
  }));
}

// The pdf.js core, loaded once and published as `pdfjsLib` (where its viewer components look).
export function pdfCore() {
  return once('pdf-core', async () => {
    const lib = await loadModule('pdfjs/pdf.min.js');
    lib.GlobalWorkerOptions.workerSrc = WORKER_URL;
    globalThis.pdfjsLib = lib;
    return lib;
  });
}

function pdfComponents() {
  return once('pdf-viewer', async () => {
    await pdfCore();
    const [components] = await Promise.all([loadModule('pdfjs/pdf_viewer.js'), loadStyle(vendor('pdfjs/pdf_viewer.css'))]);
    return components;
  });
}

// The one set of document options for the viewer and the thumbnails.
export function pdfSource(data) {
  return {
    data,
    isEvalSupported: false,
    enableXfa: false,
    stopAtErrors: false,
    cMapUrl: vendor('pdfjs/cmaps/'),
    cMapPacked: true,
    standardFontDataUrl: vendor('pdfjs/standard_fonts/'),
    wasmUrl: vendor('pdfjs/wasm/'),
    maxImageSize: PREVIEW_LIMITS.pixels,
  };
}

// Opens a document in a module worker of its own: `close` destroys the loading task (and with it the
// document) and terminates the worker, which pdf.js leaves running when it did not create it.
export function pdfOpen(lib, data) {
  const worker = new Worker(WORKER_URL, { type: 'module' });
  const port = new lib.PDFWorker({ port: worker });
  const task = lib.getDocument({ ...pdfSource(data), worker: port });
  let closed = null;
  const close = () => {
    closed ??= (async () => {
      try {
        await task.destroy();
      } catch {
        // Already failed; the worker still goes.
      }
      port.destroy();
      worker.terminate();
    })();
    return closed;
  };
  return { task, close };
}

// --- Word documents: rendering in an inert document and the sanitiser ---

const KEEP = new Set(('div span p a b i u s em strong small big sub sup br hr wbr table thead tbody tfoot tr td th col '
  + 'colgroup caption ul ol li h1 h2 h3 h4 h5 h6 img section article header footer aside main pre code blockquote figure '
  + 'figcaption label mark del ins q abbr font center svg g path rect circle ellipse line polyline polygon text tspan defs '
  + 'lineargradient radialgradient stop clippath mask pattern image symbol marker desc math mi mn mo ms mtext mrow mfrac '
  + 'msqrt mroot msub msup msubsup munder mover munderover mtable mtr mtd mspace mpadded mstyle mphantom menclose '
  + 'semantics mfenced').split(' '));
const DROP = new Set(('script iframe frame frameset object embed applet link meta base form input button select textarea '
  + 'option optgroup template noscript audio video source track canvas portal slot dialog foreignobject annotation-xml '
  + 'animate animatemotion animatetransform set use title style').split(' '));
const ATTRS = new Set(('class style id title alt lang dir colspan rowspan width height align valign span start reversed '
  + 'value type border cellpadding cellspacing viewbox preserveaspectratio d x y x1 y1 x2 y2 cx cy r rx ry fx fy points '
  + 'fill stroke stroke-width stroke-dasharray stroke-dashoffset stroke-linecap stroke-linejoin stroke-miterlimit '
  + 'stroke-opacity fill-opacity fill-rule clip-rule opacity transform offset stop-color stop-opacity gradientunits '
  + 'gradienttransform spreadmethod font-size font-family font-weight font-style text-anchor dominant-baseline clip-path '
  + 'mask marker-start marker-end markerwidth markerheight refx refy orient patternunits patterncontentunits '
  + 'patterntransform visibility display xmlns mathvariant displaystyle scriptlevel mathcolor mathbackground mathsize '
  + 'stretchy fence separator accent accentunder linethickness columnalign rowalign lspace rspace notation open close '
  + 'separators href src xlink:href').split(' '));
// Attributes read as CSS (SVG presentation attributes included): any backslash drops them, since
// escapes could spell what the value test looks for.
const CSS_ATTRS = new Set(['style', 'fill', 'stroke', 'clip-path', 'mask', 'marker-start', 'marker-end', 'font-family',
  'filter', 'cursor']);
const KEPT_RULES = new Set(['CSSStyleRule', 'CSSFontFaceRule', 'CSSMediaRule', 'CSSSupportsRule', 'CSSKeyframesRule',
  'CSSKeyframeRule', 'CSSPageRule', 'CSSLayerBlockRule', 'CSSContainerRule', 'CSSNestedDeclarations', 'CSSMarginRule']);
const BULLETS = [['\uF0B7', '\u2022'], ['\uF095', '\u2022'], ['\uF0A7', '\u25AA'], ['\uF0D8', '\u27A2'], ['\uF0FC', '\u2713']];

// Whether a CSS value may stay: nothing that loads, runs or hides a URL.
export function cssValueSafe(text) {
  const value = String(text ?? '').toLowerCase();
  if (/image-set\(|(^|[^a-z-])src\(|element\(|expression\(|javascript:|vbscript:|behavior:|-moz-binding|@import/.test(value)) return false;
  if (value.includes('\\') && value.includes('url')) return false;
  for (const m of value.matchAll(/url\(\s*(['"]?)\s*([^'")]*)/g)) {
    if (!m[2].startsWith('data:') && !m[2].startsWith('#')) return false;
  }
  return true;
}

// position: fixed or sticky would let a document paint outside its box.
function declarationSafe(name, value) {
  if (name === 'position' && /fixed|sticky/i.test(value)) return false;
  return cssValueSafe(value);
}

function ruleName(rule) {
  return rule?.constructor?.name ?? '';
}

function cleanDeclarations(style) {
  for (let i = style.length - 1; i >= 0; i -= 1) {
    const name = style.item(i);
    if (!declarationSafe(name, style.getPropertyValue(name))) style.removeProperty(name);
  }
}

function cleanRules(list) {
  for (let i = list.cssRules.length - 1; i >= 0; i -= 1) {
    const rule = list.cssRules[i];
    if (!KEPT_RULES.has(ruleName(rule))) {
      list.deleteRule(i);
      continue;
    }
    if (rule.style) cleanDeclarations(rule.style);
    if (rule.cssRules) cleanRules(rule);
  }
}

function cleanSheet(text, doc) {
  try {
    const holder = doc.createElement('style');
    holder.textContent = text;
    doc.head.append(holder);
    const sheet = holder.sheet;
    holder.remove();
    if (!sheet) return '';
    cleanRules(sheet);
    const out = [...sheet.cssRules].map((r) => r.cssText).join('\n');
    return cssValueSafe(out) ? out : '';
  } catch {
    return '';
  }
}

function cleanAttributes(node) {
  const tag = node.localName.toLowerCase();
  for (const attr of [...node.attributes]) {
    const name = attr.name.toLowerCase();
    const value = attr.value.replace(/[\u0000-\u0020]/g, '');
    const lower = value.toLowerCase();
    const drop = () => node.removeAttributeNode(attr);
    if (!ATTRS.has(name) || name.startsWith('on')) {
      drop();
      continue;
    }
    if (CSS_ATTRS.has(name) && attr.value.includes('\\')) {
      drop();
      continue;
    }
    if (name === 'src') {
      if (!(tag === 'img' && lower.startsWith('data:image/'))) drop();
      continue;
    }
    if (name === 'href' || name === 'xlink:href') {
      const ok = tag === 'image' ? lower.startsWith('data:image/') : value.startsWith('#');
      if (!ok) {
        if (tag === 'a' && /^(https?:|mailto:)/.test(lower)) node.setAttribute('title', `Link (not opened in preview): ${attr.value.trim()}`);
        drop();
      }
      continue;
    }
    if (name === 'style') {
      cleanDeclarations(node.style);
      const rest = node.getAttribute('style') ?? '';
      if (!cssValueSafe(rest)) node.removeAttribute('style');
      continue;
    }
    if (lower.includes('url(') && !/^url\(['"]?#/.test(lower)) {
      drop();
      continue;
    }
    if (/javascript:|vbscript:|data:text/.test(lower)) drop();
  }
}

function cleanTree(node) {
  for (const child of [...node.childNodes]) {
    if (child.nodeType === 8) {
      child.remove();
      continue;
    }
    if (child.nodeType !== 1) continue;
    const tag = child.localName.toLowerCase();
    if (DROP.has(tag)) {
      child.remove();
      continue;
    }
    cleanTree(child);
    if (!KEEP.has(tag)) {
      child.replaceWith(...child.childNodes);
      continue;
    }
    cleanAttributes(child);
  }
}

// Cleans `root` (in the inert document `doc`) in place; answers the cleaned style text.
export function sanitizeDocx(root, doc) {
  const sheets = [...root.querySelectorAll('style')].map((node) => {
    const text = node.textContent;
    node.remove();
    return cleanSheet(text, doc);
  });
  cleanTree(root);
  return sheets.filter(Boolean).join('\n');
}

// Builds every node of the renderer in the inert document.
function factory(doc) {
  const h = (spec) => {
    if (typeof spec === 'string') return doc.createTextNode(spec);
    if (spec && typeof spec === 'object' && typeof spec.nodeType === 'number') return spec;
    const { ns, tagName, className, style, children, ...props } = spec;
    if (tagName === '#fragment') {
      const frag = doc.createDocumentFragment();
      for (const c of children ?? []) frag.append(h(c));
      return frag;
    }
    if (tagName === '#comment') return doc.createComment(children ? String(children[0]) : '');
    const node = ns ? doc.createElementNS(ns, tagName) : doc.createElement(tagName);
    if (className) node.setAttribute('class', className);
    if (style) {
      if (typeof style === 'string') node.setAttribute('style', style);
      else Object.assign(node.style, style);
    }
    for (const [key, value] of Object.entries(props)) if (value !== undefined) node[key] = value;
    for (const c of children ?? []) node.append(h(c));
    return node;
  };
  return h;
}

async function docxLibrary() {
  await loadScript('jszip/jszip.min.js');
  await loadScript('docx-preview/docx-preview.min.js');
  if (typeof globalThis.docx?.renderDocument !== 'function') throw new Error(WORD_FAILED);
  return globalThis.docx;
}

// Parses, renders and cleans a .docx in an inert document: { css, wrapper } (still owned by it). The
// file is first unpacked off the page's thread and measured against the limits.
export async function renderDocxSafe(blob) {
  await checkOffThread('docx', blob);
  const lib = await docxLibrary();
  const doc = document.implementation.createHTMLDocument('');
  const options = {
    className: 'docx', inWrapper: true, ignoreWidth: false, ignoreHeight: false, ignoreFonts: false,
    breakPages: true, ignoreLastRenderedPageBreak: false, experimental: false, trimXmlDeclaration: true,
    debug: false, useBase64URL: true, renderAltChunks: false, renderComments: false, renderChanges: false,
    renderHeaders: true, renderFooters: true, renderFootnotes: true, renderEndnotes: true, hideWrapperOnPrint: false,
    h: factory(doc),
  };
  let nodes;
  try {
    const parsed = await lib.parseAsync(blob, options);
    nodes = await lib.renderDocument(parsed, options);
  } catch {
    throw new ViewError('damaged');
  }
  const holder = doc.createElement('div');
  doc.body.append(holder);
  for (const n of nodes ?? []) holder.append(n);
  let css = sanitizeDocx(holder, doc);
  for (const [from, to] of BULLETS) css = css.split(from).join(to);
  const wrapper = holder.querySelector('.docx-wrapper');
  if (!wrapper) throw new ViewError('damaged');
  return { css, wrapper };
}

// --- the dialog ---

const MESSAGES = {
  'too-large': 'Too big to preview',
  unsupported: 'Preview not available',
  damaged: "This file can't be opened",
  locked: 'Password-protected PDF',
  heic: 'Preview not available',
  error: 'Preview not available',
};

// The title and text of a message for an error code (an unknown code counts as `error`).
export function viewErrorText(code, error, att) {
  const key = code in MESSAGES ? code : 'error';
  const texts = {
    'too-large': () => (error?.content
      ? `${att?.name || 'This file'} is too large to preview. Download it to open it in another app.`
      : `${att?.name || 'This file'} is ${sizeLabel(att?.size)}. Files over 25 MB open after you download them.`),
    unsupported: () => "This type of file can't be shown here. Download it to open it in another app.",
    damaged: () => "It looks damaged or isn't what its name says. You can still download it.",
    locked: () => 'This PDF needs a password to open. Download it to open it in another app.',
    heic: () => "This browser can't show HEIC photos. Download the photo to view it.",
    error: () => {
      const message = typeof error?.message === 'string' ? error.message.trim() : '';
      return message && !/^[a-z-]+$/.test(message)
        ? message : 'Something went wrong while opening this file. You can still download it.';
    },
  };
  return { title: MESSAGES[key], text: texts[key]() };
}

// The viewer's own small drawings.
const DRAWINGS = {
  minus: ['M5 12h14'], close: ['M6 6l12 12', 'M18 6L6 18'], download: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  rotate: ['M20 12a8 8 0 1 1-3-6.2', 'M20 4v5h-5'], search: ['M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M20 20l-4-4'],
  fit: ['M4 9V4h5', 'M20 9V4h-5', 'M4 15v5h5', 'M20 15v5h-5'], up: ['M6 15l6-6 6 6'], down: ['M6 9l6 6 6-6'],
  file: ['M6 3h9l4 4v14H6z', 'M15 3v4h4'],
};

function draw(name, size = 20) {
  return DRAWINGS[name] ? lineDrawing(DRAWINGS[name], { size }) : icon(name, size);
}

function iconButton(name, label, cls = '') {
  return el('button', { type: 'button', class: `av-btn av-icon ${cls}`.trim(), 'aria-label': label, title: label }, draw(name));
}

let ui = null;
const view = {
  ctx: null, list: [], index: 0, renderer: null, blobs: new Map(), token: 0, returnFocus: null, showing: false,
  message: false,
};

function build() {
  const b = {};
  b.badge = el('div', { class: 'av-badge' });
  b.name = el('h2', { id: 'av-name', class: 'av-name' });
  b.meta = el('div', { id: 'av-meta', class: 'av-meta' });
  b.prev = iconButton('left', 'Previous page');
  b.next = iconButton('right', 'Next page');
  b.pageWord = el('span', { class: 'av-pageword' }, 'Page ');
  b.pageNo = el('span', { id: 'av-pageno', class: 'av-pageno', 'aria-live': 'polite' });
  b.pages = el('div', { class: 'av-group av-pages', role: 'group', 'aria-label': 'Pages' }, b.prev, b.pageWord, b.pageNo, b.next);
  b.zoomOut = iconButton('minus', 'Zoom out');
  b.zoomNo = el('span', { id: 'av-zoomno', class: 'av-zoomno' });
  b.zoomIn = iconButton('plus', 'Zoom in');
  b.fit = iconButton('fit', 'Fit to width', 'av-fit');
  b.zoom = el('div', { class: 'av-group av-zoom', role: 'group', 'aria-label': 'Zoom' }, b.zoomOut, b.zoomNo, b.zoomIn, b.fit);
  b.rotate = iconButton('rotate', 'Rotate');
  b.findBtn = iconButton('search', 'Find in document (Ctrl+F)');
  b.download = el('button', { type: 'button', class: 'av-btn av-solid av-download', title: 'Download' }, draw('download'), el('span', {}, 'Download'));
  b.print = el('button', { type: 'button', class: 'av-btn av-print-btn', title: 'Print' }, draw('print'), el('span', {}, 'Print'));
  b.tools = el('div', { class: 'av-tools' }, b.pages, b.zoom, b.rotate, b.findBtn, b.download, b.print);
  b.close = iconButton('close', 'Close preview', 'av-close');
  b.head = el('div', { class: 'av-head' }, b.badge, el('div', { class: 'av-title' }, b.name, b.meta), b.tools, b.close);
  b.tabs = el('div', { class: 'av-tabs', role: 'tablist', 'aria-label': 'Attachments in this email' });
  b.findInput = el('input', {
    type: 'search', id: 'av-find-input', class: 'av-find-input', 'aria-label': 'Find in document',
    placeholder: 'Find in document', autocomplete: 'off', spellcheck: 'false',
  });
  b.findCount = el('span', { class: 'av-find-count', 'aria-live': 'polite' });
  b.findPrev = iconButton('up', 'Previous match');
  b.findNext = iconButton('down', 'Next match');
  b.findClose = iconButton('close', 'Close find');
  b.find = el('div', { class: 'av-find', role: 'search', hidden: '' }, b.findInput, b.findCount, b.findPrev, b.findNext, b.findClose);
  b.thumbs = el('nav', { class: 'av-thumbs', 'aria-label': 'Pages' });
  b.stage = el('div', { id: 'av-stage', class: 'av-stage', role: 'tabpanel', tabindex: '-1' });
  b.main = el('div', { class: 'av-main' }, b.thumbs, b.stage);
  b.dialog = el('dialog', { id: 'att-viewer', class: 'av', 'aria-labelledby': 'av-name', 'aria-describedby': 'av-meta', 'data-kind': 'loading' },
    b.head, b.tabs, b.find, b.main);
  b.printRoot = el('div', { id: 'av-print-root', 'aria-hidden': 'true' });
  document.body.append(b.dialog, b.printRoot);

  b.close.addEventListener('click', () => closeViewer());
  b.dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    closeViewer();
  });
  b.prev.addEventListener('click', () => step(-1));
  b.next.addEventListener('click', () => step(1));
  b.zoomIn.addEventListener('click', () => act('zoom', 1));
  b.zoomOut.addEventListener('click', () => act('zoom', -1));
  b.fit.addEventListener('click', () => act('fit'));
  b.rotate.addEventListener('click', () => act('rotate'));
  b.findBtn.addEventListener('click', () => openFind());
  b.download.addEventListener('click', () => downloadCurrent());
  b.print.addEventListener('click', () => printCurrent());
  b.findInput.addEventListener('input', () => findQuery(''));
  b.findPrev.addEventListener('click', () => findQuery('again', true));
  b.findNext.addEventListener('click', () => findQuery('again', false));
  b.findClose.addEventListener('click', () => closeFind(true));
  b.dialog.addEventListener('keydown', onKey);
  document.addEventListener('keydown', (e) => {
    if (ui?.dialog.open && (e.target === document.body || e.target === document.documentElement)) onKey(e);
  });
  return b;
}

function act(name, arg) {
  const r = view.renderer;
  if (!r?.[name]) return;
  r[name](arg);
  refresh();
}

function downloadCurrent() {
  const att = view.list[view.index];
  if (att) view.ctx?.download?.(att);
}

function fillTabs() {
  ui.tabs.replaceChildren(...view.list.map((att, i) => {
    const tab = el('button', {
      type: 'button', class: 'av-tab', id: `av-tab-${i}`, role: 'tab', 'aria-controls': 'av-stage', title: att.name || 'attachment',
      'aria-selected': 'false', tabindex: '-1',
    }, el('span', { class: 'av-tab-badge' }, badgeOf(att)), el('span', { class: 'av-tab-name' }, att.name || 'attachment'));
    tab.addEventListener('click', (e) => {
      show(i);
      if (e.detail > 0) ui.stage.focus();
    });
    return tab;
  }));
  ui.tabs.hidden = view.list.length < 2;
}

function markTab() {
  [...ui.tabs.children].forEach((tab, i) => {
    const on = i === view.index;
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
    if (on) tab.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  });
}

function spinner() {
  return el('div', { class: 'av-loading', role: 'status' }, el('div', { class: 'av-spinner', 'aria-hidden': 'true' }), el('p', {}, 'Opening…'));
}

function fallback(code, error) {
  const att = view.list[view.index];
  const { title, text } = viewErrorText(code, error, att);
  ui.dialog.dataset.kind = 'none';
  view.message = true;
  ui.thumbs.replaceChildren();
  const button = el('button', { type: 'button', class: 'av-btn av-solid' }, draw('download'), el('span', {}, 'Download'));
  button.addEventListener('click', () => downloadCurrent());
  ui.stage.replaceChildren(el('div', { class: 'av-fallback' }, draw('file', 40), el('h3', {}, title), el('p', {}, text), button));
  refresh();
}

// Opens (or reopens) the viewer on `list` at `index`.
export async function openViewer(ctx, list, index = 0) {
  await loadStyle(new URL('./viewer.css', import.meta.url).href);
  ui ??= build();
  if (ui.dialog.open) teardown();
  view.ctx = ctx;
  view.list = [...list];
  view.blobs = new Map();
  view.returnFocus = document.activeElement;
  fillTabs();
  ui.print.hidden = !printSupported();
  if (!ui.dialog.open) ui.dialog.showModal();
  ui.stage.focus();
  show(Math.min(Math.max(0, index), view.list.length - 1));
}

function teardown() {
  view.token += 1;
  destroyRenderer();
  view.blobs.clear();
  clearPrint();
  ui.thumbs.replaceChildren();
  ui.stage.replaceChildren();
  closeFind(false);
}

export function closeViewer() {
  if (!ui) return;
  teardown();
  if (ui.dialog.open) ui.dialog.close();
  const back = view.returnFocus;
  view.returnFocus = null;
  if (back?.isConnected) back.focus?.();
}

function destroyRenderer() {
  const r = view.renderer;
  view.renderer = null;
  if (r) {
    try {
      r.destroy();
    } catch {
      // Whatever it held is gone with the stage.
    }
  }
}

async function show(index) {
  const token = ++view.token;
  destroyRenderer();
  closeFind(false);
  view.index = index;
  view.message = false;
  const att = view.list[index];
  markTab();
  ui.badge.textContent = badgeOf(att);
  ui.name.textContent = att?.name || 'attachment';
  ui.meta.textContent = sizeLabel(att?.size);
  ui.thumbs.replaceChildren();
  ui.dialog.dataset.kind = 'loading';
  ui.stage.replaceChildren(spinner());
  refresh();
  const live = () => token === view.token;
  try {
    const policy = previewPolicy(att);
    if (!policy.preview) {
      fallback(policy.reason);
      return;
    }
    let blob = view.blobs.get(att.blobId);
    if (!blob) {
      blob = await view.ctx.jmap().getBlob(att.blobId, att.name, att.type);
      if (!live()) return;
      view.blobs.set(att.blobId, blob);
    }
    if (blob.size > MAX_PREVIEW_BYTES) throw new ViewError('too-large');
    const head = new Uint8Array(await blob.slice(0, 1100).arrayBuffer());
    if (!live()) return;
    const resolved = resolveKind(policy.kind, sniff(head), att);
    if (!resolved.kind) throw new ViewError(resolved.error);
    const make = { pdf: pdfRenderer, docx: docxRenderer, image: imageRenderer }[resolved.kind];
    const renderer = await make(blob, resolved.type, { live, att, token });
    if (!live()) {
      renderer.destroy();
      return;
    }
    view.renderer = renderer;
    ui.dialog.dataset.kind = resolved.kind;
    refresh();
  } catch (error) {
    if (!live()) return;
    fallback(error instanceof ViewError ? error.code : 'error', error);
  }
}

function images() {
  return view.list.map((att, i) => [att, i]).filter(([att]) => {
    const p = previewPolicy(att);
    return p.preview && p.kind === 'image';
  }).map(([, i]) => i);
}

function onImage() {
  return !view.message && images().includes(view.index) && ['loading', 'image'].includes(ui.dialog.dataset.kind);
}

function refresh() {
  if (!ui) return;
  const r = view.renderer;
  if (onImage()) {
    const list = images();
    const at = list.indexOf(view.index);
    ui.pages.hidden = list.length < 2;
    ui.pageWord.hidden = true;
    ui.pageNo.textContent = `${at + 1} / ${list.length}`;
    ui.pageNo.setAttribute('aria-label', `Image ${at + 1} of ${list.length}`);
    setLabel(ui.prev, 'Previous image');
    setLabel(ui.next, 'Next image');
    ui.prev.disabled = at <= 0;
    ui.next.disabled = at >= list.length - 1;
  } else {
    const pages = r?.pages?.() ?? 0;
    const page = r?.page?.() ?? 0;
    ui.pages.hidden = !(pages > 0);
    ui.pageWord.hidden = false;
    ui.pageNo.textContent = `${page} / ${pages}`;
    ui.pageNo.setAttribute('aria-label', `Page ${page} of ${pages}`);
    setLabel(ui.prev, 'Previous page');
    setLabel(ui.next, 'Next page');
    ui.prev.disabled = page <= 1;
    ui.next.disabled = page >= pages;
  }
  ui.zoom.hidden = !r?.zoom;
  ui.zoomNo.textContent = r?.zoomText?.() ?? '';
  ui.rotate.hidden = !r?.rotate;
  ui.findBtn.hidden = !r?.find;
  ui.print.disabled = !r?.print;
  ui.thumbs.hidden = !r?.thumbs;
  r?.markThumb?.();
  if (ui.dialog.open && !ui.dialog.contains(document.activeElement)) ui.stage.focus();
}

function setLabel(button, label) {
  button.setAttribute('aria-label', label);
  button.title = label;
}

function step(delta) {
  if (onImage()) {
    const list = images();
    const at = list.indexOf(view.index) + delta;
    if (at >= 0 && at < list.length) show(list[at]);
    return;
  }
  const r = view.renderer;
  if (r?.go) {
    r.go(r.page() + delta);
    refresh();
  }
}

// --- keys ---

function focusables() {
  return [...ui.dialog.querySelectorAll('button, input, [tabindex]')].filter((node) => !node.disabled
    && node.tabIndex >= 0 && node.getClientRects().length > 0 && !node.closest('[hidden]'));
}

function onKey(e) {
  const mod = e.ctrlKey || e.metaKey;
  const target = e.target;
  const inField = target instanceof HTMLInputElement || target?.isContentEditable;
  if (e.key === 'Tab') {
    const list = focusables();
    if (!list.length) return;
    const at = list.indexOf(document.activeElement);
    const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
    e.preventDefault();
    list[next].focus();
    return;
  }
  if (mod && !e.altKey && (e.key === 'p' || e.key === 'P')) {
    e.preventDefault();
    if (!ui.print.hidden && !ui.print.disabled) printCurrent();
    return;
  }
  if (mod && !e.altKey && (e.key === 'f' || e.key === 'F')) {
    if (view.renderer?.find) {
      e.preventDefault();
      openFind();
    }
    return;
  }
  if (e.key === 'Escape') {
    e.preventDefault();
    if (target === ui.findInput) closeFind(true);
    else closeViewer();
    return;
  }
  if (target === ui.findInput && e.key === 'Enter') {
    e.preventDefault();
    findQuery('again', e.shiftKey);
    return;
  }
  if (inField || mod || e.altKey) return;
  if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    const delta = e.key === 'ArrowLeft' ? -1 : 1;
    if (target?.classList?.contains('av-tab')) {
      const i = view.index + delta;
      if (i >= 0 && i < view.list.length) {
        show(i);
        ui.tabs.children[i].focus();
      }
    } else step(delta);
    e.preventDefault();
    return;
  }
  if (e.key === '+' || e.key === '=') act('zoom', 1);
  else if (e.key === '-' || e.key === '_') act('zoom', -1);
  else if (e.key === '0') act('fit');
  else return;
  e.preventDefault();
}

// --- find (PDF) ---

function openFind() {
  if (!view.renderer?.find) return;
  ui.find.hidden = false;
  ui.findInput.focus();
  ui.findInput.select();
}

function closeFind(focusStage) {
  if (!ui || ui.find.hidden) return;
  ui.find.hidden = true;
  ui.findInput.value = '';
  ui.findCount.textContent = '';
  view.renderer?.find?.(null);
  if (focusStage) ui.stage.focus();
}

function findQuery(type, previous = false) {
  const query = ui.findInput.value;
  if (!query) {
    ui.findCount.textContent = '';
    view.renderer?.find?.(null);
    return;
  }
  view.renderer?.find?.({ query, type, previous }, (current, total) => {
    ui.findCount.textContent = total > 0 ? `${current} of ${total}` : 'No matches';
  });
}

// --- printing ---

let afterPrint = null;

function clearPrint() {
  if (afterPrint) {
    window.removeEventListener('afterprint', afterPrint.listener);
    afterPrint.cleanup?.();
    afterPrint = null;
  }
  ui?.printRoot.replaceChildren();
  document.body.classList.remove('av-printing');
}

async function printCurrent() {
  const r = view.renderer;
  if (!r?.print || !printSupported()) return;
  clearPrint();
  ui.print.disabled = true;
  try {
    const cleanup = await r.print(ui.printRoot);
    await Promise.all([...ui.printRoot.querySelectorAll('img')].map((img) => img.decode().catch(() => {})));
    document.body.classList.add('av-printing');
    const listener = () => clearPrint();
    afterPrint = { listener, cleanup };
    window.addEventListener('afterprint', listener, { once: true });
    await printPage();
  } catch (error) {
    clearPrint();
    view.ctx?.guarded?.(() => {
      throw error;
    });
  } finally {
    ui.print.disabled = !view.renderer?.print;
  }
}

// --- swipes for documents ---

function swipe(box, allowed, go) {
  let start = null;
  const down = (e) => {
    if (e.pointerType === 'touch' && e.isPrimary) start = { x: e.clientX, y: e.clientY, t: e.timeStamp };
  };
  const up = (e) => {
    if (!start || !e.isPrimary) return;
    const dx = e.clientX - start.x;
    const dy = e.clientY - start.y;
    const quick = e.timeStamp - start.t <= 800;
    start = null;
    if (quick && Math.abs(dx) > 60 && Math.abs(dx) > 1.5 * Math.abs(dy) && allowed()) go(dx < 0 ? 1 : -1);
  };
  box.addEventListener('pointerdown', down);
  box.addEventListener('pointerup', up);
}

// --- the PDF renderer ---

function askPassword(wrong, live) {
  return new Promise((resolve) => {
    const input = el('input', { type: 'password', class: 'av-pw-input', 'aria-label': 'PDF password', autocomplete: 'off' });
    const note = el('p', wrong ? { role: 'alert' } : {}, wrong ? "That password didn't work. Try again." : 'Enter the password to open it. It stays on this device.');
    const cancel = el('button', { type: 'button', class: 'av-btn' }, 'Cancel');
    const form = el('form', { class: 'av-fallback av-pw' }, draw('file', 40), el('h3', {}, 'This PDF is password-protected'), note,
      el('label', { class: 'av-pw-label' }, el('span', {}, 'PDF password'), input),
      el('div', { class: 'av-pw-buttons' }, cancel, el('button', { type: 'submit', class: 'av-btn av-solid' }, 'Open')));
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      resolve(input.value);
    });
    cancel.addEventListener('click', () => resolve(null));
    if (!live()) {
      resolve(null);
      return;
    }
    ui.stage.replaceChildren(form);
    input.focus();
  });
}

async function pdfRenderer(blob, _type, { live }) {
  const [lib, parts] = await Promise.all([pdfCore(), pdfComponents()]);
  const data = new Uint8Array(await blob.arrayBuffer());
  if (!live()) throw new ViewError('stale');
  const doc = pdfOpen(lib, data);
  let refused = false;
  doc.task.onPassword = (update, reason) => {
    askPassword(reason === lib.PasswordResponses.INCORRECT_PASSWORD, live).then((password) => {
      if (password === null || !live()) {
        refused = true;
        doc.close();
      } else {
        ui.stage.replaceChildren(spinner());
        update(password);
      }
    });
  };
  let pdf;
  try {
    pdf = await doc.task.promise;
  } catch (error) {
    doc.close();
    if (refused || error?.name === 'PasswordException') throw new ViewError('locked');
    throw new ViewError('damaged');
  }
  if (!live()) {
    doc.close();
    throw new ViewError('stale');
  }
  if (pdf.numPages > PREVIEW_LIMITS.pages) {
    doc.close();
    throw contentTooLarge();
  }

  const inner = el('div', { class: 'pdfViewer' });
  const box = el('div', { class: 'av-pdf', tabindex: '0', 'aria-label': 'Document pages' }, inner);
  ui.stage.replaceChildren(box);
  const eventBus = new parts.EventBus();
  const linkService = new parts.PDFLinkService({ eventBus });
  linkService.externalLinkEnabled = false;
  const findController = new parts.PDFFindController({ eventBus, linkService });
  const viewer = new parts.PDFViewer({
    container: box, viewer: inner, eventBus, linkService, findController, textLayerMode: 1,
    annotationMode: lib.AnnotationMode.DISABLE, annotationEditorMode: lib.AnnotationEditorType.DISABLE,
    enableAutoLinking: false, imageResourcesPath: vendor('pdfjs/images/'),
  });
  linkService.setViewer(viewer);
  let findReport = null;
  eventBus.on('pagesinit', () => {
    if (matchMedia(PHONE).matches) viewer.scrollMode = parts.ScrollMode.PAGE;
    viewer.currentScaleValue = 'page-width';
    refresh();
  });
  eventBus.on('pagechanging', () => refresh());
  // The scale that fits the page width, kept for the zoom steps (a page far wider or narrower than
  // usual fits outside the zoom range).
  let fitScale = 1;
  eventBus.on('scalechanging', ({ scale, presetValue }) => {
    if (presetValue === 'page-width') fitScale = scale;
    refresh();
  });
  const counted = ({ matchesCount }) => findReport?.(matchesCount?.current ?? 0, matchesCount?.total ?? 0);
  eventBus.on('updatefindmatchescount', counted);
  eventBus.on('updatefindcontrolstate', counted);
  viewer.setDocument(pdf);
  linkService.setDocument(pdf, null);
  findController.setDocument(pdf);
  const refit = typeof ResizeObserver === 'function' ? new ResizeObserver(() => {
    if (viewer.currentScaleValue === 'page-width') {
      viewer.currentScaleValue = 'page-width';
      refresh();
    }
  }) : null;
  refit?.observe(box);

  // The thumbnail strip: drawn one at a time as pages come near its visible part.
  const pages = pdf.numPages;
  const thumbs = [];
  const queue = [];
  let drawing = false;
  let stopped = false;
  const drawNext = async () => {
    if (drawing || stopped) return;
    const item = queue.shift();
    if (!item) return;
    drawing = true;
    try {
      const page = await pdf.getPage(item.n);
      const base = page.getViewport({ scale: 1 });
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      const viewport = page.getViewport({ scale: (88 * ratio) / base.width });
      item.canvas.width = Math.ceil(viewport.width);
      item.canvas.height = Math.ceil(viewport.height);
      if (!stopped) await page.render({ canvasContext: item.canvas.getContext('2d'), viewport, annotationMode: lib.AnnotationMode.DISABLE }).promise;
      page.cleanup();
    } catch {
      // A page that fails to draw stays blank.
    }
    drawing = false;
    drawNext();
  };
  const observer = typeof IntersectionObserver === 'function' ? new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      observer.unobserve(entry.target);
      queue.push(thumbs[Number(entry.target.dataset.page) - 1]);
    }
    drawNext();
  }, { root: ui.thumbs, rootMargin: '200px 0px' }) : null;
  for (let n = 1; n <= pages; n += 1) {
    const canvas = el('canvas', { width: 88, height: 114 });
    const button = el('button', { type: 'button', class: 'av-thumb', 'aria-label': `Page ${n}`, 'data-page': n }, canvas, el('span', {}, String(n)));
    button.addEventListener('click', () => {
      viewer.currentPageNumber = n;
      refresh();
    });
    thumbs.push({ n, canvas, button });
    ui.thumbs.append(button);
    if (observer) observer.observe(button);
    else if (n <= 20) queue.push(thumbs[n - 1]);
  }
  drawNext();
  swipe(box, () => box.scrollWidth <= box.clientWidth + 1, (d) => {
    viewer.currentPageNumber = Math.min(pages, Math.max(1, viewer.currentPageNumber + d));
    refresh();
  });

  return {
    thumbs: true,
    pages: () => pages,
    page: () => viewer.currentPageNumber || 1,
    go: (n) => {
      viewer.currentPageNumber = Math.min(pages, Math.max(1, n));
    },
    zoom: (dir) => {
      viewer.currentScale = zoomStep(viewer.currentScale, dir, fitScale);
    },
    fit: () => {
      viewer.currentScaleValue = 'page-width';
    },
    zoomText: () => zoomLabel(viewer.currentScale || 1),
    find: (query, report) => {
      findReport = report ?? null;
      if (!query) {
        eventBus.dispatch('findbarclose', { source: box });
        return;
      }
      eventBus.dispatch('find', {
        source: box, type: query.type, query: query.query, caseSensitive: false, entireWord: false,
        highlightAll: true, findPrevious: query.previous, matchDiacritics: false,
      });
    },
    markThumb: () => {
      const current = viewer.currentPageNumber || 1;
      for (const t of thumbs) t.button.classList.toggle('is-current', t.n === current);
      thumbs[current - 1]?.button.scrollIntoView?.({ block: 'nearest' });
    },
    print: async (root) => {
      const urls = [];
      for (let n = 1; n <= Math.min(300, pages); n += 1) {
        const page = await pdf.getPage(n);
        const viewport = page.getViewport({ scale: 2 });
        const canvas = document.createElement('canvas');
        canvas.width = Math.ceil(viewport.width);
        canvas.height = Math.ceil(viewport.height);
        await page.render({ canvasContext: canvas.getContext('2d'), viewport, intent: 'print', annotationMode: lib.AnnotationMode.DISABLE }).promise;
        page.cleanup();
        const png = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
        canvas.width = 0;
        canvas.height = 0;
        const url = URL.createObjectURL(png);
        urls.push(url);
        root.append(el('img', { class: 'av-print-page', src: url, alt: '' }));
      }
      return () => urls.forEach((u) => URL.revokeObjectURL(u));
    },
    destroy: () => {
      stopped = true;
      observer?.disconnect();
      refit?.disconnect();
      for (const t of thumbs) {
        t.canvas.width = 0;
        t.canvas.height = 0;
      }
      try {
        findController.setDocument(null);
        viewer.setDocument(null);
        linkService.setDocument(null);
      } catch {
        // The document is going anyway.
      }
      doc.close();
      box.remove();
    },
  };
}

// --- the Word renderer ---

const DOCX_HOST = `:host{all:initial;display:block;contain:layout paint}
.docx-wrapper{background:transparent!important;padding:16px 12px 4px!important;zoom:var(--av-zoom,1)}
.docx-wrapper>section.docx{box-shadow:0 2px 10px rgba(0,0,0,.25)!important;margin-bottom:16px!important}
a{cursor:default}`;
const DOCX_PRINT = `:host{all:initial;display:block}
.docx-wrapper{background:none!important;padding:0!important;zoom:1!important;display:block!important}
.docx-wrapper>section.docx{box-shadow:none!important;margin:0 auto!important;break-after:page}`;

// A copy of the top of a page: its first `budget` elements in document order, all a thumbnail shows
// of a page of any usual length, so that a page that runs on for thousands of paragraphs is not laid
// out again for a picture of its top.
export function pageTop(node, budget = 400) {
  let left = budget;
  const copy = (from) => {
    const to = from.cloneNode(false);
    for (const child of from.childNodes) {
      if (child.nodeType !== 1) to.append(child.cloneNode(false));
      else if (left > 0) {
        left -= 1;
        to.append(copy(child));
      }
    }
    return to;
  };
  return copy(node);
}

function shadowCopy(host, css, rules, node) {
  const root = host.attachShadow({ mode: 'open' });
  const style = document.createElement('style');
  style.textContent = `${css}\n${rules}`;
  root.append(style, node);
  return root;
}

async function docxRenderer(blob, _type, { live }) {
  const { css, wrapper } = await renderDocxSafe(blob);
  if (!live()) throw new ViewError('stale');
  const page = document.importNode(wrapper, true);
  const sections = [...page.children].filter((n) => n.matches('section.docx'));
  // The page widths are measured once at 100 % on empty copies of the pages (a page's width is its
  // own style), and the strip takes its room first, so that the document itself is laid out once,
  // at its fitted zoom.
  const measure = document.importNode(wrapper, false);
  measure.append(...sections.map((s) => s.cloneNode(false)));
  const host = el('div', { class: 'av-docx' });
  const scroll = el('div', { class: 'av-docx-scroll', tabindex: '0', 'aria-label': 'Document pages' }, host);
  shadowCopy(host, css, DOCX_HOST, measure);
  ui.thumbs.hidden = false;
  ui.stage.replaceChildren(scroll);
  const widths = [...measure.children].map((s, i) => (sections[i].style.width && s.offsetWidth) || 816);
  const widest = Math.max(1, ...widths);
  let zoom = 1;
  const apply = () => host.style.setProperty('--av-zoom', String(zoom));
  const fitZoom = () => clampZoom(Math.min(1.5, (scroll.clientWidth - 8) / (widest + 24)));
  // Fitted until the user zooms: a box that changes size (the thumbnail strip appearing, a resized
  // window) fits again.
  let fitted = true;
  zoom = fitZoom();
  apply();
  measure.replaceWith(page);
  let current = 1;
  const follow = () => {
    const top = scroll.getBoundingClientRect().top + 40;
    let n = 1;
    sections.forEach((s, i) => {
      if (s.getBoundingClientRect().top <= top) n = i + 1;
    });
    if (n !== current) {
      current = n;
      refresh();
    }
  };
  scroll.addEventListener('scroll', follow, { passive: true });
  const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(() => {
    if (fitted) {
      zoom = fitZoom();
      apply();
      refresh();
    }
    follow();
  }) : null;
  resize?.observe(scroll);
  const go = (n) => {
    const target = sections[Math.min(sections.length, Math.max(1, n)) - 1];
    if (!target) return;
    scroll.scrollTop += target.getBoundingClientRect().top - scroll.getBoundingClientRect().top - 8;
    current = sections.indexOf(target) + 1;
  };
  const thumbs = sections.slice(0, 60).map((s, i) => {
    const thumbHost = el('div', { class: 'av-thumb-docx' });
    const copy = document.importNode(wrapper, false);
    copy.append(pageTop(s));
    const scale = (88 / (widths[i] || 816)).toFixed(4);
    shadowCopy(thumbHost, css, `${DOCX_HOST}\n:host{pointer-events:none;overflow:hidden;contain:strict;width:88px;height:100%;content-visibility:auto}
.docx-wrapper{padding:0!important;zoom:${scale}}.docx-wrapper>section.docx{margin:0!important;box-shadow:none!important}`, copy);
    const button = el('button', { type: 'button', class: 'av-thumb', 'aria-label': `Page ${i + 1}` }, thumbHost, el('span', {}, String(i + 1)));
    button.addEventListener('click', () => {
      go(i + 1);
      refresh();
    });
    return button;
  });
  ui.thumbs.replaceChildren(...thumbs);
  swipe(scroll, () => zoom <= fitZoom() + 0.01, (d) => {
    go(current + d);
    refresh();
  });
  return {
    thumbs: true,
    pages: () => sections.length,
    page: () => current,
    go,
    zoom: (dir) => {
      fitted = false;
      zoom = zoomStep(zoom, dir, fitZoom());
      apply();
    },
    fit: () => {
      fitted = true;
      zoom = fitZoom();
      apply();
    },
    zoomText: () => zoomLabel(zoom),
    markThumb: () => thumbs.forEach((b, i) => b.classList.toggle('is-current', i + 1 === current)),
    print: (root) => {
      const printHost = el('div', { class: 'av-print-docx' });
      shadowCopy(printHost, css, DOCX_PRINT, document.importNode(wrapper, true));
      root.append(printHost);
      return null;
    },
    destroy: () => {
      scroll.removeEventListener('scroll', follow);
      resize?.disconnect();
      scroll.remove();
      ui.thumbs.replaceChildren();
    },
  };
}

// --- the image renderer ---

async function imageRenderer(blob, type, { att, live }) {
  await checkPicture(blob, type);
  if (!live()) throw new ViewError('stale');
  const url = URL.createObjectURL(new Blob([blob], { type }));
  const img = el('img', { class: 'av-img-el', alt: att?.name || 'Image', draggable: 'false', src: url });
  try {
    await img.decode();
  } catch {
    URL.revokeObjectURL(url);
    throw new ViewError(/heic|heif/.test(type) ? 'heic' : 'damaged');
  }
  // Decoded: the picture is kept, its address is no longer needed.
  URL.revokeObjectURL(url);
  const w = img.naturalWidth || 300;
  const h = img.naturalHeight || 150;
  ui.meta.textContent = `${sizeLabel(att?.size)} · ${w} × ${h}`;
  const box = el('div', {
    class: 'av-img', tabindex: '0', role: 'img', 'aria-label': `${att?.name || 'Image'}. Scroll or pinch to zoom, drag to move.`,
  }, img);
  ui.stage.replaceChildren(box);
  let zoom = 1;
  let angle = 0;
  let pan = { x: 0, y: 0 };
  const fit = () => {
    const turned = angle % 180 !== 0;
    const [iw, ih] = turned ? [h, w] : [w, h];
    return Math.min((box.clientWidth - 24) / iw, (box.clientHeight - 24) / ih, 1) || 1;
  };
  const layout = () => {
    const f = fit();
    if (zoom <= 1) {
      zoom = 1;
      pan = { x: 0, y: 0 };
    }
    img.style.transform = `translate(-50%, -50%) translate(${pan.x}px, ${pan.y}px) rotate(${angle}deg) scale(${f * zoom})`;
    box.classList.toggle('zoomed', zoom > 1);
  };
  const zoomAt = (factor, cx = 0, cy = 0) => {
    const f = fit();
    const next = Math.min(8 / f, Math.max(1, zoom * factor));
    const k = next / zoom;
    pan = { x: cx - (cx - pan.x) * k, y: cy - (cy - pan.y) * k };
    zoom = next;
    layout();
    refresh();
  };
  const centreOf = (e) => {
    const r = box.getBoundingClientRect();
    return [e.clientX - r.left - r.width / 2, e.clientY - r.top - r.height / 2];
  };
  box.addEventListener('wheel', (e) => {
    e.preventDefault();
    zoomAt(Math.exp(-e.deltaY * (e.ctrlKey ? 0.01 : 0.0015)), ...centreOf(e));
  }, { passive: false });
  box.addEventListener('dblclick', (e) => {
    if (zoom > 1) {
      zoom = 1;
      layout();
      refresh();
    } else zoomAt(2, ...centreOf(e));
  });
  const pointers = new Map();
  let gesture = null;
  box.addEventListener('pointerdown', (e) => {
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    box.setPointerCapture?.(e.pointerId);
    const ps = [...pointers.values()];
    if (ps.length === 2) {
      gesture = { pinch: Math.hypot(ps[0].x - ps[1].x, ps[0].y - ps[1].y), zoom };
    } else gesture = { x: e.clientX, y: e.clientY, pan: { ...pan } };
  });
  box.addEventListener('pointermove', (e) => {
    if (!pointers.has(e.pointerId) || !gesture) return;
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const ps = [...pointers.values()];
    if (ps.length === 2 && gesture.pinch) {
      const d = Math.hypot(ps[0].x - ps[1].x, ps[0].y - ps[1].y);
      const mid = centreOf({ clientX: (ps[0].x + ps[1].x) / 2, clientY: (ps[0].y + ps[1].y) / 2 });
      zoomAt((gesture.zoom * d) / gesture.pinch / zoom, ...mid);
    } else if (ps.length === 1 && zoom > 1 && gesture.pan) {
      pan = { x: gesture.pan.x + e.clientX - gesture.x, y: gesture.pan.y + e.clientY - gesture.y };
      layout();
    }
  });
  const release = (e) => {
    const had = gesture;
    pointers.delete(e.pointerId);
    if (pointers.size === 0) gesture = null;
    if (e.type !== 'pointerup' || !had?.pan || zoom > 1) return;
    const dx = e.clientX - had.x;
    const dy = e.clientY - had.y;
    if (Math.abs(dx) > 60 && Math.abs(dx) > 1.5 * Math.abs(dy)) step(dx < 0 ? 1 : -1);
  };
  box.addEventListener('pointerup', release);
  box.addEventListener('pointercancel', release);
  const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(() => layout()) : null;
  resize?.observe(box);
  layout();
  return {
    zoom: (dir) => zoomAt(dir > 0 ? 1.25 : 0.8),
    fit: () => {
      zoom = 1;
      layout();
    },
    zoomText: () => zoomLabel(fit() * zoom),
    rotate: () => {
      angle = (angle + 90) % 360;
      zoom = 1;
      layout();
    },
    print: (root) => {
      const copy = el('img', { class: 'av-print-img', alt: '', src: img.currentSrc || img.src });
      const canvas = document.createElement('canvas');
      const turned = angle % 180 !== 0;
      canvas.width = turned ? h : w;
      canvas.height = turned ? w : h;
      const g = canvas.getContext('2d');
      g.translate(canvas.width / 2, canvas.height / 2);
      g.rotate((angle * Math.PI) / 180);
      g.drawImage(img, -w / 2, -h / 2);
      return new Promise((resolve) => canvas.toBlob((png) => {
        canvas.width = 0;
        canvas.height = 0;
        const printed = URL.createObjectURL(png);
        copy.src = printed;
        root.append(copy);
        resolve(() => URL.revokeObjectURL(printed));
      }, 'image/png'));
    },
    destroy: () => {
      resize?.disconnect();
      box.remove();
      img.removeAttribute('src');
    },
  };
}

// --- off the page's thread ---

const OFF_THREAD_MS = 60000;

// Runs one job in a worker of this module. The worker ends with the job; one that takes longer than
// OFF_THREAD_MS is ended too, and its file counts as too large to preview.
function offThread(job, data) {
  return new Promise((resolve, reject) => {
    let worker;
    try {
      worker = new Worker(import.meta.url, { type: 'module' });
    } catch {
      reject(new Error(LOAD_FAILED));
      return;
    }
    let timer = null;
    const end = (settle, value) => {
      clearTimeout(timer);
      worker.terminate();
      settle(value);
    };
    timer = setTimeout(() => end(resolve, { ok: false, code: 'too-large', why: 'time' }), OFF_THREAD_MS);
    worker.addEventListener('message', ({ data: answer }) => end(resolve, answer));
    worker.addEventListener('error', (e) => {
      e.preventDefault();
      end(reject, new Error(LOAD_FAILED));
    });
    worker.postMessage({ job, ...data });
  });
}

function refusal(answer) {
  return answer.code === 'too-large' ? contentTooLarge() : new ViewError(answer.code || 'damaged');
}

// Whether a Word document (`docx`) or a picture (`picture`) stays within the limits; throws the
// ViewError to show when not.
async function checkOffThread(job, blob) {
  const answer = await offThread(job, { blob });
  if (!answer.ok) throw refusal(answer);
}

// A picture's pixels are read from its header, here; an SVG's elements are counted off the thread.
async function checkPicture(blob, type) {
  if (type === 'image/svg+xml') {
    await checkOffThread('picture', blob);
    return;
  }
  if (pictureVerdict(new Uint8Array(await blob.arrayBuffer()))) throw contentTooLarge();
}

// A raster picture decoded off the thread at `width` pixels wide: an ImageBitmap, or null where the
// worker cannot decode it (the caller decodes it itself then). Throws the ViewError of a picture over
// the limits. An SVG is only checked (answers null): it is drawn as a picture in the page.
export async function decodePicture(blob, type, width) {
  const answer = await offThread('picture', { blob, type, width });
  if (!answer.ok) throw refusal(answer);
  return answer.bitmap ?? null;
}

const WORKER_JOBS = {
  docx: async ({ blob }) => {
    await import(vendor('jszip/jszip.min.js'));
    return inspectWordFile(globalThis.JSZip, await blob.arrayBuffer());
  },
  // Checked, and with a `width` decoded at that width.
  picture: async ({ blob, type, width }) => {
    const why = pictureVerdict(new Uint8Array(await blob.arrayBuffer()));
    if (why) return { ok: false, code: 'too-large', why };
    if (!width || type === 'image/svg+xml' || typeof createImageBitmap !== 'function') return { ok: true };
    try {
      return { ok: true, bitmap: await createImageBitmap(new Blob([blob], { type }), { resizeWidth: width, resizeQuality: 'medium' }) };
    } catch {
      return { ok: true };
    }
  },
};

if (typeof WorkerGlobalScope === 'function' && globalThis instanceof WorkerGlobalScope) {
  globalThis.addEventListener('message', async ({ data }) => {
    let answer;
    try {
      answer = await WORKER_JOBS[data.job](data);
    } catch {
      answer = { ok: false, code: 'damaged' };
    }
    globalThis.postMessage(answer, answer.bitmap ? [answer.bitmap] : []);
  });
}
