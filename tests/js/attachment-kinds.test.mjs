// Attachment kinds, the preview policy, file sniffing and labels, and the thumbnail rules: tables of
// cases, including the awkward ones mail programs produce.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAX_PREVIEW_BYTES, extOf, kindOf, previewPolicy, canPreview, sniff, resolveKind, badgeOf, sizeLabel, clampZoom, DOCX_TYPE,
} from '../../webmail/viewer-types.js';
import {
  MAX_THUMB_BYTES, thumbEnv, thumbPolicy, pagesLabel, coverRect, Lru, limiter,
} from '../../webmail/thumbs-policy.js';
import { bytes } from '../support/attachment-files.mjs';

test('extOf and kindOf: the extension beats the declared type, case and parameters ignored', () => {
  for (const [name, ext] of [
    ['report.PDF', 'pdf'], [' photo.jpeg ', 'jpeg'], ['archive.tar.gz', 'gz'], ['x', ''], ['a.toolongext', ''],
    ['a.', ''], ['notes.markdown', 'markdown'], [undefined, ''], ['weird.pdf.', ''], ['ünï.PnG', 'png'],
  ]) assert.equal(extOf(name), ext, String(name));

  for (const [att, kind] of [
    [{ name: 'report.PDF', type: 'application/octet-stream' }, 'pdf'],
    [{ name: 'scan.tiff', type: 'image/png' }, 'nopreview'],
    [{ name: 'x', type: 'Application/PDF' }, 'pdf'],
    [{ type: 'application/pdf; name="a"' }, 'pdf'],
    [{ name: 'letter.docx', type: 'application/zip' }, 'docx'],
    [{ name: 'letter', type: `${DOCX_TYPE};charset=binary` }, 'docx'],
    [{ name: 'fav.ico', type: 'image/x-icon' }, 'other'],
    [{ name: 'pic.svg', type: 'text/plain' }, 'image'],
    [{ type: 'image/x-ms-bmp' }, 'image'],
    [{ name: 'sheet.xlsx' }, 'nopreview'],
    [{ type: 'text/rtf' }, 'nopreview'],
    [{ name: 'data.bin', type: 'image/tiff' }, 'nopreview'],
    [{}, 'other'],
    [null, 'other'],
  ]) assert.equal(kindOf(att), kind, JSON.stringify(att));
});

test('previewPolicy: kinds, the 25 MiB bound and odd sizes', () => {
  assert.equal(MAX_PREVIEW_BYTES, 26214400);
  for (const [att, expected] of [
    [{ name: 'a.pdf', size: 26214400 }, { preview: true, kind: 'pdf' }],
    [{ name: 'a.pdf', size: 26214401 }, { preview: false, kind: 'pdf', reason: 'too-large' }],
    [{ name: 'a.pdf' }, { preview: false, kind: 'pdf', reason: 'too-large' }],
    [{ name: 'a.pdf', size: -1 }, { preview: false, kind: 'pdf', reason: 'too-large' }],
    [{ name: 'a.pdf', size: 'big' }, { preview: false, kind: 'pdf', reason: 'too-large' }],
    [{ name: 'a.png', size: 0 }, { preview: true, kind: 'image' }],
    [{ name: 'a.png', size: null }, { preview: true, kind: 'image' }],
    [{ name: 'a.png', size: '' }, { preview: true, kind: 'image' }],
    [{ name: 'a.docx', size: '12' }, { preview: true, kind: 'docx' }],
    [{ name: 'a.xlsx', size: 10 }, { preview: false, kind: 'nopreview', reason: 'unsupported' }],
    [{ name: 'a.zip', size: 10 }, { preview: false, kind: 'other', reason: 'unsupported' }],
  ]) {
    assert.deepEqual(previewPolicy(att), expected, JSON.stringify(att));
    assert.equal(canPreview(att), expected.preview);
  }
});

