// The front end names the build settings' default origins, so the program's build can write the
// configured ones in their place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { packTree } from '../support/page-policy.mjs';
import { defaultOrigins } from '../support/jmap-client.mjs';
import { webmailDir } from '../support/paths.mjs';

function scripts(root) {
  return readdirSync(root).flatMap((name) => {
    const full = path.join(root, name);
    if (statSync(full).isDirectory()) return scripts(full);
    return name.endsWith('.js') ? [full] : [];
  });
}

test('the defaults of cmake/PeloraSettings.cmake and of webmail/ agree', () => {
  const defaults = defaultOrigins();
  assert.deepEqual(Object.keys(defaults).sort(), ['DOH', 'SERVER', 'SITE']);
  const client = readFileSync(path.join(webmailDir, 'client.js'), 'utf8');
  assert.equal(client.split(`'${defaults.SERVER}'`).length - 1, 1, 'client.js names the default server origin once');
  const ext = readFileSync(path.join(webmailDir, 'ext.js'), 'utf8');
  assert.equal(ext.split(`'${defaults.DOH}'`).length - 1, 1, 'ext.js names the default resolver origin once');
  for (const file of scripts(webmailDir)) {
    for (const [origin] of readFileSync(file, 'utf8').matchAll(/https?:\/\/[A-Za-z0-9.-]*pelora\.example(:\d+)?/g)) {
      assert.ok(Object.values(defaults).includes(origin), `${path.relative(webmailDir, file)} names ${origin}, which is no default`);
    }
  }
});

test('a configured origin takes the default\'s place before the digests are made', async (t) => {
  const configured = 'http://127.0.0.1:8417';
  const plain = packTree(webmailDir);
  for (const kind of ['SERVER', 'DOH']) {
    await t.test(kind, () => {
      // The packer refuses a replacement that occurs in no script.
      const built = packTree(webmailDir, ['--replace', `${defaultOrigins()[kind]}=${configured}`]);
      assert.notDeepEqual(built.scriptDigests, plain.scriptDigests);
      assert.equal(built.scriptDigests.length, plain.scriptDigests.length);
    });
  }
});
