import { SERVER } from './client.js';
import { caseSegments, nextCaseMode } from './textcase.js';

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

// --- the editor ---

// The compose and signature editors: the page's own editing commands on an editable body, with the
// toolbar and its menus, links, pictures (shrunk and uploaded), logos, paste and drop cleaned through
// the sanitiser, and case changes with their own undo.

const MAX_IMAGE_WIDTH = 1600;
const MAX_IMAGE_BYTES = 10 * 1024 * 1024;
const KEEP_IMAGE_BYTES = 1.5 * 1024 * 1024;
const PNG_IMAGE_BYTES = 3 * 1024 * 1024;
const LOGO_PREFIX = 'cid:pm-logo/';
const SHRINKABLE = new Set(['image/png', 'image/jpeg', 'image/webp', 'image/gif']);
const PASTED_PICTURE = /^data:image\/(png|jpeg|gif|webp);base64,/i;
const STATE_COMMANDS = ['bold', 'italic', 'underline', 'strikeThrough', 'insertUnorderedList', 'insertOrderedList'];
const CASE_BLOCKS = new Set(['DIV', 'P', 'LI', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'PRE', 'UL', 'OL', 'TD', 'TH', 'TR', 'TABLE']);
const WORD_CHAR = /[\p{L}\p{M}\p{N}'’]/u;
const COLOURED = 'span[style], font[color], b[style], strong[style], i[style], em[style], u[style], s[style], strike[style]';
// The domain of the Content-IDs of pictures in sent mail: the service's own host (the page's own
// origin in the web mail).
const MAIL_DOMAIN = (() => {
  try {
    return new URL(SERVER || globalThis.location?.origin).hostname || 'pelora.invalid';
  } catch {
    return 'pelora.invalid';
  }
})();

function parsed(html) {
  return new DOMParser().parseFromString(`<body>${html}`, 'text/html');
}

// Nodes of the page's document made from HTML that has been sanitised.
function nodesOf(html) {
  return [...parsed(html).body.childNodes].map((node) => document.importNode(node, true));
}

function withExtension(name, extension) {
  if (!name) return `image.${extension}`;
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}.${extension}`;
}

function encoded(canvas, type, quality) {
  return new Promise((resolve) => { canvas.toBlob(resolve, type, quality); });
}

// A picture made smaller before upload: logos at most LOGO_WIDTH wide as PNG; photos at most
// MAX_IMAGE_WIDTH wide, re-encoded only when that makes them smaller. GIFs (they may be animated),
// other types and what the browser cannot decode are given back unchanged.
async function shrinkImage(file, logos) {
  if (!SHRINKABLE.has(file.type) || (!logos && file.type === 'image/gif')) return file;
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return file;
  }
  try {
    if (!logos && bitmap.width <= MAX_IMAGE_WIDTH && file.size <= KEEP_IMAGE_BYTES) return file;
    const scale = Math.min(1, (logos ? LOGO_WIDTH : MAX_IMAGE_WIDTH) / bitmap.width);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    if (logos) {
      const logo = await encoded(canvas, 'image/png');
      return logo ? new File([logo], 'logo.png', { type: 'image/png' }) : file;
    }
    const png = file.type === 'image/png' && file.size <= PNG_IMAGE_BYTES;
    const type = png ? 'image/png' : 'image/jpeg';
    const smaller = await encoded(canvas, type, 0.85);
    if (!smaller || smaller.size >= file.size) return file;
    return new File([smaller], withExtension(file.name, png ? 'png' : 'jpg'), { type });
  } finally {
    bitmap.close?.();
  }
}

function pastedPicture(src, position) {
  const match = PASTED_PICTURE.exec(src);
  const subtype = match[1].toLowerCase();
  const bytes = Uint8Array.from(atob(src.slice(match[0].length).replace(/\s+/g, '')), (c) => c.charCodeAt(0));
  return new File([bytes], `pasted-image-${position}.${subtype === 'jpeg' ? 'jpg' : subtype}`, { type: `image/${subtype}` });
}

function unwrap(element) {
  element.replaceWith(...element.childNodes);
}

export function setupEditor({
  body, toolbar = null, linkForm = null, linkInput = null, linkApply = null, linkCancel = null, imageInput = null,
  uploadImage = null, resolveLogo = null, logos = false, onFiles = () => {}, onError = () => {}, onNotice = () => {},
} = {}) {
  // blob id → { url, name, type, size, shared }: the pictures this editor knows.
  const pictures = new Map();
  const canUpload = typeof uploadImage === 'function';
  const locale = globalThis.navigator?.language;
  let uploads = 0;
  let savedRange = null;
  let undoRecord = null;
  let ownInput = false;

  // A pasted or quoted blob: picture is kept only when this editor's table knows its blob.
  const known = (src, blobId) => src.startsWith('blob:') && blobId !== null && pictures.has(blobId);
  const clean = (html) => sanitizeHtml(html, { pictures: known });
  const selection = () => globalThis.getSelection?.() ?? null;
  const rangeInBody = () => {
    const sel = selection();
    if (!sel?.rangeCount) return null;
    const range = sel.getRangeAt(0);
    return body.contains(range.commonAncestorContainer) ? range : null;
  };
  const select = (range) => {
    const sel = selection();
    sel?.removeAllRanges();
    sel?.addRange(range);
  };
  const changed = () => {
    ownInput = true;
    body.dispatchEvent(new Event('input', { bubbles: true }));
    ownInput = false;
  };

  document.execCommand?.('defaultParagraphSeparator', false, 'div');

  // --- toolbar ---
  const openers = toolbar ? [...toolbar.querySelectorAll('button[aria-controls]')] : [];
  const menuOf = (opener) => document.getElementById(opener.getAttribute('aria-controls'));
  function closeMenus() {
    for (const opener of openers) {
      const menu = menuOf(opener);
      if (menu) menu.hidden = true;
      opener.setAttribute('aria-expanded', 'false');
    }
  }

  function refreshStates() {
    if (!toolbar) return;
    for (const command of STATE_COMMANDS) {
      const button = toolbar.querySelector(`[data-cmd="${command}"]`);
      if (!button) continue;
      let on = false;
      try {
        on = document.queryCommandState(command);
      } catch { /* no state */ }
      button.setAttribute('aria-pressed', String(Boolean(on)));
    }
  }

  // Font, size and colour are written as SPAN styles, which the sanitiser keeps.
  function styled(command, value) {
    body.focus();
    document.execCommand('styleWithCSS', false, true);
    document.execCommand(command, false, value);
    document.execCommand('styleWithCSS', false, false);
  }

  function automaticColour() {
    body.focus();
    const range = rangeInBody();
    if (!range) return;
    const targets = new Set([...body.querySelectorAll(COLOURED)].filter((el) => range.intersectsNode(el)));
    const anchor = selection().anchorNode;
    const around = (anchor?.nodeType === 1 ? anchor : anchor?.parentElement)?.closest(COLOURED);
    if (around && body.contains(around)) targets.add(around);
    for (const element of targets) {
      if (element.localName === 'font') element.removeAttribute('color');
      element.style.removeProperty('color');
      if (!element.getAttribute('style')?.trim()) element.removeAttribute('style');
      const bare = !element.hasAttribute('style') && !element.hasAttribute('size');
      if (bare && (element.localName === 'span' || element.localName === 'font')) unwrap(element);
    }
    changed();
  }

  function run(button) {
    const { cmd, font, size, color } = button.dataset;
    if (font !== undefined) styled('fontName', FONTS[font]);
    else if (size !== undefined) styled('fontSize', size);
    else if (color === 'auto') automaticColour();
    else if (color !== undefined) styled('foreColor', color);
    else if (button.dataset.case !== undefined) applyCase(button.dataset.case);
    else if (cmd === 'quote') {
      body.focus();
      document.execCommand('formatBlock', false, 'blockquote');
    } else if (cmd === 'image') {
      savedRange = rangeInBody()?.cloneRange() ?? null;
      imageInput?.click();
    } else if (cmd === 'link') openLinkRow();
    else if (cmd) {
      body.focus();
      document.execCommand(cmd, false, null);
    }
    refreshStates();
  }

  toolbar?.addEventListener('mousedown', (e) => {
    if (e.target.closest('button')) e.preventDefault();
  });
  toolbar?.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button || !toolbar.contains(button)) return;
    if (openers.includes(button)) {
      const menu = menuOf(button);
      const open = Boolean(menu?.hidden);
      closeMenus();
      if (open) {
        menu.hidden = false;
        button.setAttribute('aria-expanded', 'true');
      }
      return;
    }
    if (button.closest('[data-menu]')) closeMenus();
    run(button);
  });
  document.addEventListener('click', (e) => {
    if (toolbar && !toolbar.contains(e.target)) closeMenus();
  });
  document.addEventListener('selectionchange', () => {
    if (document.activeElement === body) refreshStates();
  });

  // --- pictures ---
  function place(node) {
    let range = rangeInBody();
    if (!range && savedRange && body.contains(savedRange.commonAncestorContainer)) range = savedRange;
    if (!range) {
      body.append(node);
      return;
    }
    range.deleteContents();
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
    select(range);
  }

  async function insertPicture(file) {
    const img = document.createElement('img');
    let url = URL.createObjectURL(file);
    img.src = url;
    img.alt = file.name || 'image';
    img.setAttribute('data-pending', `up${Math.random().toString(36).slice(2)}`);
    place(img);
    uploads += 1;
    try {
      const upload = await shrinkImage(file, logos);
      if (upload !== file) {
        URL.revokeObjectURL(url);
        url = URL.createObjectURL(upload);
        img.src = url;
      }
      if (upload.size > MAX_IMAGE_BYTES) throw new Error(`${file.name || 'That image'} is larger than 10 MB.`);
      const stored = await uploadImage(upload);
      pictures.set(stored.blobId, {
        url, name: upload.name || 'image', type: stored.type || upload.type, size: stored.size ?? upload.size, shared: false,
      });
      img.setAttribute('data-blob-id', stored.blobId);
      img.removeAttribute('data-pending');
      changed();
    } catch (e) {
      img.remove();
      URL.revokeObjectURL(url);
      onError(e?.message || 'The image could not be added.');
    } finally {
      uploads -= 1;
    }
  }

  async function insertPictures(files) {
    for (const file of files) await insertPicture(file);
  }

  imageInput?.addEventListener('change', () => {
    const files = [...(imageInput.files ?? [])];
    imageInput.value = '';
    if (!files.length || !canUpload) return;
    body.focus();
    if (savedRange) select(savedRange);
    insertPictures(files);
  });

  body.addEventListener('paste', (e) => {
    e.preventDefault();
    const data = e.clipboardData;
    if (!data) return;
    const files = [...(data.files ?? [])].filter((f) => f.type.startsWith('image/'));
    if (canUpload && files.length) {
      insertPictures(files);
      return;
    }
    const html = data.getData('text/html');
    if (html) {
      const cleaned = clean(html);
      if (cleaned) document.execCommand('insertHTML', false, cleaned);
      const sources = [...parsed(html).querySelectorAll('img')].map((img) => img.getAttribute('src') ?? '')
        .filter((src) => PASTED_PICTURE.test(src));
      if (canUpload && sources.length) {
        const made = [];
        sources.forEach((src) => {
          try {
            made.push(pastedPicture(src, made.length + 1));
          } catch { /* not base64 after all */ }
        });
        insertPictures(made);
      }
      return;
    }
    const text = data.getData('text/plain');
    if (text) document.execCommand('insertText', false, text);
  });

  body.addEventListener('dragover', (e) => {
    if ([...(e.dataTransfer?.types ?? [])].includes('Files')) e.preventDefault();
  });
  body.addEventListener('drop', (e) => {
    const files = [...(e.dataTransfer?.files ?? [])];
    if (!files.length) return;
    e.preventDefault();
    const point = document.caretRangeFromPoint?.(e.clientX, e.clientY);
    if (point && body.contains(point.commonAncestorContainer)) select(point);
    const images = files.filter((f) => f.type.startsWith('image/'));
    const others = files.filter((f) => !f.type.startsWith('image/'));
    if (canUpload && images.length) insertPictures(images);
    if (others.length) onFiles(others);
  });

  // --- links ---
  function openLinkRow() {
    if (!linkForm || !linkInput) return;
    const range = rangeInBody();
    savedRange = range?.cloneRange() ?? null;
    const node = range?.startContainer;
    const link = (node?.nodeType === 1 ? node : node?.parentElement)?.closest('a');
    linkInput.value = (link && body.contains(link) && link.getAttribute('href')) || 'https://';
    linkForm.hidden = false;
    linkInput.focus();
    linkInput.select();
  }

  function applyLink() {
    let href = linkInput.value.trim();
    if (!/^[a-z]+:/i.test(href)) href = `${href.includes('@') ? 'mailto:' : 'https://'}${href}`;
    linkForm.hidden = true;
    body.focus();
    if (savedRange) select(savedRange);
    if (!/^(?:https?|mailto):/i.test(href) || href === 'https://') document.execCommand('unlink', false, null);
    else if (!rangeInBody() || rangeInBody().collapsed) {
      document.execCommand('insertHTML', false, `<a href="${escapeHtml(href)}">${escapeHtml(href)}</a>`);
    } else document.execCommand('createLink', false, href);
    refreshStates();
  }

  linkInput?.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      linkForm.hidden = true;
    } else if (e.key === 'Enter') {
      e.preventDefault();
      applyLink();
    }
  });
  linkApply?.addEventListener('click', applyLink);
  linkCancel?.addEventListener('click', () => {
    linkForm.hidden = true;
    body.focus();
  });

  // --- case changes ---
  function applyCase(mode) {
    body.focus();
    let range = rangeInBody();
    if (!range) return;
    if (range.collapsed) {
      const node = range.startContainer;
      if (node.nodeType !== Node.TEXT_NODE) return;
      let start = range.startOffset;
      let end = start;
      while (start > 0 && WORD_CHAR.test(node.data[start - 1])) start -= 1;
      while (end < node.data.length && WORD_CHAR.test(node.data[end])) end += 1;
      if (start === end) return;
      range = document.createRange();
      range.setStart(node, start);
      range.setEnd(node, end);
    }
    const parts = [];
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!range.intersectsNode(node)) continue;
      const start = node === range.startContainer ? range.startOffset : 0;
      const end = node === range.endContainer ? range.endOffset : node.data.length;
      if (end > start) parts.push({ node, start, end, text: node.data.slice(start, end) });
    }
    if (!parts.length) return;
    const blockOf = (node) => {
      for (let el = node.parentElement; el && el !== body; el = el.parentElement) if (CASE_BLOCKS.has(el.tagName)) return el;
      return body;
    };
    const segments = parts.map((p, i) => ({ text: p.text, block: i > 0 && blockOf(p.node) !== blockOf(parts[i - 1].node) }));
    const chosen = mode === 'cycle' ? nextCaseMode(parts.map((p) => p.text).join(''), locale) : mode;
    const out = caseSegments(segments, chosen, locale);
    const first = parts[0];
    const last = parts[parts.length - 1];
    const record = { nodes: [], before: [first.node, first.start, last.node, last.end] };
    parts.forEach((p, i) => {
      if (out[i] === p.text) return;
      record.nodes.push({ node: p.node, text: p.node.data });
      p.node.replaceData(p.start, p.end - p.start, out[i]);
    });
    const after = document.createRange();
    after.setStart(first.node, first.start);
    after.setEnd(last.node, last.start + out[out.length - 1].length);
    select(after);
    if (!record.nodes.length) return;
    changed();
    undoRecord = record;
    onNotice('Case changed', { action: 'Undo', onAction: undoCase });
  }

  function undoCase() {
    if (!undoRecord) return false;
    const record = undoRecord;
    undoRecord = null;
    for (const { node, text } of [...record.nodes].reverse()) node.data = text;
    try {
      const range = document.createRange();
      range.setStart(record.before[0], record.before[1]);
      range.setEnd(record.before[2], record.before[3]);
      select(range);
    } catch { /* the text moved meanwhile */ }
    changed();
    return true;
  }

  body.addEventListener('input', () => {
    if (!ownInput) undoRecord = null;
  });
  body.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'z' && undoRecord) {
      e.preventDefault();
      undoCase();
    } else if (e.key === 'F3' && e.shiftKey) {
      e.preventDefault();
      applyCase('cycle');
    }
  });

  // --- stored logos and the body's content ---
  async function showLogos(html) {
    const text = String(html ?? '');
    if (!text.includes(LOGO_PREFIX)) return text;
    const doc = parsed(text);
    for (const img of doc.querySelectorAll('img')) {
      const src = img.getAttribute('src') ?? '';
      if (!src.startsWith(LOGO_PREFIX)) continue;
      const blobId = src.slice(LOGO_PREFIX.length);
      let url = null;
      try {
        url = await resolveLogo?.(blobId);
      } catch { /* left out */ }
      if (!url) {
        img.remove();
        continue;
      }
      img.setAttribute('src', url);
      img.setAttribute('data-blob-id', blobId);
      pictures.set(blobId, { url, name: 'logo.png', type: 'image/png', size: 0, shared: true });
    }
    return doc.body.innerHTML;
  }

  // The sanitised body in a detached document, for the two ways it leaves the editor.
  const detached = () => parsed(clean(body.innerHTML));

  return {
    get html() {
      return clean(body.innerHTML);
    },
    get isEmpty() {
      return !(body.textContent ?? '').trim() && !body.querySelector('img');
    },
    get uploading() {
      return uploads > 0;
    },
    message() {
      const doc = detached();
      const inline = [];
      const stamp = Date.now().toString(36);
      for (const img of doc.querySelectorAll('img[data-blob-id]')) {
        const blobId = img.getAttribute('data-blob-id');
        const picture = pictures.get(blobId);
        if (!picture) {
          img.remove();
          continue;
        }
        const cid = `img${inline.length + 1}.${stamp}@${MAIL_DOMAIN}`;
        img.setAttribute('src', `cid:${cid}`);
        img.removeAttribute('data-blob-id');
        inline.push({ blobId, type: picture.type, name: picture.name, size: picture.size, cid });
      }
      return { html: doc.body.innerHTML, inline };
    },
    signatureHtml() {
      const doc = detached();
      for (const img of doc.querySelectorAll('img[data-blob-id]')) {
        img.setAttribute('src', `${LOGO_PREFIX}${img.getAttribute('data-blob-id')}`);
        img.setAttribute('alt', 'logo');
        img.removeAttribute('data-blob-id');
      }
      return doc.body.innerHTML;
    },
    async setSignature(html) {
      const cleaned = clean(await showLogos(html));
      let block = [...body.children].find((c) => c.localName === 'div' && c.hasAttribute('data-signature'));
      if (!cleaned) {
        block?.remove();
        return;
      }
      if (!block) {
        block = document.createElement('div');
        block.setAttribute('data-signature', '');
        if (body.firstChild) body.firstChild.after(block);
        else body.append(block);
      }
      block.replaceChildren(document.createElement('br'), ...nodesOf(cleaned));
    },
    async set(html, extra = []) {
      for (const picture of pictures.values()) if (!picture.shared) URL.revokeObjectURL(picture.url);
      pictures.clear();
      for (const p of extra) pictures.set(p.blobId, { url: p.url, name: p.name, type: p.type, size: p.size, shared: false });
      const shown = clean(await showLogos(html));
      body.replaceChildren(...nodesOf(shown));
      undoRecord = null;
      refreshStates();
    },
    focusStart() {
      body.focus();
      const range = document.createRange();
      range.setStart(body, 0);
      range.collapse(true);
      select(range);
    },
    applyCase,
    undoCase,
  };
}

// What the set-up reads of the page context it receives.
setupEditor.needs = [
  'body', 'toolbar', 'linkForm', 'linkInput', 'linkApply', 'linkCancel', 'imageInput', 'uploadImage',
  'resolveLogo', 'onError', 'onNotice',
];
