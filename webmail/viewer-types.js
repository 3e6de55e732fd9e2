// Attachment kinds and the preview policy, without any page: the kind of an attachment from its name
// and declared type, whether the viewer may show it (decided before anything is downloaded), the real
// file type from its first bytes, the labels and zoom steps of the viewer, and the limits of what a
// preview may unpack and draw with the checks of a downloaded file against them (the viewer runs
// those off the page's thread).

export const MAX_PREVIEW_BYTES = 25 * 1024 * 1024;

const IMAGE_EXT = {
  jpg: 'image/jpeg', jpeg: 'image/jpeg', jpe: 'image/jpeg', jfif: 'image/jpeg', png: 'image/png', gif: 'image/gif',
  webp: 'image/webp', heic: 'image/heic', heif: 'image/heif', svg: 'image/svg+xml', bmp: 'image/bmp', avif: 'image/avif',
};
const IMAGE_TYPES = new Set([...Object.values(IMAGE_EXT), 'image/pjpeg', 'image/x-png', 'image/x-ms-bmp',
  'image/heic-sequence', 'image/heif-sequence']);
export const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
const PDF_TYPES = new Set(['application/pdf', 'application/x-pdf', 'application/acrobat']);
const NOPREVIEW_EXT = new Set(['doc', 'dot', 'odt', 'ott', 'rtf', 'wpd', 'pages', 'xls', 'xlsx', 'xlsm', 'ods', 'csv',
  'ppt', 'pptx', 'odp', 'key', 'numbers', 'tif', 'tiff']);
