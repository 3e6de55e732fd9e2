// What a preview may unpack and draw: the zoom steps at extreme scales, the pixel size a picture
// declares, the elements an SVG draws with its repeats, and the unpacking of Word documents built to
// explode, each against small limits (and the real ones where the fixture stays small).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import JSZip from 'jszip';
import {
  zoomStep, zoomLabel, pictureSize, startTags, svgWeight, inspectWordFile, pictureVerdict, PREVIEW_LIMITS,
} from '../../webmail/viewer-types.js';
import { bytes } from '../support/attachment-files.mjs';

const be16 = (n) => [n >> 8, n & 255];
const be32 = (n) => [n >>> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255];
const le16 = (n) => [n & 255, n >> 8];
const le24 = (n) => [n & 255, (n >> 8) & 255, n >> 16];
const le32 = (n) => [n & 255, (n >> 8) & 255, (n >> 16) & 255, n >>> 24];

test('zoom steps move from the current scale, also far outside the zoom range', () => {
  for (const [scale, dir, fit, next] of [
    [1, 1, 1, 1.25], [1, -1, 1, 0.8], [7, 1, 1, 8], [8, 1, 1, 8], [0.11, -1, 1, 0.1], [0.1, -1, 1, 0.1],
    // A page 200,000 points wide fits at about 0.5 %: a step in is a step, not a jump to 10 %, and
    // steps out lead back to the fit and no further.
    [0.005, 1, 0.005, 0.00625], [0.00625, -1, 0.005, 0.005], [0.005, -1, 0.005, 0.005], [0.2, -1, 0.005, 0.16],
    // A page one point wide fits far above 800 %: zooming in stops at the fit, never zooms out.
    [12, 1, 12, 12], [12, -1, 12, 12 * 0.8], [9.6, 1, 12, 12],
    // Without a fit, a scale outside the range stays where it is rather than jump.
    [0.005, -1, undefined, 0.005], [12, 1, undefined, 12],
    [0, 1, 1, 1.25], [NaN, -1, 1, 0.8],
  ]) assert.ok(Math.abs(zoomStep(scale, dir, fit) - next) < 1e-12, `${scale} ${dir} ${fit}: ${zoomStep(scale, dir, fit)}`);

  for (const [scale, label] of [
    [1, '100%'], [1.234, '123%'], [0.1, '10%'], [0.01, '1%'], [0.005, '0.5%'], [0.00123, '0.12%'], [0.00999, '1%'],
    [0.0000001, '<0.01%'], [25, '2500%'], [0, '0%'], [NaN, '0%'],
  ]) assert.equal(zoomLabel(scale), label, String(scale));
});

test('pictureSize reads the size each picture format declares', () => {
  const jpeg = (...segments) => bytes([0xff, 0xd8], ...segments, [0xff, 0xd9]);
  const app = (n) => [0xff, 0xe1, ...be16(n + 2), ...new Array(n).fill(0x41)];
  const sof = (marker, w, h) => [0xff, marker, ...be16(17), 8, ...be16(h), ...be16(w), 3, ...new Array(9).fill(0)];
  for (const [label, input, size] of [
    ['png', bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), 'IHDR', be32(20000), be32(30000)), { width: 20000, height: 30000 }],
    ['gif', bytes('GIF89a', le16(640), le16(480)), { width: 640, height: 480 }],
    ['bmp', bytes('BM', le32(0), le32(0), le32(54), le32(40), le32(300), le32(-200 >>> 0)), { width: 300, height: 200 }],
    ['old bmp', bytes('BM', le32(0), le32(0), le32(26), le32(12), le16(30), le16(20)), { width: 30, height: 20 }],
    ['baseline jpeg after a long Exif segment', jpeg(app(5000), sof(0xc0, 4032, 3024)), { width: 4032, height: 3024 }],
    ['progressive jpeg', jpeg(app(4), sof(0xc2, 64, 48)), { width: 64, height: 48 }],
    ['jpeg without a frame', jpeg(app(10)), null],
    ['webp VP8', bytes('RIFF', le32(0), 'WEBPVP8 ', le32(0), [0, 0, 0, 0x9d, 0x01, 0x2a], le16(1024), le16(768)), { width: 1024, height: 768 }],
    ['webp VP8L', bytes('RIFF', le32(0), 'WEBPVP8L', le32(0), [0x2f], le32((99) | (49 << 14))), { width: 100, height: 50 }],
    ['webp VP8X', bytes('RIFF', le32(0), 'WEBPVP8X', le32(10), le32(0), le24(16383), le24(8191)), { width: 16384, height: 8192 }],
    ['avif: the largest extent it declares', bytes(be32(24), 'ftypavif', be32(0), be32(20), 'ispe', be32(0), be32(512), be32(512),
      be32(20), 'ispe', be32(0), be32(8000), be32(9000)), { width: 8000, height: 9000 }],
    ['svg', bytes('<svg width="100000" height="100000"/>'), null],
    ['not a picture', bytes('%PDF-1.7'), null],
    ['png cut short', bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13)), null],
  ]) assert.deepEqual(pictureSize(input), size, label);
});

