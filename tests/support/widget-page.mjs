// The test page of the compose widgets (tests/fixtures/widgets/) served beside a copy of webmail/,
// the way the shell serves the page (same policy computation), at /widget-test/.
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPageServer } from './page-server.mjs';
import { fixturesDir, webmailDir } from './paths.mjs';

export async function startWidgetPage() {
  const root = mkdtempSync(path.join(tmpdir(), 'pelora-widgets-'));
  cpSync(webmailDir, root, { recursive: true });
  cpSync(path.join(fixturesDir, 'widgets'), path.join(root, 'widget-test'), { recursive: true });
  const server = await startPageServer(root);
  return {
    url: `${server.origin}/widget-test/index.html`,
    async close() {
      await server.close();
      rmSync(root, { recursive: true, force: true });
    },
  };
}