const NOPREVIEW_TYPES = new Set(['application/msword', 'application/vnd.oasis.opendocument.text', 'application/rtf',
  'text/rtf', 'application/vnd.ms-excel', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  'application/vnd.oasis.opendocument.spreadsheet', 'application/vnd.ms-powerpoint',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation', 'image/tiff']);
const SNIFFED_IMAGE = {
  jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp', heic: 'image/heic',
  avif: 'image/avif', svg: 'image/svg+xml',
};
const PREVIEW_KINDS = new Set(['pdf', 'docx', 'image']);

// The extension of a file name: 1 to 8 ASCII letters or digits after the last dot, lower-cased.
export function extOf(name) {
  const m = /\.([A-Za-z0-9]{1,8})$/.exec(String(name ?? '').trim());
  return m ? m[1].toLowerCase() : '';
}

function baseType(type) {
  return String(type ?? '').split(';')[0].trim().toLowerCase();
}

// `pdf`, `docx`, `image`, `nopreview` or `other`; the extension beats the declared type.
export function kindOf(att) {
  const ext = extOf(att?.name);
  if (ext === 'pdf') return 'pdf';
  if (ext === 'docx') return 'docx';
  if (ext in IMAGE_EXT) return 'image';
  if (NOPREVIEW_EXT.has(ext)) return 'nopreview';
  const type = baseType(att?.type);
  if (PDF_TYPES.has(type)) return 'pdf';
  if (type === DOCX_TYPE) return 'docx';
  if (IMAGE_TYPES.has(type)) return 'image';
  if (NOPREVIEW_TYPES.has(type)) return 'nopreview';
  return 'other';
}

export function previewPolicy(att) {
  const kind = kindOf(att);
  if (!PREVIEW_KINDS.has(kind)) return { preview: false, kind, reason: 'unsupported' };
  const size = att?.size === undefined ? NaN : Number(att.size);
  if (!(size >= 0) || size > MAX_PREVIEW_BYTES) return { preview: false, kind, reason: 'too-large' };
  return { preview: true, kind };
}

export function canPreview(att) {
  return previewPolicy(att).preview;
}

function startsWith(bytes, at, values) {
  if (bytes.length < at + values.length) return false;
  for (let i = 0; i < values.length; i += 1) if (bytes[at + i] !== values[i]) return false;
  return true;
}

const ascii = (text) => [...text].map((c) => c.charCodeAt(0));

// The real type of a file from its first bytes (callers pass the first 1,100), or null.
export function sniff(input) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input ?? []);
  const pdf = ascii('%PDF-');
  for (let at = 0; at <= Math.min(1024, bytes.length - 5); at += 1) if (startsWith(bytes, at, pdf)) return 'pdf';
  if (startsWith(bytes, 0, [0x50, 0x4b, 0x03, 0x04])) return 'zip';
  if (startsWith(bytes, 0, [0xff, 0xd8, 0xff])) return 'jpeg';
  if (startsWith(bytes, 0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'png';
  if (startsWith(bytes, 0, ascii('GIF87a')) || startsWith(bytes, 0, ascii('GIF89a'))) return 'gif';
  if (startsWith(bytes, 0, ascii('RIFF')) && startsWith(bytes, 8, ascii('WEBP'))) return 'webp';
  if (startsWith(bytes, 0, ascii('BM'))) return 'bmp';
  if (startsWith(bytes, 4, ascii('ftyp')) && bytes.length >= 12) {
    const brand = String.fromCharCode(...bytes.subarray(8, 12));
    if (brand === 'avif' || brand === 'avis') return 'avif';
    if (['heic', 'heix', 'hevc', 'hevx', 'heim', 'heis', 'mif1', 'msf1'].includes(brand)) return 'heic';
  }
  const text = new TextDecoder('utf-8').decode(bytes.subarray(0, 512)).replace(/^\uFEFF/, '').trimStart().toLowerCase();
  if (text.startsWith('<svg')) return 'svg';
  if ((text.startsWith('<?xml') || text.startsWith('<!--') || text.startsWith('<!doctype svg')) && text.includes('<svg')) {
    return 'svg';
  }
  return null;
}

// How to render: { kind, type }, or { kind: null, error: 'damaged' | 'unsupported' }. The bytes decide
// over the name, and a picture always gets an explicit image type.
export function resolveKind(declared, sniffed, att) {
  if (sniffed === 'pdf') return { kind: 'pdf', type: 'application/pdf' };
  if (declared === 'pdf') return { kind: null, error: 'damaged' };
  if (declared === 'docx') return sniffed === 'zip' ? { kind: 'docx', type: DOCX_TYPE } : { kind: null, error: 'damaged' };
  if (declared === 'image') {
    if (sniffed) return SNIFFED_IMAGE[sniffed] ? { kind: 'image', type: SNIFFED_IMAGE[sniffed] } : { kind: null, error: 'damaged' };
    const type = IMAGE_EXT[extOf(att?.name)] ?? baseType(att?.type);
    if (IMAGE_TYPES.has(type) && type !== 'image/svg+xml') return { kind: 'image', type };
    return { kind: null, error: 'damaged' };
  }
  return { kind: null, error: 'unsupported' };
}

const KIND_BADGES = { pdf: 'PDF', docx: 'DOCX', image: 'IMG' };

export function badgeOf(att) {
  const ext = extOf(att?.name);
  if (ext) return ext.toUpperCase().slice(0, 4);
  return KIND_BADGES[kindOf(att)] ?? 'FILE';
}

export function sizeLabel(n) {
  const bytes = Number.isFinite(Number(n)) ? Number(n) : 0;
  if (bytes < 1048576) return `${Math.max(1, Math.floor(bytes / 1024 + 0.5))} KB`;
  const mb = bytes / 1048576;
  return bytes < 10485760 ? `${mb.toFixed(1)} MB` : `${Math.round(mb)} MB`;
}

const ZOOM_MIN = 0.1;
const ZOOM_MAX = 8;

export function clampZoom(z) {
  const value = Number(z);
  if (typeof z !== 'number' || !Number.isFinite(value) || value === 0) return 1;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, value));
}