test('startTags counts start tags across pieces, and nothing else', () => {
  const text = '<?xml version="1.0"?><!-- c --><w:p a="1"><w:r/></w:p><ü/>';
  const whole = startTags(new TextEncoder().encode(text));
  assert.deepEqual(whole, { count: 3, carry: false });
  const enc = new TextEncoder().encode(text);
  for (let cut = 0; cut <= enc.length; cut += 1) {
    const a = startTags(enc.subarray(0, cut));
    const b = startTags(enc.subarray(cut), a.carry);
    assert.equal(a.count + b.count, 3, `cut at ${cut}`);
  }
});

test('svgWeight counts what an SVG draws, with each repeat multiplied out', () => {
  const nested = (levels, fan = 10) => {
    let defs = '<rect id="l0" width="1" height="1"/>';
    for (let i = 1; i <= levels; i += 1) defs += `<g id="l${i}">${`<use href="#l${i - 1}"/>`.repeat(fan)}</g>`;
    return `<svg xmlns="http://www.w3.org/2000/svg"><defs>${defs}</defs><use href="#l${levels}"/></svg>`;
  };
  for (const [label, svg, weight] of [
    ['flat', '<svg><rect/><circle r="1"></circle><!-- <rect/> --><![CDATA[<rect/>]]></svg>', 3],
    ['a use counts what it repeats', '<svg><rect id="a"/><use xlink:href="#a"/><use href=\'#a\'/></svg>', 6],
    ['a use of a missing id', '<svg><use href="#nothing"/></svg>', 2],
    ['a doctype with a harmless entity', '<!DOCTYPE svg [<!ENTITY ns "http://www.w3.org/2000/svg">]><svg xmlns="&ns;"><g/></svg>', 2],
    // Each level is a group of ten uses of the one below: 1, 21, 221 and 2221 elements drawn; the
    // definitions count once, and the use of the top level once more.
    ['three levels of ten', nested(3), 1 + (1 + 1 + 21 + 221 + 2221) + (1 + 2221)],
    ['a use of itself', '<svg><g id="a"><use href="#a"/></g></svg>', Infinity],
    ['two uses of each other', '<svg><use id="a" href="#b"/><use id="b" href="#a"/></svg>', Infinity],
    ['an entity that holds markup', '<!DOCTYPE svg [<!ENTITY r "<rect/><rect/>">]><svg>&r;</svg>', Infinity],
    ['an entity that repeats entities', '<!DOCTYPE svg [<!ENTITY a "x"><!ENTITY b "&a;&a;">]><svg/>', Infinity],
    ['a parameter entity', '<!DOCTYPE svg [<!ENTITY % p "x">]><svg/>', Infinity],
  ]) assert.equal(svgWeight(svg, 1e9), weight, label);

  // Text built to make a scanner go back and forth is read in one pass (each of these would take hours
  // if every "<" started a scan to the end).
  for (const [label, svg, weight] of [
    ['unterminated comments', `<svg>${'<!--'.repeat(250000)}`, 1],
    ['tags that never close', `<svg>${'<a'.repeat(500000)}`, 1],
    ['a quote that never closes', `<svg><a b="${'<a '.repeat(250000)}`, 1],
    ['an unterminated internal subset', `<!DOCTYPE svg [${'<!x'.repeat(250000)}`, 0],
  ]) assert.equal(svgWeight(svg), weight, label);

  // Five levels of ten draw 100,000 rectangles from 1.4 KB; counting stops soon after the cap.
  assert.ok(svgWeight(nested(5)) > PREVIEW_LIMITS.svgNodes);
  assert.ok(svgWeight(nested(8)) < 10 * PREVIEW_LIMITS.svgNodes, 'counting stops near the cap');
  assert.ok(svgWeight(nested(2)) <= PREVIEW_LIMITS.svgNodes);
});

