// The test page of the compose widgets (tests/fixtures/widgets/) served beside a copy of webmail/,
// the way the shell serves the page (same policy computation), at /widget-test/, with a stored answer
// of the administration API's company footers.
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPageServer } from './page-server.mjs';
import { fixturesDir, webmailDir } from './paths.mjs';

export async function startWidgetPage() {
  const root = mkdtempSync(path.join(tmpdir(), 'pelora-widgets-'));
  cpSync(webmailDir, root, { recursive: true });
  cpSync(path.join(fixturesDir, 'widgets'), path.join(root, 'widget-test'), { recursive: true });
  // The administration API's answer of the company footers, for the footer preview.
  mkdirSync(path.join(root, 'admin-api/me'), { recursive: true });
  writeFileSync(path.join(root, 'admin-api/me/footers'), JSON.stringify({ footers: {
    'acme.example': { text: '\n<b>Acme Ltd</b> · Registered in Nowhere', html: '<div><b>Acme Ltd</b></div>', outside: true,
      inside: false, oncePerThread: false, fingerprint: '', companyDomains: [] },
  } }));
  const server = await startPageServer(root);
  return {
    url: `${server.origin}/widget-test/index.html`,
    async close() {
      await server.close();
      rmSync(root, { recursive: true, force: true });
    },
  };
}