// The scale one zoom step in (dir > 0) or out from `scale`: × 1.25 or × 0.8 within the zoom range,
// which reaches down or up to `fit` (the scale that fits the page to the box) when that lies outside
// it, so that a very wide or very small page zooms in steps from where it is and back to its fit,
// never jumping to the end of the range. A scale outside the range only moves towards it, or stays.
export function zoomStep(scale, dir, fit = scale) {
  const now = Number.isFinite(scale) && scale > 0 ? scale : 1;
  const fitted = Number.isFinite(fit) && fit > 0 ? fit : now;
  if (dir > 0) return Math.max(now, Math.min(Math.max(ZOOM_MAX, fitted), now * 1.25));
  return Math.min(now, Math.max(Math.min(ZOOM_MIN, fitted), now * 0.8));
}

// A scale as the zoom counter shows it: whole per cent, with two significant digits below 1 %.
export function zoomLabel(scale) {
  const pct = Number.isFinite(scale) && scale > 0 ? scale * 100 : 0;
  if (pct === 0 || pct >= 0.995) return `${Math.round(pct)}%`;
  if (pct < 0.01) return '<0.01%';
  return `${Number(pct.toPrecision(2))}%`;
}

// --- what a preview may unpack and draw ---

// Checked on the downloaded file, off the page's thread, before anything of it is drawn; a file over
// any of them shows as too large to preview.
export const PREVIEW_LIMITS = Object.freeze({
  parts: 1000, // files in a Word document's archive
  unpacked: 64 * 1024 * 1024, // bytes of all of them unpacked
  markup: 4 * 1024 * 1024, // bytes of its XML parts unpacked
  nodes: 40000, // elements of its XML parts
  pixels: 2 ** 26, // one picture: a picture file, a picture in a Word document, an image in a PDF
  pages: 2000, // pages of a PDF
  svgBytes: 4 * 1024 * 1024, // an SVG picture's text
  svgNodes: 20000, // its elements, each `use` counted with what it repeats
});

const u16 = (b, at, little) => (little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1]);
const u32 = (b, at, little) => (little
  ? (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) + b[at + 3] * 2 ** 24
  : b[at] * 2 ** 24 + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]));
const JPEG_FRAMES = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

function jpegSize(b) {
  let at = 2;
  while (at + 9 < b.length) {
    if (b[at] !== 0xff) return null;
    const marker = b[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (JPEG_FRAMES.has(marker)) return { width: u16(b, at + 7), height: u16(b, at + 5) };
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) at += 2;
    else at += 2 + u16(b, at + 2);
  }
  return null;
}

