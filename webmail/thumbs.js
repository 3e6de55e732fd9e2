// Attachment thumbnails: cards of pictures, PDFs and Word documents show the top of their content,
// made lazily when a card comes near the visible area, two at a time, kept in memory only (never in
// the device's storage) for the life of the page. PDF and Word files go through the viewer's own
// loading and sanitising, so a thumbnail has the same protections as a preview, and the same limits:
// a file over them keeps its icon (off-too-large). Pictures are decoded in the viewer's worker.
import { el, lineDrawing } from './ui.js';
import { sniff, resolveKind } from './viewer-types.js';
import {
  thumbEnv, thumbPolicy, pagesLabel, coverRect, Lru, limiter, CACHE_ENTRIES, MAX_CONCURRENT, THUMB_W, THUMB_H,
} from './thumbs-policy.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const LIVE_MAX_WEIGHT = 400 * 1024;
const SWEEP_MS = 2000;

const cache = new Lru(CACHE_ENTRIES);
const inFlight = new Map();
const observed = new Map();
const run = limiter(MAX_CONCURRENT);
let observer = null;
let sweepTimer = null;

export const thumbStats = {
  renders: [],
  errors: [],
  firstShownMs: undefined,
  cacheSize: () => cache.size,
  queue: () => run.stats(),
};
globalThis.__pmThumbStats = thumbStats;

const SMALL_ICONS = {
  picture: ['M4 5h16v14H4z', 'M4 16l5-5 4 4 3-3 4 4', 'M15.5 9.5h.01'],
  document: ['M6 3h9l4 4v14H6z', 'M15 3v4h4', 'M9 12h7', 'M9 16h7'],
  lock: ['M6 11h12v10H6z', 'M8 11V8a4 4 0 0 1 8 0v3'],
  warning: ['M12 3l10 18H2z', 'M12 10v5', 'M12 18v.01'],
};

function smallIcon(name, size = 34) {
  return lineDrawing(SMALL_ICONS[name], { size, stroke: 1.6 });
}

// --- drawing ---

function whiteCanvas(w, h) {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(w));
  canvas.height = Math.max(1, Math.round(h));
  const g = canvas.getContext('2d');
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, canvas.width, canvas.height);
  return { canvas, g };
}

function encode(canvas) {
  let url = canvas.toDataURL('image/webp', 0.8);
  if (!url.startsWith('data:image/webp')) url = canvas.toDataURL('image/jpeg', 0.82);
  canvas.width = 0;
  canvas.height = 0;
  return url;
}

function drawCover(source, sw, sh) {
  const { canvas, g } = whiteCanvas(THUMB_W, THUMB_H);
  const r = coverRect(sw, sh, THUMB_W, THUMB_H);
  g.drawImage(source, r.sx, r.sy, r.sw, r.sh, 0, 0, THUMB_W, THUMB_H);
  return encode(canvas);
}

async function loadImage(url) {
  const img = new Image();
  img.decoding = 'async';
  img.src = url;
  await img.decode();
  return img;
}

// Decoded off the page's thread at twice the thumbnail's width (a picture over the limits is refused
// there); an SVG, or a picture the worker cannot decode, goes through an image element here.
async function drawPicture(blob, type) {
  const viewer = await import('./viewer.js');
  const bitmap = await viewer.decodePicture(blob, type, THUMB_W * 2);
  if (bitmap) {
    try {
      return { src: drawCover(bitmap, bitmap.width, bitmap.height) };
    } finally {
      bitmap.close();
    }
  }
  const url = URL.createObjectURL(new Blob([blob], { type }));
  try {
    const img = await loadImage(url);
    return { src: drawCover(img, img.naturalWidth || 300, img.naturalHeight || 150) };
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function drawPdf(blob) {
  const viewer = await import('./viewer.js');
  const lib = await viewer.pdfCore();
  const doc = viewer.pdfOpen(lib, new Uint8Array(await blob.arrayBuffer()));
  // A thumbnail never asks for a password: the request itself marks the file locked.
  let askedPassword;
  const asked = new Promise((resolve) => {
    askedPassword = resolve;
  });
  doc.task.onPassword = () => askedPassword(null);
  try {
    let pdf;
    try {
      pdf = await Promise.race([doc.task.promise, asked]);
    } catch (error) {
      if (error?.name === 'PasswordException') return { state: 'locked' };
      throw error;
    }
    if (!pdf) return { state: 'locked' };
    const page = await pdf.getPage(1);
    const base = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: THUMB_W / base.width });
    const { canvas, g } = whiteCanvas(THUMB_W, Math.min(THUMB_H, viewport.height));
    await page.render({ canvasContext: g, viewport, annotationMode: lib.AnnotationMode.DISABLE }).promise;
    page.cleanup();
    return { src: encode(canvas), pages: pdf.numPages };
  } finally {
    await doc.close();
  }
}

