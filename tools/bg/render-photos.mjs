#!/usr/bin/env node
// Renders the sea pictures of the photo background and lists them for the page.
//
//   node tools/bg/render-photos.mjs
//
// Each picture is drawn here (value noise, no source photographs) at 2560×1600 and written as WebP at
// the widths 720, 1280, 1920 and 2560 by Debian's `cwebp` (package webp) into tools/jmap-server/bg/,
// named <slug>.<ten hex digits of the file's SHA-256>.<width>.webp; files of earlier renders are
// removed. Then webmail/ocean-photos.js is written anew with the names and sizes. Run it after
// changing a picture and commit both. The pictures are the project's own (licence "Ours").
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const OUT = path.join(ROOT, 'tools', 'jmap-server', 'bg');
const LIST = path.join(ROOT, 'webmail', 'ocean-photos.js');
const W = 2560;
const H = 1600;
const WIDTHS = [720, 1280, 1920, 2560];

// --- noise ---

function hash2(ix, iy, seed) {
  let h = (ix * 374761393 + iy * 668265263 + seed * 2147483647) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}

const fade = (t) => t * t * (3 - 2 * t);

function noise(x, y, seed) {
  const ix = Math.floor(x);
  const iy = Math.floor(y);
  const fx = fade(x - ix);
  const fy = fade(y - iy);
  const a = hash2(ix, iy, seed);
  const b = hash2(ix + 1, iy, seed);
  const c = hash2(ix, iy + 1, seed);
  const d = hash2(ix + 1, iy + 1, seed);
  return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}

function fbm(x, y, seed, octaves = 5) {
  let sum = 0;
  let amp = 0.5;
  let norm = 0;
  for (let o = 0; o < octaves; o += 1) {
    sum += amp * noise(x, y, seed + o * 17);
    norm += amp;
    x = x * 2.03 + 11.7;
    y = y * 2.01 + 5.3;
    amp *= 0.5;
  }
  return sum / norm;
}

// A network of bright lines, as sunlight makes on a shallow floor.
function caustic(x, y, seed) {
  const wx = x + 1.6 * fbm(x * 0.5, y * 0.5, seed + 3, 3);
  const wy = y + 1.6 * fbm(x * 0.5 + 7, y * 0.5 + 3, seed + 5, 3);
  const n = fbm(wx, wy, seed, 3);
  return Math.pow(1 - Math.min(1, Math.abs(n - 0.5) * 6), 3);
}

const mix = (a, b, t) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
const clamp = (v, lo = 0, hi = 1) => Math.max(lo, Math.min(hi, v));
const smooth = (e0, e1, v) => fade(clamp((v - e0) / (e1 - e0)));
const hex = (s) => [parseInt(s.slice(1, 3), 16), parseInt(s.slice(3, 5), 16), parseInt(s.slice(5, 7), 16)];

// --- the pictures: each maps (u, v) in [0,1)² (v down) to an RGB triple of 0–255 ---

function seaUnderSky({ sky, haze, deep, near, sun, sunX, horizon, glow }) {
  return (u, v) => {
    if (v < horizon) {
      const t = v / horizon;
      let c = mix(sky, haze, Math.pow(t, 1.6));
      const d = Math.hypot((u - sunX) * 1.6, v - horizon * 0.72);
      c = mix(c, sun, clamp(glow * Math.exp(-d * 7)));
      const cloud = smooth(0.55, 0.8, fbm(u * 3, v * 12, 41, 5)) * (0.35 + 0.65 * t);
      return mix(c, mix(haze, [255, 255, 255], 0.5), cloud * 0.45);
    }
    const dy = (v - horizon) / (1 - horizon);
    const z = 1 / (dy + 0.02);
    const wu = (u - 0.5) * z * 0.6;
    const wv = z * 1.4;
    const waves = fbm(wu * 3, wv * 7, 7, 6);
    const ridge = fbm(wu * 3 + 0.01 * z, wv * 7 + 0.02, 7, 6) - waves;
    let c = mix(haze, deep, smooth(0, 0.12, dy));
    c = mix(c, near, smooth(0.35, 1, dy) * 0.8);
    c = mix(c, mix(deep, [0, 0, 0], 0.3), clamp((0.5 - waves) * 0.9));
    c = mix(c, mix(near, [255, 255, 255], 0.4), clamp((waves - 0.55) * 2.5) * (0.4 + dy * 0.6));
    const glitterBand = Math.exp(-Math.pow((u - sunX) / (0.05 + dy * 0.3), 2));
    const glitter = clamp((ridge * 40 + waves - 0.55) * 3) * glitterBand;
    return mix(c, sun, clamp(glitter * glow));
  };
}

