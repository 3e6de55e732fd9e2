// The libraries under webmail/vendor/ are exactly the listed files of their npm packages, with the
// recorded SHA-256, at the versions package.json pins; nothing else is shipped beside them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, webmailDir } from '../support/paths.mjs';

const vendorDir = path.join(webmailDir, 'vendor');
const rows = readFileSync(path.join(repoRoot, 'tools/vendor/vendor.tsv'), 'utf8').split('\n')
  .filter((line) => line && !line.startsWith('#')).map((line) => line.split('\t'));
const pkg = JSON.parse(readFileSync(path.join(repoRoot, 'package.json'), 'utf8'));

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [path.relative(vendorDir, full)];
  });
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

test('the vendored files are the package files with the recorded SHA-256', () => {
  const wrong = [];
  for (const [target, name, file, sha] of rows) {
    const committed = readFileSync(path.join(vendorDir, target));
    const original = readFileSync(path.join(repoRoot, 'node_modules', name, file));
    if (sha256(committed) !== sha || !committed.equals(original)) wrong.push(target);
  }
  assert.deepEqual(wrong, []);
});

test('the tree holds the listed files and VERSIONS.txt, and none of the left-out ones', () => {
  const listed = rows.map((r) => r[0]).concat('VERSIONS.txt').sort();
  assert.deepEqual(files(vendorDir).sort(), listed);
  const leftOut = listed.filter((f) => /sandbox|quickjs|renderer|\.map$|\.mjs$|image_decoders/.test(f));
  assert.deepEqual(leftOut, []);
  for (const needed of ['pdfjs/pdf.min.js', 'pdfjs/pdf.worker.min.js', 'pdfjs/pdf_viewer.js', 'pdfjs/pdf_viewer.css',
    'pdfjs/wasm/openjpeg.wasm', 'pdfjs/cmaps/UniJIS-UCS2-H.bcmap', 'pdfjs/standard_fonts/FoxitSerif.pfb',
    'jszip/jszip.min.js', 'docx-preview/docx-preview.min.js']) assert.ok(listed.includes(needed), needed);
});

test('VERSIONS.txt names each package at its pinned version with its licence files beside it', () => {
  const lines = readFileSync(path.join(vendorDir, 'VERSIONS.txt'), 'utf8').split('\n')
    .filter((line) => line && !line.startsWith('#')).map((line) => line.split('\t'));
  assert.deepEqual(lines.map((l) => l[0]).sort(), [...new Set(rows.map((r) => r[1]))].sort());
  for (const [name, version, licence, licenceFiles] of lines) {
    assert.equal(pkg.devDependencies[name], version, `${name} is pinned exactly`);
    const installed = JSON.parse(readFileSync(path.join(repoRoot, 'node_modules', name, 'package.json'), 'utf8'));
    assert.equal(licence, installed.license);
    assert.ok(licenceFiles.split(' ').length >= 1);
    for (const f of licenceFiles.split(' ')) assert.ok(statSync(path.join(vendorDir, f)).size > 0, f);
  }
});
