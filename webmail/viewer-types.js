// Attachment kinds and the preview policy, without any page: the kind of an attachment from its name
// and declared type, whether the viewer may show it (decided before anything is downloaded), the real
// file type from its first bytes, and the labels and zoom range of the viewer.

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

export function clampZoom(z) {
  const value = Number(z);
  if (typeof z !== 'number' || !Number.isFinite(value) || value === 0) return 1;
  return Math.min(8, Math.max(0.1, value));
}