function shallows({ sand, water, deep, seed }) {
  return (u, v) => {
    const x = u * 8;
    const y = v * 5;
    const depth = fbm(u * 2.2, v * 1.5, seed, 5);
    const ripples = fbm(x * 1.3 + v * 4, y * 3.5, seed + 9, 4);
    let c = mix(sand, water, smooth(0.2, 0.7, depth));
    c = mix(c, deep, smooth(0.62, 0.85, depth));
    const light = caustic(x, y, seed + 20) * (1 - smooth(0.55, 0.8, depth));
    c = mix(c, [255, 255, 240], light * 0.45);
    const shade = (ripples - 0.5) * 0.25;
    return c.map((k) => k * (1 + shade));
  };
}

function reefEdge({ sand, water, deep, coral, seed }) {
  return (u, v) => {
    const edge = 0.45 + 0.25 * (u - 0.5) + 0.18 * (fbm(u * 3, v * 3, seed, 5) - 0.5) + 0.1 * Math.sin(u * 5);
    const d = v - edge;
    let c = mix(deep, water, smooth(-0.12, 0.02, d));
    const patch = fbm(u * 14, v * 9, seed + 4, 5);
    c = mix(c, mix(coral, deep, 0.3), smooth(0.52, 0.7, patch) * smooth(-0.04, 0.08, d) * 0.85);
    c = mix(c, sand, smooth(0.1, 0.45, d) * smooth(0.3, 0.6, fbm(u * 4, v * 6, seed + 8, 4)));
    const light = caustic(u * 18, v * 12, seed + 30) * smooth(0, 0.2, d);
    c = mix(c, [240, 255, 250], light * 0.3);
    const foam = smooth(0.012, 0, Math.abs(d + 0.02)) * smooth(0.5, 0.75, fbm(u * 40, v * 10, seed + 6, 3));
    return mix(c, [255, 255, 255], foam * 0.7);
  };
}

function deepBlue({ top, bottom, seed }) {
  return (u, v) => {
    let c = mix(top, bottom, Math.pow(v, 0.8));
    const ang = Math.atan2(u - 0.62, v + 0.35);
    const rays = fbm(ang * 22, 0.5, seed, 4);
    const ray = smooth(0.52, 0.75, rays) * (1 - smooth(0.1, 0.95, v));
    c = mix(c, [200, 245, 255], ray * 0.35);
    const surf = caustic(u * 16, v * 4, seed + 2) * smooth(0.16, 0, v);
    c = mix(c, [230, 255, 255], surf * 0.5);
    const mote = smooth(0.9, 0.97, noise(u * 420, v * 260, seed + 7)) * 0.35 * (1 - v);
    return mix(c, [220, 240, 255], mote);
  };
}

function surfaceFromBelow({ bright, water, dark, seed }) {
  return (u, v) => {
    const r = Math.hypot((u - 0.5) * 1.6, v - 0.1);
    let c = mix(bright, water, smooth(0.05, 0.7, r));
    c = mix(c, dark, smooth(0.6, 1.2, r));
    const light = caustic(u * 10 + r * 3, v * 7, seed) * (1 - smooth(0.3, 0.9, r));
    return mix(c, [245, 255, 255], light * 0.55);
  };
}

