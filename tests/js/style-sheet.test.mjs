// The main style sheet (webmail/app.css) read as text, and the files it and the page draw on: every
// design token has its light and dark value, the two dark routes never differ, the contrast targets
// hold for the values actually written, and the typefaces and brand images are the files they should
// be.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { repoRoot, webmailDir } from '../support/paths.mjs';

const css = readFileSync(path.join(webmailDir, 'app.css'), 'utf8');

// The sheet as a flat list of rules: { media: [conditions], selector, decls: Map } for style rules,
// { at: '@font-face', decls } for font faces. Nested @media blocks add their conditions.
function parseSheet(text) {
  const source = text.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  let pos = 0;
  function block(media) {
    while (pos < source.length) {
      const open = source.indexOf('{', pos);
      const close = source.indexOf('}', pos);
      if (close !== -1 && (open === -1 || close < open)) {
        pos = close + 1;
        return;
      }
      if (open === -1) {
        pos = source.length;
        return;
      }
      const head = source.slice(pos, open).trim();
      pos = open + 1;
      if (head.startsWith('@media') || head.startsWith('@supports') || head.startsWith('@container')) {
        const conditions = head.startsWith('@media')
          ? head.slice(6).trim().split(/\s+and\s+/).map((c) => c.trim())
          : [head];
        block([...media, ...conditions]);
      } else if (head.startsWith('@keyframes')) {
        block([...media, head]);
      } else {
        const end = source.indexOf('}', pos);
        const body = source.slice(pos, end);
        pos = end + 1;
        const decls = new Map();
        for (const part of body.split(/;(?![^(]*\))/)) {
          const colon = part.indexOf(':');
          if (colon > 0) decls.set(part.slice(0, colon).trim(), part.slice(colon + 1).trim());
        }
        rules.push(head.startsWith('@') ? { at: head, media, decls } : { media, selector: head.replace(/\s+/g, ' '), decls });
      }
    }
  }
  block([]);
  return rules;
}

const rules = parseSheet(css);
const sameMedia = (a, b) => a.length === b.length && a.every((c) => b.includes(c));
const DARK_SYSTEM = '(prefers-color-scheme: dark)';
const MORE = '(prefers-contrast: more)';
const EXPLICIT_DARK = ':root[data-theme="dark"]';
const SYSTEM_DARK = ':root:not([data-theme="light"])';

function declsOf(selector, media = []) {
  const found = rules.filter((r) => r.selector === selector && sameMedia(r.media, media));
  assert.equal(found.length, 1, `one rule ${selector} under ${media.join(' and ') || 'no condition'}`);
  return found[0].decls;
}

function tokens(decls) {
  return new Map([...decls].filter(([name]) => name.startsWith('--')));
}

const light = tokens(declsOf(':root'));
const darkExplicit = tokens(declsOf(EXPLICIT_DARK));
const darkSystem = tokens(declsOf(SYSTEM_DARK, [DARK_SYSTEM]));

// Tokens every theme defines, and those only the dark look sets (the light look falls back).
const BOTH = [
  '--bg', '--panel', '--panel-2', '--text', '--muted', '--line', '--line-2', '--btn-line', '--brand', '--brand-2',
  '--brand-ink', '--sel', '--danger', '--hull', '--lift', '--radius-btn', '--radius-input',
  '--list-bg', '--card-shadow', '--card-read-bg', '--card-read-line', '--card-read-text', '--card-read-time',
  '--row-unread', '--card-unread-text', '--unread-accent', '--unread-time', '--row-hover', '--row-hover-ring',
  '--row-selected', '--th-other', '--th-own', '--th-pill', '--th-shadow', '--th-shadow-latest', '--th-conv-bg',
  '--att-bg', '--att-ink', '--att-size', '--att-on-white', '--att-thumb-bg', '--att-thumb-ink', '--card-bg',
  '--rc-ok-bg', '--rc-ok', '--rc-warn-bg', '--rc-warn', '--rc-bad-bg', '--rc-bad', '--rc-info-bg', '--rc-info',
  '--rc-go', '--rc-go-hover', '--rc-go-ink',
];
const ALIASES = {
  '--th-text': '--text', '--th-muted': '--muted', '--th-line': '--line', '--th-brand': '--brand',
  '--rc-text': '--text', '--rc-muted': '--muted', '--rc-line': '--line', '--rc-brand': '--brand',
  '--rc-panel': '--panel', '--rc-row': '--line',
};
const DARK_ONLY = ['--header-bg', '--ghost-bg', '--ghost-ink', '--del-bg', '--del-ink'];
const SURFACES = [
  '--bg', '--panel', '--panel-2', '--list-bg', '--card-read-bg', '--row-unread', '--sel', '--row-hover',
  '--row-selected', '--th-other', '--th-own', '--card-bg',
];