const LIVE_RULES = `.docx-wrapper{background:#ffffff!important;padding:0!important;margin:0!important;display:block!important}
.docx-wrapper>section.docx{margin:0!important;box-shadow:none!important}`;

async function drawDocx(blob) {
  const viewer = await import('./viewer.js');
  const { css, wrapper } = await viewer.renderDocxSafe(blob);
  const first = [...wrapper.children].find((n) => n.matches('section.docx'));
  if (!first) return { state: 'damaged' };
  const copy = document.importNode(wrapper, false);
  copy.append(document.importNode(viewer.pageTop(first), true));
  const style = `${css}\n${LIVE_RULES}`;
  const host = el('div', { class: 'att-thumb-measure' });
  const root = host.attachShadow({ mode: 'open' });
  const sheet = document.createElement('style');
  sheet.textContent = style;
  root.append(sheet, copy);
  document.body.append(host);
  let width;
  let height;
  try {
    const page = copy.firstElementChild;
    width = Math.ceil(page.offsetWidth || 816);
    height = Math.min(Math.ceil(page.offsetHeight || 1056), Math.ceil((width * THUMB_H) / THUMB_W) + 4);
  } finally {
    host.remove();
  }
  const live = { live: { css: style, page: copy, width }, weight: new XMLSerializer().serializeToString(copy).length + style.length };
  try {
    const markup = new XMLSerializer().serializeToString(copy);
    const escaped = style.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    const svg = `<svg xmlns="${SVG_NS}" width="${width}" height="${height}"><foreignObject width="100%" height="100%">`
      + `<div xmlns="http://www.w3.org/1999/xhtml" style="width:${width}px;height:${height}px;overflow:hidden;background:#fff">`
      + `<style>${escaped}</style>${markup}</div></foreignObject></svg>`;
    const img = await loadImage(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`);
    const scaled = (height * THUMB_W) / width;
    const { canvas, g } = whiteCanvas(THUMB_W, Math.min(THUMB_H, scaled));
    g.drawImage(img, 0, 0, THUMB_W, scaled);
    return { src: encode(canvas) };
  } catch {
    return live;
  }
}

async function draw(att, kind, jmap) {
  const started = performance.now();
  let blob = await jmap().getBlob(att.blobId, att.name, att.type);
  const head = new Uint8Array(await blob.slice(0, 1100).arrayBuffer());
  const resolved = resolveKind(kind, sniff(head), att);
  if (!resolved.kind) return { state: resolved.error === 'damaged' ? 'damaged' : 'none' };
  let entry;
  try {
    if (resolved.kind === 'image') entry = await drawPicture(blob, resolved.type);
    else if (resolved.kind === 'pdf') entry = await drawPdf(blob);
    else entry = await drawDocx(blob);
  } catch (error) {
    // Over the preview limits: no picture, as for a file too large to fetch.
    if (error?.code !== 'too-large') throw error;
    entry = { state: 'too-large' };
  } finally {
    blob = null;
  }
  thumbStats.renders.push({ kind: resolved.kind, ms: performance.now() - started, size: att.size, bytes: entry?.src?.length ?? 0 });
  return entry;
}

function entryFor(att, kind, jmap) {
  const key = att.blobId;
  if (cache.has(key)) return Promise.resolve(cache.get(key));
  if (inFlight.has(key)) return inFlight.get(key);
  const promise = run(() => draw(att, kind, jmap)).catch((error) => {
    thumbStats.errors.push(`${kind}: ${error?.name ?? 'Error'} ${error?.message ?? ''}`.trim());
    return { state: 'damaged' };
  }).then((entry) => {
    if (!(entry.weight > LIVE_MAX_WEIGHT)) cache.set(key, entry);
    return entry;
  }).finally(() => inFlight.delete(key));
  inFlight.set(key, promise);
  return promise;
}

// --- watching cards and chips ---

function sweep() {
  clearTimeout(sweepTimer);
  sweepTimer = setTimeout(() => {
    for (const node of [...observed.keys()]) {
      if (!node.isConnected) {
        observer?.unobserve(node);
        observed.delete(node);
      }
    }
  }, SWEEP_MS);
}

function start(node, job) {
  entryFor(job.att, job.kind, job.jmap).then((entry) => {
    if (!node.isConnected) return;
    job.apply(entry);
    if (entry.src && thumbStats.firstShownMs === undefined) thumbStats.firstShownMs = performance.now() - job.made;
  });
}

function watch(node, job) {
  sweep();
  if (cache.has(job.att.blobId)) {
    job.apply(cache.get(job.att.blobId));
    return;
  }
  if (typeof IntersectionObserver !== 'function') {
    start(node, job);
    return;
  }
  observer ??= new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const found = observed.get(entry.target);
      observer.unobserve(entry.target);
      observed.delete(entry.target);
      if (found) start(entry.target, found);
    }
  }, { rootMargin: '150px 0px' });
  observed.set(node, job);
  observer.observe(node);
}

function liveBox(live) {
  const box = el('div', { class: 'att-thumb-live' });
  const root = box.attachShadow({ mode: 'open' });
  const style = document.createElement('style');
  const zoom = (220 / (live.width || 816)).toFixed(4);
  style.textContent = `${live.css}\n:host{all:initial;display:block;pointer-events:none;overflow:hidden;contain:strict;`
    + `width:100%;height:100%;background:#ffffff}\n.docx-wrapper{zoom:${zoom}}`;
  root.append(style, live.page.cloneNode(true));
  return box;
}

export function setupThumbs({ jmap, open }) {
  const card = (node, att, list = [att]) => {
    const policy = thumbPolicy(att, thumbEnv());
    if (!policy.thumb) {
      node.dataset.thumb = `off-${policy.reason}`;
      return false;
    }
    node.dataset.thumb = 'pending';
    const name = att?.name || 'attachment';
    const area = el('div', { class: 'att-thumb-img' },
      el('div', { class: 'att-thumb-ph att-thumb-wait' }, smallIcon(policy.kind === 'image' ? 'picture' : 'document')));
    const badge = node.querySelector('.att-type');
    const button = el('button', { type: 'button', class: 'att-thumb', 'aria-label': `Open ${name}`, title: `Open ${name}` }, area, badge);
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      open(att, list);
    });
    const line = el('div', { class: 'att-line' }, node.querySelector('.att-name'), node.querySelector('.att-size'));
    const pills = el('div', { class: 'att-pills' }, ...node.querySelectorAll('.att-btn'));
    const strip = el('div', { class: 'att-strip' }, line, pills);
    node.replaceChildren(button, strip);
    node.classList.add('att-thumbcard');
    watch(node, {
      att, kind: policy.kind, jmap, made: performance.now(),
      apply: (entry) => {
        if (entry.src) {
          area.replaceChildren(el('img', { class: 'att-thumb-pic', alt: '', decoding: 'async', draggable: 'false', src: entry.src }));
          if (entry.pages) area.append(el('span', { class: 'att-pages' }, pagesLabel(entry.pages)));
          node.dataset.thumb = 'ready';
        } else if (entry.live) {
          area.replaceChildren(liveBox(entry.live));
          node.dataset.thumb = 'ready';
        } else if (entry.state === 'locked' || entry.state === 'damaged') {
          const locked = entry.state === 'locked';
          area.replaceChildren(el('div', { class: `att-thumb-ph ${locked ? 'att-thumb-locked' : 'att-thumb-damaged'}` },
            smallIcon(locked ? 'lock' : 'warning'), el('span', { class: 'att-thumb-note' }, locked ? 'Password-protected' : 'Can’t show a preview')));
          node.dataset.thumb = entry.state;
        } else node.dataset.thumb = entry.state === 'too-large' ? 'off-too-large' : 'none';
      },
    });
    return true;
  };

  const chip = (node, att) => {
    if (!thumbPolicy(att, thumbEnv()).thumb) return;
    watch(node, {
      att, kind: thumbPolicy(att, thumbEnv()).kind, jmap, made: performance.now(),
      apply: (entry) => {
        if (!entry.src) return;
        const pic = el('img', { class: 'att-chip-thumb', alt: '', src: entry.src });
        const old = node.querySelector('svg');
        if (old) old.replaceWith(pic);
        else node.prepend(pic);
      },
    });
  };

  return { card, chip };
}

// What the set-up reads of the context it receives (from setupViewer, not from the page).
setupThumbs.needs = ['jmap', 'open'];