const PICTURES = [
  {
    slug: 'open-sea', caption: 'Open sea at noon',
    draw: seaUnderSky({ sky: hex('#3d8fd1'), haze: hex('#cfe6f2'), deep: hex('#0c4a78'), near: hex('#1f7fa3'), sun: hex('#fff6da'), sunX: 0.68, horizon: 0.36, glow: 0.85 }),
  },
  {
    slug: 'shallows', caption: 'Turquoise shallows from above',
    draw: shallows({ sand: hex('#e9dcb8'), water: hex('#39c0c4'), deep: hex('#13709a'), seed: 101 }),
  },
  {
    slug: 'reef-edge', caption: 'Reef edge from the air',
    draw: reefEdge({ sand: hex('#d8e8d2'), water: hex('#3cc3c9'), deep: hex('#0a3f78'), coral: hex('#5d6f62'), seed: 202 }),
  },
  {
    slug: 'deep-blue', caption: 'Sunbeams in deep water',
    draw: deepBlue({ top: hex('#2fa3c9'), bottom: hex('#061d47'), seed: 303 }),
  },
  {
    slug: 'dusk-swell', caption: 'Swell at dusk',
    draw: seaUnderSky({ sky: hex('#3b4f8c'), haze: hex('#f2b38f'), deep: hex('#1d2855'), near: hex('#34457a'), sun: hex('#ffd9a6'), sunX: 0.3, horizon: 0.42, glow: 0.95 }),
  },
  {
    slug: 'surface-below', caption: 'The surface from below',
    draw: surfaceFromBelow({ bright: hex('#b7f0ef'), water: hex('#1593a8'), dark: hex('#073a5e'), seed: 404 }),
  },
];

function render(draw) {
  const header = Buffer.from(`P6\n${W} ${H}\n255\n`, 'ascii');
  const pixels = Buffer.alloc(W * H * 3);
  let i = 0;
  for (let y = 0; y < H; y += 1) {
    for (let x = 0; x < W; x += 1) {
      const c = draw(x / W, y / H);
      pixels[i++] = clamp(Math.round(c[0]), 0, 255);
      pixels[i++] = clamp(Math.round(c[1]), 0, 255);
      pixels[i++] = clamp(Math.round(c[2]), 0, 255);
    }
  }
  return Buffer.concat([header, pixels]);
}

const work = mkdtempSync(path.join(tmpdir(), 'ocean-photos-'));
for (const name of readdirSync(OUT, { withFileTypes: true }).filter((e) => e.isFile() && e.name.endsWith('.webp'))) {
  unlinkSync(path.join(OUT, name.name));
}
const listed = [];
try {
  for (const picture of PICTURES) {
    const source = path.join(work, `${picture.slug}.ppm`);
    writeFileSync(source, render(picture.draw));
    const files = {};
    for (const width of WIDTHS) {
      const target = path.join(work, `${picture.slug}.${width}.webp`);
      execFileSync('cwebp', ['-quiet', '-q', '72', '-m', '6', '-metadata', 'none', '-resize', String(width), String(Math.round(width * H / W)), source, '-o', target]);
      const bytes = readFileSync(target);
      const tag = createHash('sha256').update(bytes).digest('hex').slice(0, 10);
      const name = `${picture.slug}.${tag}.${width}.webp`;
      writeFileSync(path.join(OUT, name), bytes);
      files[width] = [name, bytes.length];
      console.log(`${name} ${bytes.length}`);
    }
    listed.push({ slug: picture.slug, caption: picture.caption, files });
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const lines = listed.map((p) => {
  const files = WIDTHS.map((w) => `'${w}': ['${p.files[w][0]}', ${p.files[w][1]}]`).join(', ');
  return `  {\n    slug: '${p.slug}', caption: '${p.caption}', author: 'Pelora Mail', site: 'AI-generated', url: '', licence: 'Ours',\n    files: { ${files} },\n  },`;
});
writeFileSync(LIST, `// The photos of the ocean background, in display and rotation order. Written by
// tools/bg/render-photos.mjs together with the files the service serves under /bg/; do not edit.
export const OCEAN_PHOTOS = Object.freeze([
${lines.join('\n')}
].map((photo) => Object.freeze(photo)));
`);
console.log(path.relative(ROOT, LIST));
