// Where the tests find the project's tree and its test build.
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.PELORA_BUILD_DIR || path.join(repoRoot, 'build/test');
export const webmailDir = path.join(repoRoot, 'webmail');
export const assetPacker = path.join(buildDir, 'apps/shell/pelora-assetpack');
export const fixturesDir = path.join(repoRoot, 'tests/fixtures');