test('sniff: every signature, the PDF search window and the SVG text rules', () => {
  const pdfAt = (offset, length = offset + 5) => {
    const b = new Uint8Array(Math.max(length, offset + 5)).fill(0x20);
    b.set(bytes('%PDF-'), offset);
    return b;
  };
  for (const [label, input, expected] of [
    ['pdf at 0', bytes('%PDF-1.7'), 'pdf'],
    ['pdf at the last allowed offset', pdfAt(1024), 'pdf'],
    ['pdf one byte later', pdfAt(1025), null],
    ['zip', bytes([0x50, 0x4b, 0x03, 0x04, 0x14]), 'zip'],
    ['jpeg', bytes([0xff, 0xd8, 0xff, 0xe0]), 'jpeg'],
    ['png', bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), 'png'],
    ['png cut short', bytes([0x89, 0x50, 0x4e, 0x47]), null],
    ['gif87a', bytes('GIF87a'), 'gif'],
    ['gif89a', bytes('GIF89a'), 'gif'],
    ['webp', bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8 '), 'webp'],
    ['riff without webp', bytes('RIFF', [0, 0, 0, 0], 'WAVE'), null],
    ['bmp', bytes('BM', [0, 0]), 'bmp'],
    ['avif', bytes([0, 0, 0, 0x20], 'ftypavif'), 'avif'],
    ['avis', bytes([0, 0, 0, 0x20], 'ftypavis'), 'avif'],
    ...['heic', 'heix', 'hevc', 'hevx', 'heim', 'heis', 'mif1', 'msf1']
      .map((brand) => [`heic brand ${brand}`, bytes([0, 0, 0, 0x18], `ftyp${brand}`), 'heic']),
    ['ftyp of a video', bytes([0, 0, 0, 0x18], 'ftypisom'), null],
    ['svg', bytes('<svg xmlns="http://www.w3.org/2000/svg"/>'), 'svg'],
    ['svg after a byte-order mark and spaces', bytes([0xef, 0xbb, 0xbf], '  \n<SVG>'), 'svg'],
    ['svg after an xml declaration', bytes('<?xml version="1.0"?>\n<svg/>'), 'svg'],
    ['svg after a comment', bytes('<!-- drawn --><svg/>'), 'svg'],
    ['svg doctype', bytes('<!DOCTYPE svg PUBLIC "x"><svg/>'), 'svg'],
    ['xml that is not svg', bytes('<?xml version="1.0"?><html/>'), null],
    ['512 spaces before <svg', bytes(' '.repeat(512), '<svg/>'), null],
    ['html', bytes('<html><svg/></html>'), null],
    ['empty', new Uint8Array(0), null],
  ]) assert.equal(sniff(input), expected, label);
  assert.equal(sniff(bytes('%PDF-').buffer), 'pdf', 'an ArrayBuffer is read too');
});

test('resolveKind: the bytes decide over the name', () => {
  for (const [label, declared, sniffed, att, expected] of [
    ['photo.jpg that is a PDF', 'image', 'pdf', { name: 'photo.jpg' }, { kind: 'pdf', type: 'application/pdf' }],
    ['a pdf without %PDF-', 'pdf', null, { name: 'a.pdf' }, { kind: null, error: 'damaged' }],
    ['a pdf that is a png', 'pdf', 'png', { name: 'a.pdf' }, { kind: null, error: 'damaged' }],
    ['docx that is a zip', 'docx', 'zip', { name: 'a.docx' }, { kind: 'docx', type: DOCX_TYPE }],
    ['docx that is not a zip', 'docx', null, { name: 'a.docx' }, { kind: null, error: 'damaged' }],
    ['png declared jpeg', 'image', 'png', { name: 'a.jpg' }, { kind: 'image', type: 'image/png' }],
    ['svg by its bytes', 'image', 'svg', { name: 'a.png' }, { kind: 'image', type: 'image/svg+xml' }],
    ['an image that is a zip', 'image', 'zip', { name: 'a.png' }, { kind: null, error: 'damaged' }],
    ['icon.png with unknown bytes', 'image', null, { name: 'icon.png' }, { kind: 'image', type: 'image/png' }],
    ['nameless jpeg with unknown bytes', 'image', null, { type: 'image/jpeg' }, { kind: 'image', type: 'image/jpeg' }],
    ['pic.svg with unknown bytes', 'image', null, { name: 'pic.svg' }, { kind: null, error: 'damaged' }],
    ['declared svg with unknown bytes', 'image', null, { type: 'image/svg+xml' }, { kind: null, error: 'damaged' }],
    ['other kind', 'other', 'zip', { name: 'a.zip' }, { kind: null, error: 'unsupported' }],
    ['nopreview that is a PDF', 'nopreview', 'pdf', { name: 'a.doc' }, { kind: 'pdf', type: 'application/pdf' }],
  ]) assert.deepEqual(resolveKind(declared, sniffed, att), expected, label);
});