// The token values a look ends up with: the base block, then the raised-contrast overrides.
const LOOKS = {
  light: light,
  dark: new Map([...light, ...darkExplicit]),
  'light, raised contrast': new Map([...light, ...tokens(declsOf(':root', [MORE]))]),
  'dark, raised contrast': new Map([...light, ...darkExplicit, ...tokens(declsOf(EXPLICIT_DARK, [MORE]))]),
};

function resolve(look, name, depth = 0) {
  const value = look.get(name);
  assert.ok(value !== undefined, `${name} is defined`);
  const alias = /^var\((--[\w-]+)\)$/.exec(value);
  return alias && depth < 5 ? resolve(look, alias[1], depth + 1) : value;
}

function luminance(hex) {
  const match = /^#([0-9a-f]{6})$/i.exec(hex);
  assert.ok(match, `${hex} is a six-digit colour`);
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(match[1].slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('design tokens', async (t) => {
  await t.test('every token has a light and a dark value; aliases follow the core palette', () => {
    for (const name of BOTH) {
      assert.ok(light.has(name), `${name} in the light look`);
      assert.ok(darkExplicit.has(name), `${name} in the dark look`);
    }
    for (const name of DARK_ONLY) {
      assert.ok(darkExplicit.has(name), `${name} in the dark look`);
      assert.equal(light.has(name), false, `${name} is left to its fallback in the light look`);
    }
    for (const [alias, target] of Object.entries(ALIASES)) assert.equal(light.get(alias), `var(${target})`, alias);
    assert.equal(declsOf(':root').get('color-scheme'), 'light');
    assert.equal(declsOf(EXPLICIT_DARK).get('color-scheme'), 'dark');
  });

  await t.test('the two dark routes carry the same values', () => {
    assert.deepEqual([...darkSystem].sort(), [...darkExplicit].sort());
    assert.equal(declsOf(SYSTEM_DARK, [DARK_SYSTEM]).get('color-scheme'), 'dark');
    assert.deepEqual(tokens(declsOf(SYSTEM_DARK, [MORE, DARK_SYSTEM])), tokens(declsOf(EXPLICIT_DARK, [MORE])));
  });

  await t.test('the dark component rules are the same in both routes', () => {
    const explicit = rules.filter((r) => r.selector?.includes(EXPLICIT_DARK));
    const system = rules.filter((r) => r.selector?.includes(SYSTEM_DARK));
    assert.ok(explicit.length > 10);
    const key = (r, prefix, media) => `${media.slice().sort().join(' and ')} | ${r.selector.split(prefix).join('DARK')} | ${[...r.decls].join(';')}`;
    const fromExplicit = explicit.map((r) => key(r, EXPLICIT_DARK, [...r.media, DARK_SYSTEM]));
    const fromSystem = system.map((r) => key(r, SYSTEM_DARK, r.media));
    assert.deepEqual(fromSystem.sort(), fromExplicit.sort());
    for (const r of explicit) {
      for (const selector of r.selector.split(/,(?![^(]*\))/)) {
        assert.ok(selector.includes(EXPLICIT_DARK), `${selector.trim()} is a dark rule of its own`);
      }
    }
  });

  await t.test('contrast: body text 7:1 and muted text 4.5:1 on every surface, in every look', () => {
    for (const [name, look] of Object.entries(LOOKS)) {
      for (const surface of SURFACES) {
        const ground = resolve(look, surface);
        assert.ok(contrast(resolve(look, '--text'), ground) >= 7, `${name}: --text on ${surface}`);
        for (const muted of ['--muted', '--card-read-text', '--th-muted', '--rc-muted']) {
          assert.ok(contrast(resolve(look, muted), ground) >= 4.5, `${name}: ${muted} on ${surface}`);
        }
      }
    }
  });

  await t.test('contrast: dark controls 3:1 against the card and the page colour; light cards stand out', () => {
    for (const name of ['dark', 'dark, raised contrast']) {
      const look = LOOKS[name];
      for (const ground of ['--panel', '--bg']) {
        for (const control of ['--line', '--btn-line', '--brand']) {
          assert.ok(contrast(resolve(look, control), resolve(look, ground)) >= 3, `${name}: ${control} on ${ground}`);
        }
        assert.ok(contrast(resolve(look, '--danger'), resolve(look, ground)) >= 4.5, `${name}: --danger on ${ground}`);
      }
    }
    for (const name of ['light', 'light, raised contrast']) {
      const look = LOOKS[name];
      assert.ok(contrast(resolve(look, '--row-unread'), resolve(look, '--list-bg')) >= 2, `${name}: cards on the list`);
      for (const ground of ['--panel', '--bg', '--panel-2']) {
        assert.ok(contrast(resolve(look, '--danger'), resolve(look, ground)) >= 4.5, `${name}: --danger on ${ground}`);
        assert.ok(contrast(resolve(look, '--brand-ink'), resolve(look, '--brand')) >= 7, `${name}: text on --brand`);
      }
    }
    assert.ok(contrast(resolve(LOOKS.dark, '--brand-ink'), resolve(LOOKS.dark, '--brand')) >= 7, 'dark: text on --brand');
  });

  await t.test('a contrast check fails on a colour that breaks the target', () => {
    // The light muted text moved one step lighter falls below 4.5:1 on the list background.
    assert.ok(contrast('#353b55', '#a9b4cf') >= 4.5);
    assert.ok(contrast('#5a6078', '#a9b4cf') < 4.5);
  });

  await t.test('every custom property the sheet reads is declared or given by a script', () => {
    const declared = new Set(rules.flatMap((r) => [...r.decls.keys()].filter((n) => n.startsWith('--'))));
    const fromScripts = new Set(['--c', '--dx', '--fi-bg']);
    const read = [...css.matchAll(/var\((--[\w-]+)(,?)/g)];
    const missing = read.filter(([, name, fallback]) => !declared.has(name) && !fromScripts.has(name) && !fallback).map(([, n]) => n);
    assert.deepEqual([...new Set(missing)], []);
  });
});

test('typefaces', async (t) => {
  const faces = rules.filter((r) => r.at === '@font-face');
  const manifest = readFileSync(path.join(repoRoot, 'tools/fonts/fonts.tsv'), 'utf8').split('\n')
    .filter((line) => line && !line.startsWith('#')).map((line) => line.split('\t'));

  await t.test('the @font-face rules name WOFF2 files of the tree, swap, and the weights in use', () => {
    const seen = faces.map((face) => {
      const url = /^url\("([^"]+)"\) format\("woff2"\)$/.exec(face.decls.get('src'));
      assert.ok(url, `${face.decls.get('src')} is one WOFF2 url`);
      assert.ok(url[1].startsWith('/fonts/'), `${url[1]} is an absolute path of the page's origin`);
      const file = path.join(webmailDir, url[1]);
      assert.ok(existsSync(file), `${url[1]} exists`);
      assert.equal(readFileSync(file).subarray(0, 4).toString('latin1'), 'wOF2', `${url[1]} is WOFF2`);
      assert.equal(face.decls.get('font-display'), 'swap');
      return [face.decls.get('font-family'), face.decls.get('font-weight'), url[1]];
    });
    assert.deepEqual(seen, [['"Sora"', '300 700', '/fonts/sora.woff2'], ['"Fraunces"', '600', '/fonts/fraunces-600.woff2']]);
  });

  await t.test('the font files are the package files with the recorded SHA-256, their licences beside them', () => {
    const pkg = JSON.parse(readFileSync(path.join(repoRoot, 'package.json'), 'utf8'));
    assert.deepEqual(manifest.map(([target]) => target).sort(), ['fraunces-600.woff2', 'sora.woff2']);
    for (const [target, name, inner, sha] of manifest) {
      assert.match(pkg.devDependencies[name] ?? '', /^\d+\.\d+\.\d+$/, `${name} is an exact devDependency`);
      const committed = readFileSync(path.join(webmailDir, 'fonts', target));
      assert.equal(createHash('sha256').update(committed).digest('hex'), sha, target);
      const fromPackage = path.join(repoRoot, 'node_modules', name, inner);
      assert.ok(committed.equals(readFileSync(fromPackage)), `${target} equals ${name}/${inner}`);
      const licence = readFileSync(path.join(repoRoot, 'third_party/fonts', `${target.replace(/\.woff2$/, '')}-LICENSE.txt`), 'utf8');
      assert.equal(licence, readFileSync(path.join(repoRoot, 'node_modules', name, 'LICENSE'), 'utf8'));
      assert.match(licence, /SIL OPEN FONT LICENSE Version 1\.1/);
    }
  });
});

test('brand images', async (t) => {
  const brand = (name) => path.join(webmailDir, 'brand', name);

  await t.test('the app icons are PNGs of their sizes', () => {
    for (const size of [32, 180, 192, 512]) {
      const bytes = readFileSync(brand(`app-icon-${size}.png`));
      assert.ok(bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), `${size}: PNG`);
      assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [size, size], `app-icon-${size}.png`);
    }
  });

  await t.test('the drawings: view boxes, corner radii and colours', () => {
    const cases = [
      // file, view box, rounded square [radius, colour] or null, fill colours
      ['favicon.svg', '0 0 120 120', ['24', '#1E2A78'], ['#F4E9D8']],
      ['app-icon-c3.svg', '0 0 120 120', ['30', '#1E2A78'], ['#F4E9D8', '#E07A5F']],
      ['mark-c1-primary.svg', '0 0 64 64', null, ['#1E2A78', '#C8553D']],
      ['mark-c1-on-dark.svg', '0 0 64 64', null, ['#F4E9D8', '#E07A5F']],
    ];
    for (const [file, viewBox, square, colours] of cases) {
      const doc = new JSDOM(readFileSync(brand(file), 'utf8'), { contentType: 'image/svg+xml' }).window.document;
      const svg = doc.documentElement;
      assert.equal(svg.getAttribute('viewBox'), viewBox, file);
      const rect = doc.querySelector('rect');
      assert.deepEqual(rect ? [rect.getAttribute('rx'), rect.getAttribute('fill')] : null, square, file);
      const used = new Set([...doc.querySelectorAll('[fill], [stroke]')].flatMap((n) => [n.getAttribute('fill'), n.getAttribute('stroke')]));
      for (const colour of colours) assert.ok(used.has(colour), `${file} uses ${colour}`);
      assert.equal(doc.querySelectorAll('script, image, foreignObject').length, 0, `${file} draws only shapes`);
    }
  });

  await t.test('every picture the sheet and the page point at exists', () => {
    const page = readFileSync(path.join(webmailDir, 'index.html'), 'utf8');
    const urls = [
      ...[...css.matchAll(/url\("(\/[^"]+)"\)/g)].map((m) => m[1]),
      ...[...page.matchAll(/(?:src|href)="(\/(?:brand|fonts)\/[^"]+)"/g)].map((m) => m[1]),
    ];
    assert.ok(urls.length >= 5);
    for (const url of urls) assert.ok(existsSync(path.join(webmailDir, url)), url);
  });
});