const CONTENT_TYPES = '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>';
const PARAGRAPH = '<w:p><w:r><w:t>a</w:t></w:r></w:p>';
const documentXml = (paragraphs) => `<?xml version="1.0"?><w:document xmlns:w="w"><w:body>${PARAGRAPH.repeat(paragraphs)}</w:body></w:document>`;

async function wordFile(parts) {
  const zip = new JSZip();
  for (const [name, content] of Object.entries({ '[Content_Types].xml': CONTENT_TYPES, ...parts })) zip.file(name, content);
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE', compressionOptions: { level: 9 } });
}

test('inspectWordFile unpacks as a stream and stops at the first limit passed', async () => {
  const small = { ...PREVIEW_LIMITS, parts: 4, unpacked: 200000, markup: 100000, nodes: 3000, pixels: 1000000, svgNodes: 100 };
  const png = (w, h) => bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), 'IHDR', be32(w), be32(h), new Array(200).fill(0));
  const cases = [
    ['a plain document', { 'word/document.xml': documentXml(10) }, { ok: true }],
    ['too many parts', Object.fromEntries(Array.from({ length: 5 }, (_, i) => [`word/p${i}.xml`, '<a/>'])), 'parts'],
    ['too many elements', { 'word/document.xml': documentXml(1000) }, 'nodes'],
    ['too much markup', { 'word/document.xml': `<w:document>${' '.repeat(100001)}</w:document>` }, 'markup'],
    ['too much unpacked', { 'word/document.xml': documentXml(1), 'word/media/blob.bin': new Uint8Array(200001) }, 'unpacked'],
    ['a picture of too many pixels', { 'word/document.xml': documentXml(1), 'word/media/a.png': png(2000, 1000) }, 'pixels'],
    ['a picture within the limit', { 'word/document.xml': documentXml(1), 'word/media/a.png': png(1000, 1000) }, { ok: true }],
    ['an SVG picture that repeats itself', { 'word/media/a.svg': '<svg><g id="a"><use href="#a"/></g></svg>' }, 'svg'],
  ];
  for (const [label, parts, expected] of cases) {
    const answer = await inspectWordFile(JSZip, await wordFile(parts), small);
    assert.deepEqual(answer, typeof expected === 'string' ? { ok: false, code: 'too-large', why: expected } : expected, label);
  }
  assert.deepEqual(await inspectWordFile(JSZip, bytes('not a zip at all')), { ok: false, code: 'damaged', why: 'damaged' });
});

test('a 20 KB Word document of 200,000 paragraphs is refused at the real limits', async () => {
  const file = await wordFile({ 'word/document.xml': documentXml(200000) });
  assert.ok(file.length < 40000, `${file.length} bytes`);
  assert.deepEqual(await inspectWordFile(JSZip, file), { ok: false, code: 'too-large', why: 'nodes' });
});

test('pictureVerdict: pixels of raster pictures, elements of SVG pictures', () => {
  const png = (w, h) => bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), 'IHDR', be32(w), be32(h));
  assert.equal(pictureVerdict(png(8192, 8192)), null, 'exactly the pixel limit');
  assert.equal(pictureVerdict(png(8192, 8193)), 'pixels');
  assert.equal(pictureVerdict(bytes('<svg><rect/></svg>')), null);
  assert.equal(pictureVerdict(bytes('<svg><g id="a"><use href="#a"/></g></svg>')), 'svg');
  assert.equal(pictureVerdict(new TextEncoder().encode(`<svg>${' '.repeat(PREVIEW_LIMITS.svgBytes)}</svg>`)), 'svg', 'too long to count');
  assert.equal(pictureVerdict(bytes('GIF89a')), null, 'a header cut short is left to the decoder');
});
