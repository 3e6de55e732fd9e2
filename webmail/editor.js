// The HTML sanitiser, the plain-text converter and the escaper of the mail client. Every piece of
// HTML that reaches an editor, a draft, a sent message, a quote or a printout passes through
// `sanitizeHtml`: it is parsed with `DOMParser` into a separate document (which runs no script and
// loads nothing), and only an allow-list of simple elements and a few checked attributes is written
// back out, by a writer of our own, so that every engine gives the same text.

const ALLOWED = new Set(['B', 'STRONG', 'I', 'EM', 'U', 'S', 'STRIKE', 'BR', 'P', 'DIV', 'UL', 'OL', 'LI', 'A',
  'BLOCKQUOTE', 'H1', 'H2', 'H3', 'PRE', 'CODE', 'HR']);
const DROP_WITH_CONTENT = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'IFRAME', 'OBJECT', 'EMBED', 'HEAD', 'TITLE',
  'META', 'LINK', 'SVG', 'MATH', 'FORM', 'INPUT', 'BUTTON', 'SELECT', 'TEXTAREA']);
const VOID = new Set(['BR', 'HR', 'IMG']);
// Formatting elements that keep their tag when styled; the kept style goes on a SPAN inside them.
const STYLED_INLINE = new Set(['B', 'STRONG', 'I', 'EM', 'U', 'S', 'STRIKE']);
const SIZES = new Set(['x-small', 'small', 'large', 'x-large', 'xx-large']);
const FONT_SIZE_ATTR = new Map([['1', 'x-small'], ['2', 'small'], ['4', 'large'], ['5', 'x-large'], ['6', 'xx-large'],
  ['7', 'xx-large']]);
const HTML_NS = 'http://www.w3.org/1999/xhtml';
const LINK_SCHEMES = /^(?:https?|mailto):/i;
// Markup can parse into a different tree the second time (unwrapping leaves a block inside a
// paragraph, a link inside a link): the output is cleaned again until it no longer changes.
const MAX_PASSES = 4;

export const FONTS = Object.freeze({
  arial: 'Arial, Helvetica, sans-serif',
  verdana: 'Verdana, Geneva, sans-serif',
  tahoma: 'Tahoma, Verdana, sans-serif',
  'trebuchet ms': '"Trebuchet MS", Helvetica, sans-serif',
  georgia: 'Georgia, serif',
  'times new roman': '"Times New Roman", Times, serif',
  'courier new': '"Courier New", Courier, monospace',
});

export const LOGO_WIDTH = 300;

export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// The writer's escaping: what the HTML serialisation algorithm escapes, so that the text parses
// back to the same tree.
function textOut(text) {
  return text.replace(/[&<>\u00a0]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '\u00a0': '&nbsp;' })[c]);
}

