// The policy's script digests are those openssl computes over the same files, for the fixture tree
// and for the real front end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { packTree } from '../support/page-policy.mjs';
import { fixturesDir, webmailDir } from '../support/paths.mjs';

function scripts(root) {
  const out = [];
  for (const name of readdirSync(root)) {
    const full = path.join(root, name);
    if (statSync(full).isDirectory()) out.push(...scripts(full));
    else if (name.endsWith('.js')) out.push(full);
  }
  return out;
}

function opensslSource(file) {
  const b64 = execSync(`openssl dgst -sha256 -binary '${file}' | base64`).toString().trim();
  return `'sha256-${b64}'`;
}

for (const [name, root] of [['fixture', path.join(fixturesDir, 'webmail-mini')], ['webmail', webmailDir]]) {
  test(`${name}: digests equal openssl's, sorted, one per script`, () => {
    const policy = packTree(root);
    const expected = scripts(root).map(opensslSource).sort();
    assert.deepEqual(policy.scriptDigests, expected);
    for (const d of policy.scriptDigests) assert.equal(d.length, 53);
    for (const header of Object.values(policy.pages)) {
      const scriptSrc = header.split(';').map((s) => s.trim()).find((s) => s.startsWith('script-src'));
      assert.equal(scriptSrc, ['script-src', "'self'", ...expected].join(' '));
    }
  });
}
