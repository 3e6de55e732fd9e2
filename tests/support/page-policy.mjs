// The security policy a tree's pages are served with, computed by the program's own asset packer
// (so the digests come from the one function the program uses).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { assetPacker } from './paths.mjs';

export function packTree(root, extraArgs = []) {
  const dir = mkdtempSync(path.join(tmpdir(), 'pelora-policy-'));
  try {
    execFileSync(assetPacker, [
      '--root', root, '--symbol', 'probe',
      '--out-policy', path.join(dir, 'policy.json'), ...extraArgs,
    ], { stdio: ['ignore', 'ignore', 'pipe'] });
    return JSON.parse(readFileSync(path.join(dir, 'policy.json'), 'utf8'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