function attrOut(value) {
  return value.replace(/[&"<>\u00a0]/g, (c) => ({ '&': '&amp;', '"': '&quot;', '<': '&lt;', '>': '&gt;', '\u00a0': '&nbsp;' })[c]);
}

// The declarations of a style attribute, read from its text (the last of a name wins). Only values
// that pass the checks below are ever written out, so a declaration the engine would read
// differently (escapes, comments) is simply not kept.
function declarations(style) {
  const found = new Map();
  for (const part of String(style ?? '').split(';')) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    const name = part.slice(0, colon).trim().toLowerCase();
    found.set(name, part.slice(colon + 1).replace(/!\s*important\s*$/i, '').trim());
  }
  return found;
}

function fontStack(value) {
  if (!value) return null;
  const first = value.split(',')[0].trim().replace(/^["']+|["']+$/g, '').trim().toLowerCase();
  return Object.hasOwn(FONTS, first) ? FONTS[first] : null;
}

function cssSize(value) {
  const size = String(value ?? '').trim().toLowerCase();
  return SIZES.has(size) ? size : null;
}

const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/;
const RGB_COLOUR = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*(?:\d+(?:\.\d*)?|\.\d+)%?\s*)?\)$/;

function colour(value) {
  const text = String(value ?? '').trim().toLowerCase();
  if (HEX_COLOUR.test(text)) return text;
  const rgb = RGB_COLOUR.exec(text);
  if (!rgb) return null;
  const parts = rgb.slice(1, 4).map(Number);
  if (parts.some((n) => n > 255)) return null;
  return `#${parts.map((n) => n.toString(16).padStart(2, '0')).join('')}`;
}

// The style an element keeps: font family, size and colour, CSS winning over a FONT's attributes.
function keptStyle(element, isFont) {
  const css = declarations(element.getAttribute('style'));
  const family = fontStack(css.get('font-family')) ?? (isFont ? fontStack(element.getAttribute('face')) : null);
  const size = cssSize(css.get('font-size'))
    ?? (isFont ? FONT_SIZE_ATTR.get(String(element.getAttribute('size') ?? '').trim()) ?? null : null);
  const color = colour(css.get('color')) ?? (isFont ? colour(element.getAttribute('color')) : null);
  const kept = [];
  if (family) kept.push(`font-family: ${family}`);
  if (size) kept.push(`font-size: ${size}`);
  if (color) kept.push(`color: ${color}`);
  return kept.join('; ');
}

function linkTarget(element) {
  const href = String(element.getAttribute('href') ?? '').trim();
  return LINK_SCHEMES.test(href) ? href : null;
}

function defaultPicture(src, blobId) {
  return src.startsWith('blob:') && blobId !== null;
}

function cleanChildren(node, options) {
  let out = '';
  for (const child of node.childNodes) out += cleanNode(child, options);
  return out;
}

function cleanNode(node, options) {
  if (node.nodeType === 3) return textOut(node.data);
  if (node.nodeType !== 1 || node.namespaceURI !== HTML_NS) return '';
  const name = node.localName.toUpperCase();
  if (DROP_WITH_CONTENT.has(name)) return '';
  if (name === 'SPAN' || name === 'FONT') {
    const style = keptStyle(node, name === 'FONT');
    const inner = cleanChildren(node, options);
    return style ? `<span style="${attrOut(style)}">${inner}</span>` : inner;
  }
  if (name === 'IMG') {
    const src = node.getAttribute('src') ?? '';
    const blobId = node.getAttribute('data-blob-id');
    if (!options.pictures(src, blobId)) return '';
    const id = blobId === null ? '' : ` data-blob-id="${attrOut(blobId)}"`;
    return `<img src="${attrOut(src)}"${id} alt="${attrOut(node.getAttribute('alt') ?? '')}">`;
  }
  if (!ALLOWED.has(name)) return cleanChildren(node, options);
  const tag = name.toLowerCase();
  let attrs = '';
  if (name === 'A') {
    const href = options.links ? linkTarget(node) : null;
    if (href === null) return cleanChildren(node, options);
    attrs = ` href="${attrOut(href)}"`;
  } else if (name === 'DIV' && node.hasAttribute('data-signature')) {
    attrs = ' data-signature=""';
  }
  if (VOID.has(name)) return `<${tag}>`;
  let inner = cleanChildren(node, options);
  if (STYLED_INLINE.has(name)) {
    const style = keptStyle(node, false);
    if (style) inner = `<span style="${attrOut(style)}">${inner}</span>`;
  }
  // The parser drops a line feed right after <pre>: one more keeps a leading line feed of the text.
  if (name === 'PRE' && inner.startsWith('\n')) inner = `\n${inner}`;
  return `<${tag}${attrs}>${inner}</${tag}>`;
}

function parseBody(html) {
  return new DOMParser().parseFromString(`<body>${html}`, 'text/html').body;
}

function cleanOnce(html, options) {
  return cleanChildren(parseBody(html), options);
}

// Options (for the callers that need them): `pictures`(src, blobId) decides which IMG elements are
// kept (by default a `blob:` picture with a `data-blob-id`); `links` false unwraps every link.
export function sanitizeHtml(html, { pictures = defaultPicture, links = true } = {}) {
  const options = { pictures, links };
  let out = cleanOnce(String(html ?? ''), options);
  for (let pass = 1; pass < MAX_PASSES; pass += 1) {
    const again = cleanOnce(out, options);
    if (again === out) return out;
    out = again;
  }
  // Markup that never settles is given as its text.
  return textOut(parseBody(out).textContent ?? '');
}

// --- the plain-text converter ---

const PARAGRAPH_BLOCKS = new Set(['P', 'UL', 'OL', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'PRE']);
const LINE_BLOCKS = new Set(['DIV', 'LI']);

class TextLines {
  constructor() {
    this.lines = [{ prefix: '', text: '' }];
    this.prefix = '';
  }

  get current() {
    return this.lines[this.lines.length - 1];
  }

  get currentEmpty() {
    return this.current.text.trim() === '';
  }

  // Adds collapsed text: no white space at the start of a line or after white space.
  add(text) {
    const line = this.current;
    this.append(line.text.trim() === '' || /\s$/.test(line.text) ? text.replace(/^\s+/, '') : text);
  }

  // Adds text as it is (preformatted).
  append(text) {
    if (!text) return;
    const line = this.current;
    if (line.text === '') line.prefix = this.prefix;
    line.text += text;
  }

  newLine() {
    this.lines.push({ prefix: this.prefix, text: '' });
  }

  // A new line unless the current one is still empty.
  breakLine() {
    if (!this.currentEmpty) this.newLine();
  }

  // Makes sure of one empty line before what follows (none at the very start).
  emptyLine() {
    this.breakLine();
    const before = this.lines[this.lines.length - 2];
    if (before && before.text.trim() !== '') this.newLine();
  }

  setPrefix(prefix) {
    this.prefix = prefix;
    if (this.current.text === '') this.current.prefix = prefix;
  }

  // Leaving a quote: the empty lines at its end belong to what follows.
  leaveQuote(prefix) {
    this.prefix = prefix;
    for (let i = this.lines.length - 1; i >= 0 && this.lines[i].text.trim() === ''; i -= 1) this.lines[i].prefix = prefix;
  }

  result() {
    const lines = this.lines.map((l) => (l.prefix + l.text).replace(/\s+$/, ''));
    for (let i = lines.length - 1; i >= 0; i -= 1) {
      if (/^>+$/.test(lines[i]) && !(lines[i + 1] ?? '').startsWith('>')) lines.splice(i, 1);
    }
    return `${lines.join('\n').replace(/\n{3,}/g, '\n\n').trim()}\n`;
  }
}

function textWalk(node, out, inPre) {
  for (const child of node.childNodes) {
    if (child.nodeType === 3) {
      if (!inPre) {
        out.add(child.data.replace(/\s+/g, ' '));
        continue;
      }
      child.data.split('\n').forEach((piece, i) => {
        if (i > 0) out.newLine();
        out.append(piece);
      });
      continue;
    }
    if (child.nodeType !== 1) continue;
    const name = child.localName.toUpperCase();
    if (name === 'BR') {
      out.newLine();
    } else if (name === 'IMG') {
      const alt = child.getAttribute('alt');
      out.add(alt ? `[image: ${alt}]` : '[image]');
    } else if (name === 'HR') {
      out.emptyLine();
      out.add('----');
      out.emptyLine();
    } else if (PARAGRAPH_BLOCKS.has(name)) {
      out.emptyLine();
      const outer = out.prefix;
      if (name === 'BLOCKQUOTE') out.setPrefix(`${outer}> `);
      textWalk(child, out, inPre || name === 'PRE');
      if (name === 'BLOCKQUOTE') out.leaveQuote(outer);
      out.emptyLine();
    } else if (LINE_BLOCKS.has(name)) {
      out.breakLine();
      if (name === 'LI') {
        const list = child.parentElement?.localName;
        if (list === 'ol') {
          const items = [...child.parentElement.children].filter((c) => c.localName === 'li');
          out.add(`${items.indexOf(child) + 1}. `);
        } else if (list === 'ul') {
          out.add('- ');
        }
      }
      textWalk(child, out, inPre);
      out.breakLine();
    } else if (name === 'A') {
      textWalk(child, out, inPre);
      const href = child.getAttribute('href') ?? '';
      const text = (child.textContent ?? '').replace(/\s+/g, ' ').trim();
      if (href && href !== text && href !== `mailto:${text}`) out.add(` <${href}>`);
    } else {
      textWalk(child, out, inPre);
    }
  }
}

// The plain-text form of HTML: the alternative part of every message and signature.
export function htmlToText(html) {
  const out = new TextLines();
  textWalk(parseBody(sanitizeHtml(html)), out, false);
  return out.result();
}

// The compose and signature editors. Until the rich-text editor and its HTML sanitiser arrive, an
// editor holds plain text only: HTML handed to it is reduced to its text before it reaches the page,
// and what it gives back is that text, escaped.

const BLOCKS = 'p, div, li, tr, h1, h2, h3, h4, h5, h6, blockquote, pre';

// The text of an HTML fragment, with line breaks where the markup had lines. The fragment is parsed
// into a separate document, which runs no script and loads nothing.
function textOf(html) {
  const doc = new DOMParser().parseFromString(String(html ?? ''), 'text/html');
  for (const br of doc.querySelectorAll('br')) br.replaceWith('\n');
  for (const block of doc.querySelectorAll(BLOCKS)) block.append('\n');
  return (doc.body.textContent ?? '').replace(/\n{3,}/g, '\n\n').trim();
}

function escapeText(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function setupEditor({ body }) {
  const text = () => (body?.innerText ?? body?.textContent ?? '').trim();
  const asHtml = () => escapeText(text()).replace(/\n/g, '<br>');
  const editor = {
    html: asHtml,
    message: () => ({ html: asHtml(), inline: [] }),
    signatureHtml: asHtml,
    isEmpty: () => text() === '',
    get uploading() {
      return false;
    },
    set(html) {
      if (body) body.textContent = textOf(html);
    },
    setSignature(html) {
      if (!body) return;
      body.querySelector('[data-signature]')?.remove();
      const signature = textOf(html);
      if (!signature) return;
      const block = document.createElement('div');
      block.setAttribute('data-signature', '');
      block.textContent = `\n${signature}`;
      body.append(block);
    },
    focusStart() {
      if (!body) return;
      body.focus();
      const range = document.createRange();
      range.setStart(body, 0);
      range.collapse(true);
      const selection = globalThis.getSelection?.();
      selection?.removeAllRanges();
      selection?.addRange(range);
    },
  };
  return editor;
}

// What the set-up reads of the page context it receives.
setupEditor.needs = [
  'body', 'toolbar', 'linkForm', 'linkInput', 'linkApply', 'linkCancel', 'imageInput', 'uploadImage',
  'resolveLogo', 'onError', 'onNotice',
];