function webpSize(b) {
  const chunk = String.fromCharCode(...b.subarray(12, 16));
  if (chunk === 'VP8 ' && b.length >= 30) return { width: u16(b, 26, true) & 0x3fff, height: u16(b, 28, true) & 0x3fff };
  if (chunk === 'VP8L' && b.length >= 25) {
    const bits = u32(b, 21, true);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (chunk === 'VP8X' && b.length >= 30) {
    return { width: (b[24] | (b[25] << 8) | (b[26] << 16)) + 1, height: (b[27] | (b[28] << 8) | (b[29] << 16)) + 1 };
  }
  return null;
}

// The largest image spatial extent ('ispe') an HEIF or AVIF file declares (its tiles declare less).
function ispeSize(b) {
  let best = null;
  for (let at = 4; at + 16 <= b.length; at += 1) {
    if (b[at] !== 0x69 || b[at + 1] !== 0x73 || b[at + 2] !== 0x70 || b[at + 3] !== 0x65) continue;
    const size = { width: u32(b, at + 8), height: u32(b, at + 12) };
    if (!best || size.width * size.height > best.width * best.height) best = size;
  }
  return best;
}

// The pixel size a picture file declares in its header, or null (not a raster picture, or not found).
export function pictureSize(input) {
  const b = input instanceof Uint8Array ? input : new Uint8Array(input ?? []);
  switch (sniff(b.subarray(0, 1100))) {
    case 'png': return b.length >= 24 ? { width: u32(b, 16), height: u32(b, 20) } : null;
    case 'gif': return b.length >= 10 ? { width: u16(b, 6, true), height: u16(b, 8, true) } : null;
    case 'bmp': {
      const core = b.length >= 18 && u32(b, 14, true) === 12;
      if (core) return b.length >= 22 ? { width: u16(b, 18, true), height: u16(b, 20, true) } : null;
      return b.length >= 26 ? { width: Math.abs(u32(b, 18, true) | 0), height: Math.abs(u32(b, 22, true) | 0) } : null;
    }
    case 'jpeg': return jpegSize(b);
    case 'webp': return webpSize(b);
    case 'heic': case 'avif': return ispeSize(b);
    default: return null;
  }
}

// Start tags in a piece of XML, counted as bytes stream by: `<` followed by a name character. A tag
// split between two pieces is counted once, through `carry` (whether the last piece ended in `<`).
export function startTags(bytes, carry = false) {
  let count = 0;
  let open = carry;
  for (let i = 0; i < bytes.length; i += 1) {
    const c = bytes[i];
    if (open && ((c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f || c === 0x3a || c >= 0x80)) count += 1;
    open = c === 0x3c;
  }
  return { count, carry: open };
}

// An entity whose text holds markup or other entities, or a parameter entity: it could repeat what
// the count cannot see.
const SVG_ENTITY = /<!ENTITY\s+(?:%|[^>]*["'][^"'>]*[<&%])/;
const SVG_MAX_DEPTH = 2000;

// The tags of an SVG text in order, `{ end: true }` for an end tag and `{ name, attrs, empty }` for a
// start tag; comments, character data, processing instructions and declarations are passed over. One
// pass: each scan moves on past what it read, and an unterminated construct ends the text.
function* svgTags(text) {
  const past = (mark, from) => {
    const at = text.indexOf(mark, from);
    return at < 0 ? -1 : at + mark.length;
  };
  let i = text.indexOf('<');
  while (i >= 0) {
    let next;
    if (text.startsWith('<!--', i)) next = past('-->', i + 4);
    else if (text.startsWith('<![CDATA[', i)) next = past(']]>', i + 9);
    else if (text.startsWith('<?', i)) next = past('?>', i + 2);
    else if (text.startsWith('<!', i)) {
      const close = text.indexOf('>', i);
      const open = text.indexOf('[', i);
      const subset = open >= 0 && open < close ? past(']', open) : i;
      next = subset < 0 ? -1 : past('>', subset);
    } else if (text.startsWith('</', i)) {
      next = past('>', i);
      if (next >= 0) yield { end: true };
    } else {
      let j = i + 1;
      let quote = '';
      for (; j < text.length; j += 1) {
        const c = text[j];
        if (quote) {
          if (c === quote) quote = '';
        } else if (c === '"' || c === "'") quote = c;
        else if (c === '>') break;
      }
      if (j >= text.length) return;
      const inside = text.slice(i + 1, j);
      const name = /^[^\s/]*/.exec(inside)[0];
      if (name) yield { name, attrs: inside.slice(name.length), empty: inside.endsWith('/') };
      next = j + 1;
    }
    if (next < 0) return;
    i = text.indexOf('<', next);
  }
}

// How many elements an SVG picture draws: every element once, and every `use` once more with all
// that it repeats (nested repeats multiply). Infinity for what cannot be counted safely: an entity
// that holds markup or other entities, a `use` that repeats itself. Counting stops above `cap`.
export function svgWeight(text, cap = PREVIEW_LIMITS.svgNodes) {
  const root = { kids: [], href: null };
  const stack = [root];
  const ids = new Map();
  const source = String(text);
  if (SVG_ENTITY.test(source)) return Infinity;
  for (const tag of svgTags(source)) {
    if (tag.end) {
      if (stack.length > 1) stack.pop();
      continue;
    }
    const node = { kids: [], href: null };
    const id = /(?:^|\s)id\s*=\s*(?:"([^"]*)"|'([^']*)')/.exec(tag.attrs);
    if (id) ids.set(id[1] ?? id[2], node);
    if (tag.name.slice(tag.name.indexOf(':') + 1).toLowerCase() === 'use') {
      const href = /(?:^|\s)(?:xlink:)?href\s*=\s*(?:"\s*#([^"]*)"|'\s*#([^']*)')/.exec(tag.attrs);
      if (href) node.href = href[1] ?? href[2];
    }
    stack[stack.length - 1].kids.push(node);
    if (!tag.empty) {
      stack.push(node);
      if (stack.length > SVG_MAX_DEPTH) return Infinity;
    }
  }
  const done = new Map();
  const busy = new Set();
  const weigh = (node, depth) => {
    if (done.has(node)) return done.get(node);
    if (busy.has(node) || depth > SVG_MAX_DEPTH) return Infinity;
    busy.add(node);
    let sum = 1;
    for (const kid of node.kids) {
      sum += weigh(kid, depth + 1);
      if (sum > cap) break;
    }
    const target = node.href !== null ? ids.get(node.href) : null;
    if (target && sum <= cap) sum += weigh(target, depth + 1);
    busy.delete(node);
    done.set(node, sum);
    return sum;
  };
  return weigh(root, 0) - 1;
}

// Reads one file of an archive as it unpacks, handing each piece to `take`, which answers a reason to
// stop (then that is the answer) or nothing; null once the file is read to its end.
function readPart(file, take) {
  return new Promise((resolve) => {
    let settled = false;
    const settle = (value) => {
      if (!settled) {
        settled = true;
        resolve(value);
      }
    };
    const stream = file.internalStream('uint8array');
    stream.on('data', (chunk) => {
      if (settled) return;
      const reason = take(chunk);
      if (reason) {
        stream.pause();
        settle(reason);
      }
    }).on('error', () => settle('damaged')).on('end', () => settle(null)).resume();
  });
}

const XML_PART = /\.(xml|rels)$/i;

// Whether a Word document (a zip archive, read with `JSZip`) stays within `limits` once unpacked:
// { ok: true }, or { ok: false, code: 'too-large' | 'damaged', why }. Every part is unpacked as a
// stream and counted as it comes, so an archive that unpacks to far more stops at the limit.
export async function inspectWordFile(JSZip, data, limits = PREVIEW_LIMITS) {
  const refuse = (why) => ({ ok: false, code: why === 'damaged' ? 'damaged' : 'too-large', why });
  let zip;
  try {
    zip = await JSZip.loadAsync(data);
  } catch {
    return refuse('damaged');
  }
  const files = Object.values(zip.files).filter((f) => !f.dir);
  if (files.length > limits.parts) return refuse('parts');
  let unpacked = 0;
  let markup = 0;
  let nodes = 0;
  for (const file of files) {
    const xml = XML_PART.test(file.name);
    let carry = false;
    let pieces = null;
    const reason = await readPart(file, (chunk) => {
      unpacked += chunk.length;
      if (unpacked > limits.unpacked) return 'unpacked';
      if (xml) {
        markup += chunk.length;
        if (markup > limits.markup) return 'markup';
        const tags = startTags(chunk, carry);
        carry = tags.carry;
        nodes += tags.count;
        if (nodes > limits.nodes) return 'nodes';
      } else {
        // Pictures are kept to be measured; whatever else the archive holds only counts.
        pieces ??= sniff(chunk.subarray(0, 1100)) in SNIFFED_IMAGE ? [] : false;
        if (pieces) pieces.push(chunk);
      }
      return null;
    });
    if (reason) return refuse(reason);
    if (pieces?.length) {
      const part = pieces.length === 1 ? pieces[0] : new Uint8Array(await new Blob(pieces).arrayBuffer());
      const verdict = pictureVerdict(part, limits);
      if (verdict) return refuse(verdict);
    }
  }
  return { ok: true };
}

// Why a picture's bytes are over the limits (its pixels, or an SVG's elements), or null.
export function pictureVerdict(bytes, limits = PREVIEW_LIMITS) {
  const kind = sniff(bytes.subarray(0, 1100));
  if (kind === 'svg') {
    if (bytes.length > limits.svgBytes) return 'svg';
    return svgWeight(new TextDecoder().decode(bytes), limits.svgNodes) > limits.svgNodes ? 'svg' : null;
  }
  const size = pictureSize(bytes);
  return size && size.width * size.height > limits.pixels ? 'pixels' : null;
}