test('badgeOf, sizeLabel and clampZoom', () => {
  for (const [att, badge] of [
    [{ name: 'photo.jpeg' }, 'JPEG'], [{ name: 'notes.markdown' }, 'MARK'], [{ type: 'application/pdf' }, 'PDF'],
    [{ type: 'application/zip' }, 'FILE'], [{ type: DOCX_TYPE }, 'DOCX'], [{ type: 'image/gif' }, 'IMG'], [{ name: 'a.Pdf' }, 'PDF'],
  ]) assert.equal(badgeOf(att), badge, JSON.stringify(att));
  for (const [n, label] of [
    [0, '1 KB'], [1536, '2 KB'], [1535, '1 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [10380902, '9.9 MB'],
    [10485760, '10 MB'], [undefined, '1 KB'], ['x', '1 KB'], [26214400, '25 MB'],
  ]) assert.equal(sizeLabel(n), label, String(n));
  for (const [z, clamped] of [[12, 8], [0.01, 0.1], [0, 1], [NaN, 1], ['2', 1], [undefined, 1], [1.25, 1.25], [-3, 0.1]]) {
    assert.equal(clampZoom(z), clamped, String(z));
  }
});

test('thumbPolicy: the first matching reason wins', () => {
  const ok = { saveData: false, deviceMemory: null };
  const pic = (size, more = {}) => ({ blobId: 'b1', name: 'a.png', size, ...more });
  for (const [label, att, env, expected] of [
    ['exactly 10 MiB', pic(MAX_THUMB_BYTES), ok, { thumb: true, kind: 'image' }],
    ['one byte more', pic(MAX_THUMB_BYTES + 1), ok, { thumb: false, kind: 'image', reason: 'too-large' }],
    ['null size', pic(null), ok, { thumb: false, kind: 'image', reason: 'too-large' }],
    ['empty size', pic(''), ok, { thumb: false, kind: 'image', reason: 'too-large' }],
    ['no blobId', { name: 'a.png', size: 10 }, ok, { thumb: false, kind: 'image', reason: 'too-large' }],
    ['unsupported before too-large', { name: 'a.zip' }, { saveData: true, deviceMemory: 1 }, { thumb: false, kind: 'other', reason: 'unsupported' }],
    ['nopreview', { blobId: 'b', name: 'a.xlsx', size: 1 }, ok, { thumb: false, kind: 'nopreview', reason: 'unsupported' }],
    ['too-large before save-data', pic(undefined), { saveData: true, deviceMemory: 1 }, { thumb: false, kind: 'image', reason: 'too-large' }],
    ['save-data before low-memory', pic(10), { saveData: true, deviceMemory: 1 }, { thumb: false, kind: 'image', reason: 'save-data' }],
    ['2 GB', pic(10), { saveData: false, deviceMemory: 2 }, { thumb: false, kind: 'image', reason: 'low-memory' }],
    ['3 GB', pic(10), { saveData: false, deviceMemory: 3 }, { thumb: true, kind: 'image' }],
    ['no report', pic(10), ok, { thumb: true, kind: 'image' }],
  ]) assert.deepEqual(thumbPolicy(att, env), expected, label);

  assert.deepEqual(thumbEnv({ connection: { saveData: true }, deviceMemory: 2 }), { saveData: true, deviceMemory: 2 });
  assert.deepEqual(thumbEnv({}), { saveData: false, deviceMemory: null });
  assert.deepEqual(thumbEnv(undefined), { saveData: false, deviceMemory: null });
});

test('pagesLabel and coverRect', () => {
  for (const [n, label] of [[1, '1 page'], [6, '6 pages'], [0, ''], [-2, ''], [undefined, '']]) assert.equal(pagesLabel(n), label);
  const near = (actual, expected) => {
    for (const key of ['sx', 'sy', 'sw', 'sh']) assert.ok(Math.abs(actual[key] - expected[key]) < 1e-9, `${key}: ${actual[key]}`);
  };
  near(coverRect(1000, 1000, 330, 144), { sx: 0, sy: (1000 - 1000 * 144 / 330) / 2, sw: 1000, sh: 1000 * 144 / 330 });
  near(coverRect(1000, 1000, 330, 144, { top: true }), { sx: 0, sy: 0, sw: 1000, sh: 1000 * 144 / 330 });
  near(coverRect(660, 100, 330, 144), { sx: (660 - 100 * 330 / 144) / 2, sy: 0, sw: 100 * 330 / 144, sh: 100 });
  assert.deepEqual(coverRect(0, 10, 330, 144), { sx: 0, sy: 0, sw: 0, sh: 0 });
  assert.deepEqual(coverRect(10, 10, 330, -1), { sx: 0, sy: 0, sw: 0, sh: 0 });
});

test('Lru: refresh on get, eviction order, and the evict callback', () => {
  const evicted = [];
  const lru = new Lru(3, (v) => evicted.push(v));
  lru.set('a', 1).set('b', 2).set('c', 3);
  assert.equal(lru.get('a'), 1);
  lru.set('d', 4);
  assert.deepEqual(evicted, [2], 'b was the least recent after a was read');
  lru.set('c', 3);
  assert.deepEqual(evicted, [2], 'the same value set again is not evicted');
  lru.set('c', 30);
  assert.deepEqual(evicted, [2, 3], 'a replaced value is evicted');
  lru.set('e', 5);
  assert.deepEqual(evicted, [2, 3, 1], 'a is now the least recent');
  assert.equal(lru.size, 3);
  assert.equal(lru.has('a'), false);
  assert.equal(lru.get('missing'), undefined);
  lru.clear();
  assert.deepEqual(evicted.slice(3).sort(), [30, 4, 5].sort());
  assert.equal(lru.size, 0);

  const plain = new Lru();
  for (let i = 1; i <= 41; i += 1) plain.set(`k${i}`, i);
  assert.equal(plain.size, 40);
  assert.equal(plain.has('k1'), false, 'the 41st entry evicts the first');
});

test('limiter: start order and at most the limit at once', async () => {
  const run = limiter(2);
  const started = [];
  const gates = [];
  const results = [];
  for (let i = 0; i < 5; i += 1) {
    results.push(run(() => {
      started.push(i);
      return new Promise((resolve, reject) => gates.push({ resolve, reject, i }));
    }));
  }
  const outcome = Promise.allSettled(results);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  await settle();
  assert.deepEqual(started, [0, 1]);
  assert.deepEqual(run.stats(), { running: 2, waiting: 3 });
  gates[1].resolve('one');
  await settle();
  assert.deepEqual(started, [0, 1, 2]);
  gates[0].reject(new Error('zero'));
  await settle();
  assert.deepEqual(started, [0, 1, 2, 3]);
  gates[2].resolve('two');
  gates[3].resolve('three');
  await settle();
  assert.deepEqual(started, [0, 1, 2, 3, 4]);
  assert.deepEqual(run.stats(), { running: 1, waiting: 0 });
  gates[4].resolve('four');
  assert.deepEqual((await outcome).map((o) => o.value ?? o.reason.message), ['zero', 'one', 'two', 'three', 'four']);
  assert.deepEqual(run.stats(), { running: 0, waiting: 0 });
  assert.equal(await limiter()(() => 7), 7, 'a plain value is answered too');
});
